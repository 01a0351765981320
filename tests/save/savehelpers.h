// savehelpers.h - fixtures shared by the save tests: stored bitmap rows, an
// independent GIF LZW decoder that also reports every code with its width,
// and the model encoder's output.
#ifndef PXL_SAVEHELPERS_H
#define PXL_SAVEHELPERS_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "giflzw.h"
#include "gifpriv.h"
#include "refencoder.h"
#include "testsupport.h"

namespace savetest {

using pxltest::Bytes;

struct Code {
    USHORT code;
    USHORT width;
    bool operator==(const Code&) const = default;
};

inline std::string ToString(const std::vector<Code>& codes) {
    std::string s;
    for (const Code& c : codes) s += std::to_string(c.code) + "@" + std::to_string(c.width) + " ";
    return s;
}

// A test image: palette indices top row first, one per pixel.
struct Image {
    USHORT cx = 0, cy = 0, bpp = 8;
    Bytes pixels;  // cx * cy indices
};

inline ULONG RowBytes(ULONG cx, USHORT bpp) { return static_cast<ULONG>(PXL_ROW_BYTES(cx, bpp)); }

// The image in the platform's layout: bottom row first, rows padded to 32
// bits, packed from the most significant end. Every bit that holds no pixel
// is set to `poison`, so a reader that touches padding gives wrong pixels.
inline Bytes StoredBits(const Image& img, BYTE poison = 0xA5) {
    const ULONG cbLine = RowBytes(img.cx, img.bpp);
    Bytes bits(static_cast<size_t>(cbLine) * img.cy, poison);
    for (ULONG y = 0; y < img.cy; ++y) {
        BYTE* row = bits.data() + static_cast<size_t>(img.cy - 1 - y) * cbLine;
        for (ULONG x = 0; x < img.cx; ++x) {
            const BYTE v = img.pixels[static_cast<size_t>(y) * img.cx + x];
            const ULONG bit = x * img.bpp;  // from the most significant end
            BYTE& b = row[bit / 8];
            const unsigned shift = 8 - img.bpp - (bit % 8);
            const BYTE mask = static_cast<BYTE>(((1u << img.bpp) - 1) << shift);
            b = static_cast<BYTE>((b & ~mask) | ((v << shift) & mask));
        }
    }
    return bits;
}

inline Image RandomImage(std::mt19937& rng, USHORT cx, USHORT cy, USHORT bpp, unsigned cColorsUsed) {
    Image img{cx, cy, bpp, Bytes(static_cast<size_t>(cx) * cy)};
    std::uniform_int_distribution<unsigned> pick(0, cColorsUsed - 1);
    for (auto& p : img.pixels) p = static_cast<BYTE>(pick(rng));
    return img;
}

inline Image FlatImage(USHORT cx, USHORT cy, USHORT bpp, BYTE color) {
    return Image{cx, cy, bpp, Bytes(static_cast<size_t>(cx) * cy, color)};
}

inline std::vector<RGB2> RandomPalette(std::mt19937& rng, unsigned n) {
    std::vector<RGB2> pal(n);
    for (auto& c : pal) c = RGB2{static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), 0};
    return pal;
}

// IfhLoadImage of the first image of a GIF in memory; the bitmap goes to
// *pbm, the flavor found to *pusFlavor.
inline APIRET LoadGif(const Bytes& gif, pxltest::BitmapHolder* pbm, USHORT* pusFlavor) {
    pxltest::MemReader in(gif);
    LOADIMAGEREQ lir{};
    lir.hgs = in.handle();
    lir.phbm = pbm->out();
    lir.pusFlavor = pusFlavor;
    return IfhLoadImage(&lir);
}

// What an independent reading of GIF image data (minimum code size byte,
// sub-blocks, terminator) finds.
struct Decoded {
    bool ok = false;         // well formed: end code, then exactly the terminator
    std::string error;
    USHORT minCodeSize = 0;
    std::vector<Code> codes;  // every code read, clear and end included, with its width
    Bytes pixels;
    size_t consumed = 0;      // bytes of input used, terminator included
};

