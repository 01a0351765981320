// blocks.h - the writer's block layouts: the pieces of a GIF as bytes,
// appended to a buffer. Used to write animations and to give the handler a
// GIF of one frame to decode.
#ifndef PXL_GIFWRITER_BLOCKS_H
#define PXL_GIFWRITER_BLOCKS_H

#include <cstdint>
#include <vector>

#include "gifwriter.h"

namespace gifwriter::blocks {

using Bytes = std::vector<uint8_t>;

// Whether the animation needs GIF89a: graphic controls, a looping extension
// or extension blocks.
bool NeedsGif89a(const Animation& animation);

// A frame is written with a graphic control when it was read with one or
// anything in it is set.
bool HasGraphicControl(const Placement& at);

// The signature, the logical screen and the global table.
void PutHead(const Animation& animation, bool gif89a, Bytes* out);

// The looping extension with its count.
void PutLoop(uint16_t count, Bytes* out);

// The frame's graphic control (when it has one), image descriptor and local
// table; its image data follows.
void PutFrameHead(const Placement& at, Bytes* out);

}  // namespace gifwriter::blocks

#endif  // PXL_GIFWRITER_BLOCKS_H
