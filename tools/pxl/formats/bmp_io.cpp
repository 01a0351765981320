// bmp_io.cpp - BMP reading and writing. A palette BMP's pixel rows are the
// host bitmap's stored rows (bottom-up, 32-bit padded, packed from the most
// significant end), so pixels move as whole blocks; run-length BMPs expand
// into them, direct-colour BMPs are mapped or quantised like RGB PNGs.
#include "bmp_io.h"

#include <cstring>
#include <new>

#include "messages.h"
#include "palette_map.h"

namespace pxl {

namespace {

constexpr size_t kFileHeader = 14;
constexpr uint32_t kCoreHeader = 12;  // OS/2 1.x: 16-bit sizes, 3-byte colours
constexpr uint32_t kInfoHeader = 40;  // Windows 3 and every later extension of it
constexpr uint32_t kResolution = 2835;  // pels per metre: 72 dpi

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

bool KnownHeaderSize(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

}  // namespace

bool LooksLikeBmp(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;  // compression values

// What the headers say, checked against the file's size.
struct BmpHeader {
    uint32_t width = 0, height = 0;
    bool topDown = false;
    uint32_t bits = 0;
    uint32_t compression = kRgb;
    uint32_t entries = 0;          // colour table entries read (palette BMPs)
    uint32_t declaredEntries = 0;  // entries the header gives; more than read when the pixel data cuts the table
    uint64_t paletteStart = 0;
    uint32_t entrySize = 4;
    uint64_t dataOffset = 0;
    uint32_t masks[4] = {};        // red, green, blue, alpha (direct colour; alpha 0: none)
};

bool ReadHeader(std::span<const uint8_t> bytes, BmpHeader* h, std::string* error) {
    const uint8_t* b = bytes.data();
    const size_t size = bytes.size();
    if (!LooksLikeBmp(bytes)) {
        *error = "not a BMP file";
        return false;
    }
    if (size < kFileHeader + kCoreHeader) {
        *error = "the BMP ends inside its header";
        return false;
    }
    h->dataOffset = U32(b + 10);
    const uint32_t headerSize = U32(b + 14);
    int64_t width = 0, height = 0;
    uint32_t colorsUsed = 0;
    if (headerSize == kCoreHeader) {
        width = U16(b + 18);
        height = U16(b + 20);
        h->bits = U16(b + 24);
        h->entrySize = 3;
    } else if (KnownHeaderSize(headerSize) && size >= kFileHeader + kInfoHeader) {
        width = static_cast<int32_t>(U32(b + 18));
        height = static_cast<int32_t>(U32(b + 22));
        h->bits = U16(b + 28);
        h->compression = U32(b + 30);
        colorsUsed = U32(b + 46);
    } else {
        *error = "unsupported BMP header (" + std::to_string(headerSize) + " bytes)";
        return false;
    }
    const uint32_t bits = h->bits;
    const uint32_t c = h->compression;
    const bool palette = bits == 1 || bits == 4 || bits == 8;
    const bool direct = bits == 16 || bits == 24 || bits == 32;
    if (!palette && !direct) {
        *error = "unsupported BMP depth of " + std::to_string(bits) + " bits per pixel";
        return false;
    }
    const bool known = c == kRgb || (c == kRle8 && bits == 8) || (c == kRle4 && bits == 4) ||
                       (c == kBitfields && (bits == 16 || bits == 32));
    if (!known) {
        *error = "unsupported BMP compression " + std::to_string(c) + " at " + std::to_string(bits) +
                 " bits per pixel";
        return false;
    }
    h->topDown = height < 0;
    if (h->topDown) height = -height;
    if (width <= 0 || height == 0) {
        *error = "the BMP is empty (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    if (h->topDown && (c == kRle8 || c == kRle4)) {
        *error = "a run-length BMP cannot be stored top-down";
        return false;
    }
    if (!CheckImageSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), error)) return false;
    h->width = static_cast<uint32_t>(width);
    h->height = static_cast<uint32_t>(height);
    h->paletteStart = kFileHeader + headerSize;

