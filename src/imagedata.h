// imagedata.h - one image's data sub-blocks read into memory at once: the
// data bytes (count bytes left out) in blocks, for decoding the image in
// pieces. How the chain ended is kept as the pass over its rest would have
// ended it, so that decoding from memory returns what decoding from the
// stream returns.
#ifndef IMAGEDATA_H
#define IMAGEDATA_H

#include <cstdint>
#include <memory>

#include "gifpriv.h"

constexpr ULONG DATA_BLOCK_BYTES = 1u << 20;                 // data bytes of every block but the last
constexpr uint64_t DATA_BLOCK_BITS = uint64_t{DATA_BLOCK_BYTES} * 8;
// Behind each block: the first bytes of the next block (zeros behind the
// last), so that a word load anywhere in a block reads the data that follows.
constexpr ULONG DATA_BLOCK_SLACK = 8;

struct IMAGEDATA {
    std::unique_ptr<std::unique_ptr<BYTE[]>[]> apBlock;  // cBlocks blocks of DATA_BLOCK_BYTES + slack
    ULONG cBlocks = 0;       // blocks holding data, 0..(2^32 - 1) / DATA_BLOCK_BYTES + 1
    ULONG cBlocksRoom = 0;   // entries of apBlock
    uint64_t cbData = 0;     // data bytes of the whole sub-blocks read: the codes end here
    uint64_t cbChain = 0;    // stream bytes read since the chain's first count byte
    // What passing over the rest of the chain, from behind the last whole
    // sub-block, gave: 0 once its terminator was read, or the code of the
    // stream call that failed. The stream stands where that pass left it.
    APIRET rcRest = 0;

    const BYTE* Block(ULONG i) const { return apBlock[i].get(); }
    // Data bytes in block i.
    ULONG BlockBytes(ULONG i) const {
        return i + 1 < cBlocks ? DATA_BLOCK_BYTES : static_cast<ULONG>(cbData - uint64_t{i} * DATA_BLOCK_BYTES);
    }
};

// Reads the data sub-blocks from the stream, which stands at the first count
// byte, up to and including the block terminator, or up to the first stream
// call that fails, the sub-block of a short read excepted. Returns 0, or
// IFH_ERR_NO_MEMORY when a block cannot be allocated (data.cbChain bytes
// have then been read).
APIRET ReadImageData(HGSTREAM hgs, IMAGEDATA& data);

#endif  // IMAGEDATA_H
