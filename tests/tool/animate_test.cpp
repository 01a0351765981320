// animate_test.cpp - "pxl encode" making animations from PNG frames and from
// GIFs, transparency from PNG input, and --optimize; checked through our own
// --coalesce, ImageMagick and Pillow.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "frames_oracle.h"
#include "gifscan.h"
#include "harness.h"

namespace tooltest {
namespace {

void WritePng(const std::string& path, const PngFixture& fixture) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, MakePng(fixture));
}

RunResult Encode(const std::vector<std::string>& inputs, const std::string& out,
                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-o", out});
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
}

RunResult Coalesce(const std::string& gif, const std::string& dir) {
    return RunTool({"decode", gif, "--coalesce", "--all", "-o", dir + "/"});
}

// A PNG with transparency becomes a GIF89a whose graphic control names a
// transparent index: the composited result has exactly the input's
// transparent pixels and colours elsewhere.
struct TransparentCase {
    const char* name;
    PngFixture fixture;
    std::string shown;  // the picture as RGBA letters, 4 wide
};
void PrintTo(const TransparentCase& c, std::ostream* os) { *os << c.name; }

const std::vector<Rgb> kRgbkw = {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0, 0, 0}, {0xFF, 0xFF, 0xFF}};

std::vector<TransparentCase> TransparentCases() {
    std::vector<TransparentCase> cases;
    // Two palette entries of alpha 0 become one transparent index; partial
    // alpha (entry 2) is opaque.
    cases.push_back({"PaletteTrnsTwoEntries",
                     {4, 2, 8, kPngPalette, {0, 1, 2, 3, 4, 0, 1, 2}, kRgbkw, {0xFF, 0x00, 0x80, 0x00}},
                     "R.B.WR.B"});
    cases.push_back({"Palette2BitTrns", {4, 2, 2, kPngPalette, PackRows(4, 2, 2, {0, 1, 2, 3, 3, 2, 1, 0}),
                                         {kRgbkw.begin(), kRgbkw.begin() + 4}, {0xFF, 0xFF, 0xFF, 0x00}},
                     "RGB..BGR"});
    cases.push_back({"Rgba", {4, 2, 8, kPngRgba, RgbaLetters("R.GB..WK"), {}, {}}, "R.GB..WK"});
    // tRNS names green (16-bit samples 0, 0xFF, 0).
    const Bytes rgb = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0xFF, 0,
                       0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0xFF};
    cases.push_back({"RgbTrnsColour", {4, 2, 8, kPngRgb, rgb, {}, {0, 0, 0, 0xFF, 0, 0}}, "R.B.K.RB"});
    // tRNS names grey level 0.
    cases.push_back({"GreyTrnsLevel", {4, 2, 8, kPngGrey, {0, 255, 0, 255, 255, 255, 0, 0}, {}, {0, 0}}, ".W.WWW.."});
    // 16-bit grey: levels 1 and 0 both read as black, but only 1 is the key.
    cases.push_back({"Grey16TrnsLevelExact", {4, 1, 16, kPngGrey, {0, 1, 0, 0, 0xFF, 0xFF, 0, 1}, {}, {0, 1}}, ".KW."});
    // Grey and alpha pairs; alpha 1 is opaque.
    const Bytes greyAlpha = {0, 0xFF, 255, 0, 255, 0xFF, 0, 0xFF, 0, 0, 0, 0, 255, 1, 0, 0xFF};
    cases.push_back({"GreyAlpha", {4, 2, 8, kPngGreyAlpha, greyAlpha, {}, {}}, "K.WK..WK"});
    return cases;
}

class EncodeTransparent : public testing::TestWithParam<TransparentCase> {};

