// gifpriv.h - the GIF handler's private records, constants and prototypes.
//
// Every record here lives inside one entry-point call; the handler keeps no
// state between calls.
#ifndef GIFPRIV_H
#define GIFPRIV_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "gsi.h"
#include "lzwlimits.h"
#include "pmgpi.h"
#include "pxlmain.h"
#include "pxlutil.h"

// Entry points are the module's only exports.
#define IFHAPI extern "C" __attribute__((visibility("default")))

// ---- Stream records ------------------------------------------------------

#pragma pack(push, 1)
// Logical screen descriptor: the 7 bytes after the signature, as stored.
typedef struct _GLSD {
    USHORT cWidth;                // logical screen width (not used when loading)
    USHORT cHeight;               // logical screen height (not used when loading)
    BYTE cGColorTableSize : 3;    // global table holds 2^(n+1) entries
    BYTE usSort : 1;
    BYTE cColorRes : 3;
    BYTE usGColorTable : 1;       // 1: a global colour table follows
    BYTE bBackground;
    BYTE bAspectRatio;
} GLSD, *PGLSD;

// Image descriptor: the 9 bytes after the 0x2C introducer, as stored.
typedef struct _GID {
    USHORT cLeftPos;
    USHORT cTopPos;
    USHORT cWidth;                // image width in pixels
    USHORT cHeight;               // image height in rows
    BYTE cLColorTableSize : 3;    // local table holds 2^(n+1) entries
    BYTE usReserved : 2;
    BYTE usSort : 1;
    BYTE usInterlace : 1;         // 1: rows stored in four interlaced passes
    BYTE usLColorTable : 1;       // 1: a local colour table follows
} GID, *PGID;
#pragma pack(pop)

static_assert(sizeof(GLSD) == 7, "GLSD is the 7 stored bytes");
static_assert(sizeof(GID) == 9, "GID is the 9 stored bytes");

constexpr BYTE GIF_IMAGE_INTRODUCER = 0x2C;  // ','
constexpr BYTE GIF_TRAILER = 0x3B;           // ';'
constexpr BYTE GIF_EXTENSION_INTRODUCER = 0x21;

constexpr ULONG GIF_SIGNATURE_SIZE = 6;

// The two flavors and the signature that opens a stream of each.
struct GIFFLAVOR {
    USHORT usFlavor;                     // IFH_FLAVOR_GIF87A or IFH_FLAVOR_GIF89A
    char abSignature[GIF_SIGNATURE_SIZE];
};
inline constexpr GIFFLAVOR aGifFlavors[] = {
    {IFH_FLAVOR_GIF87A, {'G', 'I', 'F', '8', '7', 'a'}},
    {IFH_FLAVOR_GIF89A, {'G', 'I', 'F', '8', '9', 'a'}},
};
// Bytes at the start of both signatures: the handler's own signature.
constexpr ULONG GIF_COMMON_SIGNATURE_SIZE = 4;

// The signature of usFlavor, or null for a flavor the handler does not know.
inline const char* FlavorSignature(USHORT usFlavor) {
    for (const GIFFLAVOR& f : aGifFlavors)
        if (f.usFlavor == usFlavor) return f.abSignature;
    return nullptr;
}

constexpr ULONG MAX_COLOR_ENTRIES = 256;
constexpr ULONG MAX_COLOR_TABLE_BYTES = 3 * MAX_COLOR_ENTRIES;  // 768

// ---- LZW limits ----------------------------------------------------------

// LZW_MAX_CODE_BITS, LZW_TABLE_SIZE, LZW_MIN_CODE_SIZE_LOW and SUB_BLOCK_MAX
// come with the encoder's library (lzwlimits.h).
// The sizes read are IFH_GIF_MIN_CODE_SIZE_LOW..HIGH (pxlmain.h); the largest is also the largest written.

// Working BITMAPINFO2 of a load: the 64-byte header and 256 colours.
constexpr ULONG LOAD_BITMAPINFO_SIZE = 64 + 4 * 256;  // 1088

// ---- Code reader ---------------------------------------------------------

typedef struct _READCODEBUFF {
    SHORT sBytesLeft;     // bytes of the current sub-block still in abBuffer; <= 0: load the next
    USHORT usBitsLeft;    // unconsumed high bits of bCur; 0..7 between calls
    BYTE abBuffer[256];   // the current sub-block's data (at most 255 used)
    PBYTE pbNext;         // next byte of abBuffer not yet taken
    BYTE bCur;            // the byte being consumed
} READCODEBUFF, *PREADCODEBUFF;

// ---- Row placement -------------------------------------------------------

typedef struct _SETLINE {
    USHORT cHeight;         // rows in the image
    USHORT cWidth;          // pixels per row (not read by SetLine)
    SHORT cy;               // scan line of the next row (0 = bottom); < 0 once all rows are placed
    USHORT cInterlacePass;  // 1..4; 5 after the last pass
    HPS hps;                // presentation space holding the bitmap
    PBITMAPINFO2 pbi2;      // header and colours handed over with every row
    UCHAR usInterlace;      // 0: rows top to bottom; else four-pass interlace
} SETLINE, *PSETLINE;

// ---- Internal functions --------------------------------------------------

// Identification
APIRET ReadSignature(HGSTREAM hgs, PUSHORT pusFlavor);
APIRET GetImageInfo(HGSTREAM hgs, PIMAGEINFO pii);

// Block reader
APIRET SkipSubBlocks(HGSTREAM hgs);
APIRET ReadColorTable(HGSTREAM hgs, PCOLORTABLE pclrtbl);
APIRET FindNextImage(HGSTREAM hgs);

// Code reader, row placement, decoder
SHORT GetNextCode(HGSTREAM hgs, PUSHORT pusCode, USHORT cbCurCode, PREADCODEBUFF prcb);
LONG SetLine(PBYTE pbCurLine, PSETLINE psl);
APIRET LZWDecode(HGSTREAM hgs, HPS hps, PBITMAPINFO2 pbi2, USHORT usInterlace);

// Encoder (on the LZW encoder's library)
// Returns 0, or the first failed write's code, or IFH_ERR_NO_MEMORY.
APIRET LZWEncode(PSAVEIMAGEREQ psir, PGID pgid, PBYTE pbData);

// ---- Per-call buffers ----------------------------------------------------

// An array from the general allocator that cannot throw: null on failure.
template <typename T>
std::unique_ptr<T[]> AllocArray(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// Releases a presentation space that the call obtained itself because the
// request carried none: the bitmap is deselected, then the space destroyed.
// release() keeps it alive for a load that hands it over.
class PsGuard {
public:
    // [in] hpsCaller: the request's space, 0 for none; [in] phps: where the
    // call keeps the space it works with, read when the guard ends.
    PsGuard(HPS hpsCaller, const HPS* phps) : hpsCaller_(hpsCaller), phps_(phps) {}
    ~PsGuard() {
        if (hpsCaller_ == 0 && phps_ != nullptr && *phps_ != 0) {
            GpiSetBitmap(*phps_, 0);
            GpiDestroyPS(*phps_);
        }
    }
    void release() { phps_ = nullptr; }
    PsGuard(const PsGuard&) = delete;
    PsGuard& operator=(const PsGuard&) = delete;

private:
    HPS hpsCaller_;
    const HPS* phps_;
};

#endif  // GIFPRIV_H
