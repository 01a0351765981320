// image.cpp - palette images to and from host bitmaps.
#include "image.h"
#include "messages.h"

#include <algorithm>
#include <new>

namespace pxl {

namespace {

// Size, depth and colour table of a palette bitmap; no pixels yet.
bool DescribeBitmap(HBITMAP hbm, PaletteImage* image, std::string* error) {
    PXLBITMAPDESC desc{};
    APIRET rc = PxlQueryBitmap(hbm, &desc);
    if (rc != 0) {
        *error = CodeExplained(rc);
        return false;
    }
    if (desc.cBitCount != 1 && desc.cBitCount != 4 && desc.cBitCount != 8) {
        *error = "the bitmap has " + std::to_string(desc.cBitCount) +
                 " bits per pixel; only palette bitmaps of 1, 4 or 8 bits can be written";
        return false;
    }
    // Depth and size must be set before any caller asks for StoredRowBytes(), which is computed
    // from them.
    image->width = desc.cx;
    image->height = desc.cy;
    image->bitCount = desc.cBitCount;
    image->layout = PixelLayout::kStoredRows;
    image->pixels.clear();
    // StoredRows() prefers a borrowed pointer over pixels, so a reused image would otherwise go on
    // showing the rows of an earlier bitmap.
    image->borrowedRows = nullptr;
    // The table is given its full 256 entries so the host has room to write, then cut to the
    // reported count; the clamp below keeps the resize from ever growing it.
    image->colors.resize(256);
    ULONG count = 0;
    rc = PxlQueryBitmapColors(hbm, image->colors.data(), 256, &count);
    if (rc != 0) {
        *error = CodeExplained(rc);
        return false;
    }
    image->colors.resize(count < 256 ? count : 256);
    return true;
}

}  // namespace

bool FetchBitmap(HBITMAP hbm, PaletteImage* image, std::string* error) {
    if (!DescribeBitmap(hbm, image, error)) return false;
    try {
        // Rows are copied with their padding, so the buffer is the padded row size times the
        // height, not width times height.
        image->pixels.resize(image->StoredRowBytes() * image->height);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the bitmap's pixels";
        return false;
    }
    APIRET rc = PxlQueryBitmapData(hbm, image->pixels.data(), image->pixels.size());
    if (rc != 0) {
        *error = CodeExplained(rc);
        return false;
    }
    return true;
}

// Leaves pixels empty and points borrowedRows at the bitmap's memory. Code that reads through
// StoredRows() works on either kind of image, while code that walks pixels, such as RemapIndices,
// needs an owned copy from FetchBitmap.
bool BorrowBitmap(HBITMAP hbm, PaletteImage* image, std::string* error) {
    if (!DescribeBitmap(hbm, image, error)) return false;
    APIRET rc = PxlQueryBitmapRows(hbm, &image->borrowedRows);
    if (rc != 0) {
        *error = CodeExplained(rc);
        return false;
    }
    return true;
}

APIRET MakeBitmap(const PaletteImage& image, Bitmap* bitmap) {
    bitmap->reset();
    // An image without a colour table is passed as a null pointer with a count of 0.
    const RGB2* colors = image.colors.empty() ? nullptr : image.colors.data();
    auto count = static_cast<ULONG>(image.colors.size());
    auto cx = static_cast<LONG>(image.width);
    auto cy = static_cast<LONG>(image.height);
    if (image.layout == PixelLayout::kStoredRows)
        return PxlCreateBitmapFromBits(cx, cy, image.bitCount, image.StoredRows(), colors, count,
                                       bitmap->out());
    return PxlCreateBitmapFromIndices(cx, cy, image.bitCount, image.pixels.data(), colors, count,
                                      bitmap->out());
}

// There is no range check: x and y must lie inside the image. The result may still exceed the
// colour table, so callers that look up a colour test it against colors.size().
uint8_t PaletteIndexAt(const PaletteImage& image, uint32_t x, uint32_t y) {
    if (image.layout == PixelLayout::kByteIndices) return image.pixels[size_t{y} * image.width + x];
    // Stored rows run bottom to top, so in an image 10 rows high y = 0 is read from row 9 of the
    // buffer.
    const uint8_t* row = image.StoredRows() + (image.height - 1 - y) * image.StoredRowBytes();
    switch (image.bitCount) {
        // The leftmost pixel sits in the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 =
        // 5.
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        // Even x takes the high nibble and odd x the low one: x = 5 is the low half of byte 2.
        case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
        default: return row[x];
    }
}

void RemapIndices(const uint8_t map[256], PaletteImage* image) {
    // In both of these cases one byte is one index, so no unpacking is needed; the padding bytes
    // of 8-bit rows are mapped along with the rest.
    if (image->layout == PixelLayout::kByteIndices || image->bitCount == 8) {
        for (uint8_t& b : image->pixels) b = map[b];
        return;
    }
    // Packed rows: each byte holds 2 or 8 pixels; padding bits map too, harmlessly.
    const unsigned bits = image->bitCount;
    // The mask isolates one pixel and also trims the mapped value, so an index too large for the
    // depth cannot spill into its neighbour. At 4 bits, with map[1] = 3 and map[2] = 5, byte 0x21
    // becomes 0x53.
    const unsigned mask = (1u << bits) - 1;
    for (uint8_t& b : image->pixels) {
        unsigned out = 0;
        for (unsigned shift = 0; shift < 8; shift += bits) out |= (map[(b >> shift) & mask] & mask) << shift;
        b = static_cast<uint8_t>(out);
    }
}

unsigned MaxIndexUsed(const PaletteImage& image) {
    if (image.layout == PixelLayout::kByteIndices) {
        unsigned max = 0;
        // 255 is the highest value a byte can hold, so the scan stops once it is found.
        for (size_t i = 0; i < image.pixels.size() && max < 255; ++i) max = std::max<unsigned>(max, image.pixels[i]);
        return max;
    }
    // Stored rows are looked at as whole bytes, both nibbles of each at 4
    // bits, every bit at 1. A bitmap's padding bits are zero (it starts
    // zeroed and rows are stored pixel by pixel); a file's rows read as they
    // are may carry others, which at worst keeps a deeper table than needed.
    const uint8_t* p = image.StoredRows();
    const size_t n = static_cast<size_t>(image.StoredRowBytes() * image.height);
    // The highest index the depth can express (1, 15 or 255); reaching it ends the scan early.
    const unsigned top = (1u << image.bitCount) - 1;
    unsigned max = 0;
    for (size_t i = 0; i < n && max < top; ++i) {
        const unsigned b = p[i];
        // At 4 bits, byte 0x3A gives max(3, 10) = 10. At 1 bit, any nonzero byte means index 1
        // occurs.
        const unsigned m = image.bitCount == 8 ? b : image.bitCount == 4 ? std::max(b >> 4, b & 0xF) : (b != 0);
        max = std::max(max, m);
    }
    return max;
}

void TrimColorTable(PaletteImage* image, unsigned entries) {
    if (entries == 0 || entries >= image->colors.size()) return;
    // Index n needs n + 1 entries. With 256 colours, entries = 16 and a highest used index of 20,
    // the table keeps 21 colours, so no pixel loses its colour.
    const unsigned needed = std::max(entries, MaxIndexUsed(*image) + 1);
    if (needed < image->colors.size()) image->colors.resize(needed);
}

bool FitDepthToColors(PaletteImage* image, std::string* error) {
    // Both the table and the pixels set the need: 5 colours with indices up to 3 need max(5, 4) =
    // 5 entries, hence 4 bits.
    const size_t entries = std::max<size_t>(image->colors.size(), MaxIndexUsed(*image) + 1);
    const uint16_t bits = entries <= 2 ? 1 : entries <= 16 ? 4 : 8;
    // The depth is only ever lowered; an image already at or below the fitting depth keeps its
    // layout and pixels.
    if (bits >= image->bitCount) return true;
    if (image->layout == PixelLayout::kStoredRows) {
        std::vector<uint8_t> indices;
        try {
            indices.resize(size_t{image->width} * image->height);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for the image";
            return false;
        }
        // Unpacking goes to a separate buffer because PaletteIndexAt still reads the old rows by
        // the old layout and depth. Those fields may change only after this loop.
        for (uint32_t y = 0; y < image->height; ++y)
            for (uint32_t x = 0; x < image->width; ++x)
                indices[size_t{y} * image->width + x] = PaletteIndexAt(*image, x, y);
        image->pixels = std::move(indices);
        // The indices are now owned, so the image no longer depends on the bitmap it may have
        // borrowed from.
        image->borrowedRows = nullptr;
        image->layout = PixelLayout::kByteIndices;
    }
    image->bitCount = bits;
    return true;
}

bool ExpandToRgb(const PaletteImage& image, RgbImage* out, std::string* error) {
    try {
        // Filling with 0xFF makes every pixel opaque from the start, so the loop writes alpha only
        // for the transparent index.
        out->rgba.assign(size_t{image.width} * image.height * 4, 0xFF);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the image's colours";
        return false;
    }
    out->width = image.width;
    out->height = image.height;
    uint8_t* p = out->rgba.data();
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x, p += 4) {
            uint8_t i = PaletteIndexAt(image, x, y);
            RGB2 c = i < image.colors.size() ? image.colors[i] : RGB2{0, 0, 0, 0};
            p[0] = c.bRed;
            p[1] = c.bGreen;
            p[2] = c.bBlue;
            if (image.transparent && i == *image.transparent) p[3] = 0;
        }
    }
    return true;
}

