// encoder.cpp - LZWEncode: a bitmap image compressed into GIF image data
// (minimum code size, data sub-blocks, block terminator).
//
// The hot loop runs once per pixel, so the walker, the table lookup and the
// packer are inlined here in specialised forms. Their named counterparts
// (NextPixel, FindMatch, OutputCode, CloseOutput) produce the same codes and
// bytes, and the tests hold both to the same output:
//  - pixels come straight from the stored rows, top row first, one row
//    address per row; padding and unused low bits are never read;
//  - the string table holds the same strings under the same codes, one
//    32-bit entry per slot, with a home slot that is the string's code XOR
//    a scramble of the pixel (HomeSlot below says why);
//  - codes go into a 64-bit accumulator that is stored 32 bits at a time, and
//    each sub-block leaves in one write together with its length byte.
#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gifpriv.h"

namespace {

constexpr USHORT LZW_FULL_SLOT = 4095;        // never assigned: reaching it forces a clear

// ---- Packer --------------------------------------------------------------

// One sub-block being assembled: abBlock[0] is its length byte, the data
// follows. The spare bytes take a 32-bit store that runs past byte 255; they
// move to the front of the next sub-block.
struct SUBBLOCK {
    HGSTREAM hgs;
    APIRET rc;                 // first failed write; the encoding stops there
    BYTE abBlock[1 + SUB_BLOCK_MAX + 8];
};

// Writes the full sub-block (length byte 255 and 255 data bytes) in one call
// and moves the cbFill - 255 bytes stored past it to the front. Returns
// their count, or FILL_FAILED after a failed write (its code in psb->rc).
constexpr ULONG FILL_FAILED = 0xFFFFFFFFu;
[[gnu::noinline]] ULONG FlushFullBlock(SUBBLOCK* psb, ULONG cbFill) {
    psb->abBlock[0] = SUB_BLOCK_MAX;
    ULONG cbWritten = 0;
    APIRET rc = GsiWrite(psb->hgs, psb->abBlock, 1 + SUB_BLOCK_MAX, &cbWritten);
    if (rc != 0) {
        psb->rc = rc;
        return FILL_FAILED;
    }
    const ULONG cbOver = cbFill - SUB_BLOCK_MAX;  // 0..3
    std::memmove(psb->abBlock + 1, psb->abBlock + 1 + SUB_BLOCK_MAX, cbOver);
    return cbOver;
}

inline void Store32(PBYTE pb, uint32_t ul) {
    if constexpr (std::endian::native == std::endian::big) ul = __builtin_bswap32(ul);
    std::memcpy(pb, &ul, 4);
}

// ---- Walker --------------------------------------------------------------

// The pixel at column x of a stored row, packed from the most significant end.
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

// ---- String table --------------------------------------------------------

// The same strings as FindMatch's table, in one 32-bit entry per slot: the
// string's code in bits 20-31, then its prefix code (12 bits) and appended
// pixel (8 bits) as the key. One load and one compare tell a match. An empty
// slot is all ones: code 4095, which no string gets, and a key (prefix 4095)
// that no string has; XORed with any key its code bits stay all ones.
constexpr ULONG ENTRY_EMPTY = 0xFFFFFFFFu;
constexpr ULONG ENTRY_EMPTY_LOW = 0xFFF00000u;  // entry or entry ^ key at or above: empty
constexpr ULONG ENTRY_KEY_MASK = 0xFFFFFu;
constexpr int ENTRY_CODE_SHIFT = 20;

inline ULONG EntryKey(ULONG ulPrefix, ULONG ulChar) {
    return (ulPrefix << 8) | ulChar;  // < 2^20
}

// Home slot of a string and the pixel appended to it: the string's code XOR
// a fixed 13-bit scramble of the pixel, so the home slots spread over 8192
// of the 9029 slots. The scramble is looked up from the pixel, which is read
// ahead of the table, so on a match the next home slot is one XOR away from
// the entry just loaded: the chain of dependent lookups is a load and two
// ALU steps a pixel. FindMatch's (pixel * 2) XOR prefix puts every key in
// the lowest 4096 slots, where a lookup took 10.1 probes on average on
// harvesters.gif. The probe step rule is FindMatch's. Which slot a string
// occupies never shows in the output.
constexpr ULONG PixelScramble(ULONG ulChar) {
    return ((ulChar + 1) * 0x9E3779B1u) >> 19;  // golden-ratio multiplier, 13 bits
}

struct SCRAMBLE {
    ULONG aul[256];
};

constexpr SCRAMBLE MakeScramble() {
    SCRAMBLE s{};
    for (ULONG i = 0; i < 256; ++i) s.aul[i] = PixelScramble(i);
    return s;
}

constexpr SCRAMBLE scramble = MakeScramble();

inline size_t HomeSlot(ULONG ulCode, ULONG ulChar) {
    return ulCode ^ scramble.aul[ulChar];  // code < 4096, scramble < 8192
}

// Empties every slot. Sixteen bytes a store where SSE2 is there; the empty
// asm keeps the compiler from making the loop a memset call, whose rep stosb
// callgrind charges one instruction per byte (5.4 per pixel on
// harvesters.gif, against 0.6 for this loop). A plain fill otherwise.
[[gnu::noinline]] void EmptyTable(PULONG pulTable) {
#if defined(__SSE2__)
    const __m128i xEmpty = _mm_set1_epi32(-1);
    ULONG i = 0;
    for (; i + 16 <= static_cast<ULONG>(STRING_TABLE_SIZE); i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pulTable + i), xEmpty);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pulTable + i + 4), xEmpty);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pulTable + i + 8), xEmpty);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pulTable + i + 12), xEmpty);
        __asm__("" : : "r"(pulTable + i) : "memory");
    }
    for (; i < static_cast<ULONG>(STRING_TABLE_SIZE); ++i) pulTable[i] = ENTRY_EMPTY;
