// bmp_io.cpp - BMP reading and writing. A palette BMP's pixel rows are the
// host bitmap's stored rows (bottom-up, 32-bit padded, packed from the most
// significant end), so pixels move as whole blocks.
#include "bmp_io.h"

#include <cstring>
#include <new>

namespace pxl {

namespace {

constexpr size_t kFileHeader = 14;
constexpr uint32_t kCoreHeader = 12;  // OS/2 1.x: 16-bit sizes, 3-byte colours
constexpr uint32_t kInfoHeader = 40;  // Windows 3 and every later extension of it
constexpr uint32_t kResolution = 2835;  // pels per metre: 72 dpi

// Values are put together byte by byte, lowest first, so neither the host's byte order nor the
// alignment of p matters.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
// Keeps the low 16 bits of v and drops the rest; Put32 relies on this when it passes the whole
// value for its first half.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Header sizes read through the 40-byte layout. ReadBmp takes no field from beyond those 40 bytes;
// a longer header only moves the colour table further back.
bool KnownHeaderSize(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

}  // namespace

bool LooksLikeBmp(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

// Checks header, depth, compression, dimensions and colour table before it touches image. A
// failure after that point returns false with the size and colours already replaced, so callers
// must not use image unless the result is true.
bool ReadBmp(std::span<const uint8_t> bytes, PaletteImage* image, std::string* error) {
    const uint8_t* b = bytes.data();
    const size_t size = bytes.size();
    // These 26 bytes cover the last field read from a core header, the depth at offsets 24 and 25.
    // The longer header has its own size check below.
    if (!LooksLikeBmp(bytes) || size < kFileHeader + kCoreHeader) {
        *error = "not a BMP file";
        return false;
    }
    const uint32_t dataOffset = U32(b + 10);
    const uint32_t headerSize = U32(b + 14);
    // 64 bits wide so that negating the lowest 32-bit height, -2147483648, does not overflow.
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0, colorsUsed = 0, entrySize = 4;
    // Sizes here are unsigned, so such a file is never top-down. Compression and colorsUsed stay
    // 0, which means uncompressed rows and a full colour table.
    if (headerSize == kCoreHeader) {
        width = U16(b + 18);
        height = U16(b + 20);
        bits = U16(b + 24);
        entrySize = 3;
    } else if (KnownHeaderSize(headerSize) && size >= kFileHeader + kInfoHeader) {
        width = static_cast<int32_t>(U32(b + 18));
        height = static_cast<int32_t>(U32(b + 22));
        bits = U16(b + 28);
        compression = U32(b + 30);
        colorsUsed = U32(b + 46);
    } else {
        *error = "unsupported BMP header (" + std::to_string(headerSize) + " bytes)";
        return false;
    }

    // Tested before compression, so a 16-bit or 32-bit file that also sets a compression value is
    // reported by its depth.
    if (bits == 16 || bits == 24 || bits == 32) {
        *error = "the BMP has " + std::to_string(bits) +
                 "-bit direct colour; pxl encodes palette BMPs of 1, 4 or 8 bits per pixel";
        return false;
    }
    if (bits != 1 && bits != 4 && bits != 8) {
        *error = "unsupported BMP depth of " + std::to_string(bits) + " bits per pixel";
        return false;
    }
    if (compression != 0) {
        *error = compression == 1 || compression == 2
                     ? "run-length compressed BMPs are not supported; pxl reads uncompressed BMPs"
                     : "compressed BMPs (compression " + std::to_string(compression) +
                           ") are not supported; pxl reads uncompressed BMPs";
        return false;
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height == 0) {
        *error = "the BMP is empty (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    if (!CheckImageSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), error)) return false;

    const uint32_t maxEntries = 1u << bits;
    // A count of 0 means a full table, and one too large is cut to it: at 4 bits, 0 and 300 both
    // give 16 entries, while 10 stays 10.
    uint32_t entries = colorsUsed == 0 || colorsUsed > maxEntries ? maxEntries : colorsUsed;
    const uint64_t paletteStart = kFileHeader + headerSize;
    if (paletteStart + uint64_t{entries} * entrySize > size) {
        *error = "the BMP ends inside its colour table";
        return false;
    }

    image->width = static_cast<uint32_t>(width);
    image->height = static_cast<uint32_t>(height);
    image->bitCount = static_cast<uint16_t>(bits);
    image->layout = PixelLayout::kStoredRows;
    image->colors.clear();
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries are stored blue, green, red. The fourth byte of a 4-byte entry is not read.
        const uint8_t* e = b + paletteStart + uint64_t{i} * entrySize;
        image->colors.push_back(RGB2{e[0], e[1], e[2], 0});
    }

    const uint64_t stride = image->StoredRowBytes();
    // For example, 10 pixels at 4 bits use 5 bytes of an 8-byte row, so three rows need at least 8
    // * 2 + 5 = 21 bytes.
    const uint64_t used = (uint64_t{image->width} * bits + 7) / 8;  // last row may lack its padding
    const uint64_t rows = static_cast<uint64_t>(height);
    // The offset is compared first because size - dataOffset would wrap around if it lay past the
    // end.
    if (dataOffset > size || (size - dataOffset) < stride * (rows - 1) + used) {
        *error = "the BMP ends inside its pixel data";
        return false;
    }
    try {
        // Zero filling matters when the file lacks the last row's padding: those bytes are not
        // copied below and stay 0.
        image->pixels.assign(stride * rows, 0);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the image";
        return false;
    }
    const uint8_t* src = b + dataOffset;
    const uint64_t available = size - dataOffset;
    if (!topDown) {
        std::memcpy(image->pixels.data(), src, available < stride * rows ? available : stride * rows);
    } else {
        // The first row in the file is the top one and goes last in memory: of three rows, row 0
        // lands in row 2. Only the last file row can be short, and the size check above keeps
        // available - from from going below zero.
        for (uint64_t y = 0; y < rows; ++y) {
            uint64_t from = y * stride;
            uint64_t n = available - from < stride ? available - from : stride;
            std::memcpy(image->pixels.data() + (rows - 1 - y) * stride, src + from, n);
        }
    }
    return true;
}

// Builds both headers and the colour table in one buffer, then writes it and the pixel block. The
// stored rows go out unchanged, so they must already be bottom-up and padded.
bool WriteBmp(const PaletteImage& image, OutputSink* sink, std::string* error) {
    if (image.layout != PixelLayout::kStoredRows) {
        *error = "internal error: BMP rows must be in stored layout";
        return false;
    }
    // The table is written at full length however few colours the image has: at 8 bits it takes
    // 1024 bytes and the pixels start at 14 + 40 + 1024 = 1078.
    const uint32_t entries = 1u << image.bitCount;
    const uint64_t pixelBytes = image.StoredRowBytes() * image.height;
    const uint64_t dataOffset = kFileHeader + kInfoHeader + 4ull * entries;
    const uint64_t fileSize = dataOffset + pixelBytes;
    // The file size field has 32 bits, and width and height are read back as signed, where a
    // height above INT32_MAX would mean top-down.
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
    // Entries past the image's colours stay 0, which is black, and colours past the table's length
    // are left out.
    for (uint32_t i = 0; i < entries && i < image.colors.size(); ++i) {
        const RGB2& c = image.colors[i];
        palette[4 * i + 0] = c.bBlue;
        palette[4 * i + 1] = c.bGreen;
        palette[4 * i + 2] = c.bRed;
    }
    // If the first write fails, the pixels are not attempted. A failure in the second leaves the
    // headers already handed to the sink.
    if (!sink->Write(head.data(), head.size()) || !sink->Write(image.StoredRows(), pixelBytes)) {
        *error = WriteErrorText(sink->error());
        return false;
    }
    return true;
}

}  // namespace pxl
