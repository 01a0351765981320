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

// Reads a BMP (Windows or OS/2 header, bottom-up or top-down): palette BMPs
// of 1, 4 or 8 bits, uncompressed or run-length (RLE8, RLE4), keep their
// table; direct-colour BMPs of 16, 24 or 32 bits (masks as stored) are
// mapped exactly when they hold at most 256 colours, numbered by first
// appearance. Anything else fails with a message in *error; a direct-colour
// image with more colours also sets *tooManyColors.
bool ReadBmp(std::span<const uint8_t> bytes, PaletteImage* image, std::string* error,
             bool* tooManyColors = nullptr);

// Reads any BMP ReadBmp reads as RGB, for the quantiser.
bool ReadBmpRgb(std::span<const uint8_t> bytes, RgbImage* image, std::string* error);

// Writes the image (stored-row layout, which is BMP's own) as a bottom-up BMP
// with a 40-byte header and its whole colour table.
bool WriteBmp(const PaletteImage& image, OutputSink* sink, std::string* error);

}  // namespace pxl

#endif  // PXL_TOOL_BMP_IO_H
