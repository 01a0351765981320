// lzwencoder.h - the encoder's state and its loop's entry points: the rows
// of a picture (LZWROWS, any depth the walker reads) compressed into GIF
// image data through a sink.
//
// The steps are the code packer (lzwpacker.h), the pixel walker
// (lzwwalker.h), the string table (lzwtable.h), the run parse (lzwruns.cpp)
// and the per-row loop (lzwencoder.cpp). The output is byte for byte that of
// the literal step-by-step model in tests/support/refencoder.cpp, which the
// tests and a fuzz target compare it with.
#ifndef LZWENCODER_H
#define LZWENCODER_H

#include <algorithm>
#include <iterator>
#include <memory>

#include "giflzw.h"
#include "lzwpacker.h"
#include "lzwruns.h"
#include "lzwtable.h"
#include "lzwwalker.h"

struct ENCODER {
    USHORT usClearCode;  // 2^cMinCodeSize: 4..256
    USHORT usEndCode;    // usClearCode + 1
    PULONG pulTable;     // [ENCODER_TABLE_SLOTS]
    USHORT* pusFilled;   // [LZW_TABLE_SIZE]: the slots filled since the table was last emptied, *pcFilled of them
    ULONG* pcFilled;     // kept with the tables, so that the next encoding in them empties just those
    RUNCHAINS runs;
    SUBBLOCK sb;
};

// What the loop carries from pixel to pixel and from row to row.
struct ENCSTATE {
    CODEBITS bits;
    SLOTS slots;
    ULONG ulOldCode;  // the current string's code, 0..4094
};

// Puts a new string's entry in an empty slot (at most one a code, so fewer
// than LZW_TABLE_SIZE between two emptyings).
inline void FillSlot(ENCODER* penc, size_t iSlot, ULONG ulEntry) {
    penc->pulTable[iSlot] = ulEntry;
    penc->pusFilled[(*penc->pcFilled)++] = static_cast<USHORT>(iSlot);
}

// Empties every slot filled (the others are empty), and forgets the known
// runs: a small picture's encoding clears its few slots, not the table.
inline void EmptyTable(ENCODER* penc) {
    for (ULONG k = 0; k < *penc->pcFilled; ++k) penc->pulTable[penc->pusFilled[k]] = ENTRY_EMPTY;
    *penc->pcFilled = 0;
    std::fill(std::begin(penc->runs.acLen), std::end(penc->runs.acLen), USHORT{0});
}

// Code 4094 was assigned: the pixel just read goes out alone, then the clear,
// both at 12 bits; the table starts again.
inline void ClearFullTable(ENCODER* penc, ENCSTATE& st, ULONG ulPixel) {
    PutCode(&penc->sb, st.bits, ulPixel, LZW_MAX_CODE_BITS);
    PutCode(&penc->sb, st.bits, penc->usClearCode, LZW_MAX_CODE_BITS);
    EmptyTable(penc);
    st.slots = SlotsFrom(penc->usClearCode + 2u);
}

// How a run parse left the loop.
struct RUNRESULT {
    ENCSTATE st;
    size_t cTaken;  // pixels consumed, 0..cRun
};

// The current string is the single pixel v (st.ulOldCode) and the next cRun
// pixels are v too. Consumes them as the per-pixel loop would, a string at
// a time (lzwruns.cpp).
RUNRESULT RunParse(ENCODER* penc, ENCSTATE st, size_t cRun);

// [in] prows: the picture, every pixel below 2^cMinCodeSize; [in] psink:
// where the bytes go; [in,out] pwork: tables to use, or null (made for the
// call); fKeepFull: a full table stays in use to the end, without a clear.
// Writes the minimum code size byte, the sub-blocks and the
// terminator (the last sub-block as CloseBlocksTight ends it when fTight,
// else as CloseBlocks does). Returns GIFLZW_OK; GIFLZW_ERR_NO_MEMORY (nothing written);
// or GIFLZW_ERR_WRITE with the sink's first non-zero code, at which the
// encoding stopped.
GifLzwResult LzwEncodeRows(const LZWROWS* prows, const GifLzwSink* psink, bool fTight = false,
                           GifLzwWorkspace* pwork = nullptr, bool fKeepFull = false) noexcept;

// The encoder's tables, made once and lent to one encoding at a time.
struct GifLzwWorkspace {
    std::unique_ptr<ULONG[]> pulTable;      // [ENCODER_TABLE_SLOTS], empty but for the slots listed
    std::unique_ptr<USHORT[]> pusRunCodes;  // [257 * LZW_TABLE_SIZE]: the run chains, then the list
    USHORT* pusFilled = nullptr;            // [LZW_TABLE_SIZE] in pusRunCodes: the slots filled, cFilled of them
    ULONG cFilled = 0;
};

// Makes the workspace's tables, the string table empty; false when there is
// no memory.
bool MakeTables(GifLzwWorkspace* pwork);

// Readies *penc to encode at cMinCodeSize into psink with pwork's tables
// (emptied), and writes the minimum code size byte.
void StartEncoder(ENCODER* penc, GifLzwWorkspace* pwork, USHORT cMinCodeSize, const GifLzwSink* psink);

// GIFLZW_OK when image and sink may be encoded: the arguments GifLzwEncode
// takes, every index below 2^minCodeSize; else the status that refuses them.
GifLzwStatus CheckImage(const GifLzwImage* image, const GifLzwSink* sink) noexcept;

#endif  // LZWENCODER_H
