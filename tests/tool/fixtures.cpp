// fixtures.cpp - byte-level builders for GIF, PNG and BMP test files.
#include "fixtures.h"

#include <stdexcept>

#include <zlib.h>

#include "lzwcodes.h"

namespace tooltest {

namespace {

// Low byte first, so 0x1234 goes out as 34 12. The casts drop anything above 16 bits, which lets
// Put32 pass its whole value for the low half.
void Put16(Bytes* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}
// High byte first, as PNG fields and the zlib checksum need; GIF, BMP and the stored-block lengths
// take the little-endian writers above.
void Put32BE(Bytes* b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
}
// No bounds check: the caller must know that at + 1 lies inside b.
uint32_t Get16(const Bytes& b, size_t at) { return b[at] | (uint32_t{b[at + 1]} << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }

// Finds the field f for which the table has 2 << f entries, the form GIF flag bytes use: 4 colours
// give 1, 256 give 7.
unsigned TableSizeField(size_t entries) {
    unsigned field = 0;
    while ((size_t{2} << field) < entries) ++field;
    // The loop stops at the first power not below entries, so 3 stops at 4 and fails the equality,
    // as do 0 and 1 against 2. 512 matches exactly with field 8 and is caught by the range test.
    if ((size_t{2} << field) != entries || field > 7)
        throw std::invalid_argument("colour table size must be a power of two from 2 to 256");
    return field;
}

void PutTable(Bytes* b, const std::vector<Rgb>& colors) {
    for (const Rgb& c : colors) {
        b->push_back(c.r);
        b->push_back(c.g);
        b->push_back(c.b);
    }
}

// The length counts only the data, but the CRC covers the type as well, so type and data are
// joined in body first. The type must have at least four characters.
void PutChunk(Bytes* png, const char* type, const Bytes& data) {
    Put32BE(png, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png->insert(png->end(), body.begin(), body.end());
    Put32BE(png, static_cast<uint32_t>(crc32(0L, body.data(), static_cast<uInt>(body.size()))));
}

// A zlib stream of stored (uncompressed) deflate blocks.
Bytes StoredZlib(const Bytes& raw) {
    // Deflate with a 32K window. The two bytes read as one big-endian number must be a multiple of
    // 31: 0x7801 is 30721, or 31 * 991.
    Bytes z = {0x78, 0x01};
    size_t at = 0;
    // The test comes last so that empty input still writes one final block of length 0; a deflate
    // stream without a final block is incomplete.
    do {
        // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465.
        size_t n = std::min<size_t>(raw.size() - at, 65535);
        bool last = at + n == raw.size();
        // Bit 0 marks the final block and the two zero bits after it mean stored. The rest is
        // padding, since the length must start on a byte boundary.
        z.push_back(last ? 1 : 0);
        Put16(&z, static_cast<uint32_t>(n));
        // The length again with its bits inverted, which decoders compare with the first copy.
        Put16(&z, static_cast<uint32_t>(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    // The checksum is over the raw bytes, not the blocks. The inner call with Z_NULL returns
    // Adler-32's starting value.
    Put32BE(&z, static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), raw.data(), static_cast<uInt>(raw.size()))));
    return z;
}

}  // namespace

// Green falls by one per entry, which alone keeps up to 256 entries distinct while red and blue
// wrap round. Entry 1 is (48, 254, 101).
std::vector<Rgb> TestPalette(size_t n) {
    std::vector<Rgb> colors;
    for (size_t i = 0; i < n; ++i)
        colors.push_back(Rgb{static_cast<uint8_t>(i * 37 + 11), static_cast<uint8_t>(255 - i),
                             static_cast<uint8_t>(i * 101 % 256)});
    return colors;
}

// colors must be from 1 to 256: zero would divide by zero, and larger results would not fit a
// byte. The x * y term changes the step along a row, 3 in row 0 and 4 in row 1. With 4 colours, x
// = 2, y = 1 gives 13 % 4 = 1.
Bytes TestPattern(uint32_t width, uint32_t height, unsigned colors) {
    Bytes out;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) out.push_back(static_cast<uint8_t>((x * 3 + y * 5 + x * y) % colors));
    return out;
}

// The signature must be six characters long, because GlobalTable patches the flags byte at the
// fixed offset 10 = 6 + 2 + 2.
GifBuilder::GifBuilder(const std::string& signature, uint16_t width, uint16_t height)
    : bytes_(signature.begin(), signature.end()) {
    Put16(&bytes_, width);
    Put16(&bytes_, height);
    bytes_.insert(bytes_.end(), {0x00, 0x00, 0x00});  // no global table yet
}

// Call this straight after the constructor: the table is appended at the current end, and readers
// expect it right behind the 13-byte header.
GifBuilder& GifBuilder::GlobalTable(const std::vector<Rgb>& colors) {
    // 0x80 says a table follows and 0x70 declares 8 bits per channel; four colours give 0xF1. A
    // bad size throws before any byte changes.
    bytes_[10] = static_cast<uint8_t>(0x80 | 0x70 | TableSizeField(colors.size()));
    PutTable(&bytes_, colors);
    return *this;
}

// data should hold 1 to 255 bytes: its length goes into a single byte, and a length of 0 would
// itself read as the terminator.
GifBuilder& GifBuilder::Extension(uint8_t label, const Bytes& data) {
    bytes_.push_back(0x21);
    bytes_.push_back(label);
    bytes_.push_back(static_cast<uint8_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    bytes_.push_back(0x00);
    return *this;
}

GifBuilder& GifBuilder::Image(uint16_t width, uint16_t height, const Bytes& indices,
                              const std::vector<Rgb>& localTable, int minCodeSize) {
    return ImageAt(0, 0, width, height, indices, localTable, minCodeSize);
}

// Goes before the image it governs. The disposal sits in bits 2 to 4 and bit 0 says whether the
// index counts, so Control(2, 20, 1) carries 09 14 00 01.
GifBuilder& GifBuilder::Control(uint8_t disposal, uint16_t delayCs, int transparent) {
    return Extension(0xF9, {static_cast<uint8_t>((disposal & 7) << 2 | (transparent >= 0 ? 1 : 0)),
                            static_cast<uint8_t>(delayCs & 0xFF), static_cast<uint8_t>(delayCs >> 8),
                            static_cast<uint8_t>(transparent >= 0 ? transparent : 0)});
}

GifBuilder& GifBuilder::Loop(uint16_t count) {
    // Spelled out because Extension writes one sub-block and this needs two: the 11-byte
    // identifier, then 3 bytes made of a 1 and the count.
    Bytes b = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1};
    Put16(&b, count);
    b.push_back(0);
    return Raw(b);
}

GifBuilder& GifBuilder::ImageAt(uint16_t left, uint16_t top, uint16_t width, uint16_t height, const Bytes& indices,
                                const std::vector<Rgb>& localTable, int minCodeSize) {
    bytes_.push_back(0x2C);
    Put16(&bytes_, left);
    Put16(&bytes_, top);
    Put16(&bytes_, width);
    Put16(&bytes_, height);
    // Without a local table the flags are 0 and the image uses the global one. The 0x70 of
    // GlobalTable must not be set here, since those bits mean interlacing and sorting in an image
    // descriptor.
    bytes_.push_back(localTable.empty() ? 0x00 : static_cast<uint8_t>(0x80 | TableSizeField(localTable.size())));
    PutTable(&bytes_, localTable);
    if (minCodeSize == 0) {
        unsigned top = 0;
        for (uint8_t v : indices) top = std::max<unsigned>(top, v);
        // GIF code sizes start at 2, even for two colours. A highest index of 3 stays at 2, 4
        // needs 3 and 255 needs 8.
        minCodeSize = 2;
        while ((1u << minCodeSize) <= top) ++minCodeSize;
    }
    Bytes lzw = LiteralLzw(indices, minCodeSize);
    bytes_.insert(bytes_.end(), lzw.begin(), lzw.end());
    return *this;
}

GifBuilder& GifBuilder::Raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Works on a copy, so the builder can go on adding blocks afterwards. Passing false leaves off the
// end marker.
Bytes GifBuilder::Finish(bool trailer) const {
    Bytes out = bytes_;
    if (trailer) out.push_back(0x3B);
    return out;
}

Bytes LiteralLzw(const Bytes& indices, int minCodeSize) {
    // Every index goes out as its own literal code. A clear code every
    // 2^m - 2 literals keeps the table below 2^(m+1) entries, so every code
    // stays m + 1 bits wide.
    const unsigned m = static_cast<unsigned>(minCodeSize);
    const uint16_t clear = static_cast<uint16_t>(1u << m);
    // m must be at least 2, as 1 would make this zero and the modulo below invalid. The first
    // literal after a clear adds no table entry, so for m = 2 two literals add one to the 6 codes
    // in use, and 7 stays below 8.
    const size_t perClear = clear - 2u;
    std::vector<uint16_t> codes;
    for (size_t i = 0; i < indices.size(); ++i) {
        // True at i = 0 too, so any non-empty stream opens with a clear code. For m = 2 the
        // indices 1, 0, 2 become 4 1 0 4 2 5, the 5 being the end code.
        if (i % perClear == 0) codes.push_back(clear);
        codes.push_back(indices[i]);
    }
    codes.push_back(static_cast<uint16_t>(clear + 1));
    return lzwcodes::ImageData(m, lzwcodes::WithWidths(codes, m));
}

// depth must divide 8, because a byte is written only when exactly 8 bits have gathered. Bits of a
// value above depth are masked off. At depth 4 a row of 1, 2, 3 packs to 12 30.
Bytes PackRows(uint32_t width, uint32_t height, unsigned depth, const Bytes& values) {
    Bytes out;
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t acc = 0;
        unsigned bits = 0;
        for (uint32_t x = 0; x < width; ++x) {
            acc = (acc << depth) | (values[size_t{y} * width + x] & ((1u << depth) - 1));
            bits += depth;
            if (bits == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                bits = 0;
            }
        }
        // Moves the samples of an unfinished byte to its high end and leaves zeros below; the next
        // row starts a fresh byte.
        if (bits) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    }
    return out;
}

// The chunk order matters: PLTE must come before tRNS and both before IDAT. Depth, colour type and
// rows are not checked against each other, so they have to agree in the fixture.
Bytes MakePng(const PngFixture& fixture) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32BE(&ihdr, fixture.width);
    Put32BE(&ihdr, fixture.height);
    ihdr.insert(ihdr.end(), {fixture.bitDepth, fixture.colorType, 0, 0, static_cast<uint8_t>(fixture.interlaced ? 1 : 0)});
    PutChunk(&png, "IHDR", ihdr);
    if (!fixture.palette.empty()) {
        Bytes plte;
        PutTable(&plte, fixture.palette);
        PutChunk(&png, "PLTE", plte);
    }
    if (!fixture.trns.empty()) PutChunk(&png, "tRNS", fixture.trns);
    // Taken from the data rather than from width and depth, so rows must hold height rows of equal
    // length. The test avoids dividing by zero.
    const size_t rowBytes = fixture.height ? fixture.rows.size() / fixture.height : 0;
    Bytes raw;
    if (!fixture.interlaced) {
        for (uint32_t y = 0; y < fixture.height; ++y) {
            raw.push_back(0);  // filter: none
            raw.insert(raw.end(), fixture.rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                       fixture.rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
        }
    } else {
        // Adam7: seven passes over sub-grids, each a small image of its own.
        static const unsigned kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        const unsigned channels = fixture.colorType == kPngRgb ? 3 : fixture.colorType == kPngRgba ? 4
                                : fixture.colorType == kPngGreyAlpha ? 2 : 1;
        const unsigned bpp = channels * fixture.bitDepth;  // bits per pixel
        // Bit 0 is the top bit of the row's first byte, the order in which PackRows lays samples
        // down.
        auto bitAt = [&](uint32_t y, uint64_t bit) {
            return (fixture.rows[y * rowBytes + bit / 8] >> (7 - bit % 8)) & 1;
        };
        // Each entry holds the first column, first row, column step and row step.
        for (const auto& p : kPass) {
            // Such a pass must not even write filter bytes: an image one pixel wide has no column
            // 4, so the second pass adds nothing.
            if (p[0] >= fixture.width || p[1] >= fixture.height) continue;  // an empty pass is left out
            for (uint32_t y = p[1]; y < fixture.height; y += p[3]) {
                raw.push_back(0);
                uint32_t acc = 0;
                unsigned bits = 0;
                for (uint32_t x = p[0]; x < fixture.width; x += p[2]) {
                    // Copying single bits lets 1-bit samples and 32-bit pixels share one path.
                    // Each pass row starts on a new byte with its own filter byte.
                    for (unsigned k = 0; k < bpp; ++k) {
                        acc = acc << 1 | bitAt(y, uint64_t{x} * bpp + k);
                        if (++bits == 8) {
                            raw.push_back(static_cast<uint8_t>(acc));
                            acc = 0;
                            bits = 0;
                        }
                    }
                }
                if (bits) raw.push_back(static_cast<uint8_t>(acc << (8 - bits)));
            }
        }
    }
    PutChunk(&png, "IDAT", StoredZlib(raw));
    PutChunk(&png, "IEND", {});
    return png;
}

Bytes MakeBmp(const BmpFixture& fixture) {
    const uint32_t headerSize = fixture.coreHeader ? 12 : 40;
    const uint32_t entrySize = fixture.coreHeader ? 3 : 4;
    // Rows are padded to a multiple of 4 bytes: 6 pixels at 8 bits make (48 + 31) / 32 = 2 words,
    // or 8 bytes.
    const uint32_t stride = ((static_cast<uint32_t>(fixture.width) * fixture.bitCount + 31) / 32) * 4;
    const uint32_t rows = static_cast<uint32_t>(fixture.height);
    // The pixels start after the 14-byte file header, the info header and the table: 14 + 40 + 16
    // = 70 for four colours.
    const uint32_t offset = 14 + headerSize + entrySize * static_cast<uint32_t>(fixture.palette.size());
    Bytes b = {'B', 'M'};
    Put32(&b, offset + stride * rows);
    Put32(&b, 0);
    Put32(&b, offset);
    Put32(&b, headerSize);
    if (fixture.coreHeader) {
        Put16(&b, static_cast<uint32_t>(fixture.width));
        Put16(&b, rows);
        Put16(&b, 1);
        Put16(&b, fixture.bitCount);
    } else {
        Put32(&b, static_cast<uint32_t>(fixture.width));
        Put32(&b, fixture.topDown ? static_cast<uint32_t>(-fixture.height) : rows);
        Put16(&b, 1);
        Put16(&b, fixture.bitCount);
        Put32(&b, fixture.compression);
        Put32(&b, stride * rows);
        Put32(&b, 2835);
        Put32(&b, 2835);
        Put32(&b, static_cast<uint32_t>(fixture.palette.size()));
        Put32(&b, 0);
    }
    for (const Rgb& c : fixture.palette) {
        // BMP tables store blue first; the longer header also calls for a fourth, reserved byte
        // per entry.
        b.insert(b.end(), {c.b, c.g, c.r});
        if (!fixture.coreHeader) b.push_back(0);
    }
    // Rows as stored: bottom-up unless topDown.
    const unsigned w = static_cast<unsigned>(fixture.width);
    const bool direct = fixture.bitCount > 8;  // indices already hold the raw pixel bytes
    Bytes packed = direct ? fixture.indices : PackRows(w, rows, fixture.bitCount, fixture.indices);
    const size_t used = (size_t{w} * fixture.bitCount + 7) / 8;
    // Short input is filled up with zeros and extra bytes are dropped, so the row copies below
    // stay within packed.
    packed.resize(used * rows);
    for (uint32_t i = 0; i < rows; ++i) {
        // With 5 rows stored bottom-up, the first one written is image row 4.
        uint32_t y = fixture.topDown ? i : rows - 1 - i;
        b.insert(b.end(), packed.begin() + static_cast<std::ptrdiff_t>(y * used),
                 packed.begin() + static_cast<std::ptrdiff_t>((y + 1) * used));
        b.insert(b.end(), stride - used, 0);
    }
    return b;
}

// A run-length BMP: the headers and table of a plain one, then the runs.
Bytes RleBmp(uint16_t bits, int32_t w, int32_t h, const std::vector<Rgb>& palette, const Bytes& runs,
             bool topDown) {
    BmpFixture fixture;
    fixture.width = w;
    fixture.height = h;
    fixture.topDown = topDown;
    // Placeholder pixels for MakeBmp, cut off again before the runs are added.
    fixture.indices = Bytes(size_t(w) * size_t(h), 0);
    fixture.bitCount = bits;
    fixture.compression = bits == 8 ? 1 : 2;
    fixture.palette = palette;
    Bytes b = MakeBmp(fixture);
    // Keeps exactly the file header, the 40-byte header and the table, which is where the header's
    // pixel offset points.
    b.resize(14 + 40 + 4 * palette.size());
    b.insert(b.end(), runs.begin(), runs.end());
    return b;
}

// Takes only what its checks allow: a 40-byte header, bottom-up rows and 1, 4 or 8 bits. The
// compression is recorded but not tested, and the pixels are read as plain rows. On failure why is
// set and view may be partly filled.
bool ParseBmp(const Bytes& file, BmpView* view, std::string* why) {
    // 54 is 14 + 40, enough for the fixed header reads below, which end at byte 49.
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') {
        *why = "no BMP signature or too short";
        return false;
    }
    if (Get32(file, 2) != file.size()) {
        *why = "file size field " + std::to_string(Get32(file, 2)) + " != " + std::to_string(file.size());
        return false;
    }
    const uint32_t offset = Get32(file, 10);
    view->headerSize = Get32(file, 14);
    view->width = static_cast<int32_t>(Get32(file, 18));
    view->height = static_cast<int32_t>(Get32(file, 22));
    view->bitCount = static_cast<uint16_t>(Get16(file, 28));
    view->compression = Get32(file, 30);
    view->colorsUsed = Get32(file, 46);
    if (view->headerSize != 40 || view->width <= 0 || view->height <= 0 ||
        (view->bitCount != 1 && view->bitCount != 4 && view->bitCount != 8)) {
        *why = "unexpected header";
        return false;
    }
    // A count of 0 stands for a full table, 16 entries at 4 bits.
    const uint32_t entries = view->colorsUsed ? view->colorsUsed : 1u << view->bitCount;
    if (14 + 40 + 4 * entries > offset) {
        *why = "palette overlaps pixels";
        return false;
    }
    view->palette.clear();
    for (uint32_t i = 0; i < entries; ++i) {
        size_t at = 54 + 4 * i;
        view->palette.push_back(Rgb{file[at + 2], file[at + 1], file[at]});
    }
    const uint32_t w = static_cast<uint32_t>(view->width), h = static_cast<uint32_t>(view->height);
    const uint32_t stride = ((w * view->bitCount + 31) / 32) * 4;
    // An exact match: the padded rows must end at the file's last byte, with nothing after them.
    // The 64-bit product keeps a large height from wrapping.
    if (offset + uint64_t{stride} * h != file.size()) {
        *why = "pixel data size mismatch";
        return false;
    }
    view->indices.assign(size_t{w} * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = file.data() + offset + size_t{h - 1 - y} * stride;  // bottom-up
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t bit = x * view->bitCount;
            // The leftmost pixel is in the high bits. At 4 bits, x = 1 starts at bit 4 and shifts
            // by 0, the low half; at 1 bit, x = 10 reads byte 1 shifted by 5.
            unsigned shift = 8 - view->bitCount - bit % 8;
            view->indices[size_t{y} * w + x] = static_cast<uint8_t>((row[bit / 8] >> shift) & ((1u << view->bitCount) - 1));
        }
    }
    return true;
}