// Counts colours, not indices: if entries 0 and 3 are both red and both used, they count once.
// Pixels of the transparent index count by their table colour like the others.
size_t CountUsedColors(const PaletteImage& image) {
    bool used[256] = {};
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) used[PaletteIndexAt(image, x, y)] = true;
    // Entries past the table are black, and two entries may hold one colour.
    std::vector<uint32_t> colors;
    for (unsigned i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        RGB2 c = i < image.colors.size() ? image.colors[i] : RGB2{0, 0, 0, 0};
        colors.push_back(uint32_t{c.bRed} << 16 | uint32_t{c.bGreen} << 8 | c.bBlue);
    }
    // std::unique merges only neighbouring equals, so the list has to be sorted first.
    std::sort(colors.begin(), colors.end());
    return static_cast<size_t>(std::unique(colors.begin(), colors.end()) - colors.begin());
}

bool ImageToFrame(const PaletteImage& image, gifwriter::Frame* frame, std::string* error) {
    gifwriter::Placement& at = frame->placement;
    at = {};
    // The casts keep only the low 16 bits, so the caller must already have limited both sides to
    // 65535.
    at.width = static_cast<uint16_t>(image.width);
    at.height = static_cast<uint16_t>(image.height);
    at.transparent = image.transparent;
    for (const RGB2& c : image.colors) at.localTable.colors.push_back(gifwriter::Rgb{c.bRed, c.bGreen, c.bBlue});
    frame->data.clear();
    try {
        if (image.layout == PixelLayout::kByteIndices) {
            // Byte indices already have the frame's order, top row first without padding, so they
            // are copied as they are; pixels must hold at least width times height bytes.
            frame->pixels.assign(image.pixels.begin(), image.pixels.begin() + size_t{image.width} * image.height);
            return true;
        }
        frame->pixels.resize(size_t{image.width} * image.height);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the frame";
        return false;
    }
    // Stored rows are unpacked through PaletteIndexAt, which turns them top row first and leaves
    // out the padding.
    uint8_t* out = frame->pixels.data();
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) *out++ = PaletteIndexAt(image, x, y);
    return true;
}

