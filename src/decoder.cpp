// decoder.cpp - LZWDecode: expands one image's LZW codes into bitmap rows.
//
// Codes come from ReadCode (codestream.h): from the stream, or from the
// image's data in memory when it decodes in pieces (pieces.cpp), through the
// same loop. Strings go into a row of 8-bit indices (ROWOUT, rows.h), which
// is packed to the bitmap's depth and handed to SetLine when complete. The
// image is complete once its last row is stored: no further code is read,
// whatever the data still holds. After that, or after an end code, the rest
// of the image's sub-blocks is skipped.
//
// Each table entry keeps its string's length, first index and the last one
// to eight indices of its string in a 64-bit word; its chunk prefix is the
// entry whose string is the rest, a multiple of eight indices long. A string
// is written back to front, eight indices a store, and its length is known
// before the first store. Data that breaks the table's order (a first code
// after a clear that names a string, a code beyond the next free slot) makes
// the table "tangled" until the next clear: strings are then walked one
// index at a time through the prefix and appended index of each entry made
// since, every step checked, as the reference decoder in fuzz/ref_decoder.h
// does throughout.
#include "gifpriv.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codestream.h"
#include "imagedata.h"
#include "rows.h"

namespace {

static_assert(std::endian::native == std::endian::little, "string chunks are stored as little-endian words");

constexpr size_t STACK_SIZE = LZW_TABLE_SIZE;  // a walk longer than this stops the decode
constexpr size_t SLACK = 8;                    // bytes a chunk store may reach past a string

// The length of no string: an entry made while the table was tangled
// (walked through usPrefix and bLast), and the clear and end codes (which
// the fast step's length check thereby sends on).
constexpr USHORT LENGTH_NONE = 0;

// One string of the table.
struct ENTRY {
    uint64_t ullTail;      // the string's last 1..8 indices, first of them in the low byte; zero above
    USHORT usChunkOffset;  // byte offset in the table of the entry holding the string without
                           // ullTail's indices (unused when usLength <= 8)
    USHORT usLength;       // indices in the string, 1..4096; or LENGTH_NONE
    // Entries made while tangled: the code of the string this one extends.
    // Others: the chunk prefix's own usChunkOffset (the string without its
    // last two chunks), so that a long string is written along two chains.
    USHORT usPrefix;
    BYTE bFirst;           // the string's first index
    BYTE bLast;            // entries made while tangled: the index appended to usPrefix's string
};
static_assert(sizeof(ENTRY) == 16 && offsetof(ENTRY, usChunkOffset) == 8 && offsetof(ENTRY, usLength) == 10 &&
                  offsetof(ENTRY, usPrefix) == 12 && offsetof(ENTRY, bFirst) == 14 && offsetof(ENTRY, bLast) == 15,
              "entries are stored and loaded as two little-endian words");

static_assert(sizeof(ENTRY) * LZW_TABLE_SIZE <= 0x10000, "chunk offsets fit 16 bits");

}  // namespace

// The decoder's tables, allocated once per decode (and per piece).
struct TABLES {
    ENTRY aEntry[LZW_TABLE_SIZE];
    BYTE abStack[STACK_SIZE + SLACK];    // a tangled walk's string, or a string that spans rows
};