    // The pixel data cannot start inside the headers (nor inside the masks
    // that follow a 40-byte header).
    const uint64_t headersEnd = h->paletteStart + (c == kBitfields && headerSize == kInfoHeader ? 12 : 0);
    if (h->dataOffset < headersEnd) {
        *error = BmpDataInHeadersText(h->dataOffset, headersEnd);
        return false;
    }
    if (palette) {
        const uint32_t maxEntries = 1u << bits;
        h->declaredEntries = colorsUsed == 0 || colorsUsed > maxEntries ? maxEntries : colorsUsed;
        // A table the pixel data cuts short holds the entries before it.
        const uint64_t room = (h->dataOffset - h->paletteStart) / h->entrySize;
        h->entries = room < h->declaredEntries ? static_cast<uint32_t>(room) : h->declaredEntries;
        if (h->entries == 0) {
            *error = BmpTableCutText(h->dataOffset, 0, h->declaredEntries);
            return false;
        }
        if (h->paletteStart + uint64_t{h->entries} * h->entrySize > size) {
            *error = "the BMP ends inside its colour table";
            return false;
        }
    } else if (c == kBitfields) {
        // The masks follow a 40-byte header, or are its own fields in a longer
        // one; a header of 56 bytes or more has an alpha mask as well.
        if (size < kFileHeader + kInfoHeader + 12) {
            *error = "the BMP ends inside its colour masks";
            return false;
        }
        for (int i = 0; i < 3; ++i) h->masks[i] = U32(b + kFileHeader + kInfoHeader + 4 * i);
        if (headerSize >= kInfoHeader + 16 && size >= kFileHeader + kInfoHeader + 16)
            h->masks[3] = U32(b + kFileHeader + kInfoHeader + 12);
    } else if (bits == 16) {
        h->masks[0] = 0x7C00, h->masks[1] = 0x03E0, h->masks[2] = 0x001F;  // 5-5-5
    } else {
        h->masks[0] = 0xFF0000, h->masks[1] = 0x00FF00, h->masks[2] = 0x0000FF;
    }
    if (h->dataOffset > size) {
        *error = "the BMP ends before its pixel data";
        return false;
    }
    return true;
}

uint64_t RowStride(const BmpHeader& h) { return (uint64_t{h.width} * h.bits + 31) / 32 * 4; }

// Uncompressed rows must all be there (the last may lack its padding).
bool CheckRowsPresent(std::span<const uint8_t> bytes, const BmpHeader& h, std::string* error) {
    const uint64_t used = (uint64_t{h.width} * h.bits + 7) / 8;
    if (bytes.size() - h.dataOffset < RowStride(h) * (h.height - 1) + used) {
        *error = "the BMP ends inside its pixel data";
        return false;
    }
    return true;
}

// A channel of a direct-colour pixel: where its mask sits and how wide it is.
struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0;
    unsigned width = 0;

    explicit Channel(uint32_t m) : mask(m) {
        if (!m) return;
        while (!(m & 1)) m >>= 1, ++shift;
        while (m & 1) m >>= 1, ++width;
    }
    // The channel scaled to 0..255.
    uint8_t Get(uint32_t pixel) const {
        if (width == 0) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
        return static_cast<uint8_t>(v * 255 / ((1u << width) - 1));
    }
};

// Pixel x of a direct-colour row, its bytes little-endian.
uint32_t DirectPixel(const uint8_t* row, uint32_t x, unsigned step) {
    const uint8_t* src = row + size_t{x} * step;
    uint32_t pixel = src[0] | uint32_t{src[1]} << 8;
    if (step >= 3) pixel |= uint32_t{src[2]} << 16;
    if (step == 4) pixel |= uint32_t{src[3]} << 24;
    return pixel;
}

// True when the alpha mask gives some pixel an alpha above 0. Many writers
// fill the field with 0 under a mask they never meant; such an image is read
// opaque, as browsers do.
bool AlphaUsed(std::span<const uint8_t> bytes, const BmpHeader& h) {
    if (!h.masks[3]) return false;
    const uint64_t stride = RowStride(h);
    const unsigned step = h.bits / 8;
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t* row = bytes.data() + h.dataOffset + y * stride;
        for (uint32_t x = 0; x < h.width; ++x)
            if (DirectPixel(row, x, step) & h.masks[3]) return true;
    }
    return false;
}

// Calls row(y, pixels) for each row of a direct-colour BMP, top row first,
// with the row as red, green, blue bytes and, when `channels` is 4, alpha:
// 0 where the alpha mask gives 0, else 0xFF.
template <typename RowFn>
bool ForEachDirectRow(std::span<const uint8_t> bytes, const BmpHeader& h, unsigned channels, std::string* error,
                      RowFn row) {
    std::vector<uint8_t> out;
    try {
        out.resize(size_t{h.width} * channels);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the image";
        return false;
    }
    const Channel r(h.masks[0]), g(h.masks[1]), b(h.masks[2]);
    const uint64_t stride = RowStride(h);
    const unsigned step = h.bits / 8;
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint64_t stored = h.topDown ? y : h.height - 1 - y;
        const uint8_t* src = bytes.data() + h.dataOffset + stored * stride;
        uint8_t* px = out.data();
        for (uint32_t x = 0; x < h.width; ++x, px += channels) {
            const uint32_t pixel = DirectPixel(src, x, step);
            px[0] = r.Get(pixel);
            px[1] = g.Get(pixel);
            px[2] = b.Get(pixel);
            if (channels == 4) px[3] = pixel & h.masks[3] ? 0xFF : 0;
        }
        if (!row(y, out.data())) return false;
    }
    return true;
}