#else
    std::fill(pulTable, pulTable + STRING_TABLE_SIZE, ENTRY_EMPTY);
#endif
}

// Bits that code n needs. Data codes go out at the width of the largest code
// defined since the last clear (cNextSlot - 1); the clear and end codes, and
// the lone pixel at a full table, at the width of cNextSlot itself.
// ulCode is never 0 (it is at least the end code).
inline ULONG CodeWidth(ULONG ulCode) { return static_cast<ULONG>(31 - __builtin_clz(ulCode)) + 1; }

// The next value of cNextSlot at which something changes for data codes
// written at cOutWidth bits: the width grows once code 2^cOutWidth is
// defined, and the table is full at 4095 (before the width could reach 13).
inline ULONG NextEvent(ULONG cOutWidth) {
    const ULONG ulGrow = (1u << cOutWidth) + 1;
    return ulGrow < LZW_FULL_SLOT ? ulGrow : LZW_FULL_SLOT;
}

// ---- The encoding loop ---------------------------------------------------

struct ENCODER {
    USHORT cMinCodeSize;
    USHORT usClearCode;
    USHORT usEndCode;
    PULONG pulTable;  // [STRING_TABLE_SIZE]
    SUBBLOCK sb;
};

// What carries over from one row to the next.
struct ENCSTATE {
    ULONG ulOldCode;  // the current string's code
    ULONG cNextSlot;  // next code to assign, <= 4095
    uint64_t ullAcc;  // pending code bits, cBits < 32 of them
    ULONG cBits;
    ULONG cbFill;     // data bytes in sb.abBlock, < 255 between codes
    BOOL fFull;       // code 4094 assigned at a row's last pixel
};

