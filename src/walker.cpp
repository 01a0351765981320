// walker.cpp - NextPixel: the bitmap's pixels one by one, in GIF order.
//
// The bitmap stores its rows bottom first, each padded to 32 bits, with 1, 4
// or 8 bits per pixel packed from the most significant end of each byte. GIF
// wants the top row first. The walker reads the stored rows from the last to
// the first and never copies them.
#include "gifpriv.h"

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
            pgp->pbCurByte = pgp->pbData + static_cast<size_t>(pgp->cy) * pgp->cbLine;
            pgp->cx = 0;
        } else {
            pgp->fDone = TRUE;
        }
    }
    return usPixel;
}
