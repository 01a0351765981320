// gifbuild.h - builds GIF streams for the robustness tests: screen and image
// descriptors, colour tables, extensions, LZW data from pixels and hand-made
// code streams (both through lzwcodes.h).
//
// Every builder records where things landed (offsets of each image's data and
// the end of its sub-block chain), so a test can say exactly what a load of a
// cut or damaged stream must report.
#ifndef PXL_ROBUST_GIFBUILD_H
#define PXL_ROBUST_GIFBUILD_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lzwcodes.h"
#include "testsupport.h"

namespace gifbuild {

using pxltest::Bytes;

using lzwcodes::Code;
using lzwcodes::Full;
using lzwcodes::ImageData;
using lzwcodes::WithWidths;

// clearEvery: a clear code also after this many codes (0: only when the table is full).
inline Bytes EncodePixels(const std::vector<uint8_t>& pixels, unsigned bits, Full full = Full::Clear4096,
                          size_t chunk = 255, unsigned clearEvery = 0) {
    const unsigned m = bits < 2 ? 2 : bits;
    return ImageData(m, lzwcodes::Encode(pixels, m, {full, true, clearEvery}), chunk);
}

// Deterministic pixels: runs of one index (runLen > 1) or noise.
inline std::vector<uint8_t> Pixels(size_t n, unsigned bits, uint32_t seed, unsigned runLen = 1) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed * 2654435761u + 1;
    uint8_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i % runLen == 0) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            v = static_cast<uint8_t>((x >> 8) & ((1u << bits) - 1));
        }
        out[i] = v;
    }
    return out;
}

inline Bytes Palette(unsigned bits, uint8_t salt) {
    Bytes out;
    for (unsigned i = 0; i < (1u << bits); ++i) {
        out.push_back(static_cast<uint8_t>(i * 7 + salt));
        out.push_back(static_cast<uint8_t>(i * 13 + salt * 3));
        out.push_back(static_cast<uint8_t>(255 - i));
    }
    return out;
}

inline void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Offsets of one image inside a built stream.
struct ImageAt {
    size_t dataPos = 0;   // minimum code size byte
    size_t chainEnd = 0;  // just past the block terminator
};

