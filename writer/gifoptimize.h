// gifoptimize.h - an animation made smaller without changing what it shows:
// the optimiser of the GIF writer, working on each frame's own indices and
// table (never on colours mapped again), so the result is exact for any
// input.
//
// What it writes, frame by frame, must show in a browser exactly the frames
// of the input: the same composited pixels for the same time. To that end:
// - each frame covers only the rectangle of pixels that change, its
//   unchanged pixels there left as they are or made transparent, whichever
//   encodes smaller;
// - identical consecutive frames become one, their delays added, but only
//   where browsers would show the same for as long: both delays at least
//   2/100 s (Chromium and Firefox show a delay of 0 or 1 as 10) and the sum
//   within 65535;
// - one shared table where frames' colours fit in it, or a table of each
//   frame's own colours where that is smaller; tables hold only entries that
//   are drawn, and code sizes follow the highest index a frame uses;
// - each frame's disposal is chosen for the smaller next frame: keep,
//   restore to background (where the next frame shows transparency), or
//   restore to previous;
// - where the input frame's own blocks draw the same and are no larger, they
//   are kept byte for byte.
// Comments and application extensions stay before the frame they preceded
// (a merged frame's before the frame it joined).
#ifndef PXL_GIFOPTIMIZE_H
#define PXL_GIFOPTIMIZE_H

#include <cstdint>
#include <string>

#include "gifwriter.h"

namespace gifwriter {

// Makes in *out an animation showing exactly what `in` shows. Every frame of
// `in` must be decoded (Frame::pixels). Frames of *out whose input blocks
// are kept borrow `in`'s image data, so `in` (and what it borrows) must
// outlive *out, or call OwnImageData(out). Frames are encoded on the host's
// workers (PxlSetWorkers). Time and memory grow with the pixels of the
// frames and their rectangles, plus four canvases of the screen.
// Returns false with *error set when a frame is not decoded, the screen is
// over the host's pixel cap, or memory runs out; *out is then unspecified.
bool OptimizeAnimation(const Animation& in, Animation* out, std::string* error);

// The bytes optimising `in` holds at most beside one canvas of its screen
// (4 bytes a pixel): every frame's indices, which must all be decoded, and
// the optimiser's other canvases and frames waiting to be encoded. Known
// from the screen and the placements alone, before any frame is decoded, so
// a caller can refuse an input it has no memory for at once.
uint64_t OptimizeMemory(const Animation& in);

}  // namespace gifwriter

#endif  // PXL_GIFOPTIMIZE_H