// A plain GIF LZW decoder, written without reference to the encoder: codes
// widen when the decoder's next free code reaches 2^width (at most 12 bits).
// With tight, the data must end with the byte that holds the end code's
// last bit (GifLzwEncodeChoosing); else with the byte after it when the
// codes end on a byte boundary (GifLzwEncode).
inline Decoded DecodeImageData(const Bytes& in, size_t start = 0, bool tight = false) {
    Decoded d;
    size_t pos = start;
    if (pos >= in.size()) { d.error = "no minimum code size"; return d; }
    d.minCodeSize = in[pos++];
    if (d.minCodeSize < 2 || d.minCodeSize > 8) { d.error = "bad minimum code size"; return d; }
    // Concatenate the sub-blocks.
    Bytes data;
    for (;;) {
        if (pos >= in.size()) { d.error = "chain not terminated"; return d; }
        const BYTE n = in[pos++];
        if (n == 0) break;
        if (pos + n > in.size()) { d.error = "sub-block runs past the end"; return d; }
        data.insert(data.end(), in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n));
        pos += n;
    }
    d.consumed = pos - start;

    const unsigned clear = 1u << d.minCodeSize, end = clear + 1;
    std::vector<unsigned> prefix(4096), suffix(4096), length(4096);
    for (unsigned i = 0; i < clear; ++i) { prefix[i] = 0; suffix[i] = i; length[i] = 1; }
    unsigned width = d.minCodeSize + 1, next = clear + 2;
    int old = -1;
    uint64_t bitpos = 0;
    const uint64_t totalBits = data.size() * 8ull;
    auto emit = [&](unsigned code) {
        std::vector<BYTE> s(length[code]);
        for (unsigned c = code, i = length[code]; i-- > 0; c = prefix[c]) s[i] = static_cast<BYTE>(suffix[c]);
        d.pixels.insert(d.pixels.end(), s.begin(), s.end());
        return s[0];
    };
    for (;;) {
        if (bitpos + width > totalBits) { d.error = "data ended before the end code"; return d; }
        unsigned code = 0;
        for (unsigned i = 0; i < width; ++i, ++bitpos)
            code |= static_cast<unsigned>((data[bitpos / 8] >> (bitpos % 8)) & 1) << i;
        d.codes.push_back({static_cast<USHORT>(code), static_cast<USHORT>(width)});
        if (code == clear) { width = d.minCodeSize + 1; next = clear + 2; old = -1; continue; }
        if (code == end) break;
        if (old < 0) {
            if (code >= clear) { d.error = "first code after clear is not a pixel"; return d; }
            emit(code);
        } else if (code < next) {
            const BYTE first = emit(code);
            if (next < 4096) { prefix[next] = static_cast<unsigned>(old); suffix[next] = first; length[next] = length[old] + 1; ++next; }
        } else if (code == next && next < 4096) {
            const BYTE first = emit(static_cast<unsigned>(old));
            prefix[next] = static_cast<unsigned>(old); suffix[next] = first; length[next] = length[old] + 1; ++next;
            d.pixels.push_back(first);
        } else {
            d.error = "code " + std::to_string(code) + " not yet defined";
            return d;
        }
        old = static_cast<int>(code);
        if (next == (1u << width) && width < 12) ++width;
    }
    // The packer counts the byte holding the end code's last bit plus one
    // more when the codes end on a byte boundary; its unused bits are zero.
    if (data.size() != (tight ? (bitpos + 7) / 8 : bitpos / 8 + 1)) {
        d.error = "data length is not the byte after the end code";
        return d;
    }
    for (uint64_t b = bitpos; b < totalBits; ++b)
        if ((data[b / 8] >> (b % 8)) & 1) { d.error = "non-zero bits after the end code"; return d; }
    d.ok = true;
    return d;
}

// GIF image data from the model encoder (tests/support/refencoder.cpp): the
// bytes the fast encoder is held to.
inline Bytes ReferenceEncode(const Image& img) {
    Bytes stored = StoredBits(img);
    pxltest::FaultStream out;
    ReferenceLZWEncode(out.handle(), img.cx, img.cy, img.bpp, stored.data());
    return out.output();
}

