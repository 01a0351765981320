// encode_test.cpp - "pxl encode": which PNGs and BMPs are carried exactly,
// which are refused, and the GIF that comes out.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

std::vector<Rgb> Greys(unsigned depth) {
    std::vector<Rgb> g;
    const unsigned n = 1u << depth;
    for (unsigned i = 0; i < n; ++i) {
        auto v = static_cast<uint8_t>(i * 255 / (n - 1));
        g.push_back(Rgb{v, v, v});
    }
    return g;
}

// Direct-colour rows: each index becomes the colour palette[index], as RGB
// (3 bytes) or RGBA (4 bytes, with alpha[index % alpha.size()]).
Bytes DirectRows(const Bytes& indices, const std::vector<Rgb>& palette, bool withAlpha,
                 const Bytes& alpha = {0xFF}) {
    Bytes rows;
    for (uint8_t i : indices) {
        rows.insert(rows.end(), {palette[i].r, palette[i].g, palette[i].b});
        if (withAlpha) rows.push_back(alpha[i % alpha.size()]);
    }
    return rows;
}

struct EncodeCase {
    const char* name;
    Bytes input;
    unsigned bpp;                 // depth of the saved GIF
    std::vector<Rgb> colors;      // its colour table starts with these
    Bytes indices;                // and its pixels are these, top row first
    uint16_t width, height;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

EncodeCase PalettePng(const char* name, unsigned depth, unsigned bpp, size_t colors, uint16_t w, uint16_t h) {
    Bytes idx = TestPattern(w, h, static_cast<unsigned>(colors));
    PngFixture fixture{w, h, static_cast<uint8_t>(depth), kPngPalette, PackRows(w, h, depth, idx), TestPalette(colors), {}};
    return {name, MakePng(fixture), bpp, TestPalette(colors), idx, w, h};
}

EncodeCase GreyPng(const char* name, unsigned depth, unsigned bpp, uint16_t w, uint16_t h) {
    Bytes idx = TestPattern(w, h, 1u << depth);
    PngFixture fixture{w, h, static_cast<uint8_t>(depth), kPngGrey, PackRows(w, h, depth, idx), {}, {}};
    return {name, MakePng(fixture), bpp, Greys(depth), idx, w, h};
}

// Colours are numbered by first appearance, so the expected table is the
// palette reordered that way.
EncodeCase FirstAppearance(const char* name, Bytes input, unsigned bpp, const Bytes& idx,
                           const std::vector<Rgb>& palette, uint16_t w, uint16_t h) {
    std::vector<int> order(palette.size(), -1);
    std::vector<Rgb> table;
    Bytes mapped;
    for (uint8_t i : idx) {
        if (order[i] < 0) {
            order[i] = static_cast<int>(table.size());
            table.push_back(palette[i]);
        }
        mapped.push_back(static_cast<uint8_t>(order[i]));
    }
    return {name, std::move(input), bpp, table, mapped, w, h};
}

EncodeCase DirectPng(const char* name, uint8_t type, size_t colors, unsigned bpp, uint16_t w, uint16_t h,
                     const Bytes& alpha = {0xFF}) {
    Bytes idx = TestPattern(w, h, static_cast<unsigned>(colors));
    std::vector<Rgb> palette = TestPalette(colors);
    PngFixture fixture{w, h, 8, type, DirectRows(idx, palette, type == kPngRgba, alpha), {}, {}};
    return FirstAppearance(name, MakePng(fixture), bpp, idx, palette, w, h);
}

// A 16-bit PNG whose samples are v * 257 (v in both bytes): reduced to 8
// bits they are v again, so the colours are kept exactly.
EncodeCase Png16(const char* name, uint8_t type, size_t colors, unsigned bpp, uint16_t w, uint16_t h) {
    Bytes idx = TestPattern(w, h, static_cast<unsigned>(colors));
    std::vector<Rgb> palette = TestPalette(colors);
    if (type == kPngGrey) {
        Bytes rows, greys;
        for (uint8_t i : idx) rows.insert(rows.end(), {palette[i].r, palette[i].r});
        for (uint8_t i : idx) greys.push_back(palette[i].r);
        return FirstAppearance(name, MakePng({w, h, 16, type, rows, {}, {}}), bpp, greys, Greys(8), w, h);
    }
    Bytes rows;
    for (uint8_t v : DirectRows(idx, palette, type == kPngRgba)) rows.insert(rows.end(), {v, v});
    return FirstAppearance(name, MakePng({w, h, 16, type, rows, {}, {}}), bpp, idx, palette, w, h);
}

// Direct-colour BMP pixels: 24 bits B, G, R; 32 bits B, G, R, 0 (or, with
// masksRgbx, R, G, B, 0 and bitfield masks that say so).
EncodeCase DirectBmpCase(const char* name, uint16_t bits, bool masksRgbx, size_t colors, unsigned bpp, uint16_t w,
                         uint16_t h, bool topDown = false) {
    Bytes idx = TestPattern(w, h, static_cast<unsigned>(colors));
    std::vector<Rgb> palette = TestPalette(colors);
    BmpFixture fixture;
    fixture.width = w;
    fixture.height = h;
    fixture.bitCount = bits;
    fixture.topDown = topDown;
    for (uint8_t i : idx) {
        const Rgb& c = palette[i];
        if (masksRgbx) fixture.indices.insert(fixture.indices.end(), {c.r, c.g, c.b, 0});
        else fixture.indices.insert(fixture.indices.end(), {c.b, c.g, c.r});
        if (bits == 32 && !masksRgbx) fixture.indices.push_back(0);
    }
    if (masksRgbx) {
        // The three masks take the colour table's place: red 0xFF, green
        // 0xFF00, blue 0xFF0000, written as table entries (b, g, r, 0).
        fixture.compression = 3;
        fixture.palette = {Rgb{0, 0, 0xFF}, Rgb{0, 0xFF, 0}, Rgb{0xFF, 0, 0}};
    }
    return FirstAppearance(name, MakeBmp(fixture), bpp, idx, palette, w, h);
}

// 16-bit 5-5-5 pixels: the channels are 5-bit values scaled to 0-255.
EncodeCase Bmp16Case() {
    const uint16_t w = 3, h = 2;
    const Bytes idx = {0, 1, 2, 2, 1, 0};
    const uint16_t pixels[3] = {0x7C00, 0x03E0 | 0x0010, 0x0421};  // red; green + blue 16; 1, 1, 1
    std::vector<Rgb> palette = {Rgb{255, 0, 0}, Rgb{0, 255, 16 * 255 / 31}, Rgb{8, 8, 8}};
    BmpFixture fixture;
    fixture.width = w;
    fixture.height = h;
    fixture.bitCount = 16;
    for (uint8_t i : idx) fixture.indices.insert(fixture.indices.end(), {uint8_t(pixels[i]), uint8_t(pixels[i] >> 8)});
    return FirstAppearance("Bmp16", MakeBmp(fixture), 4, idx, palette, w, h);
}

EncodeCase Bmp(const char* name, uint16_t bits, size_t colors, bool topDown, bool core, uint16_t w, uint16_t h,
               unsigned bpp = 0) {
    Bytes idx = TestPattern(w, h, static_cast<unsigned>(colors));
    BmpFixture fixture;
    fixture.width = w;
    fixture.height = h;
    fixture.bitCount = bits;
    fixture.topDown = topDown;
    fixture.coreHeader = core;
    fixture.palette = TestPalette(colors);
    fixture.indices = idx;
    return {name, MakeBmp(fixture), bpp ? bpp : bits, TestPalette(colors), idx, w, h};
}

// Reads the saved GIF's header and table directly, and its pixels through
// pxl decode (whose BMP output the decode tests check byte by byte).
void ExpectGif(const ScratchDir& dir, const std::string& gifPath, const EncodeCase& c) {
    Bytes gif = pxltest::ReadFileBytes(gifPath);
    ASSERT_GE(gif.size(), 13u + 3 * (size_t{1} << c.bpp));
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
    EXPECT_EQ(gif[6] | gif[7] << 8, c.width);
    EXPECT_EQ(gif[8] | gif[9] << 8, c.height);
    EXPECT_EQ(gif[10], 0xB0 + c.bpp - 1) << "global table of 2^" << c.bpp;
    for (size_t i = 0; i < c.colors.size(); ++i) {
        Rgb got{gif[13 + 3 * i], gif[14 + 3 * i], gif[15 + 3 * i]};
        EXPECT_EQ(got, c.colors[i]) << "colour " << i;
    }
    RunResult r = RunTool({"decode", gifPath, "-o", dir / "check.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    BmpView bmp;
    std::string why;
    ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "check.bmp"), &bmp, &why)) << why;
    EXPECT_EQ(bmp.bitCount, c.bpp);
    EXPECT_EQ(bmp.indices, c.indices);
}

