/* pxlbase.h - base types, handles and bitmap records of the PXL host interface.
 *
 * C-compatible. Little-endian, OS/2 conventions: every record type has a
 * pointer type of the same name with a P prefix. */
#ifndef PXLBASE_H
#define PXLBASE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef char CHAR;
typedef unsigned short USHORT;
typedef short SHORT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t BOOL; /* 0 = false */
typedef uint32_t APIRET; /* 0 = success */

typedef BYTE* PBYTE;
typedef UCHAR* PUCHAR;
typedef CHAR* PCHAR;
typedef CHAR* PSZ;
typedef USHORT* PUSHORT;
typedef SHORT* PSHORT;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef BOOL* PBOOL;
typedef void* PVOID;

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

/* Handles: 32-bit values, opaque to the handler; 0 means none. */
typedef ULONG HGSTREAM;
typedef ULONG HBITMAP;
typedef ULONG HPS;
typedef ULONG HDC;
typedef ULONG HWND;
typedef HGSTREAM* PHGSTREAM;
typedef HBITMAP* PHBITMAP;
typedef HPS* PHPS;
typedef HDC* PHDC;

#define NULLHANDLE ((ULONG)0)

/* Colours, in memory order blue, green, red. */
typedef struct _RGB {
    BYTE bBlue;
    BYTE bGreen;
    BYTE bRed;
} RGB, *PRGB;

typedef struct _RGB2 {
    BYTE bBlue;
    BYTE bGreen;
    BYTE bRed;
    BYTE fcOptions;
} RGB2, *PRGB2;

/* A colour table: always room for 256 entries, cclrUsed of them meaningful. */
typedef struct _COLORTABLE {
    ULONG cclrUsed;
    RGB2 argb2Color[256];
} COLORTABLE, *PCOLORTABLE;

typedef struct _SIZEL {
    LONG cx;
    LONG cy;
} SIZEL, *PSIZEL;

/* The Presentation Manager bitmap header: 64 bytes, cbFix first. */
typedef struct _BITMAPINFOHEADER2 {
    ULONG cbFix;           /* size of this header: 64 */
    ULONG cx;              /* width in pels */
    ULONG cy;              /* height in pels */
    USHORT cPlanes;        /* 1 */
    USHORT cBitCount;      /* bits per pel: 1 to 8, or 24 */
    ULONG ulCompression;
    ULONG cbImage;
    ULONG cxResolution;
    ULONG cyResolution;
    ULONG cclrUsed;        /* 0: the table holds 2^cBitCount entries */
    ULONG cclrImportant;
    USHORT usUnits;
    USHORT usReserved;
    USHORT usRecording;
    USHORT usRendering;
    ULONG cSize1;
    ULONG cSize2;
    ULONG ulColorEncoding;
    ULONG ulIdentifier;
} BITMAPINFOHEADER2, *PBITMAPINFOHEADER2;

/* The same header with the colour entries laid directly behind it. */
typedef struct _BITMAPINFO2 {
    ULONG cbFix;
    ULONG cx;
    ULONG cy;
    USHORT cPlanes;
    USHORT cBitCount;
    ULONG ulCompression;
    ULONG cbImage;
    ULONG cxResolution;
    ULONG cyResolution;
    ULONG cclrUsed;
    ULONG cclrImportant;
    USHORT usUnits;
    USHORT usReserved;
    USHORT usRecording;
    USHORT usRendering;
    ULONG cSize1;
    ULONG cSize2;
    ULONG ulColorEncoding;
    ULONG ulIdentifier;
    RGB2 argbColor[1]; /* 2^cBitCount entries in practice */
} BITMAPINFO2, *PBITMAPINFO2;

/* Bytes in one stored row: padded to a multiple of 32 bits. */
#define PXL_ROW_BYTES(cx, bits) (((((uint64_t)(cx)) * (bits) + 31u) / 32u) * 4u)

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(RGB) == 3, "RGB is 3 bytes");
static_assert(sizeof(RGB2) == 4, "RGB2 is 4 bytes");
static_assert(sizeof(COLORTABLE) == 4 + 4 * 256, "COLORTABLE layout");
static_assert(sizeof(SIZEL) == 8, "SIZEL is two LONGs");
static_assert(sizeof(BITMAPINFOHEADER2) == 64, "BITMAPINFOHEADER2 is 64 bytes");
static_assert(__builtin_offsetof(BITMAPINFO2, argbColor) == 64, "colours follow the 64-byte header");
#endif

#endif /* PXLBASE_H */
