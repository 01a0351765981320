// codereader.cpp - GetNextCode: variable-width LZW codes from a chain of data
// sub-blocks, least significant bit first.
//
// A sub-block is read whole (count byte, then one GsiRead of its data) the
// moment the first of its bits is needed, never earlier: after the end code
// the stream stands at the count byte behind the sub-block holding its last
// bit. Codes are assembled from bytes already in abBuffer. The decoder reads
// through ReadCode (codestream.h), which falls back on GetNextCode.
#include "codestream.h"
#include "gifpriv.h"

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
    return CODEPOS{cbTaken * 8 - rcb.usBitsLeft, cbData, cbData >= 3 ? (cbData - 2) * 8 : 0};
}

SLOWCODE ReadCodeSlow(HGSTREAM hgs, READCODEBUFF* prcb, CODEPOS pos, USHORT cBits) {
    // The position back into the record, exactly.
    const ULONG cbTaken = (pos.ulBitPos + 7) >> 3;
    prcb->pbNext = prcb->abBuffer + cbTaken;
    prcb->usBitsLeft = static_cast<USHORT>(cbTaken * 8 - pos.ulBitPos);
    prcb->sBytesLeft = static_cast<SHORT>(pos.cbData - cbTaken);
    if (cbTaken > 0) prcb->bCur = prcb->abBuffer[cbTaken - 1];
    USHORT usCode = 0;
    if (GetNextCode(hgs, &usCode, cBits, prcb) < 0) return SLOWCODE{false, 0, pos};
    return SLOWCODE{true, usCode, CodePosFromRecord(*prcb)};
}