// The same case with its PNG stored interlaced (rebuilt from its description).
EncodeCase Interlaced(const char* name, PngFixture fixture, unsigned bpp, std::vector<Rgb> colors, Bytes indices) {
    fixture.interlaced = true;
    return {name, MakePng(fixture), bpp, std::move(colors), std::move(indices),
            static_cast<uint16_t>(fixture.width), static_cast<uint16_t>(fixture.height)};
}

EncodeCase InterlacedPalette(const char* name, unsigned depth, unsigned bpp, size_t colors, uint16_t w, uint16_t h) {
    Bytes idx = TestPattern(w, h, static_cast<unsigned>(colors));
    return Interlaced(name, {w, h, static_cast<uint8_t>(depth), kPngPalette, PackRows(w, h, depth, idx), TestPalette(colors), {}},
                      bpp, TestPalette(colors), idx);
}

EncodeCase InterlacedRgb(const char* name, uint16_t w, uint16_t h) {
    EncodeCase plain = DirectPng(name, kPngRgb, 40, 8, w, h);
    Bytes idx = TestPattern(w, h, 40);
    return Interlaced(name, {w, h, 8, kPngRgb, DirectRows(idx, TestPalette(40), false), {}, {}}, 8, plain.colors, plain.indices);
}

// Grey + alpha: greys are colours like any other; partial alpha goes.
EncodeCase GreyAlphaPng(const char* name, uint16_t w, uint16_t h) {
    Bytes idx = TestPattern(w, h, 7);
    Bytes rows;
    std::vector<Rgb> table;
    Bytes mapped;
    std::vector<int> order(7, -1);
    for (uint8_t i : idx) {
        auto grey = static_cast<uint8_t>(i * 40);
        rows.insert(rows.end(), {grey, static_cast<uint8_t>(i * 30 + 1)});
        if (order[i] < 0) {
            order[i] = static_cast<int>(table.size());
            table.push_back(Rgb{grey, grey, grey});
        }
        mapped.push_back(static_cast<uint8_t>(order[i]));
    }
    return {name, MakePng({w, h, 8, kPngGreyAlpha, rows, {}, {}}), 4, table, mapped, w, h};
}

