// refencoder.h - the tests' model of the GIF LZW encoder: the literal steps
// (pixel walker, hashed string table, code packer) and an encoding loop that
// calls them one pixel at a time, at any minimum code size 2..8. The LZW
// encoder's library (lzw/: LZWEncode's saves, GifLzwEncode) must write the
// same bytes; the save tests and fuzz_encoder hold it to them.
#ifndef PXL_REFENCODER_H
#define PXL_REFENCODER_H

#include "gifpriv.h"

// ---- Pixel walker --------------------------------------------------------

typedef struct _GETPIXEL {
    LONG cy;              // row being read, counted from the bottom; starts at the top row, -1 once exhausted
    USHORT cx;            // column of the next pixel
    USHORT cWidth;        // pixels per row
    USHORT cBPP;          // 1, 4 or 8
    BOOL fDone;           // TRUE once the last pixel has been returned
    const BYTE* pbData;   // row 0 (the bottom of the picture)
    const BYTE* pbCurByte;  // byte holding the pixel at (cy, cx)
    ptrdiff_t lLine;      // bytes from row cy to row cy + 1 (up the picture): the padded
                          // row size for a bitmap, minus the stride for indices stored top first
} GETPIXEL, *PGETPIXEL;

// ---- String table --------------------------------------------------------

constexpr SHORT STRING_TABLE_SIZE = 9029;  // prime: every probe sequence visits every slot
constexpr SHORT STRING_SLOT_EMPTY = -1;

typedef struct _FINDMATCH {
    PUSHORT pusPrefixCode;  // [STRING_TABLE_SIZE] code of the string a slot extends
    PUSHORT pusAppendChar;  // [STRING_TABLE_SIZE] pixel appended to it
    PSHORT psStringTable;   // [STRING_TABLE_SIZE] code of the slot's string; -1: empty
} FINDMATCH, *PFINDMATCH;

// ---- Code packer ---------------------------------------------------------

typedef struct _OUTCODE {
    USHORT cCurIndex;     // byte of abBuffer being filled, 0..254
    USHORT cOffSet;       // low bits of that byte already filled, 0..7
    USHORT usLeftOver;    // unused; zeroed with the rest
    BYTE abBuffer[255];   // the sub-block being assembled
    APIRET rc;            // first failed write's code; once set, later writes are skipped
} OUTCODE, *POUTCODE;

// A walk that starts at the top row's first pixel of cHeight stored rows at
// pbData, bottom row first, each padded to 32 bits.
GETPIXEL StartWalk(PBYTE pbData, USHORT cWidth, USHORT cHeight, USHORT cBPP);
// A walk over cHeight rows of one index per byte, top row first at
// pbIndices, cbStride bytes apart.
GETPIXEL StartIndexWalk(const BYTE* pbIndices, USHORT cWidth, ULONG cHeight, size_t cbStride);
USHORT NextPixel(PGETPIXEL pgp);
USHORT FindMatch(USHORT usHashPrefix, USHORT usHashChar, PFINDMATCH pfm);
void OutputCode(USHORT usCode, USHORT cCodeSize, POUTCODE poutcode, PSAVEIMAGEREQ psir);
void CloseOutput(POUTCODE poutcode, PSAVEIMAGEREQ psir);

// The model encoding: the minimum code size byte, the sub-blocks and the
// terminator for the pixels a walk yields (all below 2^cMinCodeSize, 2..8),
// written to hgs. Returns 0 or the first failed write's code.
APIRET ReferenceLZWEncode(HGSTREAM hgs, GETPIXEL gp, USHORT cMinCodeSize);
// The handler's save: cWidth x cHeight pixels of cBPP (1, 4 or 8) bits,
// stored bottom row first with rows padded to 32 bits, at minimum code size
// cBPP (2 for 1-bit pixels).
APIRET ReferenceLZWEncode(HGSTREAM hgs, USHORT cWidth, USHORT cHeight, USHORT cBPP, PBYTE pbData);

#endif  // PXL_REFENCODER_H
