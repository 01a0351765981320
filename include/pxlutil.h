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
PBYTE AlignPixel(USHORT usIndex, USHORT usColumn, PBYTE pbPos, USHORT usBitCount);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PXLUTIL_H */