// Appends a code to the accumulator; a full 32 bits go to the sub-block, a
// full sub-block to the stream. Expects the locals of EncodeRow/EncodeClose.
#define PUT_CODE(ulCode, cSize)                                  \
    do {                                                         \
        ullAcc |= static_cast<uint64_t>(ulCode) << cBits;        \
        cBits += (cSize);                                        \
        if (cBits >= 32) {                                       \
            Store32(pbOut + cbFill, static_cast<uint32_t>(ullAcc)); \
            cbFill += 4;                                         \
            ullAcc >>= 32;                                       \
            cBits -= 32;                                         \
            if (cbFill >= SUB_BLOCK_MAX) {                       \
                cbFill = FlushFullBlock(&penc->sb, cbFill);      \
                if (cbFill == FILL_FAILED) return FALSE;         \
            }                                                    \
        }                                                        \
    } while (0)

// Pixels x .. cx - 1 of one stored row through the table. One call per row
// keeps the loop's state in registers. pbRowAt is where the loop indexes
// from: at 8 bits the byte after the row's last pixel (column c is
// pbRowAt[c - cx]), else the row's first byte. Returns FALSE once a write
// failed.
template <int BPP>
[[gnu::noinline]] BOOL EncodeRow(ENCODER* penc, ENCSTATE* pst, const BYTE* pbRowAt, size_t x, size_t cx,
                                 BOOL fLastRow) {
    const BYTE* const pbRow = BPP == 8 ? pbRowAt - cx : pbRowAt;
    PULONG const pulTable = penc->pulTable;
    PBYTE const pbOut = penc->sb.abBlock + 1;
    ULONG ulOldCode = pst->ulOldCode;
    ULONG cNextSlot = pst->cNextSlot;
    uint64_t ullAcc = pst->ullAcc;
    ULONG cBits = pst->cBits;
    ULONG cbFill = pst->cbFill;
    // Between events the loop keeps the next code already in the entry's
    // code field, and counts down the assignments to the next event.
    ULONG cOutWidth;    // width of the next data code
    ULONG ulNextEntry;  // cNextSlot << ENTRY_CODE_SHIFT
    ULONG cToEvent;     // assignments until the width grows or the table is full
#define SET_NEXT_SLOT(ulSlot)                                  \
    do {                                                       \
        cNextSlot = (ulSlot);                                  \
        cOutWidth = CodeWidth(cNextSlot - 1);                  \
        ulNextEntry = cNextSlot << ENTRY_CODE_SHIFT;           \
        cToEvent = NextEvent(cOutWidth) - cNextSlot;           \
    } while (0)
    SET_NEXT_SLOT(cNextSlot);

    if (pst->fFull) {
        // The table filled at the previous row's last pixel: that pixel goes
        // out alone, this row's first pixel starts after the clear.
        PUT_CODE(ulOldCode, CodeWidth(cNextSlot));
        ulOldCode = PixelAt<BPP>(pbRow, x++);
        PUT_CODE(penc->usClearCode, CodeWidth(cNextSlot));
        EmptyTable(pulTable);
        SET_NEXT_SLOT(penc->usClearCode + 2u);
        pst->fFull = FALSE;
    }
    // Columns counted as i = x - cx up to 0, so the loop test is the increment.
    for (ptrdiff_t i = static_cast<ptrdiff_t>(x) - static_cast<ptrdiff_t>(cx); i < 0; ++i) {
        ULONG ulNewCode;
        if constexpr (BPP == 8) {
            ulNewCode = pbRowAt[i];
        } else {
            ulNewCode = PixelAt<BPP>(pbRow, cx + static_cast<size_t>(i));
        }
        // The key alone carries the string and the pixel from here on.
        const ULONG ulKey = EntryKey(ulOldCode, ulNewCode);
        size_t iSlot = HomeSlot(ulOldCode, ulNewCode);
        const ULONG ulEntry0 = pulTable[iSlot];
        // Entry XOR key: on a match, the code above 20 zero bits.
        const ULONG ulDiff = ulEntry0 ^ ulKey;
        if ((ulDiff & ENTRY_KEY_MASK) == 0) {
            ulOldCode = ulEntry0 >> ENTRY_CODE_SHIFT;  // the longer string is known
            continue;
        }
        if (ulDiff < ENTRY_EMPTY_LOW) {
            // Collision: walk the probe sequence; it ends within
            // STRING_TABLE_SIZE steps, the table being never half full.
            LONG lIndex = static_cast<LONG>(iSlot);
            const LONG lStep = lIndex == 0 ? 1 : STRING_TABLE_SIZE - lIndex;
            ULONG ulEntry;
            do {
                lIndex -= lStep;
                if (lIndex < 0) lIndex += STRING_TABLE_SIZE;
                ulEntry = pulTable[lIndex];
            } while (ulEntry != ENTRY_EMPTY && ((ulEntry ^ ulKey) & ENTRY_KEY_MASK) != 0);
            if (ulEntry != ENTRY_EMPTY) {
                ulOldCode = ulEntry >> ENTRY_CODE_SHIFT;
                continue;
            }
            iSlot = static_cast<size_t>(lIndex);
        }

        // The current string ends here; the longer one gets the next code.
        PUT_CODE(ulKey >> 8, cOutWidth);
        pulTable[iSlot] = ulNextEntry | ulKey;
        ulNextEntry += 1u << ENTRY_CODE_SHIFT;
        ulOldCode = ulKey & 0xFF;  // the pixel just read
        if (--cToEvent != 0) continue;
        cNextSlot = ulNextEntry >> ENTRY_CODE_SHIFT;
        if (cNextSlot != LZW_FULL_SLOT) {
            // Code 2^cOutWidth is now defined: later data codes need one bit more.
            SET_NEXT_SLOT(cNextSlot);
        } else if (i + 1 < 0) {
            // Table full: the pixel just read goes out alone at 12 bits, then
            // the clear; the next pixel starts the first new string.
            PUT_CODE(ulOldCode, CodeWidth(cNextSlot));
            ++i;
            ulOldCode = PixelAt<BPP>(pbRow, cx + static_cast<size_t>(i));
            PUT_CODE(penc->usClearCode, CodeWidth(cNextSlot));
            EmptyTable(pulTable);
            SET_NEXT_SLOT(penc->usClearCode + 2u);
        } else if (!fLastRow) {
            // Full at the row's last pixel: the next row starts with the
            // clear. After the image's last pixel, closing writes it.
            pst->fFull = TRUE;
        }
    }

#undef SET_NEXT_SLOT
    pst->ulOldCode = ulOldCode;
    pst->cNextSlot = ulNextEntry >> ENTRY_CODE_SHIFT;
    pst->ullAcc = ullAcc;
    pst->cBits = cBits;
    pst->cbFill = cbFill;
    return TRUE;
}

