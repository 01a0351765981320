// codestream.h - the decoder's fast code reader: a position held as a bit
// offset into a run of bytes, so that most codes are one word load, a shift
// and a mask; and the two sources it reads from.
//
// From a stream, the run is the current sub-block in READCODEBUFF::abBuffer.
// Every byte taken so far is still there (a sub-block is replaced only when
// its last byte is used up), so the bit offset and the record's bCur/
// usBitsLeft/pbNext/sBytesLeft convert exactly; codes that need the last
// bytes of a sub-block, or the next sub-block, go through GetNextCode on the
// record (ReadCodeSlow, in codereader.cpp).
//
// From memory, the run is a block of the image's data read ahead (IMAGEDATA,
// imagedata.h), and codes are read between two bit positions of it, so that
// a piece of the data decodes on its own.
#ifndef CODESTREAM_H
#define CODESTREAM_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "gifpriv.h"

// Word loads below take their bytes in little-endian order.
static_assert(std::endian::native == std::endian::little, "the code reader loads little-endian words");

struct IMAGEDATA;

// The reader's position: a value the decoding loop keeps in registers (its
// address is never taken, so no pixel store can be taken to change it).
struct CODEPOS {
    const BYTE* pbBase;  // the run ulBitPos counts in: the record's abBuffer, or a data block
    ULONG ulBitPos;      // first unconsumed bit, from bit 0 of pbBase[0]; 0..8 * the run's bytes
    ULONG cbData;        // stream: data bytes of the current sub-block, 0..255 (unused from memory)
    // Codes are taken straight from pbBase while ulBitPos lies before this:
    // a word load there holds 12 bits at any offset, all of them data.
    ULONG ulFastEnd;
};

// Where codes come from: a stream's sub-blocks, read as the codes need them
// (prcb set), or the image's data in memory between two bit positions.
struct CODESOURCE {
    HGSTREAM hgs;
    READCODEBUFF* prcb;      // the stream's current sub-block; null: codes come from pData
    const IMAGEDATA* pData;  // the data read ahead
    uint64_t ullEndBit;      // memory: codes end at this bit of the data (a piece's end, or the data's)
    ULONG iBlock;            // memory: the block pbBase points into
    CODEPOS pos;             // where reading starts; where it stood when the decode stopped
};

// The code width, which depends only on how many codes were read since the
// last clear code (each code after the first makes an entry until the table
// is full): the decoding loop and the search for clear codes keep it alike.
struct CODEWIDTH {
    USHORT cBits;     // code width, m + 1..12
    ULONG ulMask;     // 2^cBits - 1
    USHORT cTopSlot;  // 2^cBits: the slot that needs one bit more, 4..4096
    USHORT cSlot;     // next free slot, first string code..4096
};

// The widths after a clear code at minimum code size m (1..8).
inline void ClearWidth(CODEWIDTH& w, USHORT m) {
    w.cBits = static_cast<USHORT>(m + 1);
    w.ulMask = (1u << w.cBits) - 1;
    w.cTopSlot = static_cast<USHORT>(1u << w.cBits);
    w.cSlot = static_cast<USHORT>((1u << m) + 2);
}

// The table's next slot taken: the codes widen when it reaches 2^cBits.
[[gnu::always_inline]] inline void Grow(CODEWIDTH& w) {
    if (++w.cSlot == w.cTopSlot && w.cBits < LZW_MAX_CODE_BITS) {
        w.cTopSlot = static_cast<USHORT>(w.cTopSlot << 1);
        ++w.cBits;
        w.ulMask = (1u << w.cBits) - 1;
    }
}

// cTaken slots taken at this width (at most cTopSlot - cSlot): Grow, that
// many times.
inline void GrowBy(CODEWIDTH& w, ULONG cTaken) {
    if (cTaken == 0) return;
    w.cSlot = static_cast<USHORT>(w.cSlot + cTaken - 1);
    Grow(w);
}

// After the first code of a table, which makes no entry: at minimum code
// size 1 the first free slot, 4, is already past the 2-bit codes, so the
// next code is 3 bits wide.
inline void WidenAfterFirstCode(CODEWIDTH& w) {
    if (w.cSlot == w.cTopSlot) {
        w.cTopSlot = static_cast<USHORT>(w.cTopSlot << 1);
        ++w.cBits;
        w.ulMask = (1u << w.cBits) - 1;
    }
}

// The position of a record that GetNextCode left (or that was just set up).
CODEPOS CodePosFromRecord(const READCODEBUFF& rcb);

// A source reading the stream from the record's position.
CODESOURCE StreamCodes(HGSTREAM hgs, READCODEBUFF* prcb);

// A source reading the data in memory from bit ullStartBit up to ullEndBit.
CODESOURCE MemoryCodes(const IMAGEDATA& data, uint64_t ullStartBit, uint64_t ullEndBit);

// The bit of the data a memory source's position stands at.
uint64_t DataBitOf(const CODESOURCE& src, const CODEPOS& pos);

// A code read on the slow path, and the position after it.
struct SLOWCODE {
    bool fOk;      // FALSE: the data ended before the code was complete
    USHORT usCode;
    CODEPOS pos;
};

// Reads one code of cBits bits past the fast part of the run: through
// GetNextCode on the record, or from the next block in memory. Out of line,
// taking and returning the position by value.
[[gnu::noinline]] SLOWCODE ReadCodeSlow(CODESOURCE* psrc, CODEPOS pos, USHORT cBits);

// Reads the next code of cBits (1..12) bits, ulMask = 2^cBits - 1, into
// usCode (a USHORT, or the wider type a decoding loop keeps it in). FALSE
// when the data ends before the code is complete.
template <typename CODE>
[[gnu::always_inline]] inline bool ReadCode(CODESOURCE* psrc, CODEPOS& pos, ULONG cBits, ULONG ulMask,
                                            CODE& usCode) {
    if (pos.ulBitPos < pos.ulFastEnd) [[likely]] {
        uint32_t ulWord;
        std::memcpy(&ulWord, pos.pbBase + (pos.ulBitPos >> 3), sizeof ulWord);
        usCode = static_cast<CODE>((ulWord >> (pos.ulBitPos & 7)) & ulMask);
        pos.ulBitPos += cBits;
        return true;
    }
    const SLOWCODE sc = ReadCodeSlow(psrc, pos, static_cast<USHORT>(cBits));
    pos = sc.pos;
    usCode = sc.usCode;
    return sc.fOk;
}

#endif  // CODESTREAM_H
