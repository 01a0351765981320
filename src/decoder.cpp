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
// index at a time through each entry's prefix and appended index, every step
// checked, as the reference decoder in fuzz/ref_decoder.h does throughout.
#include "gifpriv.h"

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

// One string of the table.
struct ENTRY {
    uint64_t ullTail;     // the string's last 1..8 indices, first of them in the low byte; zero above
    USHORT usChunkPrefix; // the entry holding the string without ullTail's indices (unused when usLength <= 8)
    USHORT usLength;      // indices in the string, 1..4096
    USHORT usPrefix;      // code of the string this one extends by one index (for tangled walks)
    BYTE bFirst;          // the string's first index
    BYTE bLast;           // the index it appends (for tangled walks)
};
static_assert(sizeof(ENTRY) == 16 && offsetof(ENTRY, usChunkPrefix) == 8 && offsetof(ENTRY, usLength) == 10 &&
                  offsetof(ENTRY, usPrefix) == 12 && offsetof(ENTRY, bFirst) == 14 && offsetof(ENTRY, bLast) == 15,
              "StoreEntry stores an entry as two little-endian words");

}  // namespace

// The decoder's tables, allocated once per decode (and per piece).
struct TABLES {
    ENTRY aEntry[LZW_TABLE_SIZE];
    BYTE abStack[STACK_SIZE + SLACK];    // a tangled walk's string, or a string that spans rows
};

