// quantize_test.cpp - "pxl encode" on images with more colours than a GIF
// holds (or than --colors allows): reduced through libimagequant, or refused
// with a clear message by a build without it.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

// The tool says in its encode help when it was built without the quantiser.
bool ToolQuantizes() {
    static const bool quantizes = [] {
        RunResult r = RunTool({"encode", "--help"});
        return r.status == 0 && r.out.find("built without libimagequant") == std::string::npos;
    }();
    return quantizes;
}

// A smooth RGB gradient of w x h with thousands of distinct colours.
Bytes GradientRows(uint32_t w, uint32_t h) {
    Bytes rows;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            rows.insert(rows.end(), {static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>(y * 255 / (h - 1)),
                                     static_cast<uint8_t>((x + y) * 127 / (w + h - 2))});
    return rows;
}

// 257 pixels in a row: the 256 colours of TestPalette(256), then one more.
Bytes Rows257() {
    Bytes rows;
    for (const Rgb& c : TestPalette(256)) rows.insert(rows.end(), {c.r, c.g, c.b});
    rows.insert(rows.end(), {1, 2, 3});
    return rows;
}

Rgb RgbAt(const Bytes& rows, size_t i, unsigned channels = 3) {
    return Rgb{rows[i * channels], rows[i * channels + 1], rows[i * channels + 2]};
}

// Encodes in.png with the extra arguments and decodes the GIF to a BMP.
BmpView EncodeAndView(const ScratchDir& dir, const Bytes& png, const std::vector<std::string>& extra) {
    WriteFile(dir / "in.png", png);
    std::vector<std::string> args = {"encode", dir / "in.png", "-o", dir / "out.gif"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = RunTool({"decode", dir / "out.gif", "-o", dir / "out.bmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    BmpView view;
    std::string why;
    EXPECT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "out.bmp"), &view, &why)) << why;
    return view;
}

double MeanError(const BmpView& view, const Bytes& rows, unsigned channels = 3) {
    double sum = 0;
    for (size_t i = 0; i < view.indices.size(); ++i) {
        Rgb want = RgbAt(rows, i, channels);
        Rgb got = view.palette.at(view.indices[i]);
        sum += std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b);
    }
    return sum / (3.0 * static_cast<double>(view.indices.size()));
}

size_t UsedColours(const BmpView& view) {
    std::set<uint32_t> used;
    for (uint8_t i : view.indices) used.insert(view.palette.at(i).Packed());
    return used.size();
}

struct ReduceCase {
    const char* name;
    std::vector<std::string> extra;
    unsigned bpp;         // depth of the GIF written
    size_t maxColours;    // at most this many colours are used
    double maxError;      // mean absolute error per channel, 0-255
};
void PrintTo(const ReduceCase& c, std::ostream* os) { *os << c.name; }

class Reduce : public testing::TestWithParam<ReduceCase> {};

// The GIF's depth follows the colour count, the count stays within --colors,
// and the pixels stay near the original's.
TEST_P(Reduce, GradientDepthAndError) {
    if (!ToolQuantizes()) GTEST_SKIP() << "pxl built without libimagequant";
    const ReduceCase& c = GetParam();
    const uint32_t w = 64, h = 48;
    Bytes rows = GradientRows(w, h);
    ScratchDir dir;
    BmpView view = EncodeAndView(dir, MakePng({w, h, 8, kPngRgb, rows, {}, {}}), c.extra);
    EXPECT_EQ(view.width, static_cast<int32_t>(w));
    EXPECT_EQ(view.height, static_cast<int32_t>(h));
    EXPECT_EQ(view.bitCount, c.bpp);
    EXPECT_LE(UsedColours(view), c.maxColours);
    EXPECT_GE(UsedColours(view), 2u);
    EXPECT_LE(MeanError(view, rows), c.maxError);
}

INSTANTIATE_TEST_SUITE_P(
    Quantize, Reduce,
    testing::Values(ReduceCase{"Default256", {}, 8, 256, 5.0},
                    ReduceCase{"Colors17", {"--colors", "17"}, 8, 17, 16.0},
                    ReduceCase{"Colors16", {"--colors", "16"}, 4, 16, 16.0},
                    ReduceCase{"Colors3", {"--colors=3"}, 4, 3, 60.0},
                    ReduceCase{"Colors2", {"--colors", "2"}, 1, 2, 80.0},
                    ReduceCase{"NoDither", {"--colors", "64", "--no-dither"}, 8, 64, 8.0}),
    [](const testing::TestParamInfo<ReduceCase>& info) { return info.param.name; });

