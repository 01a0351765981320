// codestream.h - the decoder's fast code reader: GetNextCode's position held
// as a bit offset into the current sub-block, so that most codes are one
// word load, a shift and a mask.
//
// Every byte taken so far is still in READCODEBUFF::abBuffer (a sub-block is
// replaced only when its last byte is used up), so the bit offset and the
// record's bCur/usBitsLeft/pbNext/sBytesLeft convert exactly. Codes that need
// the last bytes of a sub-block, or the next sub-block, go through
// GetNextCode on the record (ReadCodeSlow, in codereader.cpp).
#ifndef CODESTREAM_H
#define CODESTREAM_H

#include <bit>
#include <cstring>

#include "gifpriv.h"

// Word loads below take their bytes in little-endian order.
static_assert(std::endian::native == std::endian::little, "the code reader loads little-endian words");

// The reader's position: a value the decoding loop keeps in registers (its
// address is never taken, so no pixel store can be taken to change it).
struct CODEPOS {
    ULONG ulBitPos;   // first unconsumed bit, from bit 0 of abBuffer[0]; 0..8 * 255
    ULONG cbData;     // data bytes of the current sub-block in abBuffer, 0..255
    // Codes are taken straight from abBuffer while ulBitPos lies before
    // this: three data bytes from its byte on hold 12 bits at any offset
    // (the word's fourth byte lies inside abBuffer and is masked off).
    ULONG ulFastEnd;  // 0..8 * 253
};

// The position of a record that GetNextCode left (or that was just set up).
CODEPOS CodePosFromRecord(const READCODEBUFF& rcb);

// A code read through GetNextCode, and the position after it.
struct SLOWCODE {
    bool fOk;      // FALSE: the data ended before the code was complete
    USHORT usCode;
    CODEPOS pos;
};

// Reads one code of cBits bits through GetNextCode on the record: the path
// for codes that need the last bytes of a sub-block or the next sub-block.
// Out of line, taking and returning the position by value.
[[gnu::noinline]] SLOWCODE ReadCodeSlow(HGSTREAM hgs, READCODEBUFF* prcb, CODEPOS pos, USHORT cBits);

// Reads the next code of cBits (1..12) bits, ulMask = 2^cBits - 1, into
// usCode. FALSE when the data ends before the code is complete.
[[gnu::always_inline]] inline bool ReadCode(HGSTREAM hgs, READCODEBUFF* prcb, CODEPOS& pos, USHORT cBits,
                                            ULONG ulMask, USHORT& usCode) {
    if (pos.ulBitPos < pos.ulFastEnd) [[likely]] {
        uint32_t ulWord;
        std::memcpy(&ulWord, prcb->abBuffer + (pos.ulBitPos >> 3), sizeof ulWord);
        usCode = static_cast<USHORT>((ulWord >> (pos.ulBitPos & 7)) & ulMask);
        pos.ulBitPos += cBits;
        return true;
    }
    const SLOWCODE sc = ReadCodeSlow(hgs, prcb, pos, cBits);
    pos = sc.pos;
    usCode = sc.usCode;
    return sc.fOk;
}

#endif  // CODESTREAM_H
