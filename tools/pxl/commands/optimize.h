// optimize.h - making an animation's frames smaller: each frame cropped to
// what changed since the frame before, with unchanged pixels made
// transparent where that encodes smaller.
#ifndef PXL_TOOL_OPTIMIZE_H
#define PXL_TOOL_OPTIMIZE_H

#include <string>
#include <vector>

#include "animate.h"
#include "gifwriter.h"

namespace pxl {

// Plans frames so that, drawn on the animation's screen, they show exactly
// what its decoded frames show there, frame by frame. The first frame covers
// the whole screen; each later one covers the pixels that changed and those
// the next frame makes transparent, which its disposal then clears.
// Unchanged pixels inside the rectangle are offered both as they are and
// transparent. When the input frames' colours fit in 255 entries, every
// frame is given the same table of them plus a transparent entry (so the
// frames share one global table); otherwise each frame's table is its own
// colours. Each planned frame keeps the blocks that stood before the input
// frame.
bool OptimizeFrames(const gifwriter::Animation& animation, std::vector<PlannedFrame>* out, std::string* error);

}  // namespace pxl

#endif  // PXL_TOOL_OPTIMIZE_H