// Channels ForEachDirectRow gives for the image: 4 when it uses alpha.
// Fails, with a message, unless every row is there.
bool DirectChannels(std::span<const uint8_t> bytes, const BmpHeader& h, unsigned* channels, std::string* error) {
    if (!CheckRowsPresent(bytes, h, error)) return false;
    *channels = AlphaUsed(bytes, h) ? 4 : 3;
    return true;
}

// Pixels of run-length data that fall past the end of their row.
struct RleSpill {
    uint64_t pixels = 0;
    uint32_t firstRow = 0;  // counted from the top, from 1; 0 while none has
};

// Expands run-length data (RLE8 or RLE4) into stored rows, bottom row first.
// Runs past a row's end or past the last row are cut off (the pixels past a
// row's end counted in *spill); pixels the data never reaches (after a delta
// or an early end of line) stay index 0.
bool DecodeRle(std::span<const uint8_t> bytes, const BmpHeader& h, uint8_t* rows, uint64_t stride,
               RleSpill* spill, std::string* error) {
    const uint8_t* p = bytes.data() + h.dataOffset;
    const uint8_t* end = bytes.data() + bytes.size();
    const bool four = h.compression == kRle4;
    uint32_t x = 0, y = 0;  // y counts rows from the bottom
    auto spilled = [&](uint64_t n) {
        if (n == 0) return;
        if (spill->pixels == 0) spill->firstRow = h.height - y;
        spill->pixels += n;
    };
    auto put = [&](uint8_t index) {
        if (x < h.width && y < h.height) {
            uint8_t* row = rows + uint64_t{y} * stride;
            if (four) row[x >> 1] |= static_cast<uint8_t>((x & 1) ? index & 0xF : index << 4);
            else row[x] = index;
        } else {
            spilled(1);
        }
        ++x;
    };
    while (y < h.height) {
        if (end - p < 2) {
            *error = "the BMP's run-length data ends before its last row";
            return false;
        }
        const uint8_t count = p[0], value = p[1];
        p += 2;
        if (count != 0) {  // a run: value's pixel (RLE4: its two nibbles in turn), count times
            unsigned i = 0;
            for (; i < count && x < h.width; ++i)
                put(four ? static_cast<uint8_t>((i & 1) ? value & 0xF : value >> 4) : value);
            spilled(count - i);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta: right and up
            if (end - p < 2) {
                *error = "the BMP's run-length data ends inside a delta";
                return false;
            }
            x += p[0];
            y += p[1];
            p += 2;
        } else {  // literal pixels, padded to a 16-bit boundary
            const size_t n = four ? (value + 1) / 2 : value;
            const size_t padded = (n + 1) & ~size_t{1};
            if (static_cast<size_t>(end - p) < n) {
                *error = "the BMP's run-length data ends inside a literal run";
                return false;
            }
            for (unsigned i = 0; i < value; ++i)
                put(four ? static_cast<uint8_t>((i & 1) ? p[i / 2] & 0xF : p[i / 2] >> 4) : p[i]);
            p += static_cast<size_t>(end - p) < padded ? static_cast<size_t>(end - p) : padded;
        }
    }
    return true;
}

bool ReadPaletteBmp(std::span<const uint8_t> bytes, const BmpHeader& h, PaletteImage* image, std::string* error,
                    std::vector<std::string>* warnings) {
    if (warnings && h.entries < h.declaredEntries)
        warnings->push_back(BmpTableCutText(h.dataOffset, h.entries, h.declaredEntries));
    image->bitCount = static_cast<uint16_t>(h.bits);
    image->layout = PixelLayout::kStoredRows;
    image->colors.clear();
    for (uint32_t i = 0; i < h.entries; ++i) {
        const uint8_t* e = bytes.data() + h.paletteStart + uint64_t{i} * h.entrySize;
        image->colors.push_back(RGB2{e[0], e[1], e[2], 0});
    }
    const uint64_t stride = image->StoredRowBytes();  // a palette BMP's rows are stored rows
    const uint64_t rows = h.height;
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    if (!rle && !CheckRowsPresent(bytes, h, error)) return false;
    try {
        image->pixels.assign(stride * rows, 0);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the image";
        return false;
    }
    if (rle) {
        RleSpill spill;
        if (!DecodeRle(bytes, h, image->pixels.data(), stride, &spill, error)) return false;
        if (warnings && spill.pixels) warnings->push_back(RleSpillText(spill.pixels, spill.firstRow));
        return true;
    }
    const uint8_t* src = bytes.data() + h.dataOffset;
    const uint64_t available = bytes.size() - h.dataOffset;
    if (!h.topDown) {
        std::memcpy(image->pixels.data(), src, available < stride * rows ? available : stride * rows);
    } else {
        for (uint64_t y = 0; y < rows; ++y) {
            uint64_t from = y * stride;
            uint64_t n = available - from < stride ? available - from : stride;
            std::memcpy(image->pixels.data() + (rows - 1 - y) * stride, src + from, n);
        }
    }
    return true;
}

}  // namespace

