// rows.cpp - packing rows of 8-bit indices to the bitmap's depth, and
// handing them to SetLine.
#include "rows.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {

static_assert(std::endian::native == std::endian::little, "rows are packed from little-endian words");

inline uint64_t Load64(const BYTE* pb) {
    uint64_t u;
    std::memcpy(&u, pb, sizeof u);
    return u;
}

// The low bits of 8 indices, first index in the most significant bit: each
// byte's bit 0 is multiplied into bit 63 - i of the product's top byte, and
// no two partial products share a bit, so nothing carries.
inline BYTE Pack8x1(uint64_t u) {
    return static_cast<BYTE>(((u & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

// The low nibbles of 8 indices as 4 bytes, first index in the high nibble.
inline uint32_t Pack8x4(uint64_t u) {
    uint64_t v = u & 0x0F0F0F0F0F0F0F0Full;
    v = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FFull;  // each 16-bit lane: its two pixels in its low byte
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(v | (v >> 16));
}

}  // namespace

void PackRow1(const BYTE* pbFrom, PBYTE pbTo, size_t cx) {
    size_t i = 0;
    for (; i + 8 <= cx; i += 8) *pbTo++ = Pack8x1(Load64(pbFrom + i));
    if (i < cx) {
        BYTE b = 0;
        for (size_t k = 0; i + k < cx; ++k) b = static_cast<BYTE>(b | ((pbFrom[i + k] & 1) << (7 - k)));
        *pbTo = b;
    }
}

void PackRow4(const BYTE* pbFrom, PBYTE pbTo, size_t cx) {
    size_t i = 0;
    for (; i + 8 <= cx; i += 8, pbTo += 4) {
        const uint32_t u = Pack8x4(Load64(pbFrom + i));
        std::memcpy(pbTo, &u, sizeof u);
    }
    for (; i < cx; i += 2) {
        const BYTE bLow = i + 1 < cx ? static_cast<BYTE>(pbFrom[i + 1] & 0x0F) : 0;
        *pbTo++ = static_cast<BYTE>(((pbFrom[i] & 0x0F) << 4) | bLow);
    }
}

ROWRESULT FinishPartRow(ROWOUT& ro, size_t cDone) {
    std::memcpy(ro.pbIndices + cDone, ro.pbLastRow + cDone, ro.cWidth - cDone);
    return FinishRow(ro);
}

void KeepLastRow(ROWOUT& ro) {
    if (ro.pbLastRow == ro.pbPrevious) return;
    std::memcpy(ro.pbPrevious, ro.pbLastRow, ro.cWidth);
    ro.pbLastRow = ro.pbPrevious;
}

void PackRowAny(const BYTE* pbFrom, PBYTE pbTo, size_t cx, USHORT cBitCount) {
    // AlignPixel keeps the bits around each pixel: the row before's would
    // stay behind the last one.
    std::memset(pbTo, 0, (cx * cBitCount + 7) / 8);
    PBYTE pbPos = pbTo;
    for (size_t i = 0; i < cx; ++i) pbPos = AlignPixel(pbFrom[i], static_cast<USHORT>(i), pbPos, cBitCount);
}

namespace {

// Packs a row of indices at pbRow, if the depth needs it, and hands it over.
ROWRESULT HandOver(ROWOUT& ro, const BYTE* pbRow) {
    PBYTE pbOut = ro.pbPacked;
    if (ro.cBitCount == 1) PackRow1(pbRow, ro.pbPacked, ro.cWidth);
    else if (ro.cBitCount == 4) PackRow4(pbRow, ro.pbPacked, ro.cWidth);
    else if (ro.cBitCount != 8) PackRowAny(pbRow, ro.pbPacked, ro.cWidth, ro.cBitCount);
    else pbOut = const_cast<PBYTE>(pbRow);  // SetLine only reads it
    if (SetLine(pbOut, &ro.sl) <= 0) return ro.rrEnd = ROWRESULT::Refused;
    return ro.rrEnd = --ro.cRowsLeft == 0 ? ROWRESULT::Last : ROWRESULT::Stored;
}

}  // namespace

ROWRESULT FinishRow(ROWOUT& ro) {
    if (ro.fBuffer) return ro.rrEnd = ROWRESULT::Full;
    // An 8-bit row goes out with its padding to 32 bits, which must be 0;
    // the decoding loop's stores may reach into the slack behind the row.
    if (ro.cBitCount == 8) std::memset(ro.pbIndices + ro.cWidth, 0, 3);
    std::swap(ro.pbIndices, ro.pbPrevious);
    ro.pbLastRow = ro.pbPrevious;
    return HandOver(ro, ro.pbPrevious);
}

namespace {

// Copies cLength bytes 8 at a time: up to 7 bytes past the end are written
// (into a row's slack) and read.
inline void CopyWords(PBYTE pbTo, const BYTE* pbFrom, size_t cLength) {
    for (size_t i = 0; i < cLength; i += 8) {
        uint64_t u;
        std::memcpy(&u, pbFrom + i, sizeof u);
        std::memcpy(pbTo + i, &u, sizeof u);
    }
}

}  // namespace

ROWSPOT PutString(ROWOUT& ro, const BYTE* pbFrom, size_t cLength, ROWSPOT at) {
    while (cLength >= at.cLeft) {
        CopyWords(at.pbOut, pbFrom, at.cLeft);
        pbFrom += at.cLeft;
        cLength -= at.cLeft;
        if (!EndRow(ro, at)) return ROWSPOT{nullptr, 0};
    }
    CopyWords(at.pbOut, pbFrom, cLength);
    at.pbOut += cLength;
    at.cLeft -= cLength;
    return at;
}

bool PutPixels(ROWOUT& ro, const BYTE* pbFrom, size_t cLength) {
    // The row being filled, through the row buffer.
    if (ro.cDone != 0) {
        const size_t cFill = ro.cWidth - ro.cDone;
        if (cLength < cFill) {
            std::memcpy(ro.pbIndices + ro.cDone, pbFrom, cLength);
            ro.cDone += cLength;
            return true;
        }
        std::memcpy(ro.pbIndices + ro.cDone, pbFrom, cFill);
        pbFrom += cFill;
        cLength -= cFill;
        ro.cDone = 0;
        if (FinishRow(ro) != ROWRESULT::Stored) return false;
    }
    // Whole rows in place. An 8-bit row goes to the bitmap as it is, with
    // its padding to 32 bits: only a row without padding, whose padding the
    // row buffer would have held at 0.
    const bool fInPlace = ro.cBitCount != 8 || ro.cWidth % 4 == 0;
    for (; cLength >= ro.cWidth; pbFrom += ro.cWidth, cLength -= ro.cWidth) {
        if (fInPlace) {
            ro.pbLastRow = pbFrom;
            if (HandOver(ro, pbFrom) != ROWRESULT::Stored) return false;
        } else {
            std::memcpy(ro.pbIndices, pbFrom, ro.cWidth);
            if (FinishRow(ro) != ROWRESULT::Stored) return false;
        }
    }
    std::memcpy(ro.pbIndices, pbFrom, cLength);
    ro.cDone = cLength;
    return true;
}
