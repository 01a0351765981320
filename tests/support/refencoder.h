// refencoder.h - the tests' model of the GIF LZW encoder: the literal steps
// (pixel walker, hashed string table, code packer) and an encoding loop that
// calls them one pixel at a time. LZWEncode in src/encoder.cpp must write the
// same bytes; the save tests and fuzz_encoder hold it to them.
#ifndef PXL_REFENCODER_H
#define PXL_REFENCODER_H

#include "gifpriv.h"

// ---- Pixel walker --------------------------------------------------------

typedef struct _GETPIXEL {
    SHORT cy;             // stored row being read; starts at the top row, -1 once exhausted
    USHORT cx;            // column of the next pixel
    USHORT cWidth;        // pixels per row
    USHORT cBPP;          // 1, 4 or 8
    BOOL fDone;           // TRUE once the last pixel has been returned
    PBYTE pbData;         // stored row 0 (the bottom of the picture)
    PBYTE pbCurByte;      // byte holding the pixel at (cy, cx)
    ULONG cbLine;         // bytes per stored row, padded to 32 bits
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
USHORT NextPixel(PGETPIXEL pgp);
USHORT FindMatch(USHORT usHashPrefix, USHORT usHashChar, PFINDMATCH pfm);
void OutputCode(USHORT usCode, USHORT cCodeSize, POUTCODE poutcode, PSAVEIMAGEREQ psir);
void CloseOutput(POUTCODE poutcode, PSAVEIMAGEREQ psir);

// The model encoding: the minimum code size byte, the sub-blocks and the
// terminator for cWidth x cHeight pixels of cBPP (1, 4 or 8) bits, stored
// bottom row first with rows padded to 32 bits, written to hgs. Returns 0
// or the first failed write's code.
APIRET ReferenceLZWEncode(HGSTREAM hgs, USHORT cWidth, USHORT cHeight, USHORT cBPP, PBYTE pbData);

#endif  // PXL_REFENCODER_H
