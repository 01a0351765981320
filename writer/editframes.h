// editframes.h - the pieces the edits share: the input's composited
// pictures frame by frame (in any order), a frame made anew as what changes
// between two pictures, and the arranging of frames so each shows a given
// picture.
#ifndef PXL_GIFWRITER_EDITFRAMES_H
#define PXL_GIFWRITER_EDITFRAMES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gifedit.h"
#include "gifwriter.h"
#include "optimize_canvas.h"

namespace gifwriter::edit {

using optimize::Rect;
using optimize::Region;

// Where a frame stands against a rectangle of the screen.
enum class CutResult : uint8_t {
    kInside,   // wholly inside: only its offset moved, its image data kept
    kCut,      // across the edge: cut to the part inside; its image data must be made anew
    kOutside,  // wholly outside: now one transparent pixel at the corner; image data to be made anew
};

// Places decoded frame f relative to keep's corner (keep a rectangle on the
// screen), cut to the part of it inside keep. A frame wholly outside becomes
// one transparent pixel that keeps its time. Frames are drawn clipped to the
// screen, so a frame cut to the screen shows what it showed.
CutResult CutFrame(Frame* f, const Rect& keep);

// The composited pictures of an animation's frames, had in any order: a
// copy of the compositor is kept every `stride` frames (as many as fit in a
// fixed budget), so going back recomposites from the nearest one.
class FrameCanvases {
public:
    // The animation must be decoded and outlive this. With `backwards`
    // false the frames are asked for in increasing order only, and no copy
    // is kept.
    FrameCanvases(const Animation& animation, bool backwards) : animation_(animation), backwards_(backwards) {}
    // The picture after frame `index` is drawn; null with *error set when
    // the canvas cannot be had. Valid until the next call.
    const RgbaImage* Canvas(size_t index, std::string* error);

private:
    const Animation& animation_;
    bool backwards_;
    bool started_ = false;
    size_t stride_ = 1;
    Compositor current_;
    size_t drawn_ = 0;                   // frames current_ has drawn
    std::vector<Compositor> snapshots_;  // [i]: before frame i * stride_ is drawn
};

// How a frame made anew came out.
enum class DeltaStatus : uint8_t {
    kMade,
    kNeedsClear,  // the target is transparent where the base is not: drawing cannot show it
    kTooManyColors,
    kFailed,      // encoding failed (*error set)
};

// What the frame made anew is drawn with and how it is disposed of.
struct DeltaSpec {
    Rect cover;                           // at least this rectangle (the frame's own, to dispose of as before)
    const ColorTable* own = nullptr;      // the source frame's own table, tried first (null or empty: none)
    const ColorTable* global = nullptr;   // the output's global table, tried next (null or empty: none)
    const Placement* like = nullptr;      // delay, disposal and user input copied from it (null: defaults)
};

// Makes *out a frame that, drawn over `base` (null: a clear screen), shows
// `target` (both of the screen's size), where the two differ only inside
// `where` (pixels outside it are not compared): the pixels that differ in a
// rectangle that holds them and spec.cover, the others transparent;
// encoded. For kNeedsClear, *clear gets the smallest rectangle holding the
// pixels to clear first.
DeltaStatus MakeDelta(const Codec& codec, const RgbaImage* base, const RgbaImage& target, const Region& where,
                      const DeltaSpec& spec, Frame* out, Rect* clear, std::string* error);

// Removes the graphic controls that applied to no image from the blocks
// before each frame: once blocks move, one could apply to the frame after it.
void DropStrayControls(std::vector<Frame>* frames);

// The colours a frame is drawn with in an animation with this global table.
const ColorTable& DrawnWith(const Frame& frame, const ColorTable& global);

// The picture an output frame must show, and what is known of it without
// compositing.
struct Target {
    const RgbaImage* picture = nullptr;  // null: the frame as given shows it over any canvas
                                         // (it covers the screen opaquely)
    std::optional<Region> changed;       // where it may differ from the frame before's picture
                                         // (the first frame's: a clear screen); none: anywhere
};

// Gives *target what output frame j must show; false with *error set.
using TargetFn = std::function<bool(size_t j, Target* target, std::string* error)>;

// Places frames (decoded; the sources, in output order) on a screen of
// width x height with the global table so that frame j shows target j:
// each is drawn as it is when it then does; else the frame before it is
// disposed of by clearing (made anew over a larger rectangle when its own
// does not hold what must be cleared), and the frame itself is made anew.
// A frame without pixels of its own draws *borrowed[j] (when given) until
// it is made anew. Only the rectangles frames change are kept to go back
// to and compared, so time follows the pixels drawn and the regions the
// targets say changed.
bool Arrange(const Codec& codec, uint32_t width, uint32_t height, const ColorTable& global,
             std::vector<Frame>* frames, std::span<const std::vector<uint8_t>* const> borrowed,
             const TargetFn& targets, EditResult* result, std::string* error);

}  // namespace gifwriter::edit

#endif  // PXL_GIFWRITER_EDITFRAMES_H