class EncodeAccepted : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeAccepted, CarriedExactly) {
    const EncodeCase& c = GetParam();
    ScratchDir dir;
    WriteFile(dir / "in", c.input);
    RunResult r = RunTool({"encode", dir / "in", "-o", dir / "out.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ExpectGif(dir, dir / "out.gif", c);
}

INSTANTIATE_TEST_SUITE_P(
    Encode, EncodeAccepted,
    testing::Values(
        PalettePng("Palette1", 1, 1, 2, 19, 3),
        PalettePng("Palette2", 2, 4, 4, 7, 5),  // 2-bit PNGs become 4-bit bitmaps
        PalettePng("Palette4", 4, 4, 16, 9, 4),
        PalettePng("Palette4FewEntries", 4, 4, 5, 9, 4),
        PalettePng("Palette8", 8, 8, 256, 17, 17),
        // The table the handler writes has 2^depth entries: the depth is the
        // smallest of 1, 4 and 8 bits whose table holds the palette's.
        PalettePng("Palette8ThreeEntries", 8, 4, 3, 5, 2),
        PalettePng("Palette8TwoEntries", 8, 1, 2, 5, 2),
        PalettePng("Palette4TwoEntries", 4, 1, 2, 9, 1),
        PalettePng("Palette8SeventeenEntries", 8, 8, 17, 6, 3),
        GreyPng("Grey1", 1, 1, 10, 2),
        GreyPng("Grey2", 2, 4, 6, 3),
        GreyPng("Grey4", 4, 4, 5, 5),
        // 8-bit greys are mapped like colours: the levels used, by first
        // appearance, in the smallest table.
        FirstAppearance("Grey8", MakePng({16, 16, 8, kPngGrey, TestPattern(16, 16, 256), {}, {}}), 8,
                        TestPattern(16, 16, 256), Greys(8), 16, 16),
        FirstAppearance("Grey8FewLevels", MakePng({9, 2, 8, kPngGrey, TestPattern(9, 2, 2), {}, {}}), 1,
                        TestPattern(9, 2, 2), Greys(8), 9, 2),
        DirectPng("RgbTwoColours", kPngRgb, 2, 1, 8, 2),
        DirectPng("RgbTenColours", kPngRgb, 10, 4, 6, 5),
        DirectPng("Rgb256Colours", kPngRgb, 256, 8, 32, 16),
        // Alpha is dropped: the colours stay, whatever their opacity.
        DirectPng("RgbaPartialAlpha", kPngRgba, 5, 4, 4, 4, {0xFF, 0x01, 0x80}),
        GreyAlphaPng("GreyAlpha", 9, 4),
        // Interlaced: 11 x 9 leaves passes of odd sizes; 3 x 1 leaves some empty.
        InterlacedPalette("InterlacedPalette4", 4, 4, 16, 11, 9),
        InterlacedPalette("InterlacedPalette1Tiny", 1, 1, 2, 3, 1),
        InterlacedPalette("InterlacedPalette2", 2, 4, 4, 13, 10),
        InterlacedRgb("InterlacedRgb", 11, 9),
        Bmp("Bmp1", 1, 2, false, false, 33, 3),
        Bmp("Bmp4", 4, 16, false, false, 5, 4),
        Bmp("Bmp8", 8, 200, false, false, 7, 6),
        Bmp("Bmp8TopDown", 8, 50, true, false, 7, 6),
        Bmp("Bmp4ShortPalette", 4, 6, false, false, 3, 3),
        Bmp("Bmp8FourColours", 8, 4, false, false, 3, 3, 4),
        Bmp("BmpCoreHeader", 8, 256, false, true, 4, 3),
        Png16("Rgb16Bit", kPngRgb, 10, 4, 6, 5),
        Png16("Rgba16Bit", kPngRgba, 3, 4, 4, 2),
        Png16("Grey16Bit", kPngGrey, 40, 8, 8, 3),  // up to 40 levels: 8 bits
        DirectBmpCase("Bmp24", 24, false, 10, 4, 5, 3),
        DirectBmpCase("Bmp24TwoColours", 24, false, 2, 1, 7, 2),
        DirectBmpCase("Bmp24TopDown", 24, false, 200, 8, 17, 13, true),
        DirectBmpCase("Bmp32", 32, false, 30, 8, 6, 6),
        DirectBmpCase("Bmp32Bitfields", 32, true, 5, 4, 3, 3),
        Bmp16Case(),
        // RLE8, 4 x 3, bottom row first. Bottom: a run of 4 of index 1, end
        // of line. Middle: 3 literal pixels 2 3 1 and a pad byte, a run of
        // one 0, end of line. Top: a delta of 2 right, a run of two 3s, end
        // of bitmap. (A run past a row's end: damage_test.cpp.)
        EncodeCase{"BmpRle8",
                   RleBmp(8, 4, 3, TestPalette(4),
                          pxltest::Hex("04 01 00 00   00 03 02 03 01 00  01 00  00 00   00 02 02 00  02 03  00 01")),
                   4, TestPalette(4), {0, 0, 3, 3, 2, 3, 1, 0, 1, 1, 1, 1}, 4, 3},
        // RLE4, 5 x 2. Bottom: a run of 5 alternating nibbles 1 and 2, end of
        // line. Top: 3 literal nibbles 2 0 1 (two bytes), a run of two 0s,
        // end of bitmap.
        EncodeCase{"BmpRle4",
                   RleBmp(4, 5, 2, TestPalette(3), pxltest::Hex("05 12 00 00   00 03 20 10  02 00  00 01")), 4,
                   TestPalette(3), {2, 0, 1, 0, 0, 1, 2, 1, 2, 1}, 5, 2}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// 257 colours in an interlaced image: found when the rows are mapped after
// the last pass.
struct RefusedCase {
    const char* name;
    Bytes input;
    std::string message;  // expected in standard error
    std::vector<std::string> extra = {};
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

BmpFixture DirectBmp(uint16_t bits) {
    BmpFixture fixture;
    fixture.width = 2;
    fixture.height = 2;
    fixture.bitCount = bits;
    fixture.indices = Bytes(size_t{2} * 2 * 3, 0x55);
    return fixture;
}

class EncodeRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(EncodeRefused, ExitOneNothingWritten) {
    const RefusedCase& c = GetParam();
    ScratchDir dir;
    WriteFile(dir / "in", c.input);
    std::vector<std::string> args = {"encode", dir / "in", "-o", dir / "out.gif"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("pxl: " + (dir / "in") + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in"});
}

INSTANTIATE_TEST_SUITE_P(
    Encode, EncodeRefused,
    testing::Values(
        // One run and an end of line, then nothing: the top row is missing.
        RefusedCase{"BmpRleEndsEarly", RleBmp(8, 2, 2, TestPalette(2), pxltest::Hex("02 01 00 00")),
                    "run-length data ends before its last row"},
        RefusedCase{"BmpRleLiteralCut", RleBmp(8, 8, 1, TestPalette(2), pxltest::Hex("00 08 01 01 01")),
                    "ends inside a literal run"},
        RefusedCase{"BmpRleTopDown", RleBmp(8, 2, 1, TestPalette(2), pxltest::Hex("02 01 00 01"), true),
                    "cannot be stored top-down"},
        RefusedCase{"BmpRleAt1Bit",
                    [] {
                        BmpFixture s = DirectBmp(1);
                        s.compression = 1;
                        s.palette = TestPalette(2);
                        s.indices = {0, 1, 1, 0};
                        return MakeBmp(s);
                    }(),
                    "unsupported BMP compression 1 at 1 bits per pixel"},
        RefusedCase{"Bmp24Truncated",
                    [] {
                        Bytes b = MakeBmp(DirectBmp(24));
                        b.resize(b.size() - 3);
                        return b;
                    }(),
                    "ends inside its pixel data"},
        RefusedCase{"BmpTruncated",
                    [] {
                        BmpFixture s;
                        s.width = 8;
                        s.height = 8;
                        s.palette = TestPalette(4);
                        s.indices = TestPattern(8, 8, 4);
                        Bytes b = MakeBmp(s);
                        b.resize(b.size() - 9);  // into the top row
                        return b;
                    }(),
                    "ends inside its pixel data"},
        RefusedCase{"NotAnImage", Bytes{'G', 'I', 'F', '8', '9'}, "not a PNG, BMP or GIF file"},
        RefusedCase{"GifWithoutImages", Bytes{'G', 'I', 'F', '8', '9', 'a'}, "the file is cut short: it ends at byte 6, before image 1 is reached (GSI_ERR_END_OF_DATA)"},
        RefusedCase{"PngBadCrc",
                    [] {
                        Bytes png = MakePng({1, 1, 8, kPngGrey, {0x7F}, {}, {}});
                        png[29] ^= 0xFF;  // inside the IHDR CRC
                        return png;
                    }(),
                    "not a readable PNG"},
        RefusedCase{"PngTruncated",
                    [] {
                        Bytes png = MakePng({4, 4, 8, kPngGrey, Bytes(16, 0x7F), {}, {}});
                        png.resize(png.size() - 20);  // into IDAT
                        return png;
                    }(),
                    "not a readable PNG"},
        RefusedCase{"TooWideForGif", MakePng({65536, 1, 1, kPngGrey, Bytes(8192, 0), {}, {}}),
                    "larger than a GIF can hold"},
        RefusedCase{"TooTallForHandler", MakePng({1, 32769, 1, kPngGrey, Bytes(32769, 0), {}, {}}),
                    "32769 rows is more than the 32768"},
        RefusedCase{"OverPixelCap", MakePng({4, 4, 8, kPngGrey, Bytes(16, 0), {}, {}}),
                    "the image is 4 × 4 = 16 pixels, over the limit of 15 pixels (raise it with --max-pixels)\n",
                    {"--max-pixels", "15"}}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// One pixel of an 8-bit palette PNG with one entry: a 2-entry table and a
// GIF of a few dozen bytes (6 signature, 7 screen, 6 table, 10 descriptor,
// about 6 of data, trailer).
TEST(Encode, OnePixelGivesATinyGif) {
    ScratchDir dir;
    WriteFile(dir / "in.png", MakePng({1, 1, 8, kPngPalette, {0}, {Rgb{10, 20, 30}}, {}}));
    RunResult r = RunTool({"encode", dir / "in.png", "-o", dir / "out.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes gif = pxltest::ReadFileBytes(dir / "out.gif");
    EXPECT_LE(gif.size(), 40u);
    ASSERT_GE(gif.size(), 19u);
    EXPECT_EQ(gif[10], 0xB0) << "global table of 2 entries";
    EXPECT_EQ((Bytes(gif.begin() + 13, gif.begin() + 16)), (Bytes{10, 20, 30}));
}

// A 1 x 1 8-bit grey PNG (what ImageMagick writes for xc:gray50) gives a
// 2-entry table too, not the 256 of a grey ramp.
TEST(Encode, OneGreyPixelGivesATinyGif) {
    ScratchDir dir;
    WriteFile(dir / "in.png", MakePng({1, 1, 8, kPngGrey, {0x7F}, {}, {}}));
    RunResult r = RunTool({"encode", dir / "in.png", "-o", dir / "out.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes gif = pxltest::ReadFileBytes(dir / "out.gif");
    EXPECT_LE(gif.size(), 40u);
    ASSERT_GE(gif.size(), 19u);
    EXPECT_EQ(gif[10], 0xB0);
    EXPECT_EQ((Bytes(gif.begin() + 13, gif.begin() + 16)), (Bytes{0x7F, 0x7F, 0x7F}));
}

// The two flavors differ only in the signature.
TEST(Encode, Flavors) {
    ScratchDir dir;
    WriteFile(dir / "in.png", MakePng({3, 3, 8, kPngGrey, Bytes(9, 0x40), {}, {}}));
    ASSERT_EQ(RunTool({"encode", dir / "in.png", "-o", dir / "a.gif", "--flavor", "87a"}).status, 0);
    ASSERT_EQ(RunTool({"encode", dir / "in.png", "-o", dir / "b.gif", "--flavor", "89a"}).status, 0);
    ASSERT_EQ(RunTool({"encode", dir / "in.png", "-o", dir / "c.gif"}).status, 0);
    Bytes a = pxltest::ReadFileBytes(dir / "a.gif"), b = pxltest::ReadFileBytes(dir / "b.gif");
    EXPECT_EQ(std::string(a.begin(), a.begin() + 6), "GIF87a");
    ASSERT_EQ(a.size(), b.size());
    a[4] = '9';
    EXPECT_EQ(a, b);
    EXPECT_EQ(pxltest::ReadFileBytes(dir / "c.gif"), b) << "89a is the default";
}

TEST(Encode, StandardStreams) {
    ScratchDir dir;
    Bytes png = MakePng({5, 2, 8, kPngGrey, TestPattern(5, 2, 256), {}, {}});
    WriteFile(dir / "in.png", png);
    ASSERT_EQ(RunTool({"encode", dir / "in.png", "-o", dir / "file.gif"}).status, 0);
    RunOptions options;
    options.input = png;
    RunResult r = RunTool({"encode", "-", "-o", "-"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), pxltest::ReadFileBytes(dir / "file.gif"));
}

}  // namespace
}  // namespace tooltest