// A 24- or 32-bit BMP, and a 16-bit PNG whose samples reduce to the same
// 8-bit values, go through the same quantiser as the 8-bit RGB PNG: the GIFs
// are the same bytes.
TEST(Quantize, BmpAnd16BitPngSameAsRgbPng) {
    if (!ToolQuantizes()) GTEST_SKIP() << "pxl built without libimagequant";
    const uint32_t w = 40, h = 30;
    const Bytes rows = GradientRows(w, h);
    Bytes rows16, bgr, bgrx;
    for (uint8_t v : rows) rows16.insert(rows16.end(), {v, v});
    for (size_t i = 0; i < rows.size(); i += 3) {
        bgr.insert(bgr.end(), {rows[i + 2], rows[i + 1], rows[i]});
        bgrx.insert(bgrx.end(), {rows[i + 2], rows[i + 1], rows[i], 0});
    }
    BmpFixture bmp24;
    bmp24.width = w;
    bmp24.height = h;
    bmp24.bitCount = 24;
    bmp24.indices = bgr;
    BmpFixture bmp32 = bmp24;
    bmp32.bitCount = 32;
    bmp32.indices = bgrx;
    ScratchDir dir;
    WriteFile(dir / "rgb.png", MakePng({w, h, 8, kPngRgb, rows, {}, {}}));
    WriteFile(dir / "rgb16.png", MakePng({w, h, 16, kPngRgb, rows16, {}, {}}));
    WriteFile(dir / "a.bmp", MakeBmp(bmp24));
    WriteFile(dir / "b.bmp", MakeBmp(bmp32));
    for (const char* name : {"rgb.png", "rgb16.png", "a.bmp", "b.bmp"}) {
        RunResult r = RunTool({"encode", dir / name, "-o", dir / (std::string(name) + ".gif")});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    }
    const Bytes expected = pxltest::ReadFileBytes(dir / "rgb.png.gif");
    ASSERT_GT(expected.size(), 13u + 768);
    EXPECT_EQ(expected[10] & 7, 7) << "256-entry table: quantised";
    for (const char* name : {"rgb16.png.gif", "a.bmp.gif", "b.bmp.gif"})
        EXPECT_TRUE(pxltest::ReadFileBytes(dir / name) == expected) << name;
}

// Without dithering every pixel gets the palette colour nearest to it; with
// dithering (the default, and what --dither asks for again) some do not.
TEST(Quantize, DitherChoosesOtherThanNearest) {
    if (!ToolQuantizes()) GTEST_SKIP() << "pxl built without libimagequant";
    const uint32_t w = 64, h = 32;
    Bytes rows = GradientRows(w, h);
    Bytes png = MakePng({w, h, 8, kPngRgb, rows, {}, {}});
    auto notNearest = [&](const BmpView& view) {
        std::set<uint8_t> used(view.indices.begin(), view.indices.end());  // not the table's padding
        size_t count = 0;
        for (size_t i = 0; i < view.indices.size(); ++i) {
            Rgb want = RgbAt(rows, i);
            auto dist = [&](const Rgb& c) {
                return (want.r - c.r) * (want.r - c.r) + (want.g - c.g) * (want.g - c.g) +
                       (want.b - c.b) * (want.b - c.b);
            };
            int chosen = dist(view.palette.at(view.indices[i]));
            for (uint8_t p : used)
                if (dist(view.palette[p]) < chosen) {
                    ++count;
                    break;
                }
        }
        return count;
    };
    ScratchDir dir;
    // The quantiser measures "nearest" in its own colour space, so a few
    // undithered pixels differ from the nearest in plain RGB; dithering moves
    // many.
    const size_t pixels = size_t{w} * h;
    const BmpView plain = EncodeAndView(dir, png, {"--colors", "8", "--no-dither"});
    const BmpView dithered = EncodeAndView(dir, png, {"--colors", "8"});
    const BmpView again = EncodeAndView(dir, png, {"--colors", "8", "--no-dither", "--dither"});
    EXPECT_LT(notNearest(plain), pixels / 20);
    EXPECT_GT(notNearest(dithered), pixels / 10);
    EXPECT_EQ(again.indices, dithered.indices) << "the later of --dither and --no-dither wins";}