// LZWEncode on an image, into a capturing stream.
inline Bytes Encode(const Image& img, APIRET* prc = nullptr) {
    Bytes stored = StoredBits(img);
    pxltest::FaultStream out;
    SAVEIMAGEREQ sir{};
    sir.hgs = out.handle();
    GID gid{};
    gid.cWidth = img.cx;
    gid.cHeight = img.cy;
    gid.cLColorTableSize = static_cast<BYTE>((img.bpp - 1) & 7);
    APIRET rc = LZWEncode(&sir, &gid, stored.data());
    if (prc) *prc = rc;
    return out.output();
}

// ---- The library's entry point, one index per byte ------------------------
//
// For these, Image::bpp is the minimum code size (2..8) and every pixel is
// below 2^bpp.

// The image's indices top row first, stride bytes apart; the bytes between
// rows are `poison`, above every code size's indices.
inline Bytes IndexRows(const Image& img, size_t stride, BYTE poison = 0xFF) {
    Bytes rows(stride * img.cy, poison);
    for (size_t y = 0; y < img.cy; ++y)
        std::copy_n(img.pixels.begin() + static_cast<ptrdiff_t>(y * img.cx), img.cx, rows.begin() + static_cast<ptrdiff_t>(y * stride));
    return rows;
}

// A sink that keeps what it is given and can refuse its n-th call.
struct SinkCapture {
    Bytes bytes;
    unsigned calls = 0;
    unsigned failAt = 0;  // 0: never refuse
    static constexpr int kRefused = 0x5EED;

    static int Write(void* context, const uint8_t* pb, size_t cb) {
        SinkCapture* const self = static_cast<SinkCapture*>(context);
        if (++self->calls == self->failAt) return kRefused;
        self->bytes.insert(self->bytes.end(), pb, pb + cb);
        return 0;
    }
    GifLzwSink sink() { return GifLzwSink{Write, this}; }
};

inline GifLzwImage LibraryImage(const Bytes& rows, const Image& img, size_t stride) {
    return GifLzwImage{rows.data(), img.cx, img.cy, stride, img.bpp};
}

// GifLzwEncode on the image stored stride bytes a row (0: the width).
inline GifLzwResult EncodeIndices(const Image& img, SinkCapture* pout, size_t stride = 0) {
    if (stride == 0) stride = img.cx;
    const Bytes rows = IndexRows(img, stride);
    const GifLzwImage image = LibraryImage(rows, img, stride);
    const GifLzwSink sink = pout->sink();
    return GifLzwEncode(&image, &sink);
}

// The model's image data for the same indices at code size img.bpp.
inline Bytes ReferenceEncodeIndices(const Image& img, size_t stride = 0) {
    if (stride == 0) stride = img.cx;
    const Bytes rows = IndexRows(img, stride);
    pxltest::FaultStream out;
    ReferenceLZWEncode(out.handle(), StartIndexWalk(rows.data(), img.cx, img.cy, stride), img.bpp);
    return out.output();
}

// A whole GIF of one image: a global table of exactly 2^bpp colours and the
// library's image data at code size bpp.
inline Bytes GifOfIndices(const Image& img, const std::vector<RGB2>& palette) {
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    auto put16 = [&](unsigned v) { gif.push_back(static_cast<BYTE>(v)); gif.push_back(static_cast<BYTE>(v >> 8)); };
    put16(img.cx);
    put16(img.cy);
    gif.push_back(static_cast<BYTE>(0x80 | 0x70 | (img.bpp - 1)));  // global table of 2^bpp entries
    gif.push_back(0);
    gif.push_back(0);
    for (unsigned i = 0; i < (1u << img.bpp); ++i) {
        gif.push_back(palette[i].bRed);
        gif.push_back(palette[i].bGreen);
        gif.push_back(palette[i].bBlue);
    }
    gif.push_back(0x2C);
    put16(0);
    put16(0);
    put16(img.cx);
    put16(img.cy);
    gif.push_back(0);
    SinkCapture data;
    EncodeIndices(img, &data);
    gif.insert(gif.end(), data.bytes.begin(), data.bytes.end());
    gif.push_back(0x3B);
    return gif;
}

}  // namespace savetest

#endif  // PXL_SAVEHELPERS_H