namespace {

inline void Store64(PBYTE pb, uint64_t u) { std::memcpy(pb, &u, sizeof u); }

// An entry as the two words it is stored in: ullTail, and the info word
// holding usChunkPrefix, usLength, usPrefix, bFirst and bLast from the low
// bits up. The decoding loop keeps the previous code's entry in this form.
struct ENTRYWORDS {
    uint64_t ullTail;
    uint64_t ullInfo;
    USHORT ChunkPrefix() const { return static_cast<USHORT>(ullInfo); }
    USHORT Length() const { return static_cast<USHORT>(ullInfo >> 16); }
    BYTE First() const { return static_cast<BYTE>(ullInfo >> 48); }
};

inline ENTRYWORDS LoadEntry(const ENTRY* aEntry, USHORT usCode) {
    ENTRYWORDS w;
    std::memcpy(&w, &aEntry[usCode], sizeof w);
    return w;
}

// The entry of a single index.
inline ENTRYWORDS LiteralEntry(USHORT usIndex) {
    return ENTRYWORDS{usIndex, uint64_t{1} << 16 | static_cast<uint64_t>(usIndex) << 48 |
                                   static_cast<uint64_t>(usIndex) << 56};
}

// Writes the string of entry e, cLength indices long, at pbTo, and up to 7
// zero bytes behind it (pbTo + cLength + 7 must be writable).
[[gnu::always_inline]] inline void WriteString(const ENTRY* aEntry, const ENTRYWORDS& e, size_t cLength, PBYTE pbTo) {
    PBYTE pbChunk = pbTo + ((cLength - 1) & ~size_t{7});  // the last chunk, 1..8 indices
    Store64(pbChunk, e.ullTail);
    USHORT usChunk = e.ChunkPrefix();
    while (pbChunk != pbTo) {
        pbChunk -= 8;
        Store64(pbChunk, aEntry[usChunk].ullTail);
        usChunk = aEntry[usChunk].usChunkPrefix;
    }
}

// The table's state, a local of DecodeCodes whose address is never taken:
// the compiler keeps it in registers across pixel stores.
struct LZWSTATE : CODEWIDTH {
    USHORT usCode;     // the code being decoded, 0..4095
    USHORT usOld;      // the code before it, whose string the next entry extends, 0..4095
    ENTRYWORDS old;    // usOld's entry, untangled
    // Codes below usLiteralEnd are single indices, codes from usStringStart
    // on strings, decoded through the chunks: the clear code and the first
    // string code. A tangled table (an entry may have a prefix not below its
    // slot) sets them to 0 and 4096, so that every code takes the walk with
    // checks until the next clear.
    USHORT usLiteralEnd;   // 0 or the clear code
    USHORT usStringStart;  // the first string code, or 4096
    // First index of the last string that made an entry: on a tangled table
    // only (untangled, it is always usOld's first index).
    BYTE bFin;
};

// Every code from now until the next clear is walked with checks.
inline void Tangle(LZWSTATE& s) {
    s.usLiteralEnd = 0;
    s.usStringStart = LZW_TABLE_SIZE;
}

// The entry usOld + bNext, built from the previous code's entry in registers.
[[gnu::always_inline]] inline ENTRYWORDS Extend(const LZWSTATE& s, BYTE bNext) {
    const unsigned uUsed = s.old.Length() & 7u;  // indices in old's last chunk; 0: it is whole
    const uint64_t ullTail = (uUsed ? s.old.ullTail : 0) | (static_cast<uint64_t>(bNext) << (8 * uUsed));
    const uint64_t ullInfo = static_cast<uint64_t>(uUsed ? s.old.ChunkPrefix() : s.usOld) |
                             static_cast<uint64_t>(s.old.Length() + 1u) << 16 |
                             static_cast<uint64_t>(s.usOld) << 32 | (s.old.ullInfo & (uint64_t{0xFF} << 48)) |
                             static_cast<uint64_t>(bNext) << 56;
    return ENTRYWORDS{ullTail, ullInfo};
}

// Stores e at the next free slot, and widens the codes when the next slot
// needs a bit more. The entry goes out as two 8-byte stores (field stores of
// bytes and words made the compiler merge a spilled byte into a word: a
// store-forwarding stall on every entry).
[[gnu::always_inline]] inline void StoreEntry(TABLES& t, LZWSTATE& s, const ENTRYWORDS& e) {
    std::memcpy(&t.aEntry[s.cSlot], &e, sizeof e);
    Grow(s);
}

// Adds the entry usOld + bNext for usCode, whose string starts with bNext
// and whose entry is cur; usCode becomes the previous code. Once the table
// is full nothing changes.
[[gnu::always_inline]] inline void AddEntry(TABLES& t, LZWSTATE& s, BYTE bNext, const ENTRYWORDS& cur) {
    if (s.cSlot >= s.cTopSlot) return;
    StoreEntry(t, s, Extend(s, bNext));
    s.usOld = s.usCode;
    s.old = cur;
}

// A code on a tangled table: prefixes may point up or round in a loop, so
// the string is walked one index at a time onto the stack, every step
// checked, and the stack bounds the walk at 4096 indices. Returns the
// string's start on the stack, or null for IFH_ERR_BAD_DATA.
[[gnu::always_inline]] inline PBYTE WalkTangled(TABLES& t, LZWSTATE& s, USHORT cFirstSlot) {
    PBYTE pbStack = t.abStack + STACK_SIZE;  // the string grows down from here
    USHORT usCur = s.usCode;
    if (s.usCode >= s.cSlot) {
        // Beyond the table: the previous string and its own first index.
        if (s.usOld >= s.cSlot) return nullptr;  // not defined since the clear
        usCur = s.usOld;
        *--pbStack = s.bFin;
    }
    while (usCur >= cFirstSlot) {
        if (usCur >= s.cSlot || pbStack == t.abStack + 1) return nullptr;
        *--pbStack = t.aEntry[usCur].bLast;
        usCur = t.aEntry[usCur].usPrefix;
    }
    *--pbStack = static_cast<BYTE>(usCur);  // the string's first index
    if (s.cSlot < s.cTopSlot) {
        s.bFin = static_cast<BYTE>(usCur);
        t.aEntry[s.cSlot].usPrefix = s.usOld;
        t.aEntry[s.cSlot].bLast = static_cast<BYTE>(usCur);
        s.usOld = s.usCode;
        Grow(s);
    }
    return pbStack;
}

}  // namespace

