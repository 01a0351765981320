// assemble.h - making a GIF of several frames: each frame's image is encoded
// by the handler (the only LZW encoder) as a single-image GIF, its blocks are
// taken out with the structure scanner, and the frames are put together
// behind one header and screen, with a graphic control each.
#ifndef PXL_TOOL_ASSEMBLE_H
#define PXL_TOOL_ASSEMBLE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compose.h"
#include "handler.h"
#include "image.h"
#include "output.h"

namespace pxl {

// One image as the handler encoded it.
struct EncodedImage {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t colorResolution = 8;  // bits per primary the handler's screen gave
    std::vector<uint8_t> table;  // red, green, blue per entry; 2 to 256 entries, a power of two
    std::vector<uint8_t> data;   // the minimum code size byte, the sub-blocks and their terminator
};

// Encodes image (at most 65535 x 32768) through IfhSaveImage and takes its
// colour table and image data out of the result.
bool EncodeImage(const HandlerModule& handler, const PaletteImage& image, EncodedImage* out, std::string* error);

struct AnimationFrame {
    EncodedImage image;
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t delayCs = 0;  // in 1/100 s
    Disposal disposal = Disposal::kUnspecified;
    std::optional<uint8_t> transparent;
};

struct AnimationLayout {
    uint16_t width = 0;  // the logical screen
    uint16_t height = 0;
    std::optional<uint16_t> loop;  // a looping extension with this count (0: forever), or none
};

// Writes a GIF89a of the frames: one global table when every frame has the
// same table, else a local table per frame; a graphic control before each
// image. Returns false when the sink failed.
bool WriteAnimation(const AnimationLayout& layout, const std::vector<AnimationFrame>& frames, OutputSink* sink);

// The number of bytes WriteAnimation writes for the frames.
size_t AnimationSize(const AnimationLayout& layout, const std::vector<AnimationFrame>& frames);

}  // namespace pxl

#endif  // PXL_TOOL_ASSEMBLE_H
