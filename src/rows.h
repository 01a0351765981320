// rows.h - the decoder's output side: the decoding loop fills one row of
// 8-bit indices; a complete row is packed to the bitmap's depth and handed
// to SetLine, which places it (top to bottom or interlaced). A piece of the
// image decoded on its own fills a buffer instead, as one long row.
#ifndef ROWS_H
#define ROWS_H

#include <cstring>

#include "gifpriv.h"

// What handing over a row did. Decoding goes on only after Stored.
enum class ROWRESULT : BYTE {
    Stored,   // the row is in the bitmap and more rows are to come
    Last,     // the image's last row is in the bitmap: the image is complete
    Refused,  // SetLine refused the row
    Full,     // (a piece's buffer) the buffer is full
};

struct ROWOUT {
    SETLINE sl;            // where the next row goes
    PBYTE pbIndices;       // the row being filled, one index a byte; 8 bytes of slack behind it
    PBYTE pbPrevious;      // the row before it, the same size; the two swap with every row
    const BYTE* pbLastRow; // the indices of the row handed over last: pbPrevious, or a row handed over in place
    PBYTE pbPacked;        // the row at cBitCount bits, below 8 bits (at 8 bits pbIndices is handed over)
    size_t cWidth;         // pixels a row, 1..65535; a piece's buffer: its size, 1..2^32
    size_t cDone;          // pixels of the row being filled that are in pbIndices, 0..cWidth - 1
    USHORT cBitCount;      // bits a pixel of the rows handed over, 1..8
    USHORT cRowsLeft;      // rows not yet handed over, 0..65535; the image is complete at 0
    bool fBuffer;          // a piece's buffer: nothing is handed over, a full row is Full
    ROWRESULT rrEnd;       // what the last row handed over did: Stored while decoding goes on
};

// Packs pbIndices to cBitCount bits into pbPacked and hands the row to
// SetLine; then pbIndices and pbPrevious swap. The result is also kept in
// rrEnd. For a piece's buffer, Full.
ROWRESULT FinishRow(ROWOUT& ro);

// Hands over a row that got only its first cDone pixels: the rest keep what
// the row before held there (0 in the first row).
ROWRESULT FinishPartRow(ROWOUT& ro, size_t cDone);

// Copies the row handed over last into pbPrevious when it was handed over in
// place, before the memory it lies in is reused.
void KeepLastRow(ROWOUT& ro);

// Where the next pixel goes in the row of indices: a value the decoding
// loop keeps in registers.
struct ROWSPOT {
    PBYTE pbOut;   // the next pixel's place in ro.pbIndices
    size_t cLeft;  // pixels still missing from the row, 1..cWidth
};

// The spot behind the pixels the row already has.
inline ROWSPOT RowSpot(const ROWOUT& ro) { return ROWSPOT{ro.pbIndices + ro.cDone, ro.cWidth - ro.cDone}; }

// Hands the full row over and starts the next one. FALSE when decoding
// stops (ro.rrEnd tells why).
[[gnu::always_inline]] inline bool EndRow(ROWOUT& ro, ROWSPOT& at) {
    const bool fGoOn = FinishRow(ro) == ROWRESULT::Stored;
    at.pbOut = ro.pbIndices;
    at.cLeft = ro.cWidth;
    return fGoOn;
}

// Copies cLength indices into the row, handing over every row they
// complete. Out of line, taking and returning the row position by value.
// The position is null when decoding stops.
[[gnu::noinline]] ROWSPOT PutString(ROWOUT& ro, const BYTE* pbFrom, size_t cLength, ROWSPOT at);

// The same from outside the decoding loop, from and back to ro.cDone: the
// rows of a piece decoded on its own. Whole rows are packed (or, at 8 bits
// without padding, handed over) straight from pbFrom, which must stay as it
// is until KeepLastRow. FALSE when the rows stop (ro.rrEnd).
bool PutPixels(ROWOUT& ro, const BYTE* pbFrom, size_t cLength);

// Packs cx indices (masked to the depth) into a row of 1, 4 or any other
// bit count from 1 to 7, most significant bits first; bits past the last
// pixel of the last byte are 0.
void PackRow1(const BYTE* pbFrom, PBYTE pbTo, size_t cx);
void PackRow4(const BYTE* pbFrom, PBYTE pbTo, size_t cx);
void PackRowAny(const BYTE* pbFrom, PBYTE pbTo, size_t cx, USHORT cBitCount);

#endif  // ROWS_H
