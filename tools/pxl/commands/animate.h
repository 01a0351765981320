// animate.h - the parts of "pxl encode" that make animations, on the GIF
// writer library: a GIF's frames read and decoded, frames planned with
// choices, encoded and written as one GIF.
#ifndef PXL_TOOL_ANIMATE_H
#define PXL_TOOL_ANIMATE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "batch.h"
#include "gifwriter.h"
#include "handler.h"
#include "output.h"

namespace pxl {

// The loaded handler's entry points, for the library.
gifwriter::Codec CodecOf(const HandlerModule& handler);

// Every frame of the GIF held in bytes, decoded, with its placement and the
// blocks around it, and the file's screen, tables and loop count. The image
// data stays borrowed from bytes.
bool ReadGifAnimation(const HandlerModule& handler, std::span<const uint8_t> bytes, gifwriter::Animation* animation,
                      std::string* error);

// A frame as planned: frames (with pixels) that each draw the same result,
// of which the smallest once encoded is written, after the blocks before it.
struct PlannedFrame {
    std::vector<gifwriter::Extension> before;
    std::vector<gifwriter::Frame> choices;  // at least one
};

// An animation as planned: its screen, tables, loop count and the blocks
// after the last frame (its own frames are not used), and its frames.
struct Plan {
    gifwriter::Animation head;
    std::vector<PlannedFrame> frames;
};

// The animation's frames as they are, one choice each.
Plan PlanAsGiven(gifwriter::Animation animation);

// Encodes every choice of every frame of every plan that has no image data
// (on batch.jobs threads, with its progress bar), keeps each frame's
// smallest choice, shares one table where every frame has the same, and
// writes to output the plan that then makes the smallest file (the first
// of equals). Each plan must show the same animation. Prints why when it
// fails.
bool WriteGifFrames(const HandlerModule& handler, std::vector<Plan> plans, const std::string& output,
                    const OutputPolicy& policy, const BatchSettings& batch);

// Writes the animation (every frame with image data) to output, replaced
// only once it is complete; prints why when it fails.
bool WriteAnimationFile(const gifwriter::Animation& animation, const std::string& output, const OutputPolicy& policy);

}  // namespace pxl

#endif  // PXL_TOOL_ANIMATE_H
