/* pxlmain.h - records, codes and entry points shared by the PXL host and its
 * image file handlers. C-compatible. */
#ifndef PXLMAIN_H
#define PXLMAIN_H

#include "pxlbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handler type and flavor codes (16-bit). */
#define IFH_HANDLER_GIF   40 /* 0x28 */
#define IFH_FLAVOR_GIF87A 41 /* ')' - signature "GIF87a" */
#define IFH_FLAVOR_GIF89A 42 /* '*' - signature "GIF89a" */

/* The most rows the GIF handler loads or saves: it numbers scan lines with a
 * signed 16-bit counter. Taller images are refused by a save and stop a load
 * after this many rows. */
#define IFH_GIF_MAX_ROWS 32768u

/* The LZW minimum code sizes the GIF handler decodes; a load of an image with
 * any other is refused with IFH_ERR_BAD_CODE_SIZE. */
#define IFH_GIF_MIN_CODE_SIZE_LOW  1
#define IFH_GIF_MIN_CODE_SIZE_HIGH 8

/* Handler result codes. */
#define IFH_ERR_UNSUPPORTED   0xFF07u /* not a GIF 87a/89a stream; flavor or bitmap a save cannot write */
#define IFH_ERR_END_OF_DATA   0xFF09u /* trailer before the wanted image; data ended before its end code */
#define IFH_ERR_SET_BITS      0xFF0Au /* storing a decoded row into the bitmap failed */
#define IFH_ERR_BAD_FLAVOR    0xFF1Au /* a load asks for a flavor other than 0, 41, 42 */
#define IFH_ERR_BAD_CODE_SIZE 0xFF6Au /* LZW minimum code size outside IFH_GIF_MIN_CODE_SIZE_LOW..HIGH */
/* Codes this handler adds for cases the classic code set has no value for. */
#define IFH_ERR_NO_MEMORY     0xFF0Bu /* a working buffer could not be allocated */
#define IFH_ERR_BAD_DATA      0xFF0Cu /* LZW codes refer to string table entries never defined */
#define IFH_ERR_GET_BITS      0xFF0Du /* the bitmap's header or bits could not be read for saving */

/* The handler's self-description, filled by IfhQueryHandlerInfo. */
typedef struct _PXLHANDLERINFO {
    ULONG flCaps;
    ULONG ulType;
    USHORT usIndex;
    ULONG cbSignature;
    BYTE abSignature[16];
    CHAR szHandlerName[40];
    CHAR szFlavors[1000];
    CHAR szExtensions[40];
} PXLHANDLERINFO, *PPXLHANDLERINFO;

/* The platform's file header; this handler never fills one. */
typedef struct _BITMAPFILEHEADER2 BITMAPFILEHEADER2, *PBITMAPFILEHEADER2;

typedef struct {
    USHORT usHandler;
    USHORT usFlavor;
    PCOLORTABLE pclrtbl;
    PBITMAPFILEHEADER2 pbfh;
    PBITMAPINFOHEADER2 pbih2;
    PVOID abImageBits;
    PVOID pvImageProps;
} IMAGEINFO, *PIMAGEINFO;

/* One node of a host-owned list of where an image's parts lie in a stream. */
typedef struct _IMAGELOCATIONS {
    USHORT cImageNumber;
    USHORT cBits;
    ULONG ulBitmapInfoLoc;
    ULONG ulColorTableLoc;
    ULONG ulImageDataLoc;
    ULONG ulBackground;
    struct _IMAGELOCATIONS* pilNext;
} IMAGELOCATIONS, *PIMAGELOCATIONS;

typedef struct _LOADIMAGEREQ {
    ULONG flLoad;          /* 0: do not keep a presentation space the load creates */
    HGSTREAM hgs;          /* positioned at the start of the GIF data */
    PUSHORT pusHandler;    /* out, may be null */
    PUSHORT pusFlavor;     /* in/out, may be null: asked for (0 = any), then found */
    PUSHORT pusSubImage;   /* in/out, may be null: image wanted, from 1; 0 becomes 1 */
    PHBITMAP phbm;         /* out: the bitmap created */
    PBITMAPINFO2 pbi2;     /* not used */
    PIMAGELOCATIONS pil;   /* not used */
    PCOLORTABLE pclrtbl;   /* not used */
    HPS hps;               /* in/out: presentation space, or 0 */
    HDC hdc;               /* copied to PxlCreateBitmap */
} LOADIMAGEREQ, *PLOADIMAGEREQ;

typedef struct _SAVEIMAGEREQ {
    HGSTREAM hgs;          /* written at its current position */
    HBITMAP hbm;           /* the bitmap saved */
    USHORT usHandler;
    USHORT usFlavor;       /* IFH_FLAVOR_GIF87A or IFH_FLAVOR_GIF89A */
    USHORT usSubImage;
    HPS hps;               /* presentation space holding the bitmap, or 0 */
    HDC hdc;
    PVOID pvSaveProp;
    PBITMAPINFO2 pbi2;
    PCOLORTABLE pclrtbl;
} SAVEIMAGEREQ, *PSAVEIMAGEREQ;

/* The five entry points a handler module exports (ordinals 1 to 5). */
/* The handler defines them noexcept; clang requires the declarations to agree. */
#ifdef __cplusplus
#define PXL_NOEXCEPT noexcept
#else
#define PXL_NOEXCEPT
#endif
APIRET IfhLoadImage(PLOADIMAGEREQ plir) PXL_NOEXCEPT;
APIRET IfhSaveImage(PSAVEIMAGEREQ psir) PXL_NOEXCEPT;
APIRET IfhImageProp(HBITMAP hbm, USHORT usHandler, USHORT usFlavor, ULONG ulCmd,
                    PVOID pvImageProp, HWND hwndOwner) PXL_NOEXCEPT;
APIRET IfhQueryImageInfo(HGSTREAM hgs, USHORT usSubImage, PIMAGEINFO pii) PXL_NOEXCEPT;
APIRET IfhQueryHandlerInfo(PUSHORT pcHandlers, PPXLHANDLERINFO pihi) PXL_NOEXCEPT;

/* Pointer types for hosts that resolve the entry points at run time. */
typedef APIRET (*PFN_IFHLOADIMAGE)(PLOADIMAGEREQ);
typedef APIRET (*PFN_IFHSAVEIMAGE)(PSAVEIMAGEREQ);
typedef APIRET (*PFN_IFHIMAGEPROP)(HBITMAP, USHORT, USHORT, ULONG, PVOID, HWND);
typedef APIRET (*PFN_IFHQUERYIMAGEINFO)(HGSTREAM, USHORT, PIMAGEINFO);
typedef APIRET (*PFN_IFHQUERYHANDLERINFO)(PUSHORT, PPXLHANDLERINFO);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PXLMAIN_H */
