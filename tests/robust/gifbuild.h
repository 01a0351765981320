// gifbuild.h - builds GIF streams for the robustness tests: screen and image
// descriptors, colour tables, extensions, LZW data from pixels and hand-made
// code streams (both through lzwcodes.h).
//
// Every builder records where things landed (offsets of each image's data and
// the end of its sub-block chain), so a test can say exactly what a load of a
// cut or damaged stream must report.
#ifndef PXL_ROBUST_GIFBUILD_H
#define PXL_ROBUST_GIFBUILD_H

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

inline Bytes EncodePixels(const std::vector<uint8_t>& pixels, unsigned bits, Full full = Full::Clear4096,
                          size_t chunk = 255) {
    const unsigned m = bits < 2 ? 2 : bits;
    return ImageData(m, lzwcodes::Encode(pixels, m, {full}), chunk);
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
// interlaced, its data in 7-byte sub-blocks.
struct MultiImage {
    GifWriter gif;
    std::vector<std::vector<uint8_t>> pixels;  // top row first
    struct Dim {
        unsigned w, h, bits;
    };
    std::vector<Dim> dims;
};

inline MultiImage MakeMultiImage() {
    MultiImage mi{GifWriter(16, 16, 4), {}, {}};
    mi.dims = {{8, 6, 2}, {16, 16, 4}, {5, 9, 4}};
    mi.pixels.push_back(Pixels(8 * 6, 2, 3, 3));
    mi.pixels.push_back(Pixels(16 * 16, 4, 4, 5));
    mi.pixels.push_back(Pixels(5 * 9, 4, 5));
    mi.gif.Application().GraphicControl().Image(8, 6, EncodePixels(mi.pixels[0], 2), 2);
    mi.gif.Comment().GraphicControl().Image(16, 16, EncodePixels(mi.pixels[1], 4));
    mi.gif.Image(5, 9, EncodePixels(InterlaceOrder(mi.pixels[2], 5, 9), 4, Full::Clear4096, 7), 0, true);
    mi.gif.Trailer();
    return mi;
}

}  // namespace gifbuild

#endif  // PXL_ROBUST_GIFBUILD_H
