// bmp_io.h - uncompressed palette BMP files.
#ifndef PXL_TOOL_BMP_IO_H
#define PXL_TOOL_BMP_IO_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image.h"
#include "output.h"

namespace pxl {

bool LooksLikeBmp(std::span<const uint8_t> bytes);

// Reads an uncompressed BMP of 1, 4 or 8 bits per pixel (bottom-up or
// top-down, Windows or OS/2 header). Direct-colour and compressed BMPs fail
// with a message in *error.
bool ReadBmp(std::span<const uint8_t> bytes, PaletteImage* image, std::string* error);

// Writes the image (stored-row layout, which is BMP's own) as a bottom-up BMP
// with a 40-byte header and its whole colour table.
bool WriteBmp(const PaletteImage& image, OutputSink* sink, std::string* error);

}  // namespace pxl

#endif  // PXL_TOOL_BMP_IO_H