// The last string, the end code, then the last sub-block: the complete
// bytes and the byte being filled, counted even when none of its bits is
// used, and the terminator.
BOOL EncodeClose(ENCODER* penc, ENCSTATE* pst) {
    PBYTE const pbOut = penc->sb.abBlock + 1;
    uint64_t ullAcc = pst->ullAcc;
    ULONG cBits = pst->cBits;
    ULONG cbFill = pst->cbFill;
    PUT_CODE(pst->ulOldCode, CodeWidth(pst->cNextSlot - 1));
    PUT_CODE(penc->usEndCode, CodeWidth(pst->cNextSlot));

    for (; cBits >= 8; cBits -= 8, ullAcc >>= 8) {
        pbOut[cbFill++] = static_cast<BYTE>(ullAcc);
        if (cbFill == SUB_BLOCK_MAX) {
            cbFill = FlushFullBlock(&penc->sb, cbFill);
            if (cbFill == FILL_FAILED) return FALSE;
        }
    }
    pbOut[cbFill++] = static_cast<BYTE>(ullAcc);  // 1..255 data bytes now
    penc->sb.abBlock[0] = static_cast<BYTE>(cbFill);
    pbOut[cbFill] = 0;
    ULONG cbWritten = 0;
    APIRET rc = GsiWrite(penc->sb.hgs, penc->sb.abBlock, cbFill + 2, &cbWritten);
    if (rc != 0) {
        penc->sb.rc = rc;
        return FALSE;
    }
    return TRUE;
}

