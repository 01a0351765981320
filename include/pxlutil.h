/* pxlutil.h - the host's bitmap helpers that handlers call. C-compatible. */
#ifndef PXLUTIL_H
#define PXLUTIL_H

#include "pxlmain.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bitmap and presentation-space result codes (distinct from every other code). */
#define PXL_ERR_BAD_HANDLE   0x1101u /* zero, stale or unknown bitmap or presentation space */
#define PXL_ERR_BAD_SIZE     0x1102u /* zero (or negative) width or height */
#define PXL_ERR_TOO_LARGE    0x1103u /* more pixels than the host's pixel cap */
#define PXL_ERR_NO_MEMORY    0x1104u /* the pixels could not be allocated */
#define PXL_ERR_BAD_DEPTH    0x1105u /* bits per pel other than 1 to 8 and 24 */
#define PXL_ERR_INVALID_ARG  0x1106u /* a null pointer where one is needed */
#define PXL_ERR_TOO_MANY     0x1107u /* the handle table is full */

/* Two call shapes:
 *  - load: pii gives the header (size, depth) and colour table; a new bitmap
 *    is created and its handle stored through phbm. If *phps is 0 a new
 *    presentation space is created and stored there; the bitmap is selected
 *    into *phps.
 *  - save: pii is null and *phbm names an existing bitmap. If *phps is 0 a
 *    new presentation space is created and stored there; the bitmap is
 *    selected into *phps.
 * phdc may be null; it is never written. psizl gives width and height. */
APIRET PxlCreateBitmap(PHBITMAP phbm, PIMAGEINFO pii, PHPS phps, PHDC phdc, PSIZEL psizl);

/* Stores palette index usIndex as the pixel of 0-based column usColumn of a
 * row being built at pbPos (the byte holding that column) with
 * usBitCount (1..8) bits per pel, packed from the most significant end; every
 * bit of the pixel is set. Returns the position for the next column. */
#ifdef __cplusplus
/* Inline for C++ callers, who store every decoded pixel through it; the
 * library exports the same function for C callers and dlsym. Bit counts
 * outside 1..8 store nothing and return pbPos. */
inline PBYTE AlignPixel(USHORT usIndex, USHORT usColumn, PBYTE pbPos, USHORT usBitCount) {
    if (usBitCount == 8) {
        *pbPos = (BYTE)usIndex;
        return pbPos + 1;
    }
    if (usBitCount == 0 || usBitCount > 8) return pbPos;
    unsigned uBits = usBitCount;
    unsigned uValue = usIndex & ((1u << uBits) - 1u);
    unsigned uOff = ((unsigned)usColumn * uBits) & 7u; /* bit offset from the MSB */
    unsigned uEnd = uOff + uBits;
    if (uEnd <= 8) {
        unsigned uShift = 8u - uEnd;
        unsigned uMask = ((1u << uBits) - 1u) << uShift;
        *pbPos = (BYTE)((*pbPos & ~uMask) | (uValue << uShift));
        return uEnd == 8 ? pbPos + 1 : pbPos;
    }
    /* 3, 5, 6 or 7 bits: the pixel runs into the next byte. */
    unsigned uLow = uEnd - 8u; /* bits in the next byte */
    pbPos[0] = (BYTE)((pbPos[0] & ~((1u << (8u - uOff)) - 1u)) | (uValue >> uLow));
    pbPos[1] = (BYTE)((pbPos[1] & (0xFFu >> uLow)) | ((uValue << (8u - uLow)) & 0xFFu));
    return pbPos + 1;
}
#else
PBYTE AlignPixel(USHORT usIndex, USHORT usColumn, PBYTE pbPos, USHORT usBitCount);
#endif

#ifdef __cplusplus
} /* extern "C" */

/* AlignPixel for a bit count fixed at compile time that divides 8 (1, 2, 4 or
 * 8): the same store and result, with no pixel running into a second byte, so
 * that a caller who also knows the column modulo the byte is left with one
 * shift and one mask. */
template <unsigned kBits>
inline PBYTE AlignPixelFixed(USHORT usIndex, USHORT usColumn, PBYTE pbPos) {
    static_assert(kBits == 1 || kBits == 2 || kBits == 4 || kBits == 8, "a pixel must not cross a byte");
    if constexpr (kBits == 8) {
        *pbPos = (BYTE)usIndex;
        return pbPos + 1;
    } else {
        constexpr unsigned uLowMask = (1u << kBits) - 1u;
        unsigned uOff = ((unsigned)usColumn * kBits) & 7u; /* bit offset from the MSB */
        unsigned uShift = 8u - kBits - uOff;
        *pbPos = (BYTE)((*pbPos & ~(uLowMask << uShift)) | ((usIndex & uLowMask) << uShift));
        return uOff + kBits == 8 ? pbPos + 1 : pbPos;
    }
}
#endif

#endif /* PXLUTIL_H */
