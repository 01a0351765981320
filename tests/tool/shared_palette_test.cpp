// shared_palette_test.cpp - "pxl encode --shared-palette": one palette for
// every true-colour frame, so what stays still keeps its colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "frames_oracle.h"
#include "gifscan.h"
#include "harness.h"

namespace tooltest {
namespace {

// A 40 x 24 RGB frame of more than 256 colours: a still gradient on the
// left, a part on the right that changes with k.
Bytes GradientFrame(unsigned k) {
    PngFixture png;
    png.width = 40;
    png.height = 24;
    png.colorType = kPngRgb;
    // Red and green alone tell the pixels apart: x * 6 reaches 234 and y * 10 reaches 230, so
    // neither wraps and the 40 x 24 frame holds 960 colours, too many for one GIF table. Only blue
    // depends on k, and only from x = 30 on.
    for (uint32_t y = 0; y < png.height; ++y)
        for (uint32_t x = 0; x < png.width; ++x)
            png.rows.insert(png.rows.end(), {uint8_t(x * 6), uint8_t(y * 10),
                                             uint8_t(x >= 30 ? (x * y + 40 * k) % 256 : (x * 3 + y * 7) % 256)});
    return MakePng(png);
}

// Goes by the help text: the quantiser counts as present unless the phrase is found, so rewording
// that help line would switch the skip off in every build.
bool HaveQuantizer() { return RunTool({"encode", "--help"}).out.find("without libimagequant") == std::string::npos; }

TEST(SharedPalette, StillAreasKeepTheirColours) {
    if (!HaveQuantizer()) GTEST_SKIP() << "pxl was built without libimagequant";
    ScratchDir dir;
    std::vector<std::string> args = {"encode"};
    for (unsigned k = 0; k < 3; ++k) {
        const std::string f = dir / ("f" + std::to_string(k) + ".png");
        WriteFile(f, GradientFrame(k));
        args.push_back(f);
    }
    // With dithering, the colour chosen for a pixel can depend on its neighbours, so the changing
    // right part could disturb the still left part.
    args.insert(args.end(), {"-o", dir / "out.gif", "--shared-palette", "--no-dither"});
    const RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes bytes = pxltest::ReadFileBytes(dir / "out.gif");
    const gifscan::Scan scan = gifscan::ScanMemory(bytes);
    ASSERT_EQ(scan.images.size(), 3u);
    EXPECT_TRUE(scan.screen.globalTable.present());
    for (const gifscan::Image& im : scan.images) EXPECT_FALSE(im.localTable.present());
    // The still left part shows the same pixels in every frame.
    ASSERT_EQ(RunTool({"decode", dir / "out.gif", "--coalesce", "--all", "-o", dir / "frames/"}).status, 0);
    // The checks on tables and on the decoder's exit status have run by now; only the pixel
    // comparison needs Pillow.
    if (!HavePillow()) GTEST_SKIP() << "needs /usr/bin/python3 with Pillow";
    PillowImage a, b;
    std::string why;
    // Output numbers start at 1, so these are k = 0 and k = 2. Their blue values on the right are
    // 80 apart modulo 256, so every source pixel there differs.
    ASSERT_TRUE(ReadWithPillow(dir / "frames/out-001.png", &a, &why)) << why;
    ASSERT_TRUE(ReadWithPillow(dir / "frames/out-003.png", &b, &why)) << why;
    size_t differ = 0, differRight = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const bool d = a.rgb[size_t(y) * a.width + x] != b.rgb[size_t(y) * b.width + x];
            (x < 30 ? differ : differRight) += d;
        }
    EXPECT_EQ(differ, 0u);
    // Guards the check above: frames that all decoded to one picture would also show no difference
    // on the left.
    EXPECT_GT(differRight, 0u);
}

TEST(SharedPalette, FewColoursAreExact) {
    ScratchDir dir;
    // Each pair of literals joins into one string of eight pixels, two rows of four. The second
    // frame turns G into R and moves the dot one pixel left. So few colours need no quantiser,
    // hence no skip here and an exact comparison.
    const std::vector<std::string> frames = WriteRgbaFrames(dir / "in", 4, {"RGBK" "WWW.", "RRBK" "WW.W"});
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), frames.begin(), frames.end());
    args.insert(args.end(), {"-o", dir / "out.gif", "--shared-palette"});
    const RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes bytes = pxltest::ReadFileBytes(dir / "out.gif");
    const gifscan::Scan scan = gifscan::ScanMemory(bytes);
    EXPECT_TRUE(scan.screen.globalTable.present());
    ASSERT_EQ(RunTool({"decode", dir / "out.gif", "--coalesce", "--all", "-o", dir / "frames/"}).status, 0);
    EXPECT_EQ(CompareFrames(dir / "in", dir / "frames"), "ok 2");
}

TEST(SharedPalette, AGifInputIsAUsageError) {
    ScratchDir dir;
    // The input is a complete one-pixel GIF, so that the refusal comes from combining it with the
    // option and not from a damaged file.
    GifBuilder gif("GIF89a", 1, 1);
    gif.GlobalTable(TestPalette(2)).Image(1, 1, {0});
    WriteFile(dir / "in.gif", gif.Finish());
    const RunResult r = RunTool({"encode", dir / "in.gif", "-o", dir / "out.gif", "--shared-palette"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--shared-palette is for PNG and BMP frames"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tooltest