namespace {

inline void Store64(PBYTE pb, uint64_t u) { std::memcpy(pb, &u, sizeof u); }
inline uint64_t Load64(const BYTE* pb) {
    uint64_t u;
    std::memcpy(&u, pb, sizeof u);
    return u;
}

inline USHORT OffsetOf(USHORT usCode) { return static_cast<USHORT>(usCode * sizeof(ENTRY)); }

// An entry as the two words it is stored in: ullTail, and the info word
// holding usChunkOffset, usLength, usPrefix, bFirst and bLast from the low
// bits up. The decoding loop keeps the previous code's entry in this form.
struct ENTRYWORDS {
    uint64_t ullTail;
    uint64_t ullInfo;
    USHORT ChunkOffset() const { return static_cast<USHORT>(ullInfo); }
    USHORT Length() const { return static_cast<USHORT>(ullInfo >> 16); }
    BYTE First() const { return static_cast<BYTE>(ullInfo >> 48); }
    // 8 × (Length() mod 8): where the next index goes in the last chunk;
    // 0 when the chunk is whole.
    unsigned TailShift() const { return static_cast<unsigned>(ullInfo >> 13) & 0x38u; }
};

inline ENTRYWORDS LoadEntry(const ENTRY* aEntry, USHORT usCode) {
    ENTRYWORDS w;
    std::memcpy(&w, &aEntry[usCode], sizeof w);
    return w;
}

inline void PutEntry(ENTRY* aEntry, size_t iSlot, const ENTRYWORDS& e) { std::memcpy(&aEntry[iSlot], &e, sizeof e); }

// The entry of old's string (code usOld) followed by bNext: one more index
// in old's last chunk (the chunk prefixes stay old's), or a chunk of its own
// when that one is whole. Only the fields of an untangled table are set
// (bLast keeps old's).
[[gnu::always_inline]] inline ENTRYWORDS Extend(const ENTRYWORDS& old, USHORT usOld, BYTE bNext) {
    const unsigned uShift = old.TailShift();
    if (uShift != 0) [[likely]]
        return ENTRYWORDS{old.ullTail | static_cast<uint64_t>(bNext) << uShift, old.ullInfo + (1u << 16)};
    return ENTRYWORDS{bNext, ((old.ullInfo & 0x00FF0000FFFF0000ull) + (1u << 16)) | OffsetOf(usOld) |
                                 (old.ullInfo & 0xFFFFull) << 32};
}

// Writes the string of entry e, cLength indices long, at pbTo, and up to 7
// zero bytes behind it (pbTo + cLength + 7 must be writable). The chunks
// before the last come from two chains walked side by side, each one entry
// load a step: every other chunk from usChunkOffset's entry on, the others
// from usPrefix's (a chain a load a chunk was the bound of long strings).
[[gnu::always_inline]] inline void WriteString(const ENTRY* aEntry, const ENTRYWORDS& e, size_t cLength, PBYTE pbTo) {
    PBYTE pbChunk = pbTo + ((cLength - 1) & ~size_t{7});  // the last chunk, 1..8 indices
    Store64(pbChunk, e.ullTail);
    const BYTE* pbTable = reinterpret_cast<const BYTE*>(aEntry);
    auto at = [pbTable](size_t cbOffset) { return reinterpret_cast<const ENTRY*>(pbTable + cbOffset); };
    size_t cbNear = e.ChunkOffset();                    // the chunk before the last
    size_t cbFar = static_cast<USHORT>(e.ullInfo >> 32);  // the one before that
    while (pbChunk != pbTo) {
        pbChunk -= 8;
        const ENTRY* peNear = at(cbNear);
        Store64(pbChunk, peNear->ullTail);
        if (pbChunk == pbTo) break;
        pbChunk -= 8;
        const ENTRY* peFar = at(cbFar);
        Store64(pbChunk, peFar->ullTail);
        cbNear = peNear->usPrefix;
        cbFar = peFar->usPrefix;
    }
}

// The table's state: the code widths, where the table is full once cSlot
// reaches cTopSlot (is above ulMask), and:
struct LZWSTATE : CODEWIDTH {
    USHORT usCode;     // the code being decoded, 0..4095
    // The code before it, whose string the next entry extends, 0..4095. On
    // an untangled table its entry stays as it was read: entries are made
    // only at cSlot, above it.
    USHORT usOld;
    // First index of the last string that made an entry: on a tangled table
    // only (untangled, it is always usOld's first index).
    BYTE bFin;
    // Until the next clear every code is walked with checks: an entry may
    // have a prefix not below its slot.
    bool fTangled;
};

// Values fixed for one image.
struct LZWCONST {
    USHORT usMinCodeSize;  // 1..8
    USHORT usClearCode;    // 2^m: 2..256
    USHORT usEndCode;      // 2^m + 1
    USHORT cFirstSlot;     // 2^m + 2, the first string code
    USHORT usMask;         // applied to the first code after a clear: 2^bits - 1 of the rows' depth
};

inline void ClearTable(LZWSTATE& s, const LZWCONST& k) {
    ClearWidth(s, k.usMinCodeSize);
    s.fTangled = false;
}

// Adds the entry usOld + bNext; usCode becomes the previous code. Once the
// table is full nothing changes.
[[gnu::always_inline]] inline void AddEntry(TABLES& t, LZWSTATE& s, BYTE bNext) {
    if (s.cSlot > s.ulMask) return;
    PutEntry(t.aEntry, s.cSlot, Extend(LoadEntry(t.aEntry, s.usOld), s.usOld, bNext));
    Grow(s);
    s.usOld = s.usCode;
}

// A code on a tangled table: prefixes may point up or round in a loop, so
// the string is walked one index at a time onto the stack, every step
// checked, and the stack bounds the walk at 4096 indices. An entry made
// while the table was untangled holds its whole string in its chunks,
// below itself: it is written whole. Returns the string's start on the
// stack, or null for IFH_ERR_BAD_DATA.
PBYTE WalkTangled(TABLES& t, LZWSTATE& s, USHORT cFirstSlot) {
    PBYTE pbStack = t.abStack + STACK_SIZE;  // the string grows down from here
    USHORT usCur = s.usCode;
    if (s.usCode >= s.cSlot) {
        // Beyond the table: the previous string and its own first index.
        if (s.usOld >= s.cSlot) return nullptr;  // not defined since the clear
        usCur = s.usOld;
        *--pbStack = s.bFin;
    }
    BYTE bFirst;
    for (;;) {
        if (usCur < cFirstSlot) {
            bFirst = static_cast<BYTE>(usCur);
            *--pbStack = bFirst;
            break;
        }
        if (usCur >= s.cSlot) return nullptr;  // not defined since the clear
        const ENTRYWORDS e = LoadEntry(t.aEntry, usCur);
        const size_t cLength = e.Length();
        if (cLength != LENGTH_NONE) {
            if (cLength > static_cast<size_t>(pbStack - t.abStack)) return nullptr;
            // The chunk stores reach up to 7 bytes past the string: keep
            // what was pushed there.
            uint64_t ullAbove;
            std::memcpy(&ullAbove, pbStack, sizeof ullAbove);
            pbStack -= cLength;
            WriteString(t.aEntry, e, cLength, pbStack);
            std::memcpy(pbStack + cLength, &ullAbove, sizeof ullAbove);
            bFirst = e.First();
            break;
        }
        if (pbStack == t.abStack + 1) return nullptr;  // the string would outgrow the stack
        *--pbStack = t.aEntry[usCur].bLast;
        usCur = t.aEntry[usCur].usPrefix;
    }
    if (s.cSlot <= s.ulMask) {
        s.bFin = bFirst;
        t.aEntry[s.cSlot] = ENTRY{0, 0, LENGTH_NONE, s.usOld, 0, bFirst};
        s.usOld = s.usCode;
        Grow(s);
    }
    return pbStack;
}

// The entries of the single indices 0..255, copied in at the start of each
// image (a loop building them cost as much as decoding a small image).
constexpr std::array<ENTRY, 256> LiteralEntries() {
    std::array<ENTRY, 256> a{};
    for (USHORT c = 0; c < 256; ++c) a[c] = ENTRY{c, 0, 1, 0, static_cast<BYTE>(c), static_cast<BYTE>(c)};
    return a;
}
constexpr std::array<ENTRY, 256> aLiteralEntries = LiteralEntries();

// The decoding loop's whole state, as the rare steps take it (the fast step
// keeps the same values in locals).
struct LOOP {
    LZWSTATE s;
    CODEPOS pos;
    ROWSPOT at;
};

// What a rare step leaves the loop to do: read the next code, or stop (the
// step gives the reason).
enum class STEP { Next, Stop };

// Writes e's string at the row position, handing over the rows it completes.
[[gnu::always_inline]] inline bool PutEntryString(ROWOUT& ro, TABLES& t, const ENTRYWORDS& e, size_t cLength,
                                                  ROWSPOT& at) {
    if (cLength < at.cLeft) {
        WriteString(t.aEntry, e, cLength, at.pbOut);
        at.pbOut += cLength;
        at.cLeft -= cLength;
        return true;
    }
    WriteString(t.aEntry, e, cLength, t.abStack);
    at = PutString(ro, t.abStack, cLength, at);
    return at.pbOut != nullptr;
}

// The first code of a table, after a clear (or at the start of data that
// opens without one): a single index, making no entry. Masked to the rows'
// depth, it can still be a string code when the code size has more bits:
// then the table is tangled. FALSE when decoding stops at its row.
inline bool StartTable(ROWOUT& ro, const LZWCONST& k, LOOP& l) {
    LZWSTATE& s = l.s;
    s.usCode = static_cast<USHORT>(s.usCode & k.usMask);
    s.usOld = s.usCode;
    s.bFin = static_cast<BYTE>(s.usCode);
    if (s.usCode >= k.cFirstSlot) s.fTangled = true;
    WidenAfterFirstCode(s);
    *l.at.pbOut++ = static_cast<BYTE>(s.usCode);
    return --l.at.cLeft != 0 || EndRow(ro, l.at);
}

// Every code the fast step does not take: a string that reaches the row's
// end, clear and end codes, codes beyond the table, and every code of a
// tangled table (read and decoded here until the next clear).
[[gnu::noinline]] STEP RareStep(CODESOURCE& src, ROWOUT& ro, TABLES& t, const LZWCONST& k, LOOP& l,
                                CODESEND& end) {
    LZWSTATE& s = l.s;
    auto stop = [&end](CODESEND why) {
        end = why;
        return STEP::Stop;
    };
    auto read = [&]() { return ReadCode(&src, l.pos, s.cBits, s.ulMask, s.usCode); };
    auto stopped = [&]() { return stop(CODESEND::RowsStopped); };
    for (;;) {
        if (!s.fTangled && s.usCode < s.cSlot) {
            const ENTRYWORDS cur = LoadEntry(t.aEntry, s.usCode);
            const size_t cLength = cur.Length();
            if (cLength != LENGTH_NONE) {
                AddEntry(t, s, cur.First());
                return PutEntryString(ro, t, cur, cLength, l.at) ? STEP::Next : stopped();
            }
        } else if (!s.fTangled && s.usCode == s.cSlot) {
            // At the free slot: the previous string and its own first index.
            const ENTRYWORDS old = LoadEntry(t.aEntry, s.usOld);
            const ENTRYWORDS cur = Extend(old, s.usOld, old.First());
            PutEntry(t.aEntry, s.cSlot, cur);
            Grow(s);
            s.usOld = s.usCode;
            return PutEntryString(ro, t, cur, cur.Length(), l.at) ? STEP::Next : stopped();
        }
        if (s.usCode == k.usClearCode) {
            ClearTable(s, k);
            // A run of clear codes acts as one.
            do {
                if (!read()) return stop(CODESEND::OutOfCodes);
            } while (s.usCode == k.usClearCode);
            if (s.usCode == k.usEndCode) return stop(CODESEND::EndCode);  // clear then end: nothing more is read
            if (!StartTable(ro, k, l)) return stopped();
            if (!s.fTangled) return STEP::Next;
        } else if (s.usCode == k.usEndCode) {
            return stop(CODESEND::EndCode);
        } else {
            // Beyond the table, or a code of a tangled table.
            if (!s.fTangled) {
                s.bFin = LoadEntry(t.aEntry, s.usOld).First();
                s.fTangled = true;
            }
            const PBYTE pbString = WalkTangled(t, s, k.cFirstSlot);
            if (!pbString) return stop(CODESEND::BadData);
            l.at = PutString(ro, pbString, static_cast<size_t>(t.abStack + STACK_SIZE - pbString), l.at);
            if (!l.at.pbOut) return stopped();
        }
        if (!read()) return stop(CODESEND::OutOfCodes);
    }
}

}  // namespace

