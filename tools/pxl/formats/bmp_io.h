// bmp_io.h - BMP files: palette (uncompressed or run-length) and direct colour.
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
// appearance; with an alpha mask (a header of 56 bytes or more) that gives
// some pixel alpha, pixels of alpha 0 share a transparent index. Anything
// else fails with a message in *error; a direct-colour image with more
// colours also sets *tooManyColors. Damage the image is still read past (a
// colour table the pixel data cuts short, runs past a row's end) adds a line
// to *warnings, when given.
bool ReadBmp(std::span<const uint8_t> bytes, PaletteImage* image, std::string* error,
             bool* tooManyColors = nullptr, std::vector<std::string>* warnings = nullptr);

// Reads any BMP ReadBmp reads as RGB (alpha 0 or 0xFF), for the quantiser.
bool ReadBmpRgb(std::span<const uint8_t> bytes, RgbImage* image, std::string* error,
                std::vector<std::string>* warnings = nullptr);

// Writes the image (stored-row layout, which is BMP's own) as a bottom-up BMP
// with a 40-byte header and its whole colour table.
bool WriteBmp(const PaletteImage& image, OutputSink* sink, std::string* error);

}  // namespace pxl

#endif  // PXL_TOOL_BMP_IO_H
