// encoder.cpp - LZWEncode: a bitmap image compressed into GIF image data
// (minimum code size, data sub-blocks, block terminator).
//
// The hot loop runs once per pixel, so the walker, the table lookup and the
// packer are inlined here in specialised forms. Their named counterparts
// (NextPixel, FindMatch, OutputCode, CloseOutput) produce the same codes and
// bytes, and the tests hold both to the same output:
//  - pixels come straight from the stored rows, top row first, one row
//    address per row; padding and unused low bits never count;
//  - the string table holds the same strings under the same codes, one
//    32-bit entry per slot, with a home slot that is one XOR away from the
//    entry found for the pixel before (HomeSlot below says why);
//  - a run of one value is parsed a string at a time from per-value records
//    of its run strings (RUNS below), not a pixel at a time;
//  - codes go into a 64-bit accumulator that is stored 32 bits at a time, and
//    each sub-block leaves in one write together with its length byte.
//
// Measured on a shared 15-core AMD EPYC (Zen 3) with gifbench, wall clock
// against giflib's encoder: see the notes at the end of this file.
#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gifpriv.h"

namespace {

constexpr USHORT LZW_FULL_SLOT = 4095;        // never assigned: reaching it forces a clear
constexpr USHORT WALKER_MAX_ROWS = 32768;     // the walker's row number is a SHORT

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

// Whether the RunAhead<BPP> pixels after column cx + i all exist and equal
// ulChar. Shorter runs are left to the table: in dithered pictures equal
// neighbours are common but rarely many in a row, and the run parse costs
// more than it saves on a short run.
template <int BPP>
constexpr ptrdiff_t RUN_AHEAD = BPP == 4 ? 7 : 8;

template <int BPP>
inline bool RunAhead(const BYTE* pbRowAt, const BYTE* pbRow, size_t cx, ptrdiff_t i, ULONG ulChar) {
    if (i + RUN_AHEAD<BPP> >= 0) return false;
    if constexpr (BPP == 8) {
        uint64_t ull;
        std::memcpy(&ull, pbRowAt + i + 1, 8);
        return ull == 0x0101010101010101ull * ulChar;
    } else if constexpr (BPP == 4) {
        // The four bytes from the one holding pixel x + 1 end at or before
        // the one holding x + 8 (it exists: i + 8 < 0); with x + 1's nibble
        // moved to the top, bits 31-4 are pixels x + 1 .. x + 7.
        if (i + 8 >= 0) return false;
        const size_t x = cx + static_cast<size_t>(i + 1);
        uint32_t ul;
        std::memcpy(&ul, pbRow + (x >> 1), 4);
        if constexpr (std::endian::native == std::endian::little) ul = __builtin_bswap32(ul);
        ul <<= (x & 1) << 2;
        return ((ul ^ (0x11111111u * ulChar)) >> 4) == 0;
    } else {
        // Pixels x .. x + 8 lie in the two bytes from x's; the eight after x
        // are bits 14-7 once x's is bit 15.
        const size_t x = cx + static_cast<size_t>(i);
        const BYTE* pb = pbRow + (x >> 3);
        const ULONG ulWindow = ((static_cast<ULONG>(pb[0]) << 8 | pb[1]) << (x & 7)) >> 7;
        return (ulWindow & 0xFFu) == (ulChar != 0 ? 0xFFu : 0u);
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

// ---- Runs of one pixel value -------------------------------------------

// A run of pixel p parses into the strings p, pp, ppp, ... that the table
// already holds, each the one before it plus p. RUNS keeps, per pixel value,
// the codes of those strings by length, so a run of any length is parsed
// with one look-up per string that ends instead of one per pixel. It holds
// the shortest of them, up to a length: the pixel loop also enters such
// strings and does not report them, so the run parse looks the next longer
// one up in the table before it takes it for new. Emptied with the table.
//
// Pool bound: a pixel's codes live in one block that doubles from 16 as it
// fills, each block taken afresh from the pool. A value holding n longer
// strings has used at most 16 + 32 + ... < 4 n + 32 entries, and at most 4089
// strings are in the table, so 4 x 4089 + 32 x 256 = 24548 entries suffice.
constexpr ULONG RUN_POOL_SIZE = 24576;
constexpr ULONG RUN_FIRST_BLOCK = 16;

struct RUNS {
    USHORT ausLength[256]; // its length; 0: not followed (pool exhausted)
    USHORT ausOff[256];    // block in ausPool: codes of the strings of length 2, 3, ...
    USHORT ausCap[256];    // block size; 0: no block yet
    ULONG cPoolUsed;
    USHORT ausPool[RUN_POOL_SIZE];
};

void EmptyRuns(RUNS* pruns, ULONG cValues) {
    for (ULONG i = 0; i < cValues; ++i) {
        pruns->ausLength[i] = 1;
        pruns->ausCap[i] = 0;
    }
    pruns->cPoolUsed = 0;
}

// Code of the string of ulLength (>= 1, <= the recorded length) pixels ulChar.
inline ULONG RunCode(const RUNS* pruns, ULONG ulChar, ULONG ulLength) {
    return ulLength == 1 ? ulChar : pruns->ausPool[pruns->ausOff[ulChar] + ulLength - 2];
}

// ulCode is the run string of ulChar one longer than the longest recorded.
[[gnu::noinline]] void AppendRun(RUNS* pruns, ULONG ulChar, ULONG ulCode) {
    const ULONG cStored = pruns->ausLength[ulChar] - 1u;  // codes in the block
    if (cStored == pruns->ausCap[ulChar]) {
        const ULONG cNewCap = cStored == 0 ? RUN_FIRST_BLOCK : 2 * cStored;
        if (pruns->cPoolUsed + cNewCap > RUN_POOL_SIZE) {
            // Cannot happen (bound above); the table alone serves the value.
            pruns->ausLength[ulChar] = 0;
            return;
        }
        std::memcpy(pruns->ausPool + pruns->cPoolUsed, pruns->ausPool + pruns->ausOff[ulChar],
                    cStored * sizeof(USHORT));
        pruns->ausOff[ulChar] = static_cast<USHORT>(pruns->cPoolUsed);
        pruns->ausCap[ulChar] = static_cast<USHORT>(cNewCap);
        pruns->cPoolUsed += cNewCap;
    }
    pruns->ausPool[pruns->ausOff[ulChar] + cStored] = static_cast<USHORT>(ulCode);
    pruns->ausLength[ulChar] = static_cast<USHORT>(cStored + 2);
}

// Pixels equal to ulChar from column x on, up to column cx (exclusive).
template <int BPP>
inline size_t RunLength(const BYTE* pbRow, size_t x, size_t cx, ULONG ulChar) {
    size_t n = x;
    if constexpr (BPP == 8) {
        const uint64_t ullPattern = 0x0101010101010101ull * ulChar;
        while (n + 8 <= cx) {
            uint64_t ull;
            std::memcpy(&ull, pbRow + n, 8);
            ull ^= ullPattern;
            if (ull != 0) {
                if constexpr (std::endian::native == std::endian::little) {
                    return n + static_cast<size_t>(__builtin_ctzll(ull) >> 3) - x;
                } else {
                    return n + static_cast<size_t>(__builtin_clzll(ull) >> 3) - x;
                }
            }
            n += 8;
        }
    } else if constexpr (BPP == 1) {
        // 64 pixels a load, while the 8 bytes lie inside the row's pixels;
        // the leftmost pixel is the most significant bit.
        const uint64_t ullFlip = ulChar ? ~0ull : 0ull;
        while (((n >> 3) + 8) * 8 <= cx) {
            uint64_t ull;
            std::memcpy(&ull, pbRow + (n >> 3), 8);
            if constexpr (std::endian::native == std::endian::little) ull = __builtin_bswap64(ull);
            ull = (ull ^ ullFlip) << (n & 7);  // differing pixels are ones, from the top
            const size_t cAvail = 64 - (n & 7);
            if (ull != 0) {
                const size_t cSame = static_cast<size_t>(__builtin_clzll(ull));
                if (cSame < cAvail) return n + cSame - x;
            }
            n += cAvail;
        }
    }
    while (n < cx && PixelAt<BPP>(pbRow, n) == ulChar) ++n;
    return n - x;
}

// ---- The encoding loop ---------------------------------------------------

struct ENCODER {
    USHORT cMinCodeSize;
    USHORT usClearCode;
    USHORT usEndCode;
    ULONG cValues;    // pixel values: 2^bits per pixel
    SUBBLOCK sb;
    // The table, the run records and the sub-block share one block, so the
    // loop reaches all three from one register.
    ULONG aulTable[STRING_TABLE_SIZE];
    RUNS runs;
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
// The low 32 bits are stored whether or not they are complete, and kept only
// when they are: whether a code completes a word follows no pattern a branch
// predictor learns, and the store costs less than a miss.
#define PUT_CODE(ulCode, cSize)                                      \
    do {                                                             \
        ullAcc |= static_cast<uint64_t>(ulCode) << cBits;            \
        cBits += (cSize);                                            \
        Store32(pbOut + cbFill, static_cast<uint32_t>(ullAcc));      \
        const ULONG cWordBits = cBits & 32u; /* cBits < 44 */        \
        cbFill += cWordBits >> 3;                                    \
        ullAcc >>= cWordBits;                                        \
        cBits -= cWordBits;                                          \
        if (cbFill >= SUB_BLOCK_MAX) [[unlikely]] {                  \
            cbFill = FlushFullBlock(&penc->sb, cbFill);              \
            if (cbFill == FILL_FAILED) return FALSE;                 \
        }                                                            \
    } while (0)

// Recomputes cNextSlot and what follows from it (locals of the loops below).
#define SET_NEXT_SLOT(ulSlot)                                  \
    do {                                                       \
        cNextSlot = (ulSlot);                                  \
        cOutWidth = CodeWidth(cNextSlot - 1);                  \
        ulNextEntry = cNextSlot << ENTRY_CODE_SHIFT;           \
        cToEvent = NextEvent(cOutWidth) - cNextSlot;           \
    } while (0)

// The row loop's state where a run begins and where its parse ends: the
// column of the last pixel taken (i, from -cx up to -1) and the current
// string's code, the next entry's code field and the assignments to the next
// event, and the packer's accumulator.
struct RUNPOS {
    ptrdiff_t i;
    ULONG ulOldCode;
    ULONG ulNextEntry;
    ULONG cToEvent;
    ULONG cOutWidth;
    uint64_t ullAcc;
    ULONG cBits;
    ULONG cbFill;
};

// The current string is the one pixel at column cx + i, and the pixel after
// it repeats it. Takes the run up to its end or the row's end, a string at a
// time: each known run string that ends goes out, its one-longer successor
// enters the table, and the pixel that ended it starts the next. The same
// codes, slots and events as the pixel loop. Out of line: the pixel loop
// keeps its registers. Returns FALSE once a write failed.
template <int BPP>
[[gnu::noinline]] BOOL ParseRun(ENCODER* penc, ENCSTATE* pst, RUNPOS* prp, const BYTE* pbRow, size_t cx,
                                BOOL fLastRow) {
    PULONG const pulTable = penc->aulTable;
    RUNS* const pruns = &penc->runs;
    PBYTE const pbOut = penc->sb.abBlock + 1;
    ptrdiff_t i = prp->i;
    ULONG ulOldCode = prp->ulOldCode;
    ULONG ulNextEntry = prp->ulNextEntry;
    ULONG cToEvent = prp->cToEvent;
    ULONG cOutWidth = prp->cOutWidth;
    uint64_t ullAcc = prp->ullAcc;
    ULONG cBits = prp->cBits;
    ULONG cbFill = prp->cbFill;
    ULONG cNextSlot;

    const ULONG ulRun = ulOldCode;
    size_t cFollow = RunLength<BPP>(pbRow, cx + static_cast<size_t>(i + 1), cx, ulRun);
    ULONG cLength = pruns->ausLength[ulRun];  // of the longest run string recorded
    BOOL fLeft = FALSE;                       // the run left before it was parsed to its end
    while (cFollow >= cLength) {
        // The longest recorded string takes cLength - 1 more pixels. With
        // the next one it makes a string that the table may hold already.
        const ULONG ulCode = RunCode(pruns, ulRun, cLength);
        const ULONG ulRunKey = EntryKey(ulCode, ulRun);
        LONG lIndex = static_cast<LONG>(HomeSlot(ulCode, ulRun));
        ULONG ulEntry = pulTable[lIndex];
        if (ulEntry != ENTRY_EMPTY && ((ulEntry ^ ulRunKey) & ENTRY_KEY_MASK) != 0) {
            const LONG lStep = lIndex == 0 ? 1 : STRING_TABLE_SIZE - lIndex;
            do {
                lIndex -= lStep;
                if (lIndex < 0) lIndex += STRING_TABLE_SIZE;
                ulEntry = pulTable[lIndex];
            } while (ulEntry != ENTRY_EMPTY && ((ulEntry ^ ulRunKey) & ENTRY_KEY_MASK) != 0);
        }
        if (ulEntry != ENTRY_EMPTY) {
            // Entered by the pixel loop: recorded now, and the parse goes on.
            AppendRun(pruns, ulRun, ulEntry >> ENTRY_CODE_SHIFT);
            cLength = pruns->ausLength[ulRun];
            if (cLength == 0) {
                fLeft = TRUE;
                break;
            }
            continue;
        }
        // New: that pixel ends the string, which goes out, and starts the
        // next; the longer string takes the empty slot.
        i += static_cast<ptrdiff_t>(cLength);
        cFollow -= cLength;
        PUT_CODE(ulCode, cOutWidth);
        pulTable[lIndex] = ulNextEntry | ulRunKey;
        AppendRun(pruns, ulRun, ulNextEntry >> ENTRY_CODE_SHIFT);
        cLength = pruns->ausLength[ulRun];
        ulNextEntry += 1u << ENTRY_CODE_SHIFT;
        ulOldCode = ulRun;
        if (--cToEvent == 0) [[unlikely]] {
            cNextSlot = ulNextEntry >> ENTRY_CODE_SHIFT;
            if (cNextSlot != LZW_FULL_SLOT) {
                SET_NEXT_SLOT(cNextSlot);
            } else if (i + 1 < 0) {
                // Table full, as above.
                PUT_CODE(ulOldCode, CodeWidth(cNextSlot));
                ++i;
                ulOldCode = PixelAt<BPP>(pbRow, cx + static_cast<size_t>(i));
                PUT_CODE(penc->usClearCode, CodeWidth(cNextSlot));
                EmptyTable(pulTable);
                EmptyRuns(pruns, penc->cValues);
                SET_NEXT_SLOT(penc->usClearCode + 2u);
                if (cFollow == 0) {
                    fLeft = TRUE;  // that pixel was past the run
                    break;
                }
                --cFollow;
                cLength = 1;
            } else if (!fLastRow) {
                pst->fFull = TRUE;  // at the row's last pixel: nothing follows
            }
        }
        if (cLength == 0) {
            fLeft = TRUE;  // no longer followed: the table goes on alone
            break;
        }
    }
    if (!fLeft) {
        // The rest of the run is a known string.
        ulOldCode = RunCode(pruns, ulRun, cFollow + 1);
        i += static_cast<ptrdiff_t>(cFollow);
    }

    prp->i = i;
    prp->ulOldCode = ulOldCode;
    prp->ulNextEntry = ulNextEntry;
    prp->cToEvent = cToEvent;
    prp->cOutWidth = cOutWidth;
    prp->ullAcc = ullAcc;
    prp->cBits = cBits;
    prp->cbFill = cbFill;
    return TRUE;
}

// Pixels x .. cx - 1 of one stored row through the table. One call per row
// keeps the loop's state in registers. pbRowAt is where the loop indexes
// from: at 8 bits the byte after the row's last pixel (column c is
// pbRowAt[c - cx]), else the row's first byte. Returns FALSE once a write
// failed.
template <int BPP>
[[gnu::noinline]] BOOL EncodeRow(ENCODER* penc, ENCSTATE* pst, const BYTE* pbRowAt, size_t x, size_t cx,
                                 BOOL fLastRow) {
    const BYTE* const pbRow = BPP == 8 ? pbRowAt - cx : pbRowAt;
    PULONG const pulTable = penc->aulTable;
    RUNS* const pruns = &penc->runs;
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
    SET_NEXT_SLOT(cNextSlot);

    if (pst->fFull) {
        // The table filled at the previous row's last pixel: that pixel goes
        // out alone, this row's first pixel starts after the clear.
        PUT_CODE(ulOldCode, CodeWidth(cNextSlot));
        ulOldCode = PixelAt<BPP>(pbRow, x++);
        PUT_CODE(penc->usClearCode, CodeWidth(cNextSlot));
        EmptyTable(pulTable);
        EmptyRuns(pruns, penc->cValues);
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
        if (--cToEvent == 0) [[unlikely]] {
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
                EmptyRuns(pruns, penc->cValues);
                SET_NEXT_SLOT(penc->usClearCode + 2u);
            } else if (!fLastRow) {
                // Full at the row's last pixel: the next row starts with the
                // clear. After the image's last pixel, closing writes it.
                pst->fFull = TRUE;
            }
        }
        // The string is one pixel now. When the pixels after it repeat it,
        // the run is parsed from the run records, a string at a time.
        if (!RunAhead<BPP>(pbRowAt, pbRow, cx, i, ulOldCode) || pruns->ausLength[ulOldCode] == 0) [[likely]] {
            continue;
        }
        RUNPOS rp{i, ulOldCode, ulNextEntry, cToEvent, cOutWidth, ullAcc, cBits, cbFill};
        if (!ParseRun<BPP>(penc, pst, &rp, pbRow, cx, fLastRow)) return FALSE;
        i = rp.i;
        ulOldCode = rp.ulOldCode;
        ulNextEntry = rp.ulNextEntry;
        cToEvent = rp.cToEvent;
        cOutWidth = rp.cOutWidth;
        ullAcc = rp.ullAcc;
        cBits = rp.cBits;
        cbFill = rp.cbFill;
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
    EmptyRuns(&penc->runs, penc->cValues);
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
    if (cWidth == 0 || cHeight == 0 || cHeight > WALKER_MAX_ROWS) return IFH_ERR_UNSUPPORTED;

    auto pencBlock = AllocArray<ENCODER>(1);
    if (!pencBlock) return IFH_ERR_NO_MEMORY;
    ENCODER& enc = pencBlock[0];
    EmptyTable(enc.aulTable);

    // A 1-bit image still needs minimum code size 2, the smallest GIF has.
    const USHORT cBPP = static_cast<USHORT>(pgid->cLColorTableSize + 1);
    enc.cMinCodeSize = cBPP < LZW_MIN_CODE_SIZE_LOW ? LZW_MIN_CODE_SIZE_LOW : cBPP;
    enc.usClearCode = static_cast<USHORT>(1u << enc.cMinCodeSize);
    enc.usEndCode = static_cast<USHORT>(enc.usClearCode + 1);
    enc.cValues = 1u << cBPP;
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

// Measurements (gifbench --repeat 15 on the quick corpus, one run each, a
// shared 15-core AMD EPYC Zen 3 at about 3.1 GHz; output bytes unchanged):
//   ours / giflib encode      before   after    instructions per pixel
//   photo 3000x2000            1.46x   1.67x     25.5 -> 32.6
//   noise 2000x2000            2.05x   1.96x     40.6 -> 57.4
//   flat 4000x3000             0.99x   7.52x     20.5 ->  3.4
//   text 4000x4000, 1 bit      0.97x   3.51x     28.0 -> 13.4
//   16 colours, 4 bits         1.33x   2.02x     28.6 -> 31.3
//   harvesters.gif             1.82x   1.84x     32.9 -> 44.0
//   geometric mean, 24 files   1.76x   2.42x
// More instructions, less time: a code completing a 32-bit word and a
// string ending are the branches the pixel loop mispredicts most, and it
// now takes the first without a branch. What is left on dithered and noisy
// pictures is the second (about one string in three ends at a pixel no
// predictor can tell) and the collision probes, on top of the chain of
// dependent table loads. Tried and dropped: choosing match or end without a
// branch (conditional moves; half the speed: every pixel then waits for the
// whole chain), prefetching the slot after the next string end, and linear
// probing (the XOR home slots cluster).
