/* pxlhost.h - the host-side API of libpxlhost: what programs that drive an
 * image handler call to make streams, bitmaps and presentation spaces, and to
 * turn result codes into text. C-compatible.
 *
 * Thread safety: calls on different streams, bitmaps and presentation spaces
 * may run in parallel. An object must not be used by two calls at once, nor
 * closed or deleted while another call uses it. */
#ifndef PXLHOST_H
#define PXLHOST_H

#include <stddef.h>

#include "gsi.h"
#include "pmgpi.h"
#include "pxlmain.h"
#include "pxlutil.h"
#include "pxltask.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Streams ---------------------------------------------------------- */

#define PXL_STREAM_READ  1u
#define PXL_STREAM_WRITE 2u /* creates or truncates */

/* Opens a buffered file stream (one system call per buffer, not per byte). */
APIRET PxlOpenFileStream(const char* pszPath, ULONG flMode, PHGSTREAM phgs);
/* Wraps an open file descriptor (stdin, stdout, a pipe); fOwn: close it too.
 * Positions count from where the descriptor stood. On failure the descriptor
 * is left open, whatever fOwn says. A read stream that does not own a
 * seekable descriptor puts it back at the stream's position on close. */
APIRET PxlOpenFdStream(int fd, ULONG flMode, BOOL fOwn, PHGSTREAM phgs);
/* A read stream over cb bytes at pv. The bytes are borrowed, not copied: they
 * must stay valid until the stream is closed. */
APIRET PxlOpenMemoryStream(const void* pv, size_t cb, PHGSTREAM phgs);
/* A write stream into a growable buffer (seekable within what was written). */
APIRET PxlCreateMemoryStream(PHGSTREAM phgs);
/* Hands over the bytes written to a memory write stream so far: *ppb is
 * malloc'ed (free it with PxlFree); the stream is left empty at position 0. */
APIRET PxlTakeMemoryStreamData(HGSTREAM hgs, BYTE** ppb, size_t* pcb);
/* Flushes (file streams) and closes. A flush that fails returns its code; the
 * stream is closed either way. The first write error of a file stream is
 * returned here again even if a GsiWrite already reported it. */
APIRET PxlCloseStream(HGSTREAM hgs);
/* Writes out what a file stream has buffered and returns its first write
 * error (0: none; other streams: 0). *piErrno, when piErrno is not null,
 * receives the errno of the system call behind that error, 0 if there was
 * none. The stream stays open. */
APIRET PxlFlushStream(HGSTREAM hgs, int* piErrno);
void PxlFree(void* pv);

/* A stream implementation of the caller's own. Every function gets ctx.
 * Results are passed through to the Gsi* caller unchanged. getbyte may be
 * null (then read of one byte is used); close may be null. */
typedef struct _PXLSTREAMFUNCS {
    APIRET (*read)(void* ctx, void* pvBuf, ULONG cbWanted, PULONG pcbRead);
    APIRET (*write)(void* ctx, const void* pvBuf, ULONG cb, PULONG pcbWritten);
    APIRET (*getbyte)(void* ctx, PBYTE pb); /* pb may be null: consume the byte */
    APIRET (*setpos)(void* ctx, LONG lOffset, ULONG ulMode, PULONG pulNewPos);
    APIRET (*querypos)(void* ctx, PULONG pulPos);
    APIRET (*close)(void* ctx);
} PXLSTREAMFUNCS, *PPXLSTREAMFUNCS;

APIRET PxlRegisterStream(const PXLSTREAMFUNCS* pfuncs, void* ctx, PHGSTREAM phgs);

/* ---- Bitmaps and presentation spaces ---------------------------------- */

/* Depths stored: 1, 4, 8, 24. 2 and 3 bits are stored at 4; 5 to 7 at 8. */
USHORT PxlStoredBitCount(USHORT cBitCount);