#undef PUT_CODE

// The whole image, top stored row first, then the close.
template <int BPP>
BOOL EncodePixels(ENCODER* penc, const BYTE* pbData, USHORT cWidth, USHORT cHeight, ULONG cbLine) {
    ENCSTATE st{};
    st.cNextSlot = penc->usClearCode + 2u;
    // The opening clear, at the first code width.
    st.ullAcc = penc->usClearCode;
    st.cBits = CodeWidth(st.cNextSlot);

    const BYTE* pbRow = pbData + static_cast<size_t>(cHeight - 1) * cbLine;
    st.ulOldCode = PixelAt<BPP>(pbRow, 0);
    size_t x = 1;
    for (LONG y = cHeight - 1; y >= 0; --y, x = 0) {
        pbRow = pbData + static_cast<size_t>(y) * cbLine;
        const BYTE* const pbRowAt = BPP == 8 ? pbRow + cWidth : pbRow;
        if (!EncodeRow<BPP>(penc, &st, pbRowAt, x, cWidth, y == 0)) return FALSE;
    }
    return EncodeClose(penc, &st);
}

}  // namespace

// [in] psir: only its stream is used, positioned after the image descriptor.
// [in] pgid: width, height and cLColorTableSize (bits per pixel - 1).
// [in] pbData: cHeight stored rows, bottom first, each padded to 32 bits.
// Returns 0; IFH_ERR_UNSUPPORTED for a size the walker cannot walk (nothing
// written); IFH_ERR_NO_MEMORY (nothing written); or the first failed write's
// code, at which the encoding stopped.
APIRET LZWEncode(PSAVEIMAGEREQ psir, PGID pgid, PBYTE pbData) {
    const USHORT cWidth = pgid->cWidth;
    const USHORT cHeight = pgid->cHeight;
    if (cWidth == 0 || cHeight == 0 || cHeight > IFH_GIF_MAX_ROWS) return IFH_ERR_UNSUPPORTED;

    ENCODER enc;
    auto pulTable = AllocArray<ULONG>(STRING_TABLE_SIZE);
    if (!pulTable) return IFH_ERR_NO_MEMORY;
    enc.pulTable = pulTable.get();
    EmptyTable(enc.pulTable);

    // A 1-bit image still needs minimum code size 2, the smallest GIF has.
    const USHORT cBPP = static_cast<USHORT>(pgid->cLColorTableSize + 1);
    enc.cMinCodeSize = cBPP < LZW_MIN_CODE_SIZE_LOW ? LZW_MIN_CODE_SIZE_LOW : cBPP;
    enc.usClearCode = static_cast<USHORT>(1u << enc.cMinCodeSize);
    enc.usEndCode = static_cast<USHORT>(enc.usClearCode + 1);
    enc.sb.hgs = psir->hgs;
    enc.sb.rc = 0;

    BYTE bMinCodeSize = static_cast<BYTE>(enc.cMinCodeSize);
    ULONG cbWritten = 0;
    APIRET rc = GsiWrite(psir->hgs, &bMinCodeSize, 1, &cbWritten);
    if (rc != 0) return rc;

    // Row length as the walker computes it from the bits per pixel.
    const ULONG cbLine = ((static_cast<ULONG>(cWidth) * cBPP + 31) / 32) * 4;
    switch (cBPP) {
        case 8: EncodePixels<8>(&enc, pbData, cWidth, cHeight, cbLine); break;
        case 4: EncodePixels<4>(&enc, pbData, cWidth, cHeight, cbLine); break;
        default: EncodePixels<1>(&enc, pbData, cWidth, cHeight, cbLine); break;  // as the walker
    }
    return enc.sb.rc;
}
