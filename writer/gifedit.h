// gifedit.h - edits of whole animations on the GIF writer's model
// (gifwriter.h): frames kept, dropped or reordered so that each still shows
// as it did, frames written whole, the screen cropped, animations joined.
// Every frame an edit does not have to change keeps its image data byte for
// byte; a frame whose appearance depended on what an edit removed from under
// it is re-derived from the composited pictures and encoded anew.
//
// The edits below that look at pixels need every frame decoded first
// (Frame::pixels, e.g. through DecodeFrame); they leave the frames they
// re-encode with image data of their own and the others' borrowed or owned
// as before.
#ifndef PXL_GIFEDIT_H
#define PXL_GIFEDIT_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gifwriter.h"

namespace gifwriter {

// What an edit did to each output frame, for messages and tests.
enum class FrameFate : uint8_t {
    kCopied,      // image data and graphic control as they were
    kRedisposed,  // image data as it was, another disposal (so a later frame shows right)
    kReencoded,   // image data made anew from the composited pictures
};

struct EditResult {
    std::vector<FrameFate> fates;  // one per output frame
    size_t Count(FrameFate fate) const;
};

// Keeps the frames listed in `order` (indices from 0; any order, repeats
// allowed, at least one), in that order. Each output frame shows what the
// input showed at that frame: a frame drawn as it was whenever it then shows
// the same; else the frame before it is disposed of by clearing when that
// helps, and the frame itself is made anew as what changes on the screen.
// False with *error set (the animation unchanged) when a frame cannot be
// made (more than 255 colours change at once) or memory runs out.
bool KeepFrames(const Codec& codec, Animation* animation, std::span<const size_t> order, EditResult* result,
                std::string* error);

// Every frame written whole: full-screen, its pixels what the composited
// frame shows (transparent where nothing is), drawn with its own table when
// that holds the colours, else a table of them. Frames are kept (disposal 1)
// when no frame shows a transparent pixel, else each is cleared after it.
// False with *error set when a frame shows more than 256 colours (255 and
// transparency). The frames' pixels are given up as each is drawn (so one
// copy of them is held at a time): on failure the frames keep their image
// data, not their pixels.
bool Unoptimize(const Codec& codec, Animation* animation, EditResult* result, std::string* error);

// Makes the screen the rectangle of width x height at left, top (inside the
// screen): frames inside it keep their image data (their offsets shift),
// frames across its edge are cut to it and encoded anew, frames wholly
// outside become one transparent pixel. Exact: every frame shows what the
// same rectangle showed. False with *error set when the rectangle is not
// inside the screen or memory runs out.
bool Crop(const Codec& codec, Animation* animation, uint16_t left, uint16_t top, uint16_t width, uint16_t height,
          EditResult* result, std::string* error);

// A still GIF of frame `index`'s composited picture, screen-sized, without
// looping extension, delay or the frame's neighbours' blocks (the blocks
// before the animation's first frame and after its last are kept).
bool FrameAsStill(const Codec& codec, const Animation& animation, const RgbaImage& canvas, size_t index,
                  Animation* still, std::string* error);

// Appends the frames of `next` to *animation, each showing as it did in
// `next`: frames of a smaller screen stand at its top left corner, and the
// first frame of `next` (and any that depended on what it covered) is made
// anew when the end of *animation would show through it. Both must be
// decoded. The joined screen is the larger of each side; the loop count and
// the screen's background are the first animation's. `next` is moved from.
bool AppendAnimation(const Codec& codec, Animation* animation, Animation next, EditResult* result,
                     std::string* error);

// Replaces the frames with frames that show the pictures one after another
// (each of the screen's size; alpha 0 or 0xFF), each stored as what changes
// from the picture before it, unchanged pixels transparent, drawn with the
// global table where it holds the colours. Frame j takes its delay from
// delays[j] (the count must match) and the blocks before the old frame j.
// False with *error set when a picture
// changes by more than 255 colours at once or memory runs out.
bool FramesShowing(const Codec& codec, Animation* animation, std::span<const RgbaImage> pictures,
                   std::span<const uint16_t> delays, EditResult* result, std::string* error);

}  // namespace gifwriter

#endif  // PXL_GIFEDIT_H
