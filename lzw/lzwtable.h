// lzwtable.h - the string table: strings hashed over 32771 slots of one
// 32-bit entry each (HomeSlot, ProbeOn, FindSlot), and the assignment of
// codes with their widths between clears (SLOTS).
#ifndef LZWTABLE_H
#define LZWTABLE_H

#include <algorithm>
#include <bit>
#include <cstddef>

#include "lzwlimits.h"

constexpr ULONG LZW_FULL_SLOT = 4095;  // never assigned: reaching it forces a clear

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

inline constexpr SCRAMBLE scramble = MakeScramble();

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

#endif  // LZWTABLE_H
