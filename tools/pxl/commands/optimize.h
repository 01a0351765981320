// optimize.h - the frames of an animation to be written, and making them
// smaller: each frame cropped to what changed since the frame before, with
// unchanged pixels made transparent where that encodes smaller.
#ifndef PXL_TOOL_OPTIMIZE_H
#define PXL_TOOL_OPTIMIZE_H

#include <cstdint>
#include <string>
#include <vector>

#include "compose.h"
#include "image.h"

namespace pxl {

// A frame to write: its image (with its transparent index) and how it is
// placed, timed and disposed of.
struct Frame {
    PaletteImage image;
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t delayCs = 0;
    Disposal disposal = Disposal::kUnspecified;
};

// A frame as planned: images that each draw the same result, of which the
// writer keeps the one that encodes smallest.
struct PlannedFrame {
    std::vector<PaletteImage> choices;  // at least one
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t delayCs = 0;
    Disposal disposal = Disposal::kUnspecified;
};

// Plans frames so that, drawn on a width x height screen, they show exactly
// what `frames` show there, frame by frame. The first frame covers the whole
// screen; each later one covers the pixels that changed and those the next
// frame makes transparent, which its disposal then clears. Unchanged pixels
// inside the rectangle are offered both as they are and transparent. When
// the input images' colours fit in 255 entries, every frame is given the same
// palette of them plus a transparent entry, so the frames share one global
// table; otherwise each frame's palette is its own colours.
bool OptimizeFrames(const std::vector<Frame>& frames, uint16_t width, uint16_t height,
                    std::vector<PlannedFrame>* out, std::string* error);

}  // namespace pxl

#endif  // PXL_TOOL_OPTIMIZE_H
