// lzwpacker.h - the code packer: variable-width codes, least significant bit
// first, into data sub-blocks of 255 bytes that leave through the sink as
// they fill, then the last sub-block and the block terminator.
//
// Codes go into a 64-bit accumulator stored 32 bits at a time, and each full
// sub-block leaves in one write together with its length byte (PutCode).
// The first failed write's code is kept, after which no write is attempted.
#ifndef LZWPACKER_H
#define LZWPACKER_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "lzwlimits.h"

// Codes are stored as 32-bit words, least significant byte first.
static_assert(std::endian::native == std::endian::little, "the packer's word stores assume little-endian");

// The sub-block being assembled, and the encoder's one error.
struct SUBBLOCK {
    GifLzwSink sink;
    int rc;  // 0, or the first failed write's code; once set, nothing more is written
    // abBlock[0] is the length byte, the data follows. The spare bytes take
    // a 32-bit store that runs past byte 255; they move to the next block.
    BYTE abBlock[1 + SUB_BLOCK_MAX + 8];
};

// Writes the first cb bytes of abBlock, unless a write failed before.
inline void WriteBlock(SUBBLOCK* psb, ULONG cb) {
    if (psb->rc != 0) return;
    psb->rc = psb->sink.write(psb->sink.context, psb->abBlock, cb);
}

// Sends the full sub-block (length 255) and moves the cbFill - 255 bytes
// stored past it to the front. Returns their count.
[[gnu::noinline]] inline ULONG FlushFullBlock(SUBBLOCK* psb, ULONG cbFill) {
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
// sub-block, a full sub-block to the sink.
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
inline void CloseBlocks(SUBBLOCK* psb, CODEBITS bits) {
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

// The last sub-block cut after its last byte that holds code bits (none
// when the codes end where a sub-block does), then the block terminator:
// the writer's ending, a byte shorter than CloseBlocks' one time in eight.
inline void CloseBlocksTight(SUBBLOCK* psb, CODEBITS bits) {
    PBYTE const pbOut = psb->abBlock + 1;
    while (bits.cBits > 0) {  // at most four bytes
        pbOut[bits.cbFill++] = static_cast<BYTE>(bits.ullAcc);
        bits.ullAcc >>= 8;
        bits.cBits = bits.cBits > 8 ? bits.cBits - 8 : 0;
        if (bits.cbFill == SUB_BLOCK_MAX) bits.cbFill = FlushFullBlock(psb, bits.cbFill);
    }
    psb->abBlock[0] = static_cast<BYTE>(bits.cbFill);
    pbOut[bits.cbFill] = 0;
    WriteBlock(psb, bits.cbFill == 0 ? 1 : bits.cbFill + 2);
}

#endif  // LZWPACKER_H