// The decoding loop, from the first code to the end code, the image's last
// pixel, the end of the codes or a failure. Starts at src.pos, with
// ro.cDone pixels already in the row; leaves both where it stopped.
CODESEND DecodeCodes(CODESOURCE& src, ROWOUT& ro, TABLES& t, USHORT usMinCodeSize) {
    const USHORT usClearCode = static_cast<USHORT>(1u << usMinCodeSize);  // 2..256
    const USHORT usEndCode = static_cast<USHORT>(usClearCode + 1);
    const USHORT cFirstSlot = static_cast<USHORT>(usClearCode + 2);       // the first string code
    // Applied to the first code after a clear: 2^bits - 1 of the rows' depth.
    const USHORT usMask = ro.cBitCount >= 16 ? static_cast<USHORT>(0xFFFF)
                                             : static_cast<USHORT>((1u << ro.cBitCount) - 1);
    for (USHORT c = 0; c < usClearCode; ++c)
        t.aEntry[c] = ENTRY{c, 0, 1, 0, static_cast<BYTE>(c), static_cast<BYTE>(c)};

    LZWSTATE s{};
    auto clear = [&s, usMinCodeSize, usClearCode, cFirstSlot]() {
        ClearWidth(s, usMinCodeSize);
        s.usLiteralEnd = usClearCode;
        s.usStringStart = cFirstSlot;
    };
    clear();
    ROWSPOT at = RowSpot(ro);
    CODEPOS pos = src.pos;
    auto read = [&]() { return ReadCode(&src, pos, s.cBits, s.ulMask, s.usCode); };
    auto leave = [&](CODESEND end) {
        src.pos = pos;
        ro.cDone = end == CODESEND::RowsStopped ? 0 : ro.cWidth - at.cLeft;
        return end;
    };
    // The first code of a table is a single index and makes no entry. Masked
    // to the rows' depth, it can still be a string code when the code size
    // has more bits: then the table is tangled.
    auto startTable = [&]() -> bool {
        s.usCode = static_cast<USHORT>(s.usCode & usMask);
        s.usOld = s.usCode;
        s.old = LiteralEntry(s.usCode);
        s.bFin = static_cast<BYTE>(s.usCode);
        if (s.usCode >= cFirstSlot) Tangle(s);
        WidenAfterFirstCode(s);
        *at.pbOut++ = static_cast<BYTE>(s.usCode);
        return --at.cLeft != 0 || EndRow(ro, at);
    };

    if (!read()) return leave(CODESEND::OutOfCodes);
    // Data that does not open with a clear code starts as if it did: its
    // first code makes no table entry (wuffs/muybridge.gif has no opening
    // clear, and an entry built from code 0 would garble it).
    if (s.usCode != usClearCode && s.usCode != usEndCode) {
        if (!startTable()) return leave(CODESEND::RowsStopped);
        if (!read()) return leave(CODESEND::OutOfCodes);
    }
    for (;;) {
        if (s.usCode < s.usLiteralEnd) [[likely]] {
            // A single index: straight into the row.
            AddEntry(t, s, static_cast<BYTE>(s.usCode), LiteralEntry(s.usCode));
            *at.pbOut++ = static_cast<BYTE>(s.usCode);
            if (--at.cLeft == 0 && !EndRow(ro, at)) return leave(CODESEND::RowsStopped);
        } else if (s.usCode >= s.usStringStart) {
            if (s.usCode > s.cSlot) {
                // Beyond the table: decoded again, walked with checks.
                s.bFin = s.old.First();
                Tangle(s);
                continue;
            }
            ENTRYWORDS cur;
            if (s.usCode == s.cSlot) {
                // At the free slot: the previous string and its own first index.
                cur = Extend(s, s.old.First());
                StoreEntry(t, s, cur);
                s.usOld = s.usCode;
                s.old = cur;
            } else {
                cur = LoadEntry(t.aEntry, s.usCode);
                AddEntry(t, s, cur.First(), cur);
            }
            const size_t cLength = cur.Length();
            if (cLength < at.cLeft) [[likely]] {
                WriteString(t.aEntry, cur, cLength, at.pbOut);
                at.pbOut += cLength;
                at.cLeft -= cLength;
            } else {
                WriteString(t.aEntry, cur, cLength, t.abStack);
                at = PutString(ro, t.abStack, cLength, at);
                if (!at.pbOut) return leave(CODESEND::RowsStopped);
            }
        } else if (s.usCode == usClearCode) {
            clear();
            // A run of clear codes acts as one.
            do {
                if (!read()) return leave(CODESEND::OutOfCodes);
            } while (s.usCode == usClearCode);
            if (s.usCode == usEndCode) break;  // clear then end: done, nothing more is read
            if (!startTable()) return leave(CODESEND::RowsStopped);
        } else if (s.usCode == usEndCode) {
            break;
        } else {
            const PBYTE pbString = WalkTangled(t, s, cFirstSlot);
            if (!pbString) return leave(CODESEND::BadData);
            at = PutString(ro, pbString, static_cast<size_t>(t.abStack + STACK_SIZE - pbString), at);
            if (!at.pbOut) return leave(CODESEND::RowsStopped);
        }
        if (!read()) return leave(CODESEND::OutOfCodes);
    }
    return leave(CODESEND::EndCode);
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
