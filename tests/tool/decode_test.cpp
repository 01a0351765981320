// decode_test.cpp - "pxl decode": GIF images to BMP and PNG, image choice,
// failures that leave nothing behind.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

struct DepthCase {
    const char* name;
    size_t tableSize;  // GIF colour table entries
    bool local;        // the table is a local one (a dummy global table is also there)
    unsigned bpp;      // stored depth of the loaded bitmap
    uint16_t width, height;
};
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

Bytes MakeGif(const DepthCase& c) {
    GifBuilder gif("GIF89a", c.width, c.height);
    Bytes pixels = TestPattern(c.width, c.height, static_cast<unsigned>(c.tableSize));
    if (c.local) gif.GlobalTable({Rgb{1, 2, 3}, Rgb{4, 5, 6}}).Image(c.width, c.height, pixels, TestPalette(c.tableSize));
    else gif.GlobalTable(TestPalette(c.tableSize)).Image(c.width, c.height, pixels);
    return gif.Finish();
}

// The BMP must hold exactly the GIF's pixels, at the bitmap's depth, with the
// GIF's colours at the front of a 2^bpp table.
void ExpectBmp(const Bytes& file, const DepthCase& c) {
    BmpView bmp;
    std::string why;
    ASSERT_TRUE(ParseBmp(file, &bmp, &why)) << why;
    EXPECT_EQ(bmp.width, c.width);
    EXPECT_EQ(bmp.height, c.height);  // positive: bottom-up rows
    EXPECT_EQ(bmp.bitCount, c.bpp);
    EXPECT_EQ(bmp.compression, 0u);
    ASSERT_EQ(bmp.palette.size(), size_t{1} << c.bpp);
    std::vector<Rgb> front(bmp.palette.begin(), bmp.palette.begin() + static_cast<std::ptrdiff_t>(c.tableSize));
    EXPECT_EQ(front, TestPalette(c.tableSize));
    EXPECT_EQ(bmp.indices, TestPattern(c.width, c.height, static_cast<unsigned>(c.tableSize)));
}

class DecodeDepths : public testing::TestWithParam<DepthCase> {};

