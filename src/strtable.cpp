// strtable.cpp - FindMatch: one lookup in the encoder's hashed string table.
//
// The key is the pair (prefix code, appended pixel). Open addressing over a
// prime number of slots, with a second hash as the probe step, so every probe
// sequence passes through every slot. The table is never half full (at most
// 4089 strings in 9029 slots), so every walk ends at a match or an empty slot.
#include "gifpriv.h"

// [in] pfm: the three arrays, read only.
// Returns the slot holding (usHashPrefix, usHashChar), or else the first
// empty slot on its probe sequence (psStringTable[slot] == -1 there).
USHORT FindMatch(USHORT usHashPrefix, USHORT usHashChar, PFINDMATCH pfm) {
    // Pixel < 256 and code < 4096, so the home slot is below 4096.
    LONG lIndex = static_cast<LONG>((usHashChar << 1) ^ usHashPrefix);
    const LONG lStep = lIndex == 0 ? 1 : STRING_TABLE_SIZE - lIndex;
    // Bounded: the table always has an empty slot, and the sequence reaches
    // every slot within STRING_TABLE_SIZE steps.
    while (pfm->psStringTable[lIndex] != STRING_SLOT_EMPTY &&
           (pfm->pusPrefixCode[lIndex] != usHashPrefix || pfm->pusAppendChar[lIndex] != usHashChar)) {
        lIndex -= lStep;
        if (lIndex < 0) lIndex += STRING_TABLE_SIZE;
    }
    return static_cast<USHORT>(lIndex);
}