bool ReadBmp(std::span<const uint8_t> bytes, PaletteImage* image, std::string* error, bool* tooManyColors,
             std::vector<std::string>* warnings) {
    if (tooManyColors) *tooManyColors = false;
    BmpHeader h;
    if (!ReadHeader(bytes, &h, error)) return false;
    image->width = h.width;
    image->height = h.height;
    image->transparent.reset();
    if (h.bits <= 8) return ReadPaletteBmp(bytes, h, image, error, warnings);

    // Direct colour: exact when at most 256 colours, as for RGB PNGs.
    unsigned channels = 3;
    if (!DirectChannels(bytes, h, &channels, error)) return false;
    try {
        image->pixels.assign(size_t{h.width} * h.height, 0);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the image";
        return false;
    }
    ExactColorMap map;
    bool tooMany = false;
    const bool ok = ForEachDirectRow(bytes, h, channels, error, [&](uint32_t y, const uint8_t* px) {
        tooMany = !map.MapRow(px, h.width, channels, image->pixels.data() + size_t{y} * h.width);
        return !tooMany;
    });
    if (tooMany) {
        if (tooManyColors) *tooManyColors = true;
        *error = "the image has more than 256 distinct colours";
        return false;
    }
    if (!ok) return false;
    image->bitCount = map.BitCount();
    image->layout = PixelLayout::kByteIndices;
    image->colors = map.colors();
    image->transparent = map.transparent();
    return true;
}

bool ReadBmpRgb(std::span<const uint8_t> bytes, RgbImage* image, std::string* error,
                std::vector<std::string>* warnings) {
    BmpHeader h;
    if (!ReadHeader(bytes, &h, error)) return false;
    if (h.bits <= 8) {
        PaletteImage palette;
        return ReadBmp(bytes, &palette, error, nullptr, warnings) && ExpandToRgb(palette, image, error);
    }
    unsigned channels = 3;
    if (!DirectChannels(bytes, h, &channels, error)) return false;
    try {
        image->rgba.assign(size_t{h.width} * h.height * 4, 0xFF);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the image";
        return false;
    }
    image->width = h.width;
    image->height = h.height;
    return ForEachDirectRow(bytes, h, channels, error, [&](uint32_t y, const uint8_t* px) {
        uint8_t* out = image->rgba.data() + size_t{y} * h.width * 4;
        for (uint32_t x = 0; x < h.width; ++x) std::memcpy(out + 4 * x, px + channels * x, channels);
        return true;
    });
}

bool WriteBmp(const PaletteImage& image, OutputSink* sink, std::string* error) {
    if (image.layout != PixelLayout::kStoredRows) {
        *error = "internal error: BMP rows must be in stored layout";
        return false;
    }
    const uint32_t entries = 1u << image.bitCount;
    const uint64_t pixelBytes = image.StoredRowBytes() * image.height;
    const uint64_t dataOffset = kFileHeader + kInfoHeader + 4ull * entries;
    const uint64_t fileSize = dataOffset + pixelBytes;
    if (fileSize > UINT32_MAX || image.width > INT32_MAX || image.height > INT32_MAX) {
        *error = "the image is too large for a BMP file";
        return false;
    }

    std::vector<uint8_t> head(dataOffset, 0);
    uint8_t* h = head.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, static_cast<uint32_t>(fileSize));
    Put32(h + 10, static_cast<uint32_t>(dataOffset));
    uint8_t* info = h + kFileHeader;
    Put32(info + 0, kInfoHeader);
    Put32(info + 4, image.width);
    Put32(info + 8, image.height);  // positive: bottom row first
    Put16(info + 12, 1);            // planes
    Put16(info + 14, image.bitCount);
    Put32(info + 16, 0);            // no compression
    Put32(info + 20, static_cast<uint32_t>(pixelBytes));
    Put32(info + 24, kResolution);
    Put32(info + 28, kResolution);
    Put32(info + 32, entries);
    Put32(info + 36, 0);
    uint8_t* palette = info + kInfoHeader;
    for (uint32_t i = 0; i < entries && i < image.colors.size(); ++i) {
        const RGB2& c = image.colors[i];
        palette[4 * i + 0] = c.bBlue;
        palette[4 * i + 1] = c.bGreen;
        palette[4 * i + 2] = c.bRed;
    }
    if (!sink->Write(head.data(), head.size()) || !sink->Write(image.StoredRows(), pixelBytes)) {
        *error = sink->ErrorText();
        return false;
    }
    return true;
}

}  // namespace pxl
