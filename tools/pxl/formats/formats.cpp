// formats.cpp - choosing between the PNG and BMP readers and writers.
#include "formats.h"

#include <algorithm>
#include <cctype>

#include "bmp_io.h"
#include "input.h"
#include "messages.h"
#include "png_io.h"

namespace pxl {

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 0x7F, which a signed char would
// pass as negative values. Equal sizes, checked first, let one index serve both strings.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::optional<ImageFormat> FormatFromName(std::string_view name) {
    if (EqualsNoCase(name, "png")) return ImageFormat::kPng;
    if (EqualsNoCase(name, "bmp")) return ImageFormat::kBmp;
    return std::nullopt;
}

// Only the part after the last '/' is searched, so "a.b/shot.PNG" gives "PNG" while "a.b/shot" has
// no extension.
std::optional<ImageFormat> FormatFromPath(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    // A dot at the start names a hidden file, not an extension: ".png" yields nothing. A trailing
    // dot passes on an empty name, which matches neither format.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return FormatFromName(base.substr(dot + 1));
}

bool WriteImage(ImageFormat format, const PaletteImage& image, OutputSink* sink, std::string* error,
                unsigned compressThreads) {
    return format == ImageFormat::kPng ? WritePng(image, sink, error, compressThreads) : WriteBmp(image, sink, error);
}

bool CouldBeImageFile(std::span<const uint8_t> start) {
    return PrefixAgrees(start, "\x89PNG\r\n\x1a\n") || PrefixAgrees(start, "BM");
}

// The two lambdas read four bytes without a bounds check, so each use needs a size test first: 24
// bytes cover the field at 20, and 26 cover the one at 22.
uint64_t DeclaredPixels(std::span<const uint8_t> bytes) {
    auto be32 = [&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    auto le32 = [&](size_t at) {
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
               uint32_t{bytes[at + 3]} << 24;
    };
    // PNG: the IHDR chunk comes first, width and height at bytes 16 and 20.
    if (LooksLikePng(bytes) && bytes.size() >= 24) return uint64_t{be32(16)} * be32(20);
    // BMP: an info header of 40 bytes or more has 32-bit width and height
    // (negative height: top-down rows).
    if (LooksLikeBmp(bytes) && bytes.size() >= 26 && le32(14) >= 40) {
        // The height is widened to 64 bits before it is negated, so even -2147483648 has a
        // positive counterpart. A stored 0xFFFFFF9C is -100 and counts as 100 rows.
        const int64_t height = static_cast<int32_t>(le32(22));
        return uint64_t{le32(18)} * static_cast<uint64_t>(height < 0 ? -height : height);
    }
    // BMPs with a shorter info header also end here, so 0 means the size is unknown, not that the
    // image is empty.
    return 0;
}

bool ReadImage(std::span<const uint8_t> bytes, PaletteImage* image, std::string* error,
               bool* tooManyColors, std::vector<std::string>* warnings) {
    // Cleared before the content is examined, so a true left by an earlier call cannot survive the
    // unrecognised-content path, which never touches the flag.
    if (tooManyColors) *tooManyColors = false;
    if (LooksLikePng(bytes)) return ReadPng(bytes, image, error, tooManyColors, warnings);
    if (LooksLikeBmp(bytes)) return ReadBmp(bytes, image, error, tooManyColors, warnings);
    *error = NotEncoderInputText(bytes, bytes.size());
    return false;
}

bool ReadImageRgb(std::span<const uint8_t> bytes, RgbImage* image, std::string* error,
                  std::vector<std::string>* warnings) {
    if (LooksLikePng(bytes)) return ReadPngRgb(bytes, image, error, warnings);
    if (LooksLikeBmp(bytes)) return ReadBmpRgb(bytes, image, error, warnings);
    *error = NotEncoderInputText(bytes, bytes.size());
    return false;
}

}  // namespace pxl
