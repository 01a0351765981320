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

// ---- Decoding in pieces ----------------------------------------------------

// When and how an image decodes in pieces (pieces.cpp). Tests and fuzz
// targets set these low so that small images are cut into many pieces;
// programs have no way to change them.
struct PIECETUNING {
    ULONG cMinPixels;       // images of fewer pixels decode from the stream
    ULONG cbMinPiece;       // data bytes from a piece's start before a clear code may start the next
    ULONG cMinPieces;       // fewer pieces than this: the image decodes from memory in one go
    ULONG cMaxPieceBuffer;  // pixels a piece's buffer holds at most; 0: as the memory budget allows
    ULONG cPiecesPerGroup;  // pieces decoded at a time; 0: from the count of workers
    ULONG cMaxPixelsPerByte;  // 8-bit images of more pixels a data byte decode in one go
};
// Null: the measured defaults.
void SetPieceTuning(const PIECETUNING* pt);
// The tests' cut: every image that may decode in pieces does, and nearly
// every clear code starts a piece (groups of three). A build configured with
// PXL_TEST_PIECE_TUNING (the ThreadSanitizer step of the test script) takes
// it as its defaults, so that the module's loads, the tool's among them, are
// cut too; no release build does.
constexpr PIECETUNING TEST_PIECE_TUNING = {1, 1, 2, 0, 3, 0xFFFFFFFFu};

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
// Decodes from the stream, always.
APIRET LZWDecode(HGSTREAM hgs, HPS hps, PBITMAPINFO2 pbi2, USHORT usInterlace);
// LZWDecode, but a large image may be read into memory first and decoded in
// pieces on the host's workers (fMayReadAhead: the caller sets the stream
// back whenever the decode fails). Every result is LZWDecode's.
APIRET DecodeImage(HGSTREAM hgs, HPS hps, PBITMAPINFO2 pbi2, USHORT usInterlace, BOOL fMayReadAhead);

// The decoder's steps, for decoding in pieces (pieces.cpp).
struct CODESOURCE;
struct ROWOUT;
struct TABLES;  // the string table and stack (decoder.cpp)
struct TABLESFREE {
    void operator()(TABLES* p) const;
};
using TABLESPTR = std::unique_ptr<TABLES, TABLESFREE>;
TABLESPTR AllocTables();  // null when out of memory

// Why the decoding loop stopped.
enum class CODESEND : BYTE {
    EndCode,      // an end code was read
    RowsStopped,  // the rows stopped it (ROWOUT::rrEnd tells why)
    OutOfCodes,   // the source ended before a code was complete
    BadData,      // a code reached entries not defined since the last clear
};
CODESEND DecodeCodes(CODESOURCE& src, ROWOUT& ro, TABLES& t, USHORT usMinCodeSize);
// The decode's result for the rows once the loop stopped: a part row after
// an end code is handed over. fWhole: the image's last row is stored.
APIRET RowsResult(CODESEND end, ROWOUT& ro, bool& fWhole);
// After the last row: a chain that the stream's end cuts short still counts
// as decoded (the stream is then left at its end); rcSkip is what the pass
// over the rest of the chain gave.
APIRET AfterLastRow(HGSTREAM hgs, APIRET rcSkip);
// Decodes the image's data from memory when it is large enough and the host
// allows more than one worker. FALSE: nothing was taken from the stream (or
// it was set back), decode from the stream; TRUE: *prc is the result.
bool DecodeFromMemory(HGSTREAM hgs, ROWOUT& ro, TABLES& t, USHORT usMinCodeSize, APIRET* prc);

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
