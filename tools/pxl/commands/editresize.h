// editresize.h - the parts of "pxl edit" that change colours: frames scaled
// as they are seen, and frames reduced to fewer colours (both through the
// quantiser where colours must be chosen).
#ifndef PXL_TOOL_EDITRESIZE_H
#define PXL_TOOL_EDITRESIZE_H

#include <cstdint>
#include <string>

#include "gifwriter.h"

namespace pxl {

// Scales every frame as it is seen to width x height with a triangle
// filter (bilinear when enlarging; widened to the scale when shrinking, so
// every input pixel counts), alpha premultiplied and then cut at one half
// to transparent or opaque; maps the frames to one palette of at most
// `colors` colours for the whole animation (exactly when they have no more
// in all) and stores each frame as what changes from the one before, then
// through the optimiser (gifoptimize.h) when that is smaller. The decoded
// animation is replaced. False with *error set.
bool ResizeAnimation(const gifwriter::Codec& codec, gifwriter::Animation* animation, uint16_t width, uint16_t height,
                     unsigned colors, bool dither, std::string* error);

// Leaves every frame whose pixels show at most `colors` colours as it is
// (image data too), and maps the frames with more to one palette of
// `colors` chosen from all of them, each frame given it as its own table.
bool ReduceAnimationColors(const gifwriter::Codec& codec, gifwriter::Animation* animation, unsigned colors,
                           bool dither, std::string* error);

}  // namespace pxl

#endif  // PXL_TOOL_EDITRESIZE_H