// The decoding loop, from the first code to the end code, the image's last
// pixel, the end of the codes or a failure. Starts at src.pos, with
// ro.cDone pixels already in the row; leaves both where it stopped.
//
// The fast step takes every code of an untangled table whose string is
// defined (the free slot's too) and ends inside the row: strings of up to
// 8 indices are one store of the entry's last chunk, with no branch between
// single indices and strings (a dithered picture mixes them at random). Its
// state is in locals; every other code goes to RareStep with the state in a
// LOOP.
CODESEND DecodeCodes(CODESOURCE& src, ROWOUT& ro, TABLES& t, USHORT usMinCodeSize) {
    LZWCONST k;
    k.usMinCodeSize = usMinCodeSize;
    k.usClearCode = static_cast<USHORT>(1u << usMinCodeSize);
    k.usEndCode = static_cast<USHORT>(k.usClearCode + 1);
    k.cFirstSlot = static_cast<USHORT>(k.usClearCode + 2);
    k.usMask = ro.cBitCount >= 16 ? static_cast<USHORT>(0xFFFF) : static_cast<USHORT>((1u << ro.cBitCount) - 1);
    std::memcpy(t.aEntry, aLiteralEntries.data(), k.usClearCode * sizeof(ENTRY));
    t.aEntry[k.usClearCode] = ENTRY{0, 0, LENGTH_NONE, 0, 0, 0};
    t.aEntry[k.usEndCode] = ENTRY{0, 0, LENGTH_NONE, 0, 0, 0};

    LOOP l{};
    ClearTable(l.s, k);
    l.at = RowSpot(ro);
    l.pos = src.pos;
    CODESEND end = CODESEND::EndCode;
    // Where a step stopped: the position, and the pixels of the part row.
    auto leave = [&](CODESEND why) {
        src.pos = l.pos;
        ro.cDone = why == CODESEND::RowsStopped ? 0 : ro.cWidth - l.at.cLeft;
        return why;
    };
    if (!ReadCode(&src, l.pos, l.s.cBits, l.s.ulMask, l.s.usCode)) return leave(CODESEND::OutOfCodes);
    STEP step = STEP::Next;
    if (l.s.usCode == k.usClearCode || l.s.usCode == k.usEndCode) {
        step = RareStep(src, ro, t, k, l, end);
    } else {
        // Data that does not open with a clear code starts as if it did: its
        // first code makes no table entry (wuffs/muybridge.gif has no
        // opening clear, and an entry built from code 0 would garble it).
        if (!StartTable(ro, k, l)) return leave(CODESEND::RowsStopped);
        if (l.s.fTangled) {
            if (!ReadCode(&src, l.pos, l.s.cBits, l.s.ulMask, l.s.usCode)) return leave(CODESEND::OutOfCodes);
            step = RareStep(src, ro, t, k, l, end);
        }
    }

    // The fast step's state: l's, in locals whose address is never taken.
    // The previous code, the free slot and the top slot are kept as byte
    // offsets of their entries in the table.
    BYTE* const pbTable = reinterpret_cast<BYTE*>(t.aEntry);
    CODEPOS pos;
    ULONG cBits, usCode, ulMask;
    size_t cbOld;     // usOld * sizeof(ENTRY)
    size_t cbSlot;    // cSlot * sizeof(ENTRY): the table is full once it reaches cbTop
    size_t cbTop;     // cTopSlot * sizeof(ENTRY)
    PBYTE pbOut;
    PBYTE pbRowEnd;   // the end of the row's pixels in ro.pbIndices
    auto unpack = [&] {
        pos = l.pos;
        cBits = l.s.cBits;
        ulMask = l.s.ulMask;
        cbSlot = l.s.cSlot * sizeof(ENTRY);
        cbTop = (ulMask + 1) * sizeof(ENTRY);
        cbOld = OffsetOf(l.s.usOld);
        pbOut = l.at.pbOut;
        pbRowEnd = l.at.pbOut + l.at.cLeft;
    };
    auto pack = [&] {
        l.pos = pos;
        l.s.cBits = static_cast<USHORT>(cBits);
        l.s.ulMask = ulMask;
        l.s.cTopSlot = static_cast<USHORT>(ulMask + 1);
        l.s.cSlot = static_cast<USHORT>(cbSlot / sizeof(ENTRY));
        l.s.usCode = static_cast<USHORT>(usCode);
        l.s.usOld = static_cast<USHORT>(cbOld / sizeof(ENTRY));
        l.at.pbOut = pbOut;
        l.at.cLeft = static_cast<size_t>(pbRowEnd - pbOut);
    };
    // Strings of 9 to 16 indices take the short way too, as two chunk
    // stores, while the last row's strings averaged 6 indices or more: where
    // strings mix lengths either side of 8 (an ordered dither of 16 colours)
    // the branch between them was a coin toss; where nearly all are
    // shorter, the second store is work for nothing.
    size_t cShortMax = 8;       // 8 or 16: the longest string of the short way
    size_t cbSlotAtRow = 0;     // cbSlot where the last row ended
    auto endOfRow = [&] {
        // Rows that made no entry (the table is full, or was cleared) decide nothing.
        if (cbSlot > cbSlotAtRow) cShortMax = ro.cWidth >= 6 * ((cbSlot - cbSlotAtRow) / sizeof(ENTRY)) ? 16 : 8;
        cbSlotAtRow = cbSlot;
    };
    auto load64 = [pbTable](size_t cbAt) {
        uint64_t u;
        std::memcpy(&u, pbTable + cbAt, sizeof u);
        return u;
    };
    unpack();
    while (step == STEP::Next) {
        if (!ReadCode(&src, pos, cBits, ulMask, usCode)) {
            pack();
            return leave(CODESEND::OutOfCodes);
        }
        const size_t cbCur = usCode * sizeof(ENTRY);
        if (cbCur > cbSlot) [[unlikely]] {
            pack();
            step = RareStep(src, ro, t, k, l, end);
            unpack();
            continue;
        }
        // An entry goes out as two 8-byte stores (field stores of bytes and
        // words made the compiler merge a spilled byte into a word: a
        // store-forwarding stall on every entry).
        auto putEntry = [pbTable](size_t cbAt, const ENTRYWORDS& e) {
            std::memcpy(pbTable + cbAt, &e.ullTail, sizeof e.ullTail);
            std::memcpy(pbTable + cbAt + 8, &e.ullInfo, sizeof e.ullInfo);
        };
        if (cbCur == cbSlot) {
            // At the free slot: the previous string and its own first index,
            // stored now and then read like any other entry.
            const ENTRYWORDS old{load64(cbOld), load64(cbOld + 8)};
            putEntry(cbSlot, Extend(old, static_cast<USHORT>(cbOld / sizeof(ENTRY)), old.First()));
        }
        const uint64_t ullTail = load64(cbCur);
        USHORT usLength;
        std::memcpy(&usLength, pbTable + cbCur + offsetof(ENTRY, usLength), sizeof usLength);
        const size_t cLength = usLength;
        // A string of 1 to 8 indices is its last chunk (the clear and end
        // codes, of length 0, go to the rare step); it must end inside the row.
        // The entry usOld + this string's first index, unless the table is full.
        auto addEntry = [&] {
            if (cbSlot >= cbTop) return;
            const BYTE bFirst = pbTable[cbCur + offsetof(ENTRY, bFirst)];
            putEntry(cbSlot, Extend(ENTRYWORDS{load64(cbOld), load64(cbOld + 8)},
                                    static_cast<USHORT>(cbOld / sizeof(ENTRY)), bFirst));
            cbSlot += sizeof(ENTRY);
            // The codes widen when the free slot reaches 2^cBits.
            if (cbSlot == cbTop && cBits < LZW_MAX_CODE_BITS) {
                ++cBits;
                ulMask = ulMask << 1 | 1;
                cbTop <<= 1;
            }
            cbOld = cbCur;
        };
        const bool fInRow = reinterpret_cast<uintptr_t>(pbOut) + cLength < reinterpret_cast<uintptr_t>(pbRowEnd);
        if (cLength - 1 < cShortMax) [[likely]] {
            // 1 to 8 (or 16) indices: the last chunk, stored whole, and then
            // the one before it (the clear and end codes, of length 0, wrap
            // round and go on below).
            if (fInRow) [[likely]] {
                if (cShortMax == 8) [[likely]] {
                    Store64(pbOut, ullTail);
                } else {
                    // A string of 1 to 8 stores its last chunk over the other.
                    USHORT usChunk;
                    std::memcpy(&usChunk, pbTable + cbCur + offsetof(ENTRY, usChunkOffset), sizeof usChunk);
                    Store64(pbOut, load64(usChunk));
                    Store64(pbOut + ((cLength - 1) & 8), ullTail);
                }
                pbOut += cLength;
                addEntry();
                continue;
            }
            if (cLength > 8) {
                WriteString(t.aEntry, ENTRYWORDS{ullTail, load64(cbCur + 8)}, cLength, t.abStack);
                goto onStack;
            }
            // The string completes the row: its indices past the row's end,
            // 0 to 7, went into the slack and go to the next row (unless they
            // would complete that one too).
            const size_t cOver = reinterpret_cast<uintptr_t>(pbOut) + cLength - reinterpret_cast<uintptr_t>(pbRowEnd);
            if (cOver < ro.cWidth) {
                Store64(pbOut, ullTail);
                addEntry();
                const uint64_t ullOver = Load64(pbRowEnd);
                ROWSPOT at;
                if (!EndRow(ro, at)) {
                    pack();
                    return leave(CODESEND::RowsStopped);
                }
                Store64(at.pbOut, ullOver);
                pbOut = at.pbOut + cOver;
                pbRowEnd = at.pbOut + at.cLeft;
                endOfRow();
                continue;
            }
            Store64(t.abStack, ullTail);
        } else if (cLength == LENGTH_NONE) {
            pack();
            step = RareStep(src, ro, t, k, l, end);
            unpack();
            continue;
        } else if (fInRow) [[likely]] {
            WriteString(t.aEntry, ENTRYWORDS{ullTail, load64(cbCur + 8)}, cLength, pbOut);
            pbOut += cLength;
            addEntry();
            continue;
        } else {
            WriteString(t.aEntry, ENTRYWORDS{ullTail, load64(cbCur + 8)}, cLength, t.abStack);
        }
        // The string, on the stack, completes one row or more.
    onStack:
        addEntry();
        const ROWSPOT at = PutString(ro, t.abStack, cLength, ROWSPOT{pbOut, static_cast<size_t>(pbRowEnd - pbOut)});
        if (!at.pbOut) {
            pack();
            return leave(CODESEND::RowsStopped);
        }
        pbOut = at.pbOut;
        pbRowEnd = at.pbOut + at.cLeft;
        endOfRow();
    }
    return leave(end);
}

