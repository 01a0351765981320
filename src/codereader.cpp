// codereader.cpp - GetNextCode: variable-width LZW codes from a chain of data
// sub-blocks, least significant bit first.
//
// A sub-block is read whole (count byte, then one GsiRead of its data) the
// moment the first of its bits is needed, never earlier: after the end code
// the stream stands at the count byte behind the sub-block holding its last
// bit. Codes are assembled from bytes already in abBuffer. The decoder reads
// through ReadCode (codestream.h), which falls back on GetNextCode.
#include "codestream.h"

#include <algorithm>

#include "gifpriv.h"
#include "imagedata.h"

namespace {

// Takes the next data byte into bCur, loading the next sub-block when the
// current one is used up. FALSE when the chain ends (terminator, short read,
// unreadable count byte).
inline bool TakeByte(HGSTREAM hgs, PREADCODEBUFF prcb) {
    if (prcb->sBytesLeft <= 0) {
        prcb->pbNext = prcb->abBuffer;
        BYTE bCount = 0;
        if (GsiGetByte(hgs, &bCount) != 0 || bCount == 0) return false;
        prcb->sBytesLeft = static_cast<SHORT>(bCount);
        // Only the count delivered is trusted here, not the result code.
        ULONG cbRead = bCount;
        (void)GsiRead(hgs, prcb->abBuffer, sizeof prcb->abBuffer, &cbRead);
        if (cbRead != bCount) return false;
    }
    prcb->bCur = *prcb->pbNext++;
    --prcb->sBytesLeft;
    return true;
}

}  // namespace

// [in] hgs, [out] pusCode, [in] cbCurCode (3..12), [in,out] prcb.
// Returns cbCurCode with the code stored, or -1 with nothing stored.
SHORT GetNextCode(HGSTREAM hgs, PUSHORT pusCode, USHORT cbCurCode, PREADCODEBUFF prcb) {
    // A code wider than its USHORT cannot be stored (and would overrun the
    // 32-bit assembly); the decoder never asks for more than 12 bits.
    if (cbCurCode > 16) return -1;
    if (prcb->usBitsLeft == 0) {
        if (!TakeByte(hgs, prcb)) return -1;
        prcb->usBitsLeft = 8;
    }
    // The unconsumed high bits of bCur, moved to the bottom.
    ULONG ulCode = static_cast<ULONG>(prcb->bCur) >> (8 - prcb->usBitsLeft);
    while (prcb->usBitsLeft < cbCurCode) {
        if (!TakeByte(hgs, prcb)) return -1;
        ulCode |= static_cast<ULONG>(prcb->bCur) << prcb->usBitsLeft;
        prcb->usBitsLeft = static_cast<USHORT>(prcb->usBitsLeft + 8);
    }
    prcb->usBitsLeft = static_cast<USHORT>(prcb->usBitsLeft - cbCurCode);
    *pusCode = static_cast<USHORT>(ulCode & ((1UL << cbCurCode) - 1));
    return static_cast<SHORT>(cbCurCode);
}

// ---- The decoder's fast reader (codestream.h) ------------------------------

CODEPOS CodePosFromRecord(const READCODEBUFF& rcb) {
    const ULONG cbTaken = static_cast<ULONG>(rcb.pbNext - rcb.abBuffer);
    const LONG cbLeft = rcb.sBytesLeft > 0 ? rcb.sBytesLeft : 0;
    const ULONG cbData = cbTaken + static_cast<ULONG>(cbLeft);
    return CODEPOS{rcb.abBuffer, cbTaken * 8 - rcb.usBitsLeft, cbData, cbData >= 3 ? (cbData - 2) * 8 : 0};
}

CODESOURCE StreamCodes(HGSTREAM hgs, READCODEBUFF* prcb) {
    return CODESOURCE{hgs, prcb, nullptr, 0, 0, CodePosFromRecord(*prcb)};
}

