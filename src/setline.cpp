// setline.cpp - SetLine: stores one finished row at its scan line and works
// out where the next row goes, top to bottom or in the four interlaced passes.
//
// Scan line 0 is the bottom row of the bitmap, so the top row of an image of
// height h is scan line h - 1 and rows move downwards from there.
#include "gifpriv.h"

namespace {

// Pass 1..4 of an interlaced image: distance between its rows, and how far
// below the top row (scan line cHeight - 1) its first row lies.
constexpr SHORT INTERLACE_STEP[5] = {0, 8, 8, 4, 2};
constexpr SHORT INTERLACE_START[5] = {0, 0, 4, 2, 1};
constexpr USHORT INTERLACE_LAST_PASS = 4;

}  // namespace

// [in] pbCurLine: one row, packed and padded to 32 bits; [in,out] psl.
// Returns GpiSetBitmapBits' result: above 0 when the row was stored.
LONG SetLine(PBYTE pbCurLine, PSETLINE psl) {
    LONG lResult = GpiSetBitmapBits(psl->hps, static_cast<LONG>(psl->cy), 1, pbCurLine, psl->pbi2);

    // The position moves on whether or not the row was accepted.
    if (psl->usInterlace == 0) {
        psl->cy = static_cast<SHORT>(psl->cy - 1);
    } else {
        if (psl->cInterlacePass <= INTERLACE_LAST_PASS)
            psl->cy = static_cast<SHORT>(psl->cy - INTERLACE_STEP[psl->cInterlacePass]);
        // A pass with no rows in this image ends as soon as it begins. After
        // the last pass cy is left where it fell.
        while (psl->cy < 0 && psl->cInterlacePass <= INTERLACE_LAST_PASS) {
            if (psl->cInterlacePass < INTERLACE_LAST_PASS)
                psl->cy = static_cast<SHORT>(psl->cHeight - 1 - INTERLACE_START[psl->cInterlacePass + 1]);
            ++psl->cInterlacePass;
        }
    }
    return lResult;
}
