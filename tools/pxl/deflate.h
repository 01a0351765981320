// deflate.h - zlib streams compressed in pieces on several threads.
#ifndef PXL_TOOL_DEFLATE_H
#define PXL_TOOL_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pxl {

// Compresses data into one zlib stream (header, deflate data, Adler-32).
// The data is cut into pieces compressed independently, each primed with
// the 32 KiB before it and ended on a byte boundary, so they join into one
// valid stream; pieces run on up to `threads` threads (1: this thread only).
// Returns false only when memory runs out.
bool ZlibCompress(const uint8_t* data, size_t size, int level, unsigned threads,
                  std::vector<uint8_t>* out);

// The thread count the tool uses for one image when none is asked for.
unsigned DefaultCompressThreads();

}  // namespace pxl

#endif  // PXL_TOOL_DEFLATE_H
