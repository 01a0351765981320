// encoder.cpp - LZWEncode: a bitmap image compressed into GIF image data
// (minimum code size, data sub-blocks, block terminator).
//
// The steps, each written once here and inlined into the per-row loop:
//  - pixels come straight from the stored rows, top row first, one row
//    address per row; padding and unused low bits are never read (PixelAt);
//  - the string table is hashed over 32771 slots of one 32-bit entry each
//    (HomeSlot, FindSlot);
//  - codes go into a 64-bit accumulator stored 32 bits at a time, and each
//    full sub-block leaves in one write together with its length byte
//    (PutCode);
//  - where a string starts a run of one value, the run is taken a whole
//    string per step (RunParse) instead of a table lookup per pixel.
// The output is byte for byte that of the literal step-by-step model in
// tests/support/refencoder.cpp, which the tests and a fuzz target compare it
// with.
#include <algorithm>
#include <bit>
#include <cstring>

#include "gifpriv.h"

// Codes are stored as 32-bit words and runs compared as 32- and 64-bit
// words, least significant byte first.
static_assert(std::endian::native == std::endian::little, "the encoder's word stores assume little-endian");

namespace {

constexpr ULONG LZW_FULL_SLOT = 4095;         // never assigned: reaching it forces a clear

// ---- Code packer ---------------------------------------------------------

// The sub-block being assembled, and the encoder's one error: the first
// failed write's code, after which no write is attempted.
struct SUBBLOCK {
    HGSTREAM hgs;
    APIRET rc;
    // abBlock[0] is the length byte, the data follows. The spare bytes take
    // a 32-bit store that runs past byte 255; they move to the next block.
    BYTE abBlock[1 + SUB_BLOCK_MAX + 8];
};

// Writes the first cb bytes of abBlock, unless a write failed before.
void WriteBlock(SUBBLOCK* psb, ULONG cb) {
    if (psb->rc != 0) return;
    ULONG cbWritten = 0;
    psb->rc = GsiWrite(psb->hgs, psb->abBlock, cb, &cbWritten);
}

// Sends the full sub-block (length 255) and moves the cbFill - 255 bytes
// stored past it to the front. Returns their count.
[[gnu::noinline]] ULONG FlushFullBlock(SUBBLOCK* psb, ULONG cbFill) {
    psb->abBlock[0] = SUB_BLOCK_MAX;
    WriteBlock(psb, 1 + SUB_BLOCK_MAX);
    const ULONG cbOver = cbFill - SUB_BLOCK_MAX;  // 0..3
    std::memmove(psb->abBlock + 1, psb->abBlock + 1 + SUB_BLOCK_MAX, cbOver);
    return cbOver;
}

struct CODEBITS {
    uint64_t ullAcc;  // pending code bits, the low cBits of them
    ULONG cBits;      // 0..31 between codes
    ULONG cbFill;     // data bytes in the sub-block, 0..254 between codes
};

// Appends a code of cWidth (3..12) bits; a full 32 bits go to the
// sub-block, a full sub-block to the stream.
inline void PutCode(SUBBLOCK* psb, CODEBITS& bits, ULONG ulCode, ULONG cWidth) {
    bits.ullAcc |= static_cast<uint64_t>(ulCode) << bits.cBits;
    bits.cBits += cWidth;
    if (bits.cBits >= 32) {
        const uint32_t ulWord = static_cast<uint32_t>(bits.ullAcc);
        std::memcpy(psb->abBlock + 1 + bits.cbFill, &ulWord, 4);
        bits.cbFill += 4;
        bits.ullAcc >>= 32;
        bits.cBits -= 32;
        if (bits.cbFill >= SUB_BLOCK_MAX) bits.cbFill = FlushFullBlock(psb, bits.cbFill);
    }
}

// The last sub-block: the complete bytes and the byte being filled, counted
// even when none of its bits is used, then the block terminator.
void CloseBlocks(SUBBLOCK* psb, CODEBITS bits) {
    PBYTE const pbOut = psb->abBlock + 1;
    for (; bits.cBits >= 8; bits.cBits -= 8, bits.ullAcc >>= 8) {
        pbOut[bits.cbFill++] = static_cast<BYTE>(bits.ullAcc);
        if (bits.cbFill == SUB_BLOCK_MAX) bits.cbFill = FlushFullBlock(psb, bits.cbFill);
    }
    pbOut[bits.cbFill++] = static_cast<BYTE>(bits.ullAcc);  // 1..255 data bytes now
    psb->abBlock[0] = static_cast<BYTE>(bits.cbFill);
    pbOut[bits.cbFill] = 0;
    WriteBlock(psb, bits.cbFill + 2);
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

// ---- String table --------------------------------------------------------

// One 32-bit entry per slot: the string's code in bits 20-31, then its
// prefix code (12 bits) and appended pixel (8 bits) as the key. One load and
// one compare tell a match. An empty slot is all ones: code 4095, which no
// string gets, and a key (prefix 4095) that no string has; XORed with any
// key its code bits stay all ones.
constexpr ULONG ENTRY_EMPTY = 0xFFFFFFFFu;
constexpr ULONG ENTRY_EMPTY_LOW = 0xFFF00000u;  // entry or entry ^ key at or above: empty
constexpr ULONG ENTRY_KEY_MASK = 0xFFFFFu;
constexpr int ENTRY_CODE_SHIFT = 20;
constexpr ULONG ENTRY_CODE_ONE = 1u << ENTRY_CODE_SHIFT;

inline ULONG EntryKey(ULONG ulPrefix, ULONG ulChar) {
    return (ulPrefix << 8) | ulChar;  // < 2^20
}

// Slots of the table: prime, so every probe sequence visits every slot, and
// at most 4093 strings keep it under 1/8 full. Measured against 9029 and
// 16411 slots (same home rule, 13 and 14 bits of scramble): fewer collisions
// won more than the larger footprint lost, 30 to 40% on noise, 15 to 25% on
// photos.
constexpr LONG ENCODER_TABLE_SLOTS = 32771;

// Home slot of a string and the pixel appended to it: the string's code XOR
// a fixed 15-bit scramble of the pixel, so the home slots spread over 32768
// of the slots. The scramble is looked up from the pixel, which is read
// ahead of the table, so on a match the next home slot is one XOR away from
// the entry just loaded: the chain of dependent lookups is a load and two
// ALU steps a pixel. The model's (pixel * 2) XOR prefix puts every key in
// the lowest 4096 slots, where a lookup took 10.1 probes on average on
// harvesters.gif. Which slot a string occupies never shows in the output.
constexpr ULONG PixelScramble(ULONG ulChar) {
    return ((ulChar + 1) * 0x9E3779B1u) >> 17;  // golden-ratio multiplier, 15 bits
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
    return ulCode ^ scramble.aul[ulChar];  // code < 4096, scramble < 32768: < 32768
}

// Walks the probe sequence from the home slot iSlot, whose entry ulEntry did
// not match ulKey, to the slot holding ulKey or the first empty one; its
// entry goes to *pulEntry. The step is ENCODER_TABLE_SLOTS - home (1 from
// slot 0); the table being never half full, the walk ends.
inline size_t ProbeOn(const ULONG* pulTable, size_t iSlot, ULONG ulEntry, ULONG ulKey, ULONG* pulEntry) {
    LONG lIndex = static_cast<LONG>(iSlot);  // 0..ENCODER_TABLE_SLOTS - 1
    const LONG lStep = lIndex == 0 ? 1 : ENCODER_TABLE_SLOTS - lIndex;
    while (ulEntry != ENTRY_EMPTY && ((ulEntry ^ ulKey) & ENTRY_KEY_MASK) != 0) {
        lIndex -= lStep;
        if (lIndex < 0) lIndex += ENCODER_TABLE_SLOTS;
        ulEntry = pulTable[lIndex];
    }
    *pulEntry = ulEntry;
    return static_cast<size_t>(lIndex);
}

// The slot of (ulCode, ulChar), or the empty slot where it would go.
inline size_t FindSlot(const ULONG* pulTable, ULONG ulCode, ULONG ulChar, ULONG* pulEntry) {
    const size_t iSlot = HomeSlot(ulCode, ulChar);
    return ProbeOn(pulTable, iSlot, pulTable[iSlot], EntryKey(ulCode, ulChar), pulEntry);
}

// Bits that code n needs. Data codes go out at the width of the largest code
// defined since the last clear (next slot - 1); the clear and end codes, and
// the lone pixel at a full table, at the width of the next slot itself.
// ulCode is never 0 (it is at least the end code).
inline ULONG CodeWidth(ULONG ulCode) { return static_cast<ULONG>(std::bit_width(ulCode)); }

// Code assignment between events: the next code already in an entry's code
// field, and a countdown to the next event (the width grows once code
// 2^cOutWidth is defined; the table is full at 4095, before the width could
// reach 13).
struct SLOTS {
    ULONG ulNextEntry;  // next code to assign << ENTRY_CODE_SHIFT; codes clear + 2..4095
    ULONG cOutWidth;    // width of the next data code, 3..12
    ULONG cToEvent;     // assignments until the next event, 1..2048
};

inline SLOTS SlotsFrom(ULONG cNextSlot) {
    SLOTS s;
    s.ulNextEntry = cNextSlot << ENTRY_CODE_SHIFT;
    s.cOutWidth = CodeWidth(cNextSlot - 1);
    const ULONG ulGrow = (1u << s.cOutWidth) + 1;
    s.cToEvent = std::min(ulGrow, LZW_FULL_SLOT) - cNextSlot;
    return s;
}

inline ULONG NextSlot(const SLOTS& s) { return s.ulNextEntry >> ENTRY_CODE_SHIFT; }

// ---- Runs ------------------------------------------------------------------

// The strings made of one value repeated, v^1 .. v^acLen[v], that the table
// is known to hold, and their codes: v^k is pusCodes[v * LZW_TABLE_SIZE + k].
// acLen[v] is 0 until v's run is first taken after a clear. A run string
// the per-pixel loop adds is found by the table lookup at the chain's end.
struct RUNCHAINS {
    USHORT acLen[256];
    std::unique_ptr<USHORT[]> pusCodes;  // [256 * LZW_TABLE_SIZE]
};

// ---- The encoding loop ---------------------------------------------------

struct ENCODER {
    USHORT usClearCode;
    USHORT usEndCode;
    PULONG pulTable;  // [ENCODER_TABLE_SLOTS]
    RUNCHAINS runs;
    SUBBLOCK sb;
};

// What the loop carries from pixel to pixel and from row to row.
struct ENCSTATE {
    CODEBITS bits;
    SLOTS slots;
    ULONG ulOldCode;  // the current string's code, 0..4094
};

// Empties every slot, and forgets the known runs.
void EmptyTable(ENCODER* penc) {
    std::fill(penc->pulTable, penc->pulTable + ENCODER_TABLE_SLOTS, ENTRY_EMPTY);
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
// a time: v^k extends to the longest run string the table holds within the
// run, and only at the chain's end is the table looked up. Stops before an
// assignment that would fill the table, leaving that to the per-pixel loop.
[[gnu::noinline]] RUNRESULT RunParse(ENCODER* penc, ENCSTATE st, size_t cRun) {
    const ULONG ulChar = st.ulOldCode;  // the run's value, 0..255
    USHORT* const pusChain = penc->runs.pusCodes.get() + static_cast<size_t>(ulChar) * LZW_TABLE_SIZE;
    ULONG cLen = penc->runs.acLen[ulChar];  // run strings known, 1..4094 once set
    if (cLen == 0) {
        pusChain[1] = static_cast<USHORT>(ulChar);
        cLen = 1;
    }
    ULONG k = 1;            // the current string is ulChar^k, 1..cLen
    size_t cLeft = cRun;    // run pixels not yet consumed, 0..cRun
    while (cLeft > 0) {
        if (k < cLen) {
            const ULONG cStep = static_cast<ULONG>(std::min<size_t>(cLeft, cLen - k));
            k += cStep;
            cLeft -= cStep;
            continue;
        }
        ULONG ulEntry;  // ulChar^(k+1)'s entry, or ENTRY_EMPTY
        const size_t iSlot = FindSlot(penc->pulTable, pusChain[k], ulChar, &ulEntry);
        if (ulEntry != ENTRY_EMPTY) {
            // The per-pixel loop made ulChar^(k+1) since the chain was read.
            pusChain[++cLen] = static_cast<USHORT>(ulEntry >> ENTRY_CODE_SHIFT);
            ++k;
            --cLeft;
            continue;
        }
        if (NextSlot(st.slots) + 1 == LZW_FULL_SLOT) break;  // this code would fill the table
        PutCode(&penc->sb, st.bits, pusChain[k], st.slots.cOutWidth);
        penc->pulTable[iSlot] = st.slots.ulNextEntry | EntryKey(pusChain[k], ulChar);
        pusChain[++cLen] = static_cast<USHORT>(NextSlot(st.slots));
        st.slots.ulNextEntry += ENTRY_CODE_ONE;
        if (--st.slots.cToEvent == 0) st.slots = SlotsFrom(NextSlot(st.slots));  // the width grows
        k = 1;
        --cLeft;
    }
    penc->runs.acLen[ulChar] = static_cast<USHORT>(cLen);
    st.ulOldCode = pusChain[k];
    return RUNRESULT{st, cRun - cLeft};
}

// Pixels x .. cx - 1 of one stored row through the table. One call per row
// keeps the loop's state in registers. *pfFull: code 4094 was assigned at
// the previous row's last pixel (in), at this row's last pixel (out; left
// FALSE after the image's last row, whose close writes the pixel).
template <int BPP>
[[gnu::noinline]] void EncodeRow(ENCODER* penc, ENCSTATE* pst, const BYTE* pbRow, size_t x, size_t cx,
                                 bool fLastRow, bool* pfFull) {
    PULONG const pulTable = penc->pulTable;
    const size_t cbWhole = cx * BPP / 8;  // bytes made only of the row's pixels
    ENCSTATE st = *pst;

    if (*pfFull) {
        ClearFullTable(penc, st, st.ulOldCode);
        st.ulOldCode = PixelAt<BPP>(pbRow, x++);
        *pfFull = false;
    }
    for (size_t c = x; c < cx; ++c) {  // column of the pixel read, x..cx - 1
        const ULONG ulNewCode = PixelAt<BPP>(pbRow, c);  // 0..255
        const ULONG ulKey = EntryKey(st.ulOldCode, ulNewCode);  // < 2^20
        size_t iSlot = HomeSlot(st.ulOldCode, ulNewCode);      // 0..32767
        ULONG ulEntry = pulTable[iSlot];                       // a string's entry, or ENTRY_EMPTY
        // Entry XOR key: on a match, the code above 20 zero bits.
        const ULONG ulDiff = ulEntry ^ ulKey;
        if ((ulDiff & ENTRY_KEY_MASK) == 0) {
            st.ulOldCode = ulEntry >> ENTRY_CODE_SHIFT;  // the longer string is known
            continue;
        }
        if (ulDiff < ENTRY_EMPTY_LOW) {
            iSlot = ProbeOn(pulTable, iSlot, ulEntry, ulKey, &ulEntry);
            if (ulEntry != ENTRY_EMPTY) {
                st.ulOldCode = ulEntry >> ENTRY_CODE_SHIFT;
                continue;
            }
        }

        // The current string ends here; the longer one gets the next code.
        PutCode(&penc->sb, st.bits, st.ulOldCode, st.slots.cOutWidth);
        pulTable[iSlot] = st.slots.ulNextEntry | ulKey;
        st.slots.ulNextEntry += ENTRY_CODE_ONE;
        st.ulOldCode = ulNewCode;
        if (--st.slots.cToEvent == 0) {
            if (NextSlot(st.slots) != LZW_FULL_SLOT) {
                st.slots = SlotsFrom(NextSlot(st.slots));  // code 2^cOutWidth is defined: one bit more
            } else if (c + 1 < cx) {
                // The next pixel starts the first new string.
                ClearFullTable(penc, st, ulNewCode);
                st.ulOldCode = PixelAt<BPP>(pbRow, ++c);
            } else if (!fLastRow) {
                *pfFull = true;  // the next row starts with the clear
            }
            continue;
        }
        if (RunAhead<BPP>(pbRow, c + 1, cbWhole, ulNewCode)) {
            const size_t cRun = RunLength<BPP>(pbRow, c + 1, cx, ulNewCode);
            const RUNRESULT r = RunParse(penc, st, cRun);
            st = r.st;
            c += r.cTaken;
        }
    }
    *pst = st;
}

// The whole image, top stored row first, then the last string, the end code
// and the last sub-block. Stops after the row in which a write failed.
template <int BPP>
void EncodePixels(ENCODER* penc, const BYTE* pbData, USHORT cWidth, USHORT cHeight, ULONG cbLine) {
    ENCSTATE st{};
    st.slots = SlotsFrom(penc->usClearCode + 2u);
    // The opening clear, at the first code width.
    PutCode(&penc->sb, st.bits, penc->usClearCode, CodeWidth(NextSlot(st.slots)));

    bool fFull = false;
    st.ulOldCode = PixelAt<BPP>(pbData + static_cast<size_t>(cHeight - 1) * cbLine, 0);
    size_t x = 1;
    for (LONG y = cHeight - 1; y >= 0; --y, x = 0) {  // stored row, cHeight - 1 .. 0
        EncodeRow<BPP>(penc, &st, pbData + static_cast<size_t>(y) * cbLine, x, cWidth, y == 0, &fFull);
        if (penc->sb.rc != 0) return;
    }
    PutCode(&penc->sb, st.bits, st.ulOldCode, CodeWidth(NextSlot(st.slots) - 1));
    PutCode(&penc->sb, st.bits, penc->usEndCode, CodeWidth(NextSlot(st.slots)));
    CloseBlocks(&penc->sb, st.bits);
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
    auto pulTable = AllocArray<ULONG>(ENCODER_TABLE_SLOTS);
    enc.runs.pusCodes = AllocArray<USHORT>(256 * static_cast<size_t>(LZW_TABLE_SIZE));
    if (!pulTable || !enc.runs.pusCodes) return IFH_ERR_NO_MEMORY;
    enc.pulTable = pulTable.get();
    EmptyTable(&enc);

    // A 1-bit image still needs minimum code size 2, the smallest GIF has.
    const USHORT cBPP = static_cast<USHORT>(pgid->cLColorTableSize + 1);
    const USHORT cMinCodeSize = std::max(cBPP, LZW_MIN_CODE_SIZE_LOW);
    enc.usClearCode = static_cast<USHORT>(1u << cMinCodeSize);
    enc.usEndCode = static_cast<USHORT>(enc.usClearCode + 1);
    enc.sb.hgs = psir->hgs;
    enc.sb.rc = 0;

    enc.sb.abBlock[0] = static_cast<BYTE>(cMinCodeSize);
    WriteBlock(&enc.sb, 1);
    if (enc.sb.rc != 0) return enc.sb.rc;

    const ULONG cbLine = static_cast<ULONG>(PXL_ROW_BYTES(cWidth, cBPP));
    switch (cBPP) {
        case 8: EncodePixels<8>(&enc, pbData, cWidth, cHeight, cbLine); break;
        case 4: EncodePixels<4>(&enc, pbData, cWidth, cHeight, cbLine); break;
        default: EncodePixels<1>(&enc, pbData, cWidth, cHeight, cbLine); break;  // as the walker
    }
    return enc.sb.rc;
}
