// formats.h - the file formats pxl converts GIF images to and from.
#ifndef PXL_TOOL_FORMATS_H
#define PXL_TOOL_FORMATS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image.h"
#include "output.h"

namespace pxl {

enum class ImageFormat { kPng, kBmp };

// "png" / "bmp" (any case).
std::optional<ImageFormat> FormatFromName(std::string_view name);
// From a file name's extension: ".png" / ".bmp" (any case).
std::optional<ImageFormat> FormatFromPath(std::string_view path);

// Writes a palette image (stored-row layout) in the format; PNG data is
// compressed on up to compressThreads threads (0: the default).
bool WriteImage(ImageFormat format, const PaletteImage& image, OutputSink* sink, std::string* error,
                unsigned compressThreads = 0);

// True while the first bytes agree with a PNG or BMP signature.
bool CouldBeImageFile(std::span<const uint8_t> start);

// The pixels a PNG's or BMP's header declares (0 when there is no header to
// read): to size what reading it will take before it is read.
uint64_t DeclaredPixels(std::span<const uint8_t> bytes);

// Reads a PNG or BMP, told apart by content. Fails with a message for any
// other content and for images a palette bitmap cannot carry exactly; for a
// direct-colour image with more than 256 colours it also sets *tooManyColors.
// Damage the image is read past (a PNG's tRNS chunk dropped, a BMP's colour
// table cut short) adds a line to *warnings, when given, even when the read
// then fails for too many colours.
bool ReadImage(std::span<const uint8_t> bytes, PaletteImage* image, std::string* error,
               bool* tooManyColors = nullptr, std::vector<std::string>* warnings = nullptr);

// Reads a PNG or BMP as RGB, for the quantiser; warnings as for ReadImage.
bool ReadImageRgb(std::span<const uint8_t> bytes, RgbImage* image, std::string* error,
                  std::vector<std::string>* warnings = nullptr);

}  // namespace pxl

#endif  // PXL_TOOL_FORMATS_H