TEST_P(EncodeTransparent, KeptAsTheTransparentIndex) {
    if (!HavePillow()) GTEST_SKIP() << "needs Pillow";
    const TransparentCase& c = GetParam();
    ScratchDir dir;
    WritePng(dir / "in/in.png", c.fixture);
    RunResult r = Encode({dir / "in/in.png"}, dir / "out.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes gif = pxltest::ReadFileBytes(dir / "out.gif");
    ASSERT_GT(gif.size(), 13u);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
    ASSERT_EQ(Coalesce(dir / "out.gif", dir / "frames").status, 0);
    WriteRgbaFrames(dir / "want", 4, {c.shown});
    EXPECT_EQ(CompareFrames(dir / "want", dir / "frames"), "ok 1");
    EXPECT_EQ(PillowTiming(dir / "out.gif"), "frames 1 loop none delays 0") << "a still, not an animation";

    // GIF87a has no graphic control: the colours stay and transparency goes.
    r = Encode({dir / "in/in.png"}, dir / "old.gif", {"--flavor", "87a"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes old = pxltest::ReadFileBytes(dir / "old.gif");
    EXPECT_EQ(std::string(old.begin(), old.begin() + 6), "GIF87a");
}

INSTANTIATE_TEST_SUITE_P(Encode, EncodeTransparent, testing::ValuesIn(TransparentCases()),
                         [](const testing::TestParamInfo<TransparentCase>& info) {
                             return std::string(info.param.name);
                         });

// Palette frames 6 x 4 of the same palette: one global table; of different
// palettes: a local table each.
std::vector<std::string> PaletteFrames(const std::string& dir, bool samePalette) {
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        std::vector<Rgb> palette = TestPalette(4);
        if (!samePalette) palette[3] = Rgb{static_cast<uint8_t>(40 * i), 7, 7};
        Bytes idx = TestPattern(6, 4, 4);
        for (Bytes::size_type k = 0; k < idx.size(); ++k) idx[k] = static_cast<uint8_t>((idx[k] + i) % 4);
        paths.push_back(dir + "/" + std::to_string(i) + ".png");
        WritePng(paths.back(), {6, 4, 8, kPngPalette, idx, palette, {}});
    }
    return paths;
}

TEST(EncodeAnimation, FramesTimingAndLoopAsAsked) {
    if (!HaveMagick()) GTEST_SKIP() << "needs /usr/bin/convert and Pillow";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* pillow;
        const char* magick;
    } cases[] = {
        {"Defaults", {}, "frames 3 loop 0 delays 100,100,100", "frames 3 delays 10,10,10"},
        {"DelaysAndLoop", {"--delays", "5,10,20", "--loop", "3"}, "frames 3 loop 3 delays 50,100,200",
         "frames 3 delays 5,10,20"},
        {"DelayNoLoop", {"--delay", "7", "--loop", "none"}, "frames 3 loop none delays 70,70,70",
         "frames 3 delays 7,7,7"},
    };
    ScratchDir dir;
    const std::vector<std::string> inputs = PaletteFrames(dir / "in", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / (std::string(c.name) + ".gif");
        RunResult r = Encode(inputs, out, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(PillowTiming(out), c.pillow);
        EXPECT_EQ(MagickTiming(out), c.magick);
        EXPECT_EQ(CompareWithMagick(out, dir / "in"), "ok 3");
    }
}

TEST(EncodeAnimation, GlobalTableOnlyWhenEveryFrameSharesIt) {
    if (!HaveMagick()) GTEST_SKIP() << "needs /usr/bin/convert and Pillow";
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "same palette" : "different palettes");
        ScratchDir dir;
        RunResult r = Encode(PaletteFrames(dir / "in", same), dir / "out.gif");
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes gif = pxltest::ReadFileBytes(dir / "out.gif");
        ASSERT_GT(gif.size(), 13u);
        EXPECT_EQ((gif[10] & 0x80) != 0, same);
        EXPECT_EQ(CompareWithMagick(dir / "out.gif", dir / "in"), "ok 3");
    }
}

// Frames of different sizes and with transparency: each shows exactly its
// input at the top left of a screen holding the largest, nothing of the
// frame before showing through.
TEST(EncodeAnimation, UnequalAndTransparentFramesShowAlone) {
    if (!HaveMagick()) GTEST_SKIP() << "needs /usr/bin/convert and Pillow";
    ScratchDir dir;
    std::vector<std::string> inputs = WriteRgbaFrames(dir / "in", 3, {"RRRRRRRRR", "G.GG.G", "BB.BBB..."});
    WritePng(dir / "in/003.png", {2, 1, 8, kPngRgba, RgbaLetters("KW"), {}, {}});
    inputs.push_back(dir / "in/003.png");
    RunResult r = Encode(inputs, dir / "out.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    WriteRgbaFrames(dir / "want", 3, {"RRRRRRRRR", "G.GG.G...", "BB.BBB...", "KW......."});
    EXPECT_EQ(CompareWithMagick(dir / "out.gif", dir / "want"), "ok 4");
    ASSERT_EQ(Coalesce(dir / "out.gif", dir / "frames").status, 0);
    EXPECT_EQ(CompareFrames(dir / "want", dir / "frames"), "ok 4");
}

// A 4 x 4 square moving over a patterned 48 x 48 picture; and the same with a
// transparent square moving too: pixels turning transparent need the frame
// before cleared, which here leaves little to save, but must show right.
std::vector<std::string> MovingSquare(const std::string& dir, bool transparentHole) {
    std::vector<std::string> frames;
    for (int f = 0; f < 8; ++f) {
        std::string p;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 48; ++x) {
                const bool square = x >= 5 * f && x < 5 * f + 4 && y >= 20 && y < 24;
                const bool hole = transparentHole && x >= 40 - 4 * f && x < 44 - 4 * f && y >= 2 && y < 6;
                p += hole ? '.' : square ? 'K' : "RGBW"[(x / 3 + y / 5) % 4];
            }
        }
        frames.push_back(p);
    }
    return WriteRgbaFrames(dir, 48, frames);
}