APIRET RowsResult(CODESEND end, ROWOUT& ro, bool& fWhole) {
    fWhole = false;
    switch (end) {
        case CODESEND::EndCode:
            // An end code before the last pixel: a partly filled row goes out
            // with the pixels it has. The image ended by its end code, so the
            // skip after it reports its failures even if that row was the last.
            if (ro.cDone != 0 && FinishPartRow(ro, ro.cDone) == ROWRESULT::Refused) return IFH_ERR_SET_BITS;
            return 0;
        case CODESEND::RowsStopped:
            if (ro.rrEnd != ROWRESULT::Last) return IFH_ERR_SET_BITS;
            fWhole = true;
            return 0;
        case CODESEND::OutOfCodes:
            return IFH_ERR_END_OF_DATA;
        case CODESEND::BadData:
            return IFH_ERR_BAD_DATA;
    }
    return IFH_ERR_BAD_DATA;
}

void TABLESFREE::operator()(TABLES* p) const { delete p; }

TABLESPTR AllocTables() { return TABLESPTR(new (std::nothrow) TABLES); }

APIRET AfterLastRow(HGSTREAM hgs, APIRET rcSkip) {
    if (rcSkip == GSI_ERR_END_OF_DATA || rcSkip == GSI_ERR_BAD_SEEK) {
        (void)GsiSetPos(hgs, 0, GSI_SEEK_END, nullptr);
        return 0;
    }
    return rcSkip;
}

