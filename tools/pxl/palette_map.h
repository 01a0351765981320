// palette_map.h - turning direct-colour pixels into palette indices.
#ifndef PXL_TOOL_PALETTE_MAP_H
#define PXL_TOOL_PALETTE_MAP_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace pxl {

// Maps RGBA pixels (4 bytes each, top row first) to a palette of their
// distinct colours, numbered in order of first appearance, and picks the
// smallest depth of 1, 4 or 8 bits that holds them. The indices are written
// over the front of rgba, which becomes the image's byte-index pixels. Alpha
// is not looked at. Fails when there are more than 256 colours.
bool MapExactColors(std::vector<uint8_t>* rgba, uint32_t width, uint32_t height,
                    PaletteImage* image, std::string* error);

}  // namespace pxl

#endif  // PXL_TOOL_PALETTE_MAP_H
