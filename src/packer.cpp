// packer.cpp - OutputCode and CloseOutput: variable-width codes packed least
// significant bit first into 255-byte data sub-blocks.
//
// The first failed write is kept in poutcode->rc; every later write is
// skipped, so the caller learns of the failure once, at the end.
#include "gifpriv.h"

namespace {

// Writes cb bytes unless an earlier write failed; keeps the first failure.
void PackerWrite(POUTCODE poutcode, PSAVEIMAGEREQ psir, PVOID pv, ULONG cb) {
    if (poutcode->rc != 0) return;
    ULONG cbWritten = 0;
    APIRET rc = GsiWrite(psir->hgs, pv, cb, &cbWritten);
    if (rc != 0) poutcode->rc = rc;
}

}  // namespace

// [in] usCode: below 2^cCodeSize; cCodeSize: 1..16 bits (the encoder uses 3..12).
// [in,out] poutcode: packer state. [in] psir: only its stream is used.
void OutputCode(USHORT usCode, USHORT cCodeSize, POUTCODE poutcode, PSAVEIMAGEREQ psir) {
    SHORT sBitsLeft = static_cast<SHORT>(cCodeSize);
    ULONG ulValue = usCode;
    while (sBitsLeft > 0) {
        const USHORT cFree = static_cast<USHORT>(8 - poutcode->cOffSet);
        poutcode->abBuffer[poutcode->cCurIndex] |= static_cast<BYTE>(ulValue << poutcode->cOffSet);
        sBitsLeft = static_cast<SHORT>(sBitsLeft - cFree);
        ulValue >>= cFree;
        if (sBitsLeft < 0) {
            // The code ended inside this byte.
            poutcode->cOffSet = static_cast<USHORT>(sBitsLeft + 8);
            break;
        }
        // Byte complete: a code ending on the boundary also moves on, so the
        // next code starts at bit 0 of a fresh zero byte.
        poutcode->cOffSet = 0;
        if (++poutcode->cCurIndex == SUB_BLOCK_MAX) {
            BYTE bCount = SUB_BLOCK_MAX;
            PackerWrite(poutcode, psir, &bCount, 1);
            PackerWrite(poutcode, psir, poutcode->abBuffer, SUB_BLOCK_MAX);
            poutcode->cCurIndex = 0;
        }
        poutcode->abBuffer[poutcode->cCurIndex] = 0;
    }
}

// Writes the last sub-block, which always counts the byte being filled (a
// zero byte when no bit of it is used), then the block terminator.
// [in,out] poutcode: packer state after the end code. [in] psir: its stream.
void CloseOutput(POUTCODE poutcode, PSAVEIMAGEREQ psir) {
    ++poutcode->cCurIndex;  // 1..255
    BYTE bCount = static_cast<BYTE>(poutcode->cCurIndex);
    PackerWrite(poutcode, psir, &bCount, 1);
    PackerWrite(poutcode, psir, poutcode->abBuffer, poutcode->cCurIndex);
    BYTE bTerminator = 0;
    PackerWrite(poutcode, psir, &bTerminator, 1);
}