namespace {

// An image of width 0 has no row to hold a pixel: only clear codes and the
// end code can be decoded, and the first code of any other kind, which would
// store a pixel, ends the decoding.
APIRET DecodeNoPixels(HGSTREAM hgs, USHORT usLZWMinCodeSize, READCODEBUFF& rcb) {
    const USHORT usClearCode = static_cast<USHORT>(1u << usLZWMinCodeSize);
    const USHORT cbCode = static_cast<USHORT>(usLZWMinCodeSize + 1);
    USHORT usInCode = 0;
    do {
        if (GetNextCode(hgs, &usInCode, cbCode, &rcb) < 0) return IFH_ERR_END_OF_DATA;
    } while (usInCode == usClearCode);
    return usInCode == usClearCode + 1 ? 0 : IFH_ERR_SET_BITS;
}

}  // namespace

// [in] hgs at the minimum code size byte; [in] hps with the bitmap selected;
// [in,out] pbi2: cx, cy, cBitCount read, ulIdentifier set to 0; [in] usInterlace.
// Rows are built at pbi2->cBitCount, and every index is masked to it.
APIRET LZWDecode(HGSTREAM hgs, HPS hps, PBITMAPINFO2 pbi2, USHORT usInterlace) {
    return DecodeImage(hgs, hps, pbi2, usInterlace, FALSE);
}

