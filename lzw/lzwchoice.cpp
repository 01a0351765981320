// lzwchoice.cpp - the encoder for pictures whose pixels may take either of
// two indices (GifLzwEncodeChoosing): strings matched a whole string at a
// time along every string the table holds for the choices, a full table
// kept or cleared, and the last sub-block ended with its last byte of code
// bits. The string table, its code widths, the packer and the clear at a
// full table are the encoder's own steps.
#include <algorithm>
#include <memory>
#include <new>

#include "lzwencoder.h"

namespace {

// Strings followed at once while matching. Measured on the unchanged pixels
// of gifplayer-muybridge.gif's frames: 4 gave 3.8% less data than 1 and
// 0.7% less than 2; 8 and 16 no less than 4.
constexpr int MATCH_PATHS = 4;

// The picture as one run of pixels, rows joined, as the strings run on from
// row to row.
struct SEQ {
    const BYTE* pbIndex;   // cPixels indices
    const BYTE* pbEither;  // cPixels flags (non-zero: may be bOther), or null
    BYTE bOther;
    size_t cPixels;        // 1..65535^2
};

inline bool Either(const SEQ& s, size_t i) { return s.pbEither != nullptr && s.pbEither[i] != 0; }

struct MATCH {
    ULONG ulCode;  // the string's code
    size_t cLen;   // its pixels, 1..cPixels
};

// The code of the string ulCode followed by ulChar, or LZW_FULL_SLOT when
// the table does not hold it.
inline ULONG Lookup(const ULONG* pulTable, ULONG ulCode, ULONG ulChar) {
    ULONG ulEntry;
    FindSlot(pulTable, ulCode, ulChar, &ulEntry);
    return ulEntry == ENTRY_EMPTY ? LZW_FULL_SLOT : ulEntry >> ENTRY_CODE_SHIFT;
}

// Whether pixel j (any, past the end too) may be written as ulChar.
inline bool Admits(const SEQ& s, size_t j, ULONG ulChar) {
    return j < s.cPixels && (s.pbIndex[j] == ulChar || (Either(s, j) && s.bOther == ulChar));
}

// The longest string the table holds from pixel i on, pixel i taken as
// ulFirst: at each later pixel every string followed so far goes on with
// each index the pixel may take (`other` first), at most MATCH_PATHS of them.
// Sets *pfMet when one of the strings followed is ulWatch and the pixel after
// it may be ulFirst: only then can the code ulWatch + ulFirst, made next,
// change the walk. The walk ends at the picture's end: at most cPixels - i
// steps.
MATCH Longest(const ULONG* pulTable, const SEQ& s, size_t i, ULONG ulFirst, ULONG ulWatch, bool* pfMet) {
    ULONG aulAlive[MATCH_PATHS] = {ulFirst};
    int cAlive = 1;  // 1..MATCH_PATHS
    bool fMet = ulFirst == ulWatch && Admits(s, i + 1, ulFirst);
    size_t j = i + 1;
    for (; j < s.cPixels; ++j) {
        const ULONG ulOwn = s.pbIndex[j];
        const bool fEither = Either(s, j) && s.bOther != ulOwn;
        if (cAlive == 1 && !fEither) {
            // One string, one index: the plain walk along the table.
            const ULONG ulCode = Lookup(pulTable, aulAlive[0], ulOwn);
            if (ulCode == LZW_FULL_SLOT) break;
            aulAlive[0] = ulCode;
            if (ulCode == ulWatch) fMet = fMet || Admits(s, j + 1, ulFirst);
            continue;
        }
        ULONG aulNext[MATCH_PATHS];
        int cNext = 0;
        for (int p = 0; p < cAlive && cNext < MATCH_PATHS; ++p) {
            if (fEither) {
                const ULONG ulCode = Lookup(pulTable, aulAlive[p], s.bOther);
                if (ulCode != LZW_FULL_SLOT) aulNext[cNext++] = ulCode;
                if (cNext == MATCH_PATHS) break;
            }
            const ULONG ulCode = Lookup(pulTable, aulAlive[p], ulOwn);
            if (ulCode != LZW_FULL_SLOT) aulNext[cNext++] = ulCode;
        }
        if (cNext == 0) break;
        for (int p = 0; p < cNext; ++p)
            if (aulNext[p] == ulWatch) fMet = fMet || Admits(s, j + 1, ulFirst);
        std::copy(aulNext, aulNext + cNext, aulAlive);
        cAlive = cNext;
    }
    *pfMet = fMet;
    return MATCH{aulAlive[0], j - i};
}

// The index pixel i starts its string with, and that string: of two
// choices, the one whose string runs longer (`other` on a tie). *pfMet as
// Longest sets it for the string chosen.
MATCH Start(const ULONG* pulTable, const SEQ& s, size_t i, ULONG ulWatch, ULONG* pulChar, bool* pfMet) {
    const ULONG ulOwn = s.pbIndex[i];
    if (!Either(s, i) || s.bOther == ulOwn) {
        *pulChar = ulOwn;
        return Longest(pulTable, s, i, ulOwn, ulWatch, pfMet);
    }
    bool fOtherMet, fOwnMet;
    const MATCH other = Longest(pulTable, s, i, s.bOther, ulWatch, &fOtherMet);
    const MATCH own = Longest(pulTable, s, i, ulOwn, ulWatch, &fOwnMet);
    const bool fOwn = own.cLen > other.cLen;
    *pulChar = fOwn ? ulOwn : s.bOther;
    *pfMet = fOwn ? fOwnMet : fOtherMet;
    return fOwn ? own : other;
}

// The whole picture, then the end code and the last sub-block. Stops at
// the first failed write.
void EncodeChoosing(ENCODER* penc, const SEQ& s, bool fKeepFull) {
    PULONG const pulTable = penc->pulTable;
    ENCSTATE st{};
    st.slots = SlotsFrom(penc->usClearCode + 2u);
    PutCode(&penc->sb, st.bits, penc->usClearCode, CodeWidth(NextSlot(st.slots)));
    bool fFrozen = false;  // the table is full and stays in use
    size_t i = 0;          // the first pixel of the current string, 0..cPixels - 1
    ULONG ulChar;
    bool fMet;
    MATCH m = Start(pulTable, s, 0, LZW_FULL_SLOT, &ulChar, &fMet);
    while (penc->sb.rc == 0) {
        PutCode(&penc->sb, st.bits, m.ulCode, st.slots.cOutWidth);
        i += m.cLen;
        if (i >= s.cPixels) break;
        // The next string and its first index. The code about to be made
        // extends the string just written: only a string that passes
        // through that one can run on through it.
        MATCH next = Start(pulTable, s, i, m.ulCode, &ulChar, &fMet);
        if (!fFrozen) {
            // The decoder defines the string just written plus this pixel as
            // the next code, whether or not the table holds it already.
            ULONG ulEntry;
            const size_t iSlot = FindSlot(pulTable, m.ulCode, ulChar, &ulEntry);
            if (ulEntry == ENTRY_EMPTY) FillSlot(penc, iSlot, st.slots.ulNextEntry | EntryKey(m.ulCode, ulChar));
            st.slots.ulNextEntry += ENTRY_CODE_ONE;
            if (--st.slots.cToEvent == 0) {
                if (NextSlot(st.slots) != LZW_FULL_SLOT) {
                    st.slots = SlotsFrom(NextSlot(st.slots));  // one bit more
                } else if (fKeepFull) {
                    fFrozen = true;
                } else if (i + 1 < s.cPixels) {
                    // As GifLzwEncode does: the pixel alone, the clear, and
                    // an empty table for the pixels after it.
                    ClearFullTable(penc, st, ulChar);
                    ++i;
                    m = Start(pulTable, s, i, LZW_FULL_SLOT, &ulChar, &fMet);
                    continue;
                } else {
                    m = MATCH{ulChar, 1};  // the last pixel, as GifLzwEncode ends
                    continue;
                }
            }
            if (fMet) next = Longest(pulTable, s, i, ulChar, LZW_FULL_SLOT, &fMet);
        }
        m = next;
    }
    if (penc->sb.rc != 0) return;
    PutCode(&penc->sb, st.bits, penc->usEndCode, CodeWidth(NextSlot(st.slots)));
    CloseBlocksTight(&penc->sb, st.bits);
}

}  // namespace

