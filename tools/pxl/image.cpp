// image.cpp - palette images to and from host bitmaps.
#include "image.h"

#include <new>

namespace pxl {

// Copies a host bitmap into a PaletteImage and builds a host bitmap from one. The layout field
// links the two directions: fetched pixels are marked as stored rows, and MakeBitmap picks the
// host call by that mark. CheckImageSize separately tests dimensions against the LONG range and
// the host's pixel cap. Failures come back as error text, except from MakeBitmap, which returns
// the host's code.
bool FetchBitmap(HBITMAP hbm, PaletteImage* image, std::string* error) {
    PXLBITMAPDESC desc{};
    APIRET rc = PxlQueryBitmap(hbm, &desc);
    if (rc != 0) {
        *error = CodeAndMessage(rc);
        return false;
    }
    if (desc.cBitCount != 1 && desc.cBitCount != 4 && desc.cBitCount != 8) {
        *error = "the bitmap has " + std::to_string(desc.cBitCount) +
                 " bits per pixel; only palette bitmaps of 1, 4 or 8 bits can be written";
        return false;
    }
    image->width = desc.cx;
    image->height = desc.cy;
    image->bitCount = desc.cBitCount;
    image->layout = PixelLayout::kStoredRows;
    uint64_t size = uint64_t{desc.cbLine} * desc.cy;
    try {
        image->pixels.resize(size);
        // Room for as many colours as 8 bits can index. The query's count trims the table
        // afterwards, so a bitmap reporting 2 colours ends with 2 entries.
        image->colors.resize(256);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the bitmap's pixels";
        return false;
    }
    rc = PxlQueryBitmapData(hbm, image->pixels.data(), image->pixels.size());
    ULONG count = 0;
    if (rc == 0) rc = PxlQueryBitmapColors(hbm, image->colors.data(), 256, &count);
    if (rc != 0) {
        *error = CodeAndMessage(rc);
        return false;
    }
    image->colors.resize(count < 256 ? count : 256);
    return true;
}

APIRET MakeBitmap(const PaletteImage& image, Bitmap* bitmap) {
    // out() exposes the raw handle, so a bitmap already held must be freed before the create call
    // overwrites it, or it would leak.
    bitmap->reset();
    const RGB2* colors = image.colors.empty() ? nullptr : image.colors.data();
    auto count = static_cast<ULONG>(image.colors.size());
    auto cx = static_cast<LONG>(image.width);
    auto cy = static_cast<LONG>(image.height);
    if (image.layout == PixelLayout::kStoredRows)
        return PxlCreateBitmapFromBits(cx, cy, image.bitCount, image.pixels.data(), colors, count,
                                       bitmap->out());
    return PxlCreateBitmapFromIndices(cx, cy, image.bitCount, image.pixels.data(), colors, count,
                                      bitmap->out());
}

bool CheckImageSize(uint64_t width, uint64_t height, std::string* error) {
    if (width == 0 || height == 0) {
        *error = "the image is empty (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    constexpr uint64_t kMaxSide = 0x7FFFFFFF;  // host bitmaps take LONG sizes
    // With both sides at most 2^31 - 1, the product below stays under 2^62 and cannot wrap to a
    // small value that passes the cap.
    if (width > kMaxSide || height > kMaxSide) {
        *error = "the image is too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    unsigned long long cap = PxlQueryMaxPixels();
    // width and height come from 32-bit fields, so the product fits 64 bits.
    if (width * height > cap) {
        *error = std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is over the limit of " + std::to_string(cap) + " (see --max-pixels)";
        return false;
    }
    return true;
}

}  // namespace pxl