/* Creates a bitmap of cx x cy pels. pbBits: rows in the stored layout
 * (bottom row first, 32-bit padded, packed from the most significant end) at
 * the stored depth, or null for all zero. pColors: cColors entries (at most
 * 256); the rest of the table is black. */
APIRET PxlCreateBitmapFromBits(LONG cx, LONG cy, USHORT cBitCount, const BYTE* pbBits,
                               const RGB2* pColors, ULONG cColors, PHBITMAP phbm);
/* Creates a bitmap from one byte per pel, top row first (what image files
 * hold); each index is masked to the depth. */
APIRET PxlCreateBitmapFromIndices(LONG cx, LONG cy, USHORT cBitCount, const BYTE* pbIndices,
                                  const RGB2* pColors, ULONG cColors, PHBITMAP phbm);

typedef struct _PXLBITMAPDESC {
    ULONG cx;
    ULONG cy;
    USHORT cBitCount; /* stored depth: 1, 4, 8 or 24 */
    ULONG cColors;    /* entries in the colour table: 2^cBitCount, 0 at 24 bits */
    ULONG cbLine;     /* bytes per stored row */
} PXLBITMAPDESC, *PPXLBITMAPDESC;

APIRET PxlQueryBitmap(HBITMAP hbm, PPXLBITMAPDESC pdesc);
/* Copies the stored rows (cbLine * cy bytes). */
APIRET PxlQueryBitmapData(HBITMAP hbm, BYTE* pb, size_t cb);
/* The stored rows in place, read-only (cbLine * cy bytes), for writing them
 * out without a copy. The pointer stays valid until the bitmap is deleted. */
APIRET PxlQueryBitmapRows(HBITMAP hbm, const BYTE** ppbRows);
/* Writes one byte per pel, top row first (cx * cy bytes; not at 24 bits). */
APIRET PxlQueryBitmapIndices(HBITMAP hbm, BYTE* pb, size_t cb);
/* Copies up to cMax colour entries; *pcColors receives the table's count. */
APIRET PxlQueryBitmapColors(HBITMAP hbm, RGB2* pColors, ULONG cMax, PULONG pcColors);
APIRET PxlDeleteBitmap(HBITMAP hbm);

/* A presentation space with no bitmap selected. */
APIRET PxlCreatePS(PHPS phps);
/* The bitmap selected in hps (0 if none). */
APIRET PxlQueryPSBitmap(HPS hps, PHBITMAP phbm);

/* The pixel cap: PxlCreateBitmap and PxlCreateBitmapFrom* refuse bitmaps of
 * more pels with PXL_ERR_TOO_LARGE. Process-wide. */
#define PXL_DEFAULT_MAX_PIXELS (256ull * 1024 * 1024)
void PxlSetMaxPixels(unsigned long long cMax); /* 0: back to the default */
unsigned long long PxlQueryMaxPixels(void);

/* The workers: how many threads a handler's tasks (PxlRunTasks, pxltask.h)
 * may run on at once, the calling thread included; 0 means one per core the
 * process may run on, and more than 1024 means 1024. Until a program calls
 * it, everything runs on the caller's thread (one worker). The threads are
 * started when tasks first need them, with asynchronous signals blocked;
 * lowering the count waits for the workers it stops to finish their current
 * task. Process-wide; PxlQueryWorkers (pxltask.h) reads it back. */
void PxlSetWorkers(ULONG n);

/* Live objects, for leak checks. Any pointer may be null. */
void PxlCountObjects(PULONG pcStreams, PULONG pcBitmaps, PULONG pcPS);

/* ---- Result codes ----------------------------------------------------- */

/* Name ("IFH_ERR_END_OF_DATA", "GSI_ERR_IO", "NO_ERROR") and a short message
 * for any code, host or handler; unknown codes get "UNKNOWN" and a generic
 * message. The strings are static. */
const char* PxlResultName(APIRET rc);
const char* PxlResultMessage(APIRET rc);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PXLHOST_H */