namespace {

// The fast part of block iBlock for codes that end by ullEndBit: a word load
// before it holds 12 bits of data, and it lies inside the block, so that the
// slow path moves on to the next block.
ULONG MemoryFastEnd(const IMAGEDATA& data, ULONG iBlock, uint64_t ullEndBit) {
    const uint64_t ullBlockStart = iBlock * DATA_BLOCK_BITS;
    const uint64_t ullBlockBits = uint64_t{data.BlockBytes(iBlock)} * 8;
    if (ullEndBit < ullBlockStart + LZW_MAX_CODE_BITS) return 0;
    return static_cast<ULONG>(std::min(ullBlockBits, ullEndBit - ullBlockStart - (LZW_MAX_CODE_BITS - 1)));
}

// A position at bit ulBitPos of block iBlock.
CODEPOS MemoryPos(const IMAGEDATA& data, ULONG iBlock, ULONG ulBitPos, uint64_t ullEndBit) {
    const BYTE* pbBase = iBlock < data.cBlocks ? data.Block(iBlock) : nullptr;
    return CODEPOS{pbBase, ulBitPos, 0, pbBase ? MemoryFastEnd(data, iBlock, ullEndBit) : 0};
}

SLOWCODE ReadMemoryCodeSlow(CODESOURCE* psrc, CODEPOS pos, USHORT cBits) {
    const IMAGEDATA& data = *psrc->pData;
    // Past its block's data: on to the next block.
    if (psrc->iBlock + 1 < data.cBlocks && pos.ulBitPos >= uint64_t{data.BlockBytes(psrc->iBlock)} * 8) {
        pos.ulBitPos -= DATA_BLOCK_BITS;
        ++psrc->iBlock;
        pos = MemoryPos(data, psrc->iBlock, pos.ulBitPos, psrc->ullEndBit);
    }
    if (DataBitOf(*psrc, pos) + cBits > psrc->ullEndBit) return SLOWCODE{false, 0, pos};
    // The code lies in the block and its slack: the word load stays inside.
    uint32_t ulWord;
    std::memcpy(&ulWord, pos.pbBase + (pos.ulBitPos >> 3), sizeof ulWord);
    const USHORT usCode = static_cast<USHORT>((ulWord >> (pos.ulBitPos & 7)) & ((1u << cBits) - 1));
    pos.ulBitPos += cBits;
    return SLOWCODE{true, usCode, pos};
}

}  // namespace

CODESOURCE MemoryCodes(const IMAGEDATA& data, uint64_t ullStartBit, uint64_t ullEndBit) {
    ullEndBit = std::min(ullEndBit, data.cbData * 8);
    const ULONG iBlock = static_cast<ULONG>(ullStartBit / DATA_BLOCK_BITS);
    const ULONG ulBitPos = static_cast<ULONG>(ullStartBit % DATA_BLOCK_BITS);
    return CODESOURCE{0, nullptr, &data, ullEndBit, iBlock, MemoryPos(data, iBlock, ulBitPos, ullEndBit)};
}

uint64_t DataBitOf(const CODESOURCE& src, const CODEPOS& pos) { return src.iBlock * DATA_BLOCK_BITS + pos.ulBitPos; }

SLOWCODE ReadCodeSlow(CODESOURCE* psrc, CODEPOS pos, USHORT cBits) {
    if (!psrc->prcb) return ReadMemoryCodeSlow(psrc, pos, cBits);
    // The position back into the record, exactly.
    READCODEBUFF* prcb = psrc->prcb;
    const ULONG cbTaken = (pos.ulBitPos + 7) >> 3;
    prcb->pbNext = prcb->abBuffer + cbTaken;
    prcb->usBitsLeft = static_cast<USHORT>(cbTaken * 8 - pos.ulBitPos);
    prcb->sBytesLeft = static_cast<SHORT>(pos.cbData - cbTaken);
    if (cbTaken > 0) prcb->bCur = prcb->abBuffer[cbTaken - 1];
    USHORT usCode = 0;
    if (GetNextCode(psrc->hgs, &usCode, cBits, prcb) < 0) return SLOWCODE{false, 0, pos};
    return SLOWCODE{true, usCode, CodePosFromRecord(*prcb)};
}
