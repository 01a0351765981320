// lzwencoder.cpp - the encoding loop: the picture's rows, top first, through
// the string table a pixel at a time, with runs taken by the run parse, and
// the codes through the packer.
#include "lzwencoder.h"

#include <new>

namespace {

// Pixels x .. cx - 1 of one row through the table. One call per row keeps
// the loop's state in registers. *pfFull: code 4094 was assigned at the
// previous row's last pixel (in), at this row's last pixel (out; left FALSE
// after the image's last row, whose close writes the pixel). With fKeepFull
// the table stays in use once full instead: the row stops there and returns
// the column it goes on from (FrozenRow takes the rest); else it returns cx.
template <int BPP>
[[gnu::noinline]] size_t EncodeRow(ENCODER* penc, ENCSTATE* pst, const BYTE* pbRow, size_t x, size_t cx,
                                   bool fLastRow, bool fKeepFull, bool* pfFull) {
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
        FillSlot(penc, iSlot, st.slots.ulNextEntry | ulKey);
        st.slots.ulNextEntry += ENTRY_CODE_ONE;
        st.ulOldCode = ulNewCode;
        if (--st.slots.cToEvent == 0) {
            if (NextSlot(st.slots) != LZW_FULL_SLOT) {
                st.slots = SlotsFrom(NextSlot(st.slots));  // code 2^cOutWidth is defined: one bit more
            } else if (fKeepFull) {
                *pst = st;
                return c + 1;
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
    return cx;
}

// Pixels x .. cx - 1 of one row through a full table that stays in use: the
// longest string it holds at each step, and no new codes.
template <int BPP>
[[gnu::noinline]] void FrozenRow(ENCODER* penc, ENCSTATE* pst, const BYTE* pbRow, size_t x, size_t cx) {
    const ULONG* const pulTable = penc->pulTable;
    ENCSTATE st = *pst;
    for (size_t c = x; c < cx; ++c) {
        const ULONG ulNewCode = PixelAt<BPP>(pbRow, c);
        ULONG ulEntry;
        FindSlot(pulTable, st.ulOldCode, ulNewCode, &ulEntry);
        if (ulEntry != ENTRY_EMPTY) {
            st.ulOldCode = ulEntry >> ENTRY_CODE_SHIFT;
            continue;
        }
        PutCode(&penc->sb, st.bits, st.ulOldCode, st.slots.cOutWidth);
        st.ulOldCode = ulNewCode;
    }
    *pst = st;
}

// The whole picture, top row first, then the last string, the end code and
// the last sub-block. Stops after the row in which a write failed.
template <int BPP>
void EncodePixels(ENCODER* penc, const LZWROWS& rows, bool fTight, bool fKeepFull) {
    ENCSTATE st{};
    st.slots = SlotsFrom(penc->usClearCode + 2u);
    // The opening clear, at the first code width.
    PutCode(&penc->sb, st.bits, penc->usClearCode, CodeWidth(NextSlot(st.slots)));

    bool fFull = false;
    bool fFrozen = false;  // the table is full and stays in use
    st.ulOldCode = PixelAt<BPP>(rows.pbTop, 0);
    size_t x = 1;
    for (ULONG y = 0; y < rows.cy; ++y, x = 0) {  // row from the top, 0..cy - 1
        const BYTE* const pbRow = RowAt(rows, y);
        if (!fFrozen) {
            x = EncodeRow<BPP>(penc, &st, pbRow, x, rows.cx, y + 1 == rows.cy, fKeepFull, &fFull);
            fFrozen = x < rows.cx || (fKeepFull && NextSlot(st.slots) == LZW_FULL_SLOT);
        }
        if (fFrozen) FrozenRow<BPP>(penc, &st, pbRow, x, rows.cx);
        if (penc->sb.rc != 0) return;
    }
    PutCode(&penc->sb, st.bits, st.ulOldCode, CodeWidth(NextSlot(st.slots) - 1));
    PutCode(&penc->sb, st.bits, penc->usEndCode, CodeWidth(NextSlot(st.slots)));
    if (fTight) CloseBlocksTight(&penc->sb, st.bits);
    else CloseBlocks(&penc->sb, st.bits);
}

}  // namespace

bool MakeTables(GifLzwWorkspace* pwork) {
    pwork->pulTable.reset(new (std::nothrow) ULONG[ENCODER_TABLE_SLOTS]);
    if (!pwork->pulTable) return false;
    pwork->pusRunCodes.reset(new (std::nothrow) USHORT[257 * static_cast<size_t>(LZW_TABLE_SIZE)]);
    if (!pwork->pusRunCodes) return false;
    pwork->pusFilled = pwork->pusRunCodes.get() + 256 * static_cast<size_t>(LZW_TABLE_SIZE);
    pwork->cFilled = 0;
    std::fill(pwork->pulTable.get(), pwork->pulTable.get() + ENCODER_TABLE_SLOTS, ENTRY_EMPTY);
    return true;
}

GifLzwWorkspace* GifLzwWorkspaceNew() noexcept {
    std::unique_ptr<GifLzwWorkspace> w(new (std::nothrow) GifLzwWorkspace);
    if (!w || !MakeTables(w.get())) return nullptr;
    return w.release();
}

void GifLzwWorkspaceFree(GifLzwWorkspace* workspace) noexcept { delete workspace; }

void StartEncoder(ENCODER* penc, GifLzwWorkspace* pwork, USHORT cMinCodeSize, const GifLzwSink* psink) {
    penc->pulTable = pwork->pulTable.get();
    penc->pusFilled = pwork->pusFilled;
    penc->pcFilled = &pwork->cFilled;
    penc->runs.pusCodes = pwork->pusRunCodes.get();
    EmptyTable(penc);
    penc->usClearCode = static_cast<USHORT>(1u << cMinCodeSize);
    penc->usEndCode = static_cast<USHORT>(penc->usClearCode + 1);
    penc->sb.sink = *psink;
    penc->sb.rc = 0;
    penc->sb.abBlock[0] = static_cast<BYTE>(cMinCodeSize);
    WriteBlock(&penc->sb, 1);
}

GifLzwResult LzwEncodeRows(const LZWROWS* prows, const GifLzwSink* psink, bool fTight, GifLzwWorkspace* pwork,
                           bool fKeepFull) noexcept {
    GifLzwWorkspace own;  // the call's own tables, when none are lent
    if (pwork == nullptr) {
        if (!MakeTables(&own)) return GifLzwResult{GIFLZW_ERR_NO_MEMORY, 0};
        pwork = &own;
    }
    ENCODER enc;
    StartEncoder(&enc, pwork, prows->cMinCodeSize, psink);
    if (enc.sb.rc == 0) {
        switch (prows->cBPP) {
            case 8: EncodePixels<8>(&enc, *prows, fTight, fKeepFull); break;
            case 4: EncodePixels<4>(&enc, *prows, fTight, fKeepFull); break;
            default: EncodePixels<1>(&enc, *prows, fTight, fKeepFull); break;  // as the walker
        }
    }
    if (enc.sb.rc != 0) return GifLzwResult{GIFLZW_ERR_WRITE, enc.sb.rc};
    return GifLzwResult{GIFLZW_OK, 0};
}
