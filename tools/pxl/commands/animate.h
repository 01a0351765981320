// animate.h - the parts of "pxl encode" that make animations, on the GIF
// writer library: a GIF's frames read and decoded, frames planned with
// choices, encoded and written as one GIF.
#ifndef PXL_TOOL_ANIMATE_H
#define PXL_TOOL_ANIMATE_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "batch.h"
#include "gifwriter.h"
#include "handler.h"
#include "output.h"

namespace pxl {

// How many bitmaps at the pixel limit the frames held together until they
// are written (a GIF re-encoded, scaled or edited) may hold in all.
constexpr unsigned long long kHeldPixelBudget = 4;

// The loaded handler's entry points, for the library.
gifwriter::Codec CodecOf(const HandlerModule& handler);

// What to do with frame i of *animation as soon as it is decoded, on the
// thread that decoded it (frames are stepped at the same time, each its own);
// false with *error set when it cannot.
using FrameStep = std::function<bool(gifwriter::Animation* animation, size_t i, std::string* error)>;

// What to check of the animation once its blocks are read, before any
// frame is decoded; false with *error set refuses it.
using AnimationCheck = std::function<bool(const gifwriter::Animation& animation, std::string* error)>;

// The blocks of the GIF held in bytes, no frame decoded: each frame's
// placement, image data (borrowed from bytes) and the blocks around it, and
// the file's screen, tables and loop count. False with *error set, in the
// words every command uses, when it is not a GIF, holds no image or is
// damaged (FileDamage: the handler loads the last image when the file ends
// inside it). A last frame cut after its last pixel is whole: its image
// data is closed after the bytes there.
bool ReadGifBlocks(const HandlerModule& handler, std::span<const uint8_t> bytes, gifwriter::Animation* animation,
                   std::string* error);

// The same with every frame decoded. Frames are decoded on `threads` threads
// (0: one per core), each then given to `step` when there is one. A frame
// that fails to decode is reported before any step's failure, the first of
// either kind in frame order. `check`, when given, sees the blocks first.
bool ReadGifAnimation(const HandlerModule& handler, std::span<const uint8_t> bytes, gifwriter::Animation* animation,
                      std::string* error, unsigned threads = 0, const FrameStep& step = {},
                      const AnimationCheck& check = {});

// Whether optimising the animation (from its screen and placements; the
// frames need not be decoded yet) fits the memory budget: false with *error
// naming what it needs, the budget and --max-memory when it does not. A
// screen the optimiser refuses (empty, over the pixel limit) passes: the
// optimiser says so, after any damage in the frames.
bool OptimizingFits(const gifwriter::Animation& animation, std::string* error);

// Optimises the decoded animation into *optimized once what it needs is
// admitted against the memory budget (waiting for work in flight beside
// it); false with *error set when it does not fit the budget at all
// (OptimizingFits) or the optimiser fails. *optimized may borrow the
// animation's image data, as gifwriter::OptimizeAnimation says.
bool OptimizeWithinBudget(const gifwriter::Animation& animation, gifwriter::Animation* optimized,
                          std::string* error);

// Encodes the frame's pixels with its own table, else `global`.
bool EncodeWithItsTable(const gifwriter::Codec& codec, gifwriter::Frame* frame, const gifwriter::ColorTable& global,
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