// Interlaced rows and partial alpha do not change the result: alpha above 0
// is dropped before the colours are chosen.
TEST(Quantize, InterlacedAndAlphaMatchPlain) {
    if (!ToolQuantizes()) GTEST_SKIP() << "pxl built without libimagequant";
    const uint32_t w = 257, h = 3;
    Bytes rows;
    for (uint32_t y = 0; y < h; ++y) {
        Bytes row = Rows257();
        row[3 * y] ^= 0x40;  // rows differ a little
        rows.insert(rows.end(), row.begin(), row.end());
    }
    Bytes rgba;
    for (size_t i = 0; i < size_t{w} * h; ++i) rgba.insert(rgba.end(), {rows[3 * i], rows[3 * i + 1], rows[3 * i + 2], static_cast<uint8_t>(i | 1)});
    PngFixture plain{w, h, 8, kPngRgb, rows, {}, {}};
    PngFixture interlaced = plain;
    interlaced.interlaced = true;
    PngFixture alpha{w, h, 8, kPngRgba, rgba, {}, {}};

    ScratchDir dir;
    BmpView want = EncodeAndView(dir, MakePng(plain), {"--no-dither"});
    EXPECT_EQ(want.bitCount, 8u);
    EXPECT_LE(MeanError(want, rows), 2.0);
    for (const PngFixture* fixture : {&interlaced, &alpha}) {
        BmpView got = EncodeAndView(dir, MakePng(*fixture), {"--no-dither"});
        EXPECT_EQ(got.palette, want.palette);
        EXPECT_EQ(got.indices, want.indices);
    }
}

// An image that already fits keeps its exact colours, whatever --colors
// says, as long as it allows them all.
struct ExactCase {
    const char* name;
    std::vector<std::string> extra;
};
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class KeptExact : public testing::TestWithParam<ExactCase> {};

TEST_P(KeptExact, SameColoursSameIndices) {
    const uint32_t w = 16, h = 4;
    const std::vector<Rgb> palette = TestPalette(5);
    Bytes indices = TestPattern(w, h, 5);
    Bytes rows;
    for (uint8_t i : indices) rows.insert(rows.end(), {palette[i].r, palette[i].g, palette[i].b});
    ScratchDir dir;
    BmpView view = EncodeAndView(dir, MakePng({w, h, 8, kPngRgb, rows, {}, {}}), GetParam().extra);
    EXPECT_EQ(view.bitCount, 4u);
    EXPECT_EQ(MeanError(view, rows), 0.0);
    EXPECT_EQ(UsedColours(view), 5u);
}

INSTANTIATE_TEST_SUITE_P(Quantize, KeptExact,
                         testing::Values(ExactCase{"NoColorsOption", {}}, ExactCase{"ColorsEqualCount", {"--colors", "5"}},
                                         ExactCase{"Colors256", {"--colors", "256", "--no-dither"}}),
                         [](const testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

// --colors below an exact image's count reduces it too: a palette PNG of 16
// colours asked for 4 becomes a 4-bit GIF using at most 4.
TEST(Quantize, PaletteImageReducedBelowItsCount) {
    if (!ToolQuantizes()) GTEST_SKIP() << "pxl built without libimagequant";
    const uint32_t w = 32, h = 8;
    Bytes indices = TestPattern(w, h, 16);
    PngFixture fixture{w, h, 8, kPngPalette, indices, TestPalette(16), {}};
    ScratchDir dir;
    BmpView view = EncodeAndView(dir, MakePng(fixture), {"--colors", "4"});
    EXPECT_EQ(view.bitCount, 4u);
    EXPECT_LE(UsedColours(view), 4u);
}

// A build without the quantiser refuses, saying why and what to do, and
// writes nothing.
TEST(Quantize, WithoutLibraryRefused) {
    if (ToolQuantizes()) GTEST_SKIP() << "pxl quantises; nothing to refuse";
    struct Case {
        Bytes png;
        std::vector<std::string> extra;
    };
    const std::vector<Case> cases = {
        {MakePng({257, 1, 8, kPngRgb, Rows257(), {}, {}}), {}},
        {MakePng({257, 1, 8, kPngRgb, Rows257(), {}, {}}), {"--colors", "256"}},
        {MakePng({16, 4, 8, kPngPalette, TestPattern(16, 4, 16), TestPalette(16), {}}), {"--colors", "4"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "in.png", c.png);
        std::vector<std::string> args = {"encode", dir / "in.png", "-o", dir / "out.gif"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("built without libimagequant; install libimagequant-dev"), std::string::npos) << r.err;
        EXPECT_EQ(dir.List(), std::vector<std::string>{"in.png"});
    }
}

}  // namespace
}  // namespace tooltest
