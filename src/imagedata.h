// imagedata.h - one image's data sub-blocks read into memory, for decoding
// the image in pieces: the data bytes (count bytes left out) in blocks, read
// a part at a time while the parts before decode, and a view of what has
// been read that the decode reads. How the chain ended is kept as the pass
// over its rest would have ended it, so that decoding from memory returns
// what decoding from the stream returns.
#ifndef IMAGEDATA_H
#define IMAGEDATA_H

#include <cstdint>
#include <memory>

#include "gifpriv.h"

constexpr ULONG DATA_BLOCK_BYTES = 1u << 20;                 // data bytes of every block but the last
constexpr uint64_t DATA_BLOCK_BITS = uint64_t{DATA_BLOCK_BYTES} * 8;
// Blocks the largest chain a 32-bit stream holds may need.
constexpr ULONG DATA_MAX_BLOCKS = 0xFFFFFFFFu / DATA_BLOCK_BYTES + 1;
// Behind each block: the first bytes of the next block (zeros behind the
// last), so that a word load anywhere in a block reads the data that follows.
constexpr ULONG DATA_BLOCK_SLACK = 8;

// The data as the decode sees it: the first cbData bytes, in cBlocks blocks.
// Every byte a word load at a position before cbData can reach is written
// before the view is made, and none of them is written again.
struct IMAGEDATA {
    const std::unique_ptr<BYTE[]>* apBlock = nullptr;
    ULONG cBlocks = 0;
    uint64_t cbData = 0;  // the codes end here

    const BYTE* Block(ULONG i) const { return apBlock[i].get(); }
    // Data bytes in block i.
    ULONG BlockBytes(ULONG i) const {
        return i + 1 < cBlocks ? DATA_BLOCK_BYTES : static_cast<ULONG>(cbData - uint64_t{i} * DATA_BLOCK_BYTES);
    }
};

// The chain being read. Only ReadImageData and PassOverRest write it; a view
// made between two of their calls stays valid while they run.
struct READAHEAD {
    std::unique_ptr<std::unique_ptr<BYTE[]>[]> apBlock;  // DATA_MAX_BLOCKS entries, cBlocks of them allocated
    ULONG cBlocks = 0;       // blocks holding data
    ULONG cBlocksMade = 0;   // blocks allocated, cBlocks..DATA_MAX_BLOCKS: the rest wait for data
    uint64_t cbData = 0;     // data bytes of the whole sub-blocks read
    uint64_t cbChain = 0;    // stream bytes read since the chain's first count byte
    bool fDone = false;      // the chain has ended, or the rest has been passed over
    // Once fDone: what passing over the rest of the chain, from behind the
    // last whole sub-block read, gave: 0 once its terminator was read, or the
    // code of the stream call that failed. The stream stands where that pass
    // left it.
    APIRET rcRest = 0;

    // What has been read: all of it once fDone; before, the last slack's
    // worth is held back, since the next read may still fill a slack there.
    IMAGEDATA View() const;
};

// Reads the data sub-blocks from the stream, which stands at the chain's
// first count byte or behind the sub-blocks read before, until the data
// holds cbWanted bytes or the chain ends (at its terminator, or at the first
// stream call that fails, the sub-block of a short read excepted). Returns
// 0, or IFH_ERR_NO_MEMORY when a block cannot be allocated (ra.cbChain
// bytes have then been read).
APIRET ReadImageData(HGSTREAM hgs, READAHEAD& ra, uint64_t cbWanted);

// Allocates the blocks that data bytes up to cbUpTo go into, ahead of the
// reads. FALSE when one cannot be allocated (those before stay made).
bool MakeBlocks(READAHEAD& ra, uint64_t cbUpTo);

// Writes a zero at every page of the blocks made for data bytes
// [cbFrom, cbTo), so that the page faults of their first touch are not the
// read's: run on another thread while the read writes only bytes before
// cbFrom (a word load never reaches past the view, so nothing reads them).
void TouchBlocks(const READAHEAD& ra, uint64_t cbFrom, uint64_t cbTo);

// Passes over the rest of the chain by seeking, as the decode from the
// stream passes over what its codes do not need; the chain has then ended.
void PassOverRest(HGSTREAM hgs, READAHEAD& ra);

#endif  // IMAGEDATA_H
