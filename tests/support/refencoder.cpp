// refencoder.cpp - the tests' model encoder, step by step: NextPixel walks
// the bitmap, FindMatch looks a string up, OutputCode and CloseOutput pack
// the codes, ReferenceLZWEncode runs them a pixel at a time.
//
// NextPixel: the bitmap's pixels one by one, in GIF order.
//
// The bitmap stores its rows bottom first, each padded to 32 bits, with 1, 4
// or 8 bits per pixel packed from the most significant end of each byte. GIF
// wants the top row first. The walker reads the stored rows from the last to
// the first and never copies them. Indices of one byte each, stored top row
// first, walk the same way with a negative row step.
#include "refencoder.h"

#include <algorithm>
#include <vector>

GETPIXEL StartWalk(PBYTE pbData, USHORT cWidth, USHORT cHeight, USHORT cBPP) {
    GETPIXEL gp{};
    gp.cx = 0;
    gp.cy = static_cast<LONG>(cHeight) - 1;
    gp.cWidth = cWidth;
    gp.cBPP = cBPP;
    gp.fDone = FALSE;
    gp.pbData = pbData;
    gp.lLine = static_cast<ptrdiff_t>(PXL_ROW_BYTES(cWidth, cBPP));
    gp.pbCurByte = pbData + gp.cy * gp.lLine;
    return gp;
}

// Indices stored top row first are the same walk with the rows numbered
// from the last one stored, stepping back a stride at a time.
GETPIXEL StartIndexWalk(const BYTE* pbIndices, USHORT cWidth, ULONG cHeight, size_t cbStride) {
    GETPIXEL gp{};
    gp.cx = 0;
    gp.cy = static_cast<LONG>(cHeight) - 1;
    gp.cWidth = cWidth;
    gp.cBPP = 8;
    gp.fDone = FALSE;
    gp.lLine = -static_cast<ptrdiff_t>(cbStride);
    gp.pbData = pbIndices + static_cast<ptrdiff_t>(cHeight - 1) * static_cast<ptrdiff_t>(cbStride);
    gp.pbCurByte = pbIndices;
    return gp;
}

// [in,out] pgp: walker state, advanced by one pixel. Call only while
// pgp->fDone is FALSE; the call that returns the last pixel sets it.
USHORT NextPixel(PGETPIXEL pgp) {
    USHORT usPixel;
    const USHORT cx = pgp->cx;
    switch (pgp->cBPP) {
        case 8:
            usPixel = *pgp->pbCurByte++;
            break;
        case 4:
            if ((cx & 1) == 0) {
                usPixel = *pgp->pbCurByte >> 4;  // even column: high nibble
            } else {
                usPixel = *pgp->pbCurByte++ & 0x0F;
            }
            break;
        default:  // 1, and any other value: one bit, leftmost pixel in bit 7
            usPixel = (*pgp->pbCurByte >> (7 - (cx & 7))) & 1;
            if ((cx & 7) == 7) ++pgp->pbCurByte;
            break;
    }

    pgp->cx = static_cast<USHORT>(cx + 1);
    if (pgp->cx == pgp->cWidth) {
        // Row finished: the next one starts afresh from its own address, so
        // the unused low bits and the padding at a row's end are never read.
        --pgp->cy;
        if (pgp->cy >= 0) {
            pgp->pbCurByte = pgp->pbData + pgp->cy * pgp->lLine;
            pgp->cx = 0;
        } else {
            pgp->fDone = TRUE;
        }
    }
    return usPixel;
}

// ---- FindMatch: one lookup in the hashed string table ----
//
// The key is the pair (prefix code, appended pixel). Open addressing over a
// prime number of slots, with a second hash as the probe step, so every probe
// sequence passes through every slot. The table is never half full (at most
// 4089 strings in 9029 slots), so every walk ends at a match or an empty slot.