TEST_P(DecodeDepths, Bmp) {
    ScratchDir dir;
    WriteFile(dir / "in.gif", MakeGif(GetParam()));
    RunResult r = RunTool({"decode", dir / "in.gif", "-o", dir / "out.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ExpectBmp(pxltest::ReadFileBytes(dir / "out.bmp"), GetParam());
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.gif", "out.bmp"}));
}

// PNG is checked through our own encoder and decoder (PNG -> GIF -> BMP must
// give the same pixels), and through Pillow when it is installed.
TEST_P(DecodeDepths, Png) {
    const DepthCase& c = GetParam();
    ScratchDir dir;
    WriteFile(dir / "in.gif", MakeGif(c));
    RunResult r = RunTool({"decode", dir / "in.gif", "-o", dir / "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes png = pxltest::ReadFileBytes(dir / "out.png");
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(png[24], c.bpp) << "PNG bit depth";
    EXPECT_EQ(png[25], kPngPalette) << "PNG colour type";
    // PLTE follows IHDR at byte 33 and holds exactly the GIF's table.
    ASSERT_GE(png.size(), 41u);
    EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "PLTE");
    EXPECT_EQ(uint32_t{png[33]} << 24 | png[34] << 16 | png[35] << 8 | png[36], 3 * c.tableSize) << "PLTE length";

    r = RunTool({"encode", dir / "out.png", "-o", dir / "again.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTool({"decode", dir / "again.gif", "-o", dir / "again.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectBmp(pxltest::ReadFileBytes(dir / "again.bmp"), c);

    if (!HavePillow()) GTEST_SKIP() << "Pillow not installed: PNG checked by round trip only";
    for (const char* name : {"out.png", "again.bmp"}) {
        PillowImage image;
        std::string why;
        ASSERT_TRUE(ReadWithPillow(dir / name, &image, &why)) << why;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        std::vector<Rgb> table = TestPalette(c.tableSize);
        Bytes pattern = TestPattern(c.width, c.height, static_cast<unsigned>(c.tableSize));
        for (size_t i = 0; i < pattern.size(); ++i)
            ASSERT_EQ(image.rgb[i], table[pattern[i]].Packed()) << name << " pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Decode, DecodeDepths,
    testing::Values(
        DepthCase{"TwoColours", 2, false, 1, 13, 5},    // row of 13 bits pads to 4 bytes
        DepthCase{"FourColours", 4, false, 4, 7, 3},    // 2-bit table: a 4-bit bitmap
        DepthCase{"EightColours", 8, true, 4, 9, 2},    // 3-bit local table: 4 bits
        DepthCase{"SixteenColours", 16, false, 4, 33, 4},
        DepthCase{"SixtyFourColours", 64, true, 8, 20, 20},
        DepthCase{"FullTable", 256, false, 8, 31, 9}),
    [](const testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// Pixels that index past a 4-entry table (stored at 4 bits, the bitmap
// keeps index 9; it shows black): the PNG's PLTE reaches the highest index
// used, as a PNG must.
TEST(Decode, PngPaletteCoversEveryIndexUsed) {
    ScratchDir dir;
    WriteFile(dir / "in.gif",
              GifBuilder("GIF89a", 3, 1).GlobalTable(TestPalette(4)).Image(3, 1, {0, 9, 2}, {}, 4).Finish());
    RunResult r = RunTool({"decode", dir / "in.gif", "-o", dir / "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes png = pxltest::ReadFileBytes(dir / "out.png");
    ASSERT_GE(png.size(), 41u);
    EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "PLTE");
    EXPECT_EQ(png[36], 30) << "10 entries: indices 0 to 9";
    if (!HavePillow()) GTEST_SKIP() << "Pillow not installed";
    PillowImage image;
    std::string why;
    ASSERT_TRUE(ReadWithPillow(dir / "out.png", &image, &why)) << why;
    EXPECT_EQ(image.rgb, (std::vector<uint32_t>{TestPalette(4)[0].Packed(), 0, TestPalette(4)[2].Packed()}));
}

// More than 1 MiB of PNG rows: compressed in several pieces that must join
// into one valid zlib stream.
TEST(Decode, LargePngSpansCompressionPieces) {
    const uint16_t w = 1100, h = 1000;
    const Bytes pattern = TestPattern(w, h, 256);
    ScratchDir dir;
    WriteFile(dir / "in.gif", GifBuilder("GIF89a", w, h).GlobalTable(TestPalette(256)).Image(w, h, pattern).Finish());
    RunResult r = RunTool({"decode", dir / "in.gif", "-o", dir / "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTool({"encode", dir / "out.png", "-o", dir / "again.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTool({"decode", dir / "again.gif", "-o", dir / "again.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    BmpView bmp;
    std::string why;
    ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "again.bmp"), &bmp, &why)) << why;
    EXPECT_TRUE(bmp.indices == pattern);

    if (!HavePillow()) GTEST_SKIP() << "Pillow not installed: checked by round trip only";
    WriteFile(dir / "expected.raw", pattern);
    RunResult check = RunPython(
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "assert im.mode == 'P' and im.size == (1100, 1000), (im.mode, im.size)\n"
        "assert im.tobytes() == open(sys.argv[2], 'rb').read()\n",
        {dir / "out.png", dir / "expected.raw"});
    EXPECT_EQ(check.status, 0) << check.err;
}

Bytes TwoImageGif() {
    return GifBuilder("GIF87a", 6, 6)
        .GlobalTable(TestPalette(2))
        .Image(6, 6, TestPattern(6, 6, 2))
        .Image(3, 2, TestPattern(3, 2, 16), TestPalette(16))
        .Finish();
}

TEST(Decode, ChoosesImage) {
    ScratchDir dir;
    WriteFile(dir / "in.gif", TwoImageGif());
    RunResult r = RunTool({"decode", dir / "in.gif", "--image", "2", "-o", dir / "two.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    BmpView bmp;
    std::string why;
    ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "two.bmp"), &bmp, &why)) << why;
    EXPECT_EQ(bmp.width, 3);
    EXPECT_EQ(bmp.height, 2);
    EXPECT_EQ(bmp.bitCount, 4);
    EXPECT_EQ(bmp.indices, TestPattern(3, 2, 16));
}

struct FailCase {
    const char* name;
    Bytes input;  // empty: no input file at all
    std::vector<std::string> extra;
    std::string message;  // standard error, IN for the input path
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class DecodeFailures : public testing::TestWithParam<FailCase> {};

// A failed decode exits 1 with one message line and leaves the directory as
// it was: no output, no temporary file, an existing output untouched.
TEST_P(DecodeFailures, LeaveNothingBehind) {
    const FailCase& c = GetParam();
    for (bool existing : {false, true}) {
        ScratchDir dir;
        if (!c.input.empty()) WriteFile(dir / "in.gif", c.input);
        if (existing) WriteFile(dir / "out.png", std::string("precious"));
        std::vector<std::string> args = {"decode", dir / "in.gif", "-o", dir / "out.png"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 1);
        std::string expected = c.message;
        expected.replace(expected.find("IN"), 2, dir / "in.gif");
        // Messages ending in ": " go on with the host's own text for the code.
        if (expected.back() == '\n') {
            EXPECT_EQ(r.err, expected);
        } else {
            EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
            EXPECT_GT(r.err.size(), expected.size() + 1) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
        std::vector<std::string> left;
        if (!c.input.empty()) left.push_back("in.gif");
        if (existing) left.push_back("out.png");
        EXPECT_EQ(dir.List(), left);
        if (existing) {
            Bytes kept = pxltest::ReadFileBytes(dir / "out.png");
            EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Decode, DecodeFailures,
    testing::Values(
        FailCase{"NoSuchImage", TwoImageGif(), {"--image", "3"},
                 "pxl: IN: image 3 does not exist (the file holds 2 images)\n"},
        FailCase{"NotGif", pxltest::Hex("42 4D 00 00 00 00 00 00"), {},
                 "pxl: IN: not a GIF file (it starts like a BMP)\n"},
        FailCase{"MissingInput", {}, {}, "pxl: IN: cannot open: No such file or directory\n"},
        // Minimum code size 0 in the only image.
        FailCase{"BadCodeSize",
                 GifBuilder("GIF89a", 1, 1).GlobalTable(TestPalette(2)).Raw(pxltest::Hex("2C 0000 0000 0100 0100 00  00 01 00 00")).Finish(),
                 {}, "pxl: IN: image 1 is damaged: its LZW minimum code size is outside 1 to 8 (IFH_ERR_BAD_CODE_SIZE)\n"},
        FailCase{"OverPixelCap", TwoImageGif(), {"--max-pixels", "35"}, "pxl: IN: image 1 is 6 × 6 = 36 pixels, over the limit of 35 pixels (raise it with --max-pixels)\n"}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

TEST(Decode, StandardStreams) {
    ScratchDir dir;
    const Bytes gif = TwoImageGif();
    WriteFile(dir / "in.gif", gif);
    for (const char* format : {"png", "bmp"}) {
        const std::string file = dir / (std::string("out.") + format);
        RunResult toFile = RunTool({"decode", dir / "in.gif", "-o", file});
        ASSERT_EQ(toFile.status, 0) << toFile.err;
        Bytes expected = pxltest::ReadFileBytes(file);

        std::vector<std::string> args = {"decode", "-", "-o", "-"};
        if (std::string(format) == "bmp") args.insert(args.end(), {"--to", "bmp"});
        RunOptions options;
        options.input = gif;
        RunResult piped = RunTool(args, options);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), expected) << format;
    }
    // --to wins over the extension.
    RunResult r = RunTool({"decode", dir / "in.gif", "-o", dir / "odd.png", "--to", "bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pxltest::ReadFileBytes(dir / "odd.png"), pxltest::ReadFileBytes(dir / "out.bmp"));
    // Extensions are matched without regard to case.
    r = RunTool({"decode", dir / "in.gif", "-o", dir / "UPPER.BMP"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pxltest::ReadFileBytes(dir / "UPPER.BMP"), pxltest::ReadFileBytes(dir / "out.bmp"));
}

}  // namespace
}  // namespace tooltest

namespace tooltest {
namespace {

// A file cut inside its image data: with --partial the rows decoded before
// the cut are written (the rest stay index 0), and the run still fails with
// the message; without it nothing is written.
TEST(Decode, PartialWritesRowsBeforeDamage) {
    const uint16_t w = 40, h = 40;
    const Bytes pattern = TestPattern(w, h, 256);
    Bytes gif = GifBuilder("GIF89a", w, h).GlobalTable(TestPalette(256)).Image(w, h, pattern).Finish();
    gif.resize(gif.size() * 6 / 10);  // literal codes: about half the rows survive
    ScratchDir dir;
    WriteFile(dir / "cut.gif", gif);

    RunResult plain = RunTool({"decode", dir / "cut.gif", "-o", dir / "plain.bmp"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_FALSE(pxltest::PathExists(dir / "plain.bmp"));

    RunResult r = RunTool({"decode", dir / "cut.gif", "-o", dir / "part.bmp", "--partial"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, plain.err) << "the same message, file written or not";
    BmpView bmp;
    std::string why;
    ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "part.bmp"), &bmp, &why)) << why;
    ASSERT_EQ(bmp.indices.size(), pattern.size());
    size_t rows = 0;
    while (rows < h && std::equal(pattern.begin() + rows * w, pattern.begin() + (rows + 1) * w,
                                  bmp.indices.begin() + static_cast<std::ptrdiff_t>(rows * w)))
        ++rows;
    EXPECT_GT(rows, 10u);
    EXPECT_LT(rows, h);
    for (size_t i = rows * w; i < bmp.indices.size(); ++i) ASSERT_EQ(bmp.indices[i], 0) << "pixel " << i;

    // With --all the damaged image is written under its numbered name.
    r = RunTool({"decode", dir / "cut.gif", "--all", "-o", dir / "all", "--partial", "--to", "bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pxltest::ReadFileBytes(dir / "all/cut-001.bmp"), pxltest::ReadFileBytes(dir / "part.bmp"));
}

}  // namespace
}  // namespace tooltest
