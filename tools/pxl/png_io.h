// png_io.h - PNG files through libpng.
#ifndef PXL_TOOL_PNG_IO_H
#define PXL_TOOL_PNG_IO_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image.h"
#include "output.h"

namespace pxl {

bool LooksLikePng(std::span<const uint8_t> bytes);

// Reads a PNG that a palette bitmap can hold exactly: palette images (1, 2, 4
// or 8 bits; 2 bits become a 4-bit bitmap), greyscale of up to 8 bits (a grey
// ramp palette), and RGB or RGBA with at most 256 distinct colours. Alpha and
// tRNS are dropped: a GIF written here has no transparency. Anything else
// (16-bit samples, more colours) fails with a message in *error; a direct-
// colour image with more than 256 colours also sets *tooManyColors.
bool ReadPng(std::span<const uint8_t> bytes, PaletteImage* image, std::string* error,
             bool* tooManyColors = nullptr);

// Reads an 8-bit PNG of any colour type as RGB (alpha and tRNS dropped).
bool ReadPngRgb(std::span<const uint8_t> bytes, RgbImage* image, std::string* error);

// Writes a palette PNG of the image's depth (stored-row layout), compressing
// on up to compressThreads threads (0: as many as DefaultCompressThreads()).
bool WritePng(const PaletteImage& image, OutputSink* sink, std::string* error, unsigned compressThreads = 0);

}  // namespace pxl

#endif  // PXL_TOOL_PNG_IO_H
