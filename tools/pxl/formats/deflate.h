// deflate.h - zlib streams compressed in pieces on several threads.
#ifndef PXL_TOOL_DEFLATE_H
#define PXL_TOOL_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pxl {

// The data is compressed in pieces of 1 MiB: a 12-Mpixel image gives a
// dozen, enough for every thread, and the few bytes each boundary costs are
// lost in the noise. Each thread holds one piece's input at a time.
constexpr size_t kDeflatePieceBytes = size_t{1} << 20;

// Produces bytes [offset, offset + count) of the data to compress into dst.
// Called from several threads at once, for different ranges.
using ByteSource = std::function<void(size_t offset, size_t count, uint8_t* dst)>;

// Compresses `size` bytes that `source` produces into one zlib stream
// (header, deflate data, Adler-32), handed back in consecutive parts whose
// concatenation is the stream. The data is cut into pieces compressed
// independently, each primed with the 32 KiB before it and ended on a byte
// boundary, so they join into one valid stream; pieces run on up to
// `threads` threads (1: this thread only), and each holds only its own
// input while it runs, so the data never exists whole. Returns false only
// when memory runs out.
bool ZlibCompress(size_t size, const ByteSource& source, int level, unsigned threads,
                  std::vector<std::vector<uint8_t>>* parts);

// The thread count the tool uses for one image when none is asked for.
unsigned DefaultCompressThreads();

}  // namespace pxl

#endif  // PXL_TOOL_DEFLATE_H
