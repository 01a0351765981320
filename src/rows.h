// rows.h - the decoder's output side: the decoding loop fills one row of
// 8-bit indices; a complete row is packed to the bitmap's depth and handed
// to SetLine, which places it (top to bottom or interlaced).
#ifndef ROWS_H
#define ROWS_H

#include "gifpriv.h"

struct ROWOUT {
    SETLINE sl;            // where the next row goes
    PBYTE pbIndices;       // the row being filled, one index a byte; 8 bytes of slack behind it
    PBYTE pbPrevious;      // the row before it, the same size; the two swap with every row
    PBYTE pbPacked;        // the row at cBitCount bits, below 8 bits (at 8 bits pbIndices is handed over)
    USHORT cWidth;         // pixels a row, 1..65535
    USHORT cBitCount;      // bits a pixel of the rows handed over, 1..8
    USHORT cRowsLeft;      // rows not yet handed over, 0..65535; the image is complete at 0
    bool fComplete;        // the last row has been handed over
};

// Packs pbIndices to cBitCount bits into pbPacked and hands the row to
// SetLine; then pbIndices and pbPrevious swap. FALSE when SetLine refuses it,
// and also once the image's last row is stored (fComplete tells the two
// apart): decoding stops either way.
bool FinishRow(ROWOUT& ro);

// Hands over a row that got only its first cDone pixels: the rest keep what
// the row before held there (0 in the first row).
bool FinishPartRow(ROWOUT& ro, size_t cDone);

// Packs cx indices (masked to the depth) into a row of 1, 4 or any other
// bit count from 1 to 7, most significant bits first; bits past the last
// pixel of the last byte are 0.
void PackRow1(const BYTE* pbFrom, PBYTE pbTo, size_t cx);
void PackRow4(const BYTE* pbFrom, PBYTE pbTo, size_t cx);
void PackRowAny(const BYTE* pbFrom, PBYTE pbTo, size_t cx, USHORT cBitCount);

#endif  // ROWS_H