PaletteImage FrameToImage(const gifwriter::Frame& frame, const gifwriter::ColorTable& colors) {
    PaletteImage image;
    image.width = frame.placement.width;
    image.height = frame.placement.height;
    // The depth is 8 whatever the number of colours; FitDepthToColors can lower it later without
    // repacking, as the layout is already one byte per index.
    image.bitCount = 8;
    image.layout = PixelLayout::kByteIndices;
    image.pixels = frame.pixels;
    // RGB2 is initialised blue first, the reverse of the frame's red, green, blue order, with a
    // fourth byte of 0.
    for (const gifwriter::Rgb& c : colors.colors) image.colors.push_back(RGB2{c.b, c.g, c.r, 0});
    image.transparent = frame.placement.transparent;
    return image;
}

// Passing this check also keeps both sides within the LONG range that MakeBitmap casts them to.
bool CheckImageSize(uint64_t width, uint64_t height, std::string* error) {
    if (width == 0 || height == 0) {
        *error = "the image is empty (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    constexpr uint64_t kMaxSide = 0x7FFFFFFF;  // host bitmaps take LONG sizes
    if (width > kMaxSide || height > kMaxSide) {
        *error = "the image is too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    // The cap itself is allowed: only a product above it is refused.
    unsigned long long cap = PxlQueryMaxPixels();
    // width and height come from 32-bit fields, so the product fits 64 bits.
    if (width * height > cap) {
        *error = OverPixelLimitText("the image", width, height, cap);
        return false;
    }
    return true;
}

}  // namespace pxl