class GifWriter {
public:
    // gbits 0: no global colour table.
    explicit GifWriter(unsigned w = 1, unsigned h = 1, unsigned gbits = 0, const char* sig = "GIF89a") {
        bytes_.assign(sig, sig + 6);
        Put16(bytes_, w);
        Put16(bytes_, h);
        bytes_.push_back(static_cast<uint8_t>(gbits ? 0xB0 | (gbits - 1) : 0));
        bytes_.push_back(0);
        bytes_.push_back(0);
        if (gbits) Raw(Palette(gbits, 1));
    }
    GifWriter& Raw(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    GifWriter& Byte(uint8_t b) {
        bytes_.push_back(b);
        return *this;
    }
    // An image descriptor (lbits 0: no local table), then `data` as given.
    GifWriter& Image(unsigned w, unsigned h, const Bytes& data, unsigned lbits = 0, bool interlace = false) {
        bytes_.push_back(0x2C);
        Put16(bytes_, 0);
        Put16(bytes_, 0);
        Put16(bytes_, w);
        Put16(bytes_, h);
        bytes_.push_back(static_cast<uint8_t>((interlace ? 0x40 : 0) | (lbits ? 0x80 | (lbits - 1) : 0)));
        if (lbits) Raw(Palette(lbits, 2));
        ImageAt at;
        at.dataPos = bytes_.size();
        Raw(data);
        at.chainEnd = bytes_.size();
        images_.push_back(at);
        return *this;
    }
    GifWriter& GraphicControl() { return Raw({0x21, 0xF9, 0x04, 0x05, 0x0A, 0x00, 0x01, 0x00}); }
    GifWriter& Comment() { return Raw({0x21, 0xFE, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00}); }
    GifWriter& Application() {
        return Raw({0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01, 0x00,
                    0x00, 0x00});
    }
    GifWriter& Trailer() { return Byte(0x3B); }
    const Bytes& bytes() const { return bytes_; }
    const std::vector<ImageAt>& images() const { return images_; }

private:
    Bytes bytes_;
    std::vector<ImageAt> images_;
};

// Rows given top to bottom, reordered into the four interlace passes.
inline std::vector<uint8_t> InterlaceOrder(const std::vector<uint8_t>& pixels, unsigned w, unsigned h) {
    std::vector<uint8_t> out;
    static const unsigned kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (unsigned r = kStart[pass]; r < h; r += kStep[pass])
            out.insert(out.end(), pixels.begin() + static_cast<long>(r * w),
                       pixels.begin() + static_cast<long>((r + 1) * w));
    return out;
}

// The three-image stream most tests cut and break: a global 4-bit table;
// image 1 with a local 2-bit table after an application and a graphic
// control extension; image 2 on the global table after a comment; image 3
// interlaced, its data in 7-byte sub-blocks. With clearEvery, the images'
// data hold clear codes that often, so that they decode in many pieces.
struct MultiImage {
    GifWriter gif;
    std::vector<std::vector<uint8_t>> pixels;  // top row first
    struct Dim {
        unsigned w, h, bits;
    };
    std::vector<Dim> dims;
};

inline MultiImage MakeMultiImage(unsigned clearEvery = 0) {
    MultiImage mi{GifWriter(16, 16, 4), {}, {}};
    mi.dims = {{8, 6, 2}, {16, 16, 4}, {5, 9, 4}};
    mi.pixels.push_back(Pixels(8 * 6, 2, 3, 3));
    mi.pixels.push_back(Pixels(16 * 16, 4, 4, 5));
    mi.pixels.push_back(Pixels(5 * 9, 4, 5));
    mi.gif.Application().GraphicControl().Image(8, 6, EncodePixels(mi.pixels[0], 2, Full::Clear4096, 255, clearEvery),
                                                2);
    mi.gif.Comment().GraphicControl().Image(16, 16, EncodePixels(mi.pixels[1], 4, Full::Clear4096, 255, clearEvery));
    mi.gif.Image(5, 9, EncodePixels(InterlaceOrder(mi.pixels[2], 5, 9), 4, Full::Clear4096, 7, clearEvery), 0, true);
    mi.gif.Trailer();
    return mi;
}

// ---------------------------------------------------------------- animations
// A screen and its frames, described field by field and written as a GIF:
// every disposal (the reserved 4 to 7 too), transparency, offsets, local
// tables of any size, interlacing, images with no graphic control, and image
// data given as bytes where a test or benchmark needs data the model encoder
// would not make (cut short, one colour over a huge frame).

using Table = std::vector<uint32_t>;  // colour table entries, 0xRRGGBB

struct AnimFrame {
    unsigned left = 0, top = 0, width = 1, height = 1;
    std::vector<uint8_t> indices;  // width * height, top row first (ignored when `data` is given)
    Table localTable;              // empty: drawn with the global table
    bool control = true;           // a graphic control extension before the image
    unsigned disposal = 0;         // 0-7, as stored
    unsigned delayCs = 10;
    int transparent = -1;          // transparent index; < 0: none
    bool interlaced = false;
    unsigned minCodeSize = 0;      // 0: the table's bits, at least 2
    Full full = Full::Clear4096;   // what the model encoder does with a full table
    Bytes data;                    // the image data as written (code size byte to terminator);
                                   // empty: encoded from `indices`
};

struct Animation {
    unsigned width = 1, height = 1;
    Table globalTable;  // empty: no global table
    unsigned background = 0;
    int loop = 0;       // looping extension's count (0: for ever); < 0: none
    std::vector<AnimFrame> frames;
};

// Bits of the smallest table field that holds n entries (1 for 0 to 2 entries).
inline unsigned TableBits(size_t n) {
    unsigned bits = 1;
    while ((size_t{1} << bits) < n && bits < 8) ++bits;
    return bits;
}

// The table's entries padded with black to 2^TableBits entries.
inline void PutTable(Bytes& b, const Table& table) {
    const size_t n = size_t{1} << TableBits(table.size());
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = i < table.size() ? table[i] : 0;
        b.push_back(static_cast<uint8_t>(c >> 16));
        b.push_back(static_cast<uint8_t>(c >> 8));
        b.push_back(static_cast<uint8_t>(c));
    }
}