TEST(EncodeAnimation, OptimizeIsSmallerAndCompositesBackExactly) {
    if (!HaveMagick()) GTEST_SKIP() << "needs /usr/bin/convert and Pillow";
    for (bool hole : {false, true}) {
        SCOPED_TRACE(hole ? "with a transparent hole" : "opaque");
        ScratchDir dir;
        const std::vector<std::string> inputs = MovingSquare(dir / "in", hole);
        ASSERT_EQ(Encode(inputs, dir / "plain.gif").status, 0);
        RunResult r = Encode(inputs, dir / "small.gif", {"--optimize"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto plain = pxltest::ReadFileBytes(dir / "plain.gif").size();
        const auto small = pxltest::ReadFileBytes(dir / "small.gif").size();
        // Five colours in all: every frame shares one global table.
        EXPECT_NE(pxltest::ReadFileBytes(dir / "small.gif")[10] & 0x80, 0);
        if (hole) EXPECT_LE(small, plain);
        else EXPECT_LT(small * 2, plain) << small << " bytes optimised, " << plain << " plain";
        ASSERT_EQ(Coalesce(dir / "small.gif", dir / "frames").status, 0);
        EXPECT_EQ(CompareFrames(dir / "in", dir / "frames"), "ok 8");
        EXPECT_EQ(CompareWithMagick(dir / "small.gif", dir / "in"), "ok 8");
        EXPECT_EQ(PillowTiming(dir / "small.gif"), "frames 8 loop 0 delays 100,100,100,100,100,100,100,100");
    }
}

// A GIF input is re-encoded frame by frame, keeping placement, disposal,
// transparency, delays and the loop count; --optimize re-plans it and still
// shows the same frames.
TEST(EncodeAnimation, GifInputKeepsFramesAndTiming) {
    if (!HaveMagick()) GTEST_SKIP() << "needs /usr/bin/convert and Pillow";
    std::vector<std::string> gifs;
    ScratchDir dir;
    WriteFile(dir / "made.gif", EveryDisposalGif());
    gifs.push_back(dir / "made.gif");
    const std::string suite = pxltest::CorpusDir() + "/suite";
    for (const char* name : {"animated_transparent_restoreprev_loop.gif", "animated_transparent_loop.gif",
                             "animated_noloop.gif", "animated_loop_interlaced.gif"})
        if (pxltest::PathExists(suite + "/" + name)) gifs.push_back(suite + "/" + name);
    for (size_t i = 0; i < gifs.size(); ++i) {
        SCOPED_TRACE(gifs[i]);
        const std::string base = dir / std::to_string(i);
        ASSERT_EQ(Coalesce(gifs[i], base + "-in").status, 0);
        for (const char* option : {"--flavor=89a", "--optimize"}) {
            SCOPED_TRACE(option);
            const std::string out = base + option + ".gif";
            RunResult r = Encode({gifs[i]}, out, {option});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(PillowTiming(out), PillowTiming(gifs[i]));
            ASSERT_EQ(Coalesce(out, base + option).status, 0);
            const std::string frames = CompareFrames(base + "-in", base + option);
            EXPECT_EQ(frames.substr(0, 3), "ok ") << frames;
        }
    }
}

// --optimize never makes the file larger than the plain encoding, and the
// result still composites to the same frames. The cases are ones where
// cropping to changes loses: GIFs whose own restore-to-previous frames are
// smaller than anything drawn from the frame before, and frames of different
// sizes that each clear the screen.
TEST(EncodeAnimation, OptimizeIsNeverLargerThanPlain) {
    if (!HaveMagick()) GTEST_SKIP() << "needs /usr/bin/convert and Pillow";
    ScratchDir dir;
    struct Case {
        std::string name;
        std::vector<std::string> inputs;
    };
    std::vector<Case> cases;
    const std::string suite = pxltest::CorpusDir() + "/suite";
    for (const char* name : {"animated_transparent_restoreprev_loop.gif",
                             "animated_transparent_frame_restoreprev_loop.gif"})
        if (pxltest::PathExists(suite + "/" + name)) cases.push_back({name, {suite + "/" + name}});
    // Five RGBA frames of different sizes, each with one transparent pixel
    // and eight colours of its own: shared, the colours need a larger table
    // and longer codes than each frame's own few.
    Case sizes{"sizes", {}};
    for (uint32_t f = 0; f < 5; ++f) {
        const uint32_t side = 12 - 2 * f;
        PngFixture png{side, side, 8, kPngRgba, {}, {}, {}};
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = 0; x < side; ++x) {
                const uint32_t k = (x * 7 + y * 13 + x * y) % 8;
                const bool clear = x == 0 && y == 0;
                png.rows.insert(png.rows.end(), {static_cast<uint8_t>(f * 50 + k * 29), static_cast<uint8_t>(k * 31 + f * 7),
                                                 static_cast<uint8_t>(255 - k * 30 - f * 11),
                                                 static_cast<uint8_t>(clear ? 0 : 255)});
            }
        }
        sizes.inputs.push_back(dir / ("in" + std::to_string(f) + ".png"));
        WritePng(sizes.inputs.back(), png);
    }
    cases.push_back(sizes);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string base = dir / std::to_string(i);
        ASSERT_EQ(Encode(cases[i].inputs, base + "plain.gif").status, 0);
        RunResult r = Encode(cases[i].inputs, base + "small.gif", {"--optimize"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto plain = pxltest::ReadFileBytes(base + "plain.gif").size();
        const auto small = pxltest::ReadFileBytes(base + "small.gif").size();
        EXPECT_LE(small, plain) << small << " bytes optimised, " << plain << " plain";
        ASSERT_EQ(Coalesce(base + "plain.gif", base + "plain").status, 0);
        ASSERT_EQ(Coalesce(base + "small.gif", base + "small").status, 0);
        const std::string frames = CompareFrames(base + "plain", base + "small");
        EXPECT_EQ(frames.substr(0, 3), "ok ") << frames;
        const std::string magick = CompareWithMagick(base + "small.gif", base + "plain");
        EXPECT_EQ(magick.substr(0, 3), "ok ") << magick;
    }
}

TEST(EncodeAnimation, Refusals) {
    ScratchDir dir;
    const std::vector<std::string> inputs = PaletteFrames(dir / "in", true);
    // A wrong count of --delays is a usage error, like any bad option value,
    // whether the frames are files or the images of a GIF.
    GifBuilder g("GIF89a", 1, 1);
    WriteFile(dir / "a.gif", g.GlobalTable(TestPalette(2)).Image(1, 1, {1}).Finish());
    WriteFile(dir / "two.gif", GifBuilder(g).Image(1, 1, {0}).Finish());
    const struct {
        std::vector<std::string> inputs;
        std::vector<std::string> options;
        std::string message;
    } kDelayCounts[] = {
        {inputs, {"-o", dir / "out.gif", "--delays", "1,2"}, "pxl: encode: --delays gives 2 delays for 3 frames\n"},
        {{dir / "two.gif"}, {"-o", dir / "out.gif", "--delays", "1"},
         "pxl: encode: --delays gives 1 delay for 2 frames of " + (dir / "two.gif") + "\n"},
    };
    for (const auto& c : kDelayCounts) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(pxltest::PathExists(dir / "out.gif"));
    }
    RunResult r = RunTool({"encode", dir / "two.gif", dir / "a.gif", "-d", dir / "out", "--delays", "1"});
    EXPECT_EQ(r.status, 2) << "in a batch too";
    EXPECT_NE(r.err.find("pxl: encode: --delays gives 1 delay for 2 frames of " + (dir / "two.gif")),
              std::string::npos) << r.err;

    r = Encode({dir / "two.gif"}, dir / "out.gif", {"--flavor", "87a"});
    EXPECT_EQ(r.status, 2) << "a usage error, as for PNG frames";
    EXPECT_NE(r.err.find("leave out --flavor 87a"), std::string::npos) << r.err;
    EXPECT_FALSE(pxltest::PathExists(dir / "out.gif"));

    r = Encode({inputs[0], dir / "a.gif"}, dir / "out.gif");
    EXPECT_EQ(r.status, 2) << "a usage error";
    EXPECT_NE(r.err.find("must be the only input"), std::string::npos) << r.err;
    EXPECT_FALSE(pxltest::PathExists(dir / "out.gif"));
}

}  // namespace
// The frames of a GIF being re-encoded are all held at once, so their sum is
// bounded too: with a pixel limit of 100, five 6x6 frames (180 pixels) fit
// the budget of four limits, twelve (432) do not, and nothing is written.
TEST(EncodeAnimation, GifFramesBoundedInAll) {
    ScratchDir dir;
    auto frames = [](int n) {
        GifBuilder g("GIF89a", 6, 6);
        g.GlobalTable(TestPalette(2));
        for (int i = 0; i < n; ++i) g.Image(6, 6, std::vector<uint8_t>(36, static_cast<uint8_t>(i & 1)));
        return g.Finish();
    };
    WriteFile(dir / "five.gif", frames(5));
    WriteFile(dir / "twelve.gif", frames(12));
    RunResult ok = RunTool({"--max-pixels", "100", "encode", dir / "five.gif", "-o", dir / "five-out.gif"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    RunResult r = RunTool({"--max-pixels", "100", "encode", dir / "twelve.gif", "-o", dir / "out.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("its images hold 432 pixels in all, over the limit of 400 for re-encoding"), std::string::npos)
        << r.err;
    EXPECT_FALSE(pxltest::PathExists(dir / "out.gif"));
}

// Re-encoding a GIF keeps what is not pixels: the background index (5
// here), comments and application extensions (XMP, unknown ones) where they
// stood, and the reserved disposal 4 as 4 (written as 1 it would change the
// picture). Without --optimize and with it.
TEST(EncodeAnimation, GifInputKeepsItsBlocksAndBackground) {
    ScratchDir dir;
    GifBuilder g("GIF89a", 4, 4);
    g.GlobalTable(TestPalette(8)).Loop(0);
    const std::string xmp = "XMP DataXMP<x:xmpmeta>kept</x:xmpmeta>";
    g.Extension(0xFF, Bytes(xmp.begin(), xmp.end()));
    g.Extension(0xFE, {'h', 'e', 'l', 'l', 'o'});
    g.Control(1, 10).Image(4, 4, Bytes(16, 0));
    g.Control(4, 10).Image(4, 4, Bytes(16, 1));
    const std::string unknown = "PXLTEST1000payload";
    g.Extension(0xFF, Bytes(unknown.begin(), unknown.end()));
    g.Control(1, 10).Image(1, 1, {2});
    Bytes in = g.Finish();
    in[11] = 5;  // background index
    WriteFile(dir / "in.gif", in);
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--optimize"}}) {
        SCOPED_TRACE(options.empty() ? "plain" : "--optimize");
        RunResult r = Encode({dir / "in.gif"}, dir / "out.gif", options);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes out = pxltest::ReadFileBytes(dir / "out.gif");
        const std::string text(out.begin(), out.end());
        ASSERT_GT(out.size(), 12u);
        EXPECT_EQ(out[11], 5) << "background index";
        const size_t at = text.find(xmp), comment = text.find("hello"), other = text.find(unknown);
        EXPECT_NE(at, std::string::npos);
        EXPECT_NE(comment, std::string::npos);
        EXPECT_NE(other, std::string::npos);
        const gifscan::Scan scan = gifscan::ScanMemory(out);
        ASSERT_EQ(scan.images.size(), 3u);
        EXPECT_LT(comment, scan.images[0].descriptorOffset) << "before the first frame, as in the input";
        EXPECT_GT(other, scan.images[1].descriptorOffset) << "between the second frame and the third";
        EXPECT_LT(other, scan.images[2].descriptorOffset);
        if (options.empty()) {
            EXPECT_EQ(scan.images[1].control.disposal, 4);
        }
    }
}

// --colors N reduces each frame of a GIF input that shows more than N
// colours (here 16 colours to 4), as it does a PNG's; other frames stay.
TEST(EncodeAnimation, ColorsReducesGifFrames) {
    RunResult help = RunTool({"encode", "--help"});
    if (help.out.find("built without libimagequant") != std::string::npos)
        GTEST_SKIP() << "pxl built without libimagequant";
    ScratchDir dir;
    GifBuilder g("GIF89a", 8, 8);
    g.GlobalTable(TestPalette(16));
    g.Control(1, 10).Image(8, 8, TestPattern(8, 8, 16));
    g.Control(1, 10).Image(2, 1, {0, 1});
    WriteFile(dir / "in.gif", g.Finish());
    RunResult r = Encode({dir / "in.gif"}, dir / "out.gif", {"--colors", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes out = pxltest::ReadFileBytes(dir / "out.gif");
    const gifscan::Scan scan = gifscan::ScanMemory(out);
    ASSERT_EQ(scan.images.size(), 2u);
    ASSERT_TRUE(scan.images[0].localTable.present()) << "the reduced frame has a table of its own";
    EXPECT_LE(scan.images[0].localTable.entries, 4);
    EXPECT_FALSE(scan.images[1].localTable.present()) << "a frame of 2 colours keeps the global table";
}

}  // namespace tooltest
