/* pmgpi.h - the graphics functions that handlers call. C-compatible. */
#ifndef PMGPI_H
#define PMGPI_H

#include "pxlbase.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPI_ERROR   0L
#define GPI_ALTERROR (-1L)
#define HBM_ERROR   ((HBITMAP)0xFFFFFFFFu)

/* Stores lScans rows, starting at scan line lScanStart (0 = bottom), into the
 * bitmap selected in hps. The rows are in the depth pbmi names (1 to 8 bits,
 * padded to 32 bits). Returns the number of rows stored, or 0 or less when
 * refused (no bitmap, scan line outside it, depth it cannot read). */
LONG GpiSetBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer, PBITMAPINFO2 pbmi);

/* Copies lScans rows from scan line lScanStart of the bitmap selected in hps
 * into pbBuffer, in the bitmap's own depth, which pbmi must name; fills pbmi's
 * colour table with 2^cBitCount entries (none at 24 bits). Returns the rows
 * copied, or GPI_ALTERROR. */
LONG GpiQueryBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer, PBITMAPINFO2 pbmi);

/* Fills cx, cy, cPlanes and cBitCount (and the rest of the header, up to
 * pbmp->cbFix bytes) of the bitmap. Returns TRUE on success. */
BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, PBITMAPINFOHEADER2 pbmp);

/* Selects hbm (0: none) into hps; returns the bitmap selected before (0 if
 * none), or HBM_ERROR. */
HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm);

/* Destroys the presentation space; the bitmap it held is not deleted. */
BOOL GpiDestroyPS(HPS hps);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PMGPI_H */