inline Bytes WriteAnimation(const Animation& a) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, a.width);
    Put16(b, a.height);
    b.push_back(static_cast<uint8_t>(a.globalTable.empty() ? 0 : 0xF0 | (TableBits(a.globalTable.size()) - 1)));
    b.push_back(static_cast<uint8_t>(a.background));
    b.push_back(0);
    if (!a.globalTable.empty()) PutTable(b, a.globalTable);
    if (a.loop >= 0) {
        const Bytes netscape = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
        b.insert(b.end(), netscape.begin(), netscape.end());
        Put16(b, static_cast<unsigned>(a.loop));
        b.push_back(0);
    }
    for (const AnimFrame& f : a.frames) {
        if (f.control) {
            b.insert(b.end(), {0x21, 0xF9, 0x04});
            b.push_back(static_cast<uint8_t>((f.disposal & 7) << 2 | (f.transparent >= 0 ? 1 : 0)));
            Put16(b, f.delayCs);
            b.push_back(static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0));
            b.push_back(0);
        }
        b.push_back(0x2C);
        Put16(b, f.left);
        Put16(b, f.top);
        Put16(b, f.width);
        Put16(b, f.height);
        const Table& table = f.localTable.empty() ? a.globalTable : f.localTable;
        b.push_back(static_cast<uint8_t>((f.interlaced ? 0x40 : 0) |
                                         (f.localTable.empty() ? 0 : 0x80 | (TableBits(f.localTable.size()) - 1))));
        if (!f.localTable.empty()) PutTable(b, f.localTable);
        if (!f.data.empty()) {
            b.insert(b.end(), f.data.begin(), f.data.end());
            continue;
        }
        const unsigned bits = f.minCodeSize ? f.minCodeSize : std::max(2u, TableBits(table.size()));
        const std::vector<uint8_t> order = f.interlaced ? InterlaceOrder(f.indices, f.width, f.height) : f.indices;
        const Bytes data = ImageData(bits, lzwcodes::Encode(order, bits, {f.full}));
        b.insert(b.end(), data.begin(), data.end());
    }
    b.push_back(0x3B);
    return b;
}

// Image data for `count` pixels of one index, the codes the model encoder
// (clearing a full table) makes for them, found without holding the pixels:
// a 16384 x 16384 frame of one colour in about 200 KB. `count` 0 gives just a
// clear and the end code.
inline Bytes SolidData(unsigned m, uint8_t index, uint64_t count) {
    const unsigned clear = 1u << m, end = clear + 1, first = clear + 2;
    std::vector<Code> codes;
    lzwcodes::Widths widths(m);
    auto emit = [&](unsigned code) {
        codes.push_back({static_cast<uint16_t>(code), widths.width()});
        widths.Take(static_cast<uint16_t>(code));
    };
    emit(clear);
    unsigned next = first;  // the table holds the run's strings of 2 .. 1 + next - first indices
    for (uint64_t left = count; left > 0;) {
        const uint64_t longest = 1 + (next - first);
        const uint64_t len = std::min(longest, left);
        emit(len == 1 ? index : first + static_cast<unsigned>(len) - 2);
        left -= len;
        if (left == 0) break;
        if (next < 4096) ++next;
        if (next >= 4096) {
            emit(clear);
            next = first;
        }
    }
    emit(end);
    return ImageData(m, codes);
}

}  // namespace gifbuild

#endif  // PXL_ROBUST_GIFBUILD_H