// [in] pfm: the three arrays, read only.
// Returns the slot holding (usHashPrefix, usHashChar), or else the first
// empty slot on its probe sequence (psStringTable[slot] == -1 there).
USHORT FindMatch(USHORT usHashPrefix, USHORT usHashChar, PFINDMATCH pfm) {
    // Pixel < 256 and code < 4096, so the home slot is below 4096.
    LONG lIndex = static_cast<LONG>((usHashChar << 1) ^ usHashPrefix);
    const LONG lStep = lIndex == 0 ? 1 : STRING_TABLE_SIZE - lIndex;
    // Bounded: the table always has an empty slot, and the sequence reaches
    // every slot within STRING_TABLE_SIZE steps.
    while (pfm->psStringTable[lIndex] != STRING_SLOT_EMPTY &&
           (pfm->pusPrefixCode[lIndex] != usHashPrefix || pfm->pusAppendChar[lIndex] != usHashChar)) {
        lIndex -= lStep;
        if (lIndex < 0) lIndex += STRING_TABLE_SIZE;
    }
    return static_cast<USHORT>(lIndex);
}

// ---- OutputCode and CloseOutput: variable-width codes packed least
// significant bit first into 255-byte data sub-blocks ----
//
// The first failed write is kept in poutcode->rc; every later write is
// skipped, so the caller learns of the failure once, at the end.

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

// ---- The model encoding loop ----

APIRET ReferenceLZWEncode(HGSTREAM hgs, USHORT cWidth, USHORT cHeight, USHORT cBPP, PBYTE pbData) {
    const USHORT cMinCodeSize = cBPP < LZW_MIN_CODE_SIZE_LOW ? LZW_MIN_CODE_SIZE_LOW : cBPP;
    return ReferenceLZWEncode(hgs, StartWalk(pbData, cWidth, cHeight, cBPP), cMinCodeSize);
}

APIRET ReferenceLZWEncode(HGSTREAM hgs, GETPIXEL gp, USHORT cMinCodeSize) {
    SAVEIMAGEREQ sir{};
    sir.hgs = hgs;
    std::vector<USHORT> prefix(STRING_TABLE_SIZE), append(STRING_TABLE_SIZE);
    std::vector<SHORT> table(STRING_TABLE_SIZE, STRING_SLOT_EMPTY);
    FINDMATCH fm{prefix.data(), append.data(), table.data()};

    BYTE bMinCodeSize = static_cast<BYTE>(cMinCodeSize);
    ULONG cbWritten = 0;
    const APIRET rc = GsiWrite(hgs, &bMinCodeSize, 1, &cbWritten);
    if (rc != 0) return rc;
    const USHORT usClear = static_cast<USHORT>(1u << cMinCodeSize);
    const USHORT usEnd = static_cast<USHORT>(usClear + 1);
    USHORT usNextSlot = static_cast<USHORT>(usClear + 2);
    USHORT cCurSize = static_cast<USHORT>(cMinCodeSize + 1);
    USHORT usTopSlot = static_cast<USHORT>(1u << cCurSize);
    USHORT cOutSize = cCurSize;

    OUTCODE oc{};
    OutputCode(usClear, cCurSize, &oc, &sir);
    USHORT usOldCode = NextPixel(&gp);
    while (!gp.fDone) {
        if (usNextSlot < 4095) {
            const USHORT usNewCode = NextPixel(&gp);
            const USHORT iSlot = FindMatch(usOldCode, usNewCode, &fm);
            if (table[iSlot] != STRING_SLOT_EMPTY) {
                usOldCode = static_cast<USHORT>(table[iSlot]);
                continue;
            }
            OutputCode(usOldCode, cOutSize, &oc, &sir);
            cOutSize = cCurSize;
            table[iSlot] = static_cast<SHORT>(usNextSlot);
            prefix[iSlot] = usOldCode;
            append[iSlot] = usNewCode;
            if (++usNextSlot >= usTopSlot) {
                ++cCurSize;
                usTopSlot = static_cast<USHORT>(1u << cCurSize);
            }
            usOldCode = usNewCode;
        } else {
            // Table full: the current string goes out, the clear follows.
            OutputCode(usOldCode, cCurSize, &oc, &sir);
            const USHORT usNewCode = NextPixel(&gp);
            OutputCode(usClear, cCurSize, &oc, &sir);
            cCurSize = static_cast<USHORT>(cMinCodeSize + 1);
            usNextSlot = static_cast<USHORT>(usClear + 2);
            usTopSlot = static_cast<USHORT>(1u << cCurSize);
            std::fill(table.begin(), table.end(), STRING_SLOT_EMPTY);
            cOutSize = cCurSize;
            usOldCode = usNewCode;
        }
    }
    OutputCode(usOldCode, cOutSize, &oc, &sir);
    OutputCode(usEnd, cCurSize, &oc, &sir);
    CloseOutput(&oc, &sir);
    return oc.rc;
}
