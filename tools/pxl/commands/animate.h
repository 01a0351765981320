// animate.h - reading an animation's frames from a GIF and writing frames as
// one GIF: the parts of "pxl encode" that make animations.
#ifndef PXL_TOOL_ANIMATE_H
#define PXL_TOOL_ANIMATE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "assemble.h"
#include "batch.h"
#include "handler.h"
#include "optimize.h"

namespace pxl {

// Every image of the GIF held in bytes with its placement, timing, disposal
// and transparent index, and the file's screen and loop count.
bool ReadGifFrames(const HandlerModule& handler, std::span<const uint8_t> bytes, std::vector<Frame>* frames,
                   AnimationLayout* layout, std::string* error);

// The frames as they are, one choice each.
std::vector<PlannedFrame> PlanAsGiven(std::vector<Frame> frames);

// Encodes every choice of every frame of every plan through the handler (on
// batch.jobs threads, with its progress bar), keeps each frame's smallest
// choice, and writes to output the plan that then makes the smallest file
// (the first of equals). Each plan must show the same animation. Prints why
// when it fails.
bool WriteGifFrames(const HandlerModule& handler, const std::vector<std::vector<PlannedFrame>>& plans,
                    const AnimationLayout& layout, const std::string& output, const OutputPolicy& policy,
                    const BatchSettings& batch);

}  // namespace pxl

#endif  // PXL_TOOL_ANIMATE_H
