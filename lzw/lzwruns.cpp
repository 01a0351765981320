// lzwruns.cpp - the run parse: where a string starts a run of one value, the
// run is taken a whole string per step instead of a table lookup per pixel.
#include "lzwencoder.h"

// v^k extends to the longest run string the table holds within the run, and
// only at the chain's end is the table looked up. Stops before an assignment
// that would fill the table, leaving that to the per-pixel loop.
[[gnu::noinline]] RUNRESULT RunParse(ENCODER* penc, ENCSTATE st, size_t cRun) {
    const ULONG ulChar = st.ulOldCode;  // the run's value, 0..255
    USHORT* const pusChain = penc->runs.pusCodes + static_cast<size_t>(ulChar) * LZW_TABLE_SIZE;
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
        FillSlot(penc, iSlot, st.slots.ulNextEntry | EntryKey(pusChain[k], ulChar));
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
