// imagedata.cpp - ReadImageData: an image's data sub-blocks into memory.
//
// The sub-blocks are read as the code reader reads them (a count byte, then
// one read of the data, only the count delivered trusted), but all of them,
// not only those the codes need. Where the decoder from the stream would
// have stopped reading and passed over the rest by seeking (SkipSubBlocks),
// every whole sub-block read here would have been passed over as well; so
// the chain's end is kept as that pass would have met it: a count byte that
// cannot be read gives its code, and a sub-block whose data falls short is
// passed over from its start by seeking, as the pass would have done.
#include "imagedata.h"

#include <algorithm>
#include <cstring>

namespace {

// A new block at the end; FALSE when it cannot be allocated.
bool AddBlock(IMAGEDATA& data) {
    if (data.cBlocks == data.cBlocksRoom) {
        const ULONG cRoom = data.cBlocksRoom ? 2 * data.cBlocksRoom : 16;
        auto apNew = AllocArray<std::unique_ptr<BYTE[]>>(cRoom);
        if (!apNew) return false;
        for (ULONG i = 0; i < data.cBlocks; ++i) apNew[i] = std::move(data.apBlock[i]);
        data.apBlock = std::move(apNew);
        data.cBlocksRoom = cRoom;
    }
    auto pb = AllocArray<BYTE>(DATA_BLOCK_BYTES + DATA_BLOCK_SLACK);
    if (!pb) return false;
    data.apBlock[data.cBlocks++] = std::move(pb);
    return true;
}

// Fills the slack behind every block: the next block's first bytes, zeros
// behind the data of the last.
void FillSlack(IMAGEDATA& data) {
    for (ULONG i = 0; i < data.cBlocks; ++i) {
        PBYTE pbSlack = data.apBlock[i].get() + data.BlockBytes(i);
        std::memset(pbSlack, 0, DATA_BLOCK_SLACK);
        if (i + 1 < data.cBlocks)
            std::memcpy(pbSlack, data.Block(i + 1), std::min(DATA_BLOCK_SLACK, data.BlockBytes(i + 1)));
    }
}

// The pass over the chain from a sub-block whose data read fell short:
// cbGot of its cbCount bytes were delivered with rcRead. A stream that
// reports a failure of its own keeps that code; one that ran out is set back
// to the sub-block's data and passed over from there by seeking.
APIRET PassOverShortSubBlock(HGSTREAM hgs, BYTE cbCount, ULONG cbGot, APIRET rcRead) {
    if (rcRead != 0 && rcRead != GSI_ERR_END_OF_DATA) return rcRead;
    APIRET rc = cbGot ? GsiSetPos(hgs, -static_cast<LONG>(cbGot), GSI_SEEK_CUR, nullptr) : 0;
    if (rc != 0) return rcRead != 0 ? rcRead : rc;
    ULONG ulNewPos = 0;
    rc = GsiSetPos(hgs, cbCount, GSI_SEEK_CUR, &ulNewPos);
    return rc != 0 ? rc : SkipSubBlocks(hgs);
}

}  // namespace

APIRET ReadImageData(HGSTREAM hgs, IMAGEDATA& data) {
    BYTE abSplit[SUB_BLOCK_MAX];  // a sub-block that straddles two blocks
    for (;;) {
        BYTE cbCount = 0;
        APIRET rc = GsiGetByte(hgs, &cbCount);
        if (rc != 0 || cbCount == 0) {
            if (rc == 0) ++data.cbChain;
            data.rcRest = rc;
            break;
        }
        ++data.cbChain;
        ULONG cbRoom = data.cBlocks ? DATA_BLOCK_BYTES - data.BlockBytes(data.cBlocks - 1) : 0;
        if (cbRoom == 0) {
            if (!AddBlock(data)) return IFH_ERR_NO_MEMORY;
            cbRoom = DATA_BLOCK_BYTES;
        }
        const ULONG cbInBlock = data.BlockBytes(data.cBlocks - 1);
        PBYTE pbTo = cbCount <= cbRoom ? data.apBlock[data.cBlocks - 1].get() + cbInBlock : abSplit;
        ULONG cbGot = cbCount;
        const APIRET rcRead = GsiRead(hgs, pbTo, cbCount, &cbGot);
        data.cbChain += std::min<ULONG>(cbGot, cbCount);
        if (cbGot != cbCount) {
            data.rcRest = PassOverShortSubBlock(hgs, cbCount, std::min<ULONG>(cbGot, cbCount), rcRead);
            break;
        }
        if (pbTo == abSplit) {
            std::memcpy(data.apBlock[data.cBlocks - 1].get() + cbInBlock, abSplit, cbRoom);
            if (!AddBlock(data)) return IFH_ERR_NO_MEMORY;
            std::memcpy(data.apBlock[data.cBlocks - 1].get(), abSplit + cbRoom, cbCount - cbRoom);
        }
        data.cbData += cbCount;
    }
    FillSlack(data);
    return 0;
}
