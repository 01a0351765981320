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
// or 8 bits; 2 bits become a 4-bit bitmap), greyscale of 1, 2 or 4 bits (a
// grey ramp palette), and 8-bit greyscale, RGB or RGBA with at most 256
// distinct colours (numbered by first appearance). Pixels of
// alpha 0 (from the alpha channel or tRNS) become image->transparent; partial
// alpha is dropped. 16-bit samples are first reduced to 8 bits. An image with
// more colours fails with a message in *error and sets *tooManyColors.
// Damage the image is still read past (a tRNS chunk dropped: a bad CRC, more
// entries than the palette) adds a line to *warnings, when given.
bool ReadPng(std::span<const uint8_t> bytes, PaletteImage* image, std::string* error,
             bool* tooManyColors = nullptr, std::vector<std::string>* warnings = nullptr);

// Reads a PNG of any colour type and depth as 8-bit RGBA: alpha 0 where the
// alpha channel or tRNS says 0, else 0xFF. Warnings as for ReadPng.
bool ReadPngRgb(std::span<const uint8_t> bytes, RgbImage* image, std::string* error,
                std::vector<std::string>* warnings = nullptr);

// Writes a palette PNG of the image's depth (stored-row layout), compressing
// on up to compressThreads threads (0: as many as DefaultCompressThreads()).
// A transparent index gets a tRNS entry of 0.
bool WritePng(const PaletteImage& image, OutputSink* sink, std::string* error, unsigned compressThreads = 0);

// Writes an 8-bit RGBA PNG.
bool WritePngRgba(const RgbImage& image, OutputSink* sink, std::string* error, unsigned compressThreads = 0);

}  // namespace pxl

#endif  // PXL_TOOL_PNG_IO_H
