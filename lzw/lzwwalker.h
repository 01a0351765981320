// lzwwalker.h - the pixel walker: pixels come straight from the caller's
// rows, top of the picture first, one row address per row, so padding,
// unused low bits and the bytes between rows are never read (PixelAt); and
// runs of one value are found a word at a time (RunAhead, RunLength).
#ifndef LZWWALKER_H
#define LZWWALKER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzwlimits.h"

// Runs are compared as 32- and 64-bit words, least significant byte first.
static_assert(std::endian::native == std::endian::little, "the walker's word loads assume little-endian");

// The picture as the encoder walks it: cy rows of cx pixels of cBPP bits,
// packed from the most significant end of each byte.
struct LZWROWS {
    const BYTE* pbTop;    // the first pixel of the picture's top row
    ptrdiff_t lRowStep;   // bytes from a row to the one below it; negative for rows stored bottom first
    ULONG cx;             // pixels per row, 1..65535
    ULONG cy;             // rows, 1..65535
    USHORT cBPP;          // 1, 4 or 8
    USHORT cMinCodeSize;  // 2..8, and at least cBPP; every pixel below 2^cMinCodeSize
};

// The top of row y (0 = the picture's top).
inline const BYTE* RowAt(const LZWROWS& rows, ULONG y) {
    return rows.pbTop + static_cast<ptrdiff_t>(y) * rows.lRowStep;
}

// The pixel at column x of a row, packed from the most significant end.
template <int BPP>
inline ULONG PixelAt(const BYTE* pbRow, size_t x) {
    if constexpr (BPP == 8) {
        return pbRow[x];
    } else if constexpr (BPP == 4) {
        return (pbRow[x >> 1] >> ((~x & 1) << 2)) & 0x0Fu;
    } else {
        return (pbRow[x >> 3] >> (7 - (x & 7))) & 1u;
    }
}

// The byte that holds nothing but pixels of value ulChar.
template <int BPP>
constexpr BYTE FillByte(ULONG ulChar) {
    return static_cast<BYTE>(ulChar * (BPP == 8 ? 0x01u : BPP == 4 ? 0x11u : 0xFFu));
}

// Whether the four bytes from the one holding column x hold nothing but
// pixels of value ulChar (from column x on: four pixels at 8 bits, at least
// seven at 4, at least 25 at 1); false when they would reach past the cbWhole
// bytes made only of the row's pixels. One load and one compare, so that it
// can run at every string's start.
template <int BPP>
inline bool RunAhead(const BYTE* pbRow, size_t x, size_t cbWhole, ULONG ulChar) {
    const size_t iByte = x * BPP / 8;
    if (iByte + 4 > cbWhole) return false;
    uint32_t ulWord;
    std::memcpy(&ulWord, pbRow + iByte, 4);
    return ulWord == FillByte<BPP>(ulChar) * 0x01010101u;
}

// How many pixels from column x on, before column cx, are ulChar.
template <int BPP>
size_t RunLength(const BYTE* pbRow, size_t x, size_t cx, ULONG ulChar) {
    constexpr size_t cPerByte = 8 / BPP;
    const BYTE bFill = FillByte<BPP>(ulChar);
    size_t n = x;  // first column not yet known to be ulChar, x..cx
    for (; n < cx && n % cPerByte != 0; ++n) {
        if (PixelAt<BPP>(pbRow, n) != ulChar) return n - x;
    }
    // Eight whole bytes of pixels at a time.
    const uint64_t ullFill = 0x0101010101010101ull * bFill;
    for (; n + 8 * cPerByte <= cx; n += 8 * cPerByte) {
        uint64_t ullWord;
        std::memcpy(&ullWord, pbRow + n / cPerByte, 8);
        const uint64_t ullDiff = ullWord ^ ullFill;
        if (ullDiff != 0) {
            n += static_cast<size_t>(std::countr_zero(ullDiff) / 8) * cPerByte;
            const BYTE bDiff = static_cast<BYTE>(pbRow[n / cPerByte] ^ bFill);
            return n + static_cast<size_t>(std::countl_zero(bDiff) / BPP) - x;
        }
    }
    for (; n < cx && PixelAt<BPP>(pbRow, n) == ulChar; ++n) {
    }
    return n - x;
}

#endif  // LZWWALKER_H