Bytes EveryDisposalGif() {
    GifBuilder g("GIF89a", 6, 5);
    g.GlobalTable(TestPalette(4)).Loop(2);
    // A control applies to the next image, so each pair must stay in this order.
    g.Control(1, 10).Image(6, 5, TestPattern(6, 5, 4));
    g.Control(2, 20, 1).ImageAt(1, 1, 3, 3, {0, 1, 2, 1, 1, 1, 3, 1, 0});
    g.Control(3, 30, 0).ImageAt(2, 3, 4, 2, {1, 0, 2, 3, 0, 0, 3, 2});
    // The local table has two colours, so its size field is 0, yet the LZW code size is still 2.
    g.Control(0, 40).ImageAt(0, 0, 2, 2, {0, 1, 1, 0}, {{9, 9, 9}, {200, 100, 50}});
    g.Control(5, 50, 2).Image(6, 5, TestPattern(6, 5, 3));
    g.Control(1, 60).ImageAt(4, 3, 2, 2, {3, 3, 3, 3});
    return g.Finish();
}

Bytes RgbaLetters(const std::string& pixels) {
    Bytes rows;
    for (char c : pixels) {
        switch (c) {
            case 'R': rows.insert(rows.end(), {0xFF, 0, 0, 0xFF}); break;
            case 'G': rows.insert(rows.end(), {0, 0xFF, 0, 0xFF}); break;
            case 'B': rows.insert(rows.end(), {0, 0, 0xFF, 0xFF}); break;
            case 'K': rows.insert(rows.end(), {0, 0, 0, 0xFF}); break;
            case 'W': rows.insert(rows.end(), {0xFF, 0xFF, 0xFF, 0xFF}); break;
            // Any character without a case lands here, not just '.'. The hidden colour is not
            // black, so "R." gives FF 00 00 FF 12 34 56 00.
            default: rows.insert(rows.end(), {0x12, 0x34, 0x56, 0}); break;
        }
    }
    return rows;
}

}  // namespace tooltest
