// imagedata.cpp - ReadImageData: an image's data sub-blocks into memory, a
// part at a time.
//
// The sub-blocks are read as the code reader reads them (a count byte, then
// one read of the data, only the count delivered trusted). Where the decoder
// from the stream would have stopped reading and passed over the rest by
// seeking (SkipSubBlocks), every whole sub-block read here would have been
// passed over as well; so the chain's end is kept as that pass would have
// met it: a count byte that cannot be read gives its code, and a sub-block
// whose data falls short is passed over from its start by seeking, as the
// pass would have done. Once the codes the decode needs are known to have
// been read, PassOverRest passes over the rest just as that pass does.
#include "imagedata.h"

#include <algorithm>
#include <cstring>

namespace {

// A new block at the end, made ahead or now; FALSE when it cannot be
// allocated.
bool AddBlock(READAHEAD& ra) {
    if (ra.cBlocks == ra.cBlocksMade) {
        auto pb = AllocArray<BYTE>(DATA_BLOCK_BYTES + DATA_BLOCK_SLACK);
        if (!pb) return false;
        ra.apBlock[ra.cBlocksMade++] = std::move(pb);
    }
    ++ra.cBlocks;
    return true;
}

constexpr uintptr_t TOUCH_STRIDE = 4096;  // the smallest page size

// Bytes [ulFrom, ulTo) of block i were just written: those among its first
// DATA_BLOCK_SLACK go into the slack behind block i - 1 as well.
void MirrorIntoSlack(READAHEAD& ra, ULONG i, ULONG ulFrom, ULONG ulTo) {
    if (i == 0 || ulFrom >= DATA_BLOCK_SLACK) return;
    const ULONG ulEnd = std::min(ulTo, DATA_BLOCK_SLACK);
    std::memcpy(ra.apBlock[i - 1].get() + DATA_BLOCK_BYTES + ulFrom, ra.apBlock[i].get() + ulFrom, ulEnd - ulFrom);
}

// The chain has ended: zeros behind the data, where a word load near its end
// reaches.
void Finish(READAHEAD& ra, APIRET rcRest) {
    ra.fDone = true;
    ra.rcRest = rcRest;
    if (ra.cBlocks == 0) return;
    const ULONG cbLast = static_cast<ULONG>(ra.cbData - uint64_t{ra.cBlocks - 1} * DATA_BLOCK_BYTES);
    std::memset(ra.apBlock[ra.cBlocks - 1].get() + cbLast, 0, DATA_BLOCK_SLACK);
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

IMAGEDATA READAHEAD::View() const {
    IMAGEDATA view;
    view.apBlock = apBlock.get();
    view.cbData = fDone ? cbData : cbData - std::min<uint64_t>(cbData, DATA_BLOCK_SLACK);
    view.cBlocks = static_cast<ULONG>((view.cbData + DATA_BLOCK_BYTES - 1) / DATA_BLOCK_BYTES);
    return view;
}

APIRET ReadImageData(HGSTREAM hgs, READAHEAD& ra, uint64_t cbWanted) {
    if (ra.fDone) return 0;
    if (!ra.apBlock && !(ra.apBlock = AllocArray<std::unique_ptr<BYTE[]>>(DATA_MAX_BLOCKS))) return IFH_ERR_NO_MEMORY;
    BYTE abSplit[SUB_BLOCK_MAX];  // a sub-block that straddles two blocks
    while (ra.cbData < cbWanted) {
        BYTE cbCount = 0;
        APIRET rc = GsiGetByte(hgs, &cbCount);
        if (rc != 0 || cbCount == 0) {
            if (rc == 0) ++ra.cbChain;
            Finish(ra, rc);
            break;
        }
        ++ra.cbChain;
        ULONG cbInBlock = ra.cBlocks ? static_cast<ULONG>(ra.cbData - uint64_t{ra.cBlocks - 1} * DATA_BLOCK_BYTES) : 0;
        if (ra.cBlocks == 0 || cbInBlock == DATA_BLOCK_BYTES) {
            if (ra.cBlocks == DATA_MAX_BLOCKS) {  // more than a 32-bit stream holds: its read fails
                Finish(ra, GSI_ERR_TOO_LARGE);
                break;
            }
            if (!AddBlock(ra)) return IFH_ERR_NO_MEMORY;
            cbInBlock = 0;
        }
        const ULONG cbRoom = DATA_BLOCK_BYTES - cbInBlock;
        const ULONG iBlock = ra.cBlocks - 1;
        PBYTE pbTo = cbCount <= cbRoom ? ra.apBlock[iBlock].get() + cbInBlock : abSplit;
        ULONG cbGot = cbCount;
        const APIRET rcRead = GsiRead(hgs, pbTo, cbCount, &cbGot);
        ra.cbChain += std::min<ULONG>(cbGot, cbCount);
        if (cbGot != cbCount) {
            Finish(ra, PassOverShortSubBlock(hgs, cbCount, std::min<ULONG>(cbGot, cbCount), rcRead));
            break;
        }
        if (pbTo == abSplit) {
            if (ra.cBlocks == DATA_MAX_BLOCKS) {
                Finish(ra, GSI_ERR_TOO_LARGE);
                break;
            }
            std::memcpy(ra.apBlock[iBlock].get() + cbInBlock, abSplit, cbRoom);
            if (!AddBlock(ra)) return IFH_ERR_NO_MEMORY;
            std::memcpy(ra.apBlock[iBlock + 1].get(), abSplit + cbRoom, cbCount - cbRoom);
            MirrorIntoSlack(ra, iBlock, cbInBlock, DATA_BLOCK_BYTES);
            MirrorIntoSlack(ra, iBlock + 1, 0, cbCount - cbRoom);
        } else {
            MirrorIntoSlack(ra, iBlock, cbInBlock, cbInBlock + cbCount);
        }
        ra.cbData += cbCount;
    }
    return 0;
}

bool MakeBlocks(READAHEAD& ra, uint64_t cbUpTo) {
    const uint64_t cWanted = std::min<uint64_t>((cbUpTo + DATA_BLOCK_BYTES - 1) / DATA_BLOCK_BYTES, DATA_MAX_BLOCKS);
    if (!ra.apBlock && !(ra.apBlock = AllocArray<std::unique_ptr<BYTE[]>>(DATA_MAX_BLOCKS))) return false;
    while (ra.cBlocksMade < cWanted) {
        auto pb = AllocArray<BYTE>(DATA_BLOCK_BYTES + DATA_BLOCK_SLACK);
        if (!pb) return false;
        ra.apBlock[ra.cBlocksMade++] = std::move(pb);
    }
    return true;
}

void TouchBlocks(const READAHEAD& ra, uint64_t cbFrom, uint64_t cbTo) {
    while (cbFrom < cbTo) {
        const ULONG i = static_cast<ULONG>(cbFrom / DATA_BLOCK_BYTES);
        const uint64_t cbBlockEnd = std::min(cbTo, (uint64_t{i} + 1) * DATA_BLOCK_BYTES);
        const auto ulFrom = reinterpret_cast<uintptr_t>(ra.apBlock[i].get()) + (cbFrom - uint64_t{i} * DATA_BLOCK_BYTES);
        const auto ulTo = ulFrom + (cbBlockEnd - cbFrom);
        for (uintptr_t ul = (ulFrom + TOUCH_STRIDE - 1) & ~(TOUCH_STRIDE - 1); ul < ulTo; ul += TOUCH_STRIDE)
            *reinterpret_cast<volatile BYTE*>(ul) = 0;
        cbFrom = cbBlockEnd;
    }
}

void PassOverRest(HGSTREAM hgs, READAHEAD& ra) {
    if (!ra.fDone) Finish(ra, SkipSubBlocks(hgs));
}