GifLzwResult GifLzwEncodeChoosing(const GifLzwImage* image, const GifLzwChoices* choices,
                                  GifLzwWorkspace* workspace, const GifLzwSink* sink) noexcept {
    const GifLzwStatus checked = CheckImage(image, sink);
    if (checked != GIFLZW_OK) return GifLzwResult{checked, 0};
    if (choices && choices->either && choices->other >> image->minCodeSize != 0)
        return GifLzwResult{GIFLZW_ERR_INDEX, 0};
    if (!choices || !choices->either) {
        // Nothing to choose: the encoding loop with its run parse.
        const LZWROWS rows{image->indices, static_cast<ptrdiff_t>(image->stride), image->width, image->height, 8,
                           static_cast<USHORT>(image->minCodeSize)};
        return LzwEncodeRows(&rows, sink, true, workspace, choices != nullptr && choices->keepFullTable != 0);
    }

    const size_t cPixels = size_t{image->width} * image->height;
    SEQ s{image->indices, choices ? choices->either : nullptr, choices ? choices->other : BYTE{0}, cPixels};
    // Rows apart in memory are joined into one run of pixels.
    std::unique_ptr<BYTE[]> pbJoined;
    if (image->stride != image->width && image->height > 1) {
        const size_t cPlanes = s.pbEither ? 2 : 1;
        pbJoined.reset(new (std::nothrow) BYTE[cPlanes * cPixels]);
        if (!pbJoined) return GifLzwResult{GIFLZW_ERR_NO_MEMORY, 0};
        for (ULONG y = 0; y < image->height; ++y) {
            std::copy_n(image->indices + y * image->stride, image->width, pbJoined.get() + size_t{y} * image->width);
            if (s.pbEither)
                std::copy_n(s.pbEither + y * image->stride, image->width,
                            pbJoined.get() + cPixels + size_t{y} * image->width);
        }
        s.pbIndex = pbJoined.get();
        if (s.pbEither) s.pbEither = pbJoined.get() + cPixels;
    }

    GifLzwWorkspace own;  // the call's own tables, when none are lent
    if (workspace == nullptr) {
        if (!MakeTables(&own)) return GifLzwResult{GIFLZW_ERR_NO_MEMORY, 0};
        workspace = &own;
    }
    ENCODER enc;
    StartEncoder(&enc, workspace, static_cast<USHORT>(image->minCodeSize), sink);  // its run chains not used here
    if (enc.sb.rc == 0) EncodeChoosing(&enc, s, choices != nullptr && choices->keepFullTable != 0);
    if (enc.sb.rc != 0) return GifLzwResult{GIFLZW_ERR_WRITE, enc.sb.rc};
    return GifLzwResult{GIFLZW_OK, 0};
}