APIRET DecodeImage(HGSTREAM hgs, HPS hps, PBITMAPINFO2 pbi2, USHORT usInterlace, BOOL fMayReadAhead) {
    BYTE b = 0;
    APIRET rc = GsiGetByte(hgs, &b);
    if (rc != 0) return rc;
    const USHORT usLZWMinCodeSize = b;
    if (usLZWMinCodeSize < IFH_GIF_MIN_CODE_SIZE_LOW || usLZWMinCodeSize > IFH_GIF_MIN_CODE_SIZE_HIGH)
        return IFH_ERR_BAD_CODE_SIZE;

    READCODEBUFF rcb;
    rcb.sBytesLeft = 0;
    rcb.usBitsLeft = 0;
    rcb.pbNext = rcb.abBuffer;
    rcb.bCur = 0;
    // Whole words are loaded from abBuffer; bytes past the sub-block's data
    // are masked off, but must not be indeterminate.
    std::memset(rcb.abBuffer, 0, sizeof rcb.abBuffer);

    ROWOUT ro;
    ro.cBitCount = pbi2->cBitCount;
    ro.sl.hps = hps;
    ro.sl.usInterlace = static_cast<UCHAR>(usInterlace & 0xFF);
    ro.sl.cHeight = static_cast<USHORT>(pbi2->cy & 0xFFFF);
    ro.sl.cWidth = static_cast<USHORT>(pbi2->cx & 0xFFFF);
    ro.sl.cy = static_cast<SHORT>(ro.sl.cHeight - 1);
    ro.sl.cInterlacePass = 1;
    ro.sl.pbi2 = pbi2;
    ro.cWidth = ro.sl.cWidth;
    ro.cDone = 0;
    ro.cRowsLeft = ro.sl.cHeight;
    ro.fBuffer = false;
    ro.rrEnd = ROWRESULT::Stored;
    pbi2->ulIdentifier = 0;

    if (ro.cWidth == 0) {
        rc = DecodeNoPixels(hgs, usLZWMinCodeSize, rcb);
        return rc != 0 ? rc : SkipSubBlocks(hgs);
    }

    // The row of indices and, below 8 bits, the packed row, padded to 32
    // bits and cleared once, so that bits no pixel writes (the padding, the
    // missing tail of a short only row) are defined.
    const uint64_t cbPacked = PXL_ROW_BYTES(pbi2->cx, ro.cBitCount);
    const size_t cbIndices = static_cast<size_t>(ro.cWidth) + SLACK;
    TABLESPTR pTables = AllocTables();
    std::unique_ptr<BYTE[]> pbRows;
    if (cbPacked <= SIZE_MAX - 2 * cbIndices)
        pbRows.reset(new (std::nothrow) BYTE[2 * cbIndices + static_cast<size_t>(cbPacked)]());
    if (!pTables || !pbRows) return IFH_ERR_NO_MEMORY;
    ro.pbIndices = pbRows.get();
    ro.pbPrevious = pbRows.get() + cbIndices;
    ro.pbLastRow = ro.pbPrevious;
    ro.pbPacked = pbRows.get() + 2 * cbIndices;

    // A large image, when the host allows more than one worker, decodes from
    // memory, in pieces; otherwise (and when it cannot) from the stream.
    if (fMayReadAhead && DecodeFromMemory(hgs, ro, *pTables, usLZWMinCodeSize, &rc)) return rc;
    CODESOURCE src = StreamCodes(hgs, &rcb);
    bool fWhole = false;
    rc = RowsResult(DecodeCodes(src, ro, *pTables, usLZWMinCodeSize), ro, fWhole);
    if (rc != 0) return rc;
    return fWhole ? AfterLastRow(hgs, SkipSubBlocks(hgs)) : SkipSubBlocks(hgs);
}
