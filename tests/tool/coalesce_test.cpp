// coalesce_test.cpp - "pxl decode --coalesce" against ImageMagick and Pillow,
// a composited sequence worked out by hand, and the transparency of raw
// frames in PNG output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "frames_oracle.h"
#include "harness.h"

namespace tooltest {
namespace {

const std::vector<Rgb> kRgbw = {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0xFF, 0xFF, 0xFF}};

// Frames reaching past the right and bottom edges, one wholly outside.
Bytes OffScreen() {
    GifBuilder g("GIF89a", 4, 4);
    g.GlobalTable(TestPalette(4));
    g.Control(1, 10).Image(4, 4, TestPattern(4, 4, 4));
    g.Control(2, 10).ImageAt(2, 2, 3, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3});
    g.Control(1, 10).ImageAt(10, 0, 2, 2, {2, 2, 2, 2});
    g.Control(3, 10, 0).ImageAt(3, 1, 3, 3, {0, 1, 0, 1, 0, 1, 0, 1, 0});
    g.Control(1, 10).ImageAt(0, 3, 2, 1, {3, 3});
    return g.Finish();
}

// The first frame restores to previous (the empty canvas) and is partly
// transparent; no frame covers the whole screen.
Bytes PartialFrames() {
    GifBuilder g("GIF89a", 5, 3);
    g.GlobalTable(TestPalette(4));
    g.Control(3, 10, 1).ImageAt(1, 1, 2, 2, {0, 1, 2, 3});
    g.Control(1, 10, 3).ImageAt(0, 0, 3, 2, {2, 3, 2, 3, 1, 3});
    g.Control(2, 10).ImageAt(3, 0, 2, 3, {0, 1, 2, 3, 0, 1});
    g.Control(0, 10, 0).ImageAt(2, 1, 3, 2, {0, 2, 0, 2, 0, 2});
    return g.Finish();
}

// Images without any graphic control, at offsets.
Bytes NoControls() {
    GifBuilder g("GIF87a", 4, 3);
    g.GlobalTable(TestPalette(4));
    g.Image(4, 3, TestPattern(4, 3, 4));
    g.ImageAt(1, 1, 2, 2, {3, 3, 3, 3});
    g.ImageAt(3, 0, 1, 3, {1, 2, 1});
    return g.Finish();
}

struct GeneratedGif {
    const char* name;
    Bytes (*make)();
    size_t frames;
};
const GeneratedGif kGenerated[] = {
    {"every-disposal", EveryDisposalGif, 6},
    {"off-screen", OffScreen, 5},
    {"partial-frames", PartialFrames, 4},
    {"no-controls", NoControls, 3},
};

// Decodes every frame of gif composited into dir; returns the tool's result.
RunResult Coalesce(const std::string& gif, const std::string& dir) {
    return RunTool({"decode", gif, "--coalesce", "--all", "-o", dir + "/"});
}

TEST(Coalesce, AgreesWithMagickAndPillowOnGeneratedFiles) {
    if (!HaveMagick()) GTEST_SKIP() << "needs /usr/bin/convert and Pillow";
    for (const GeneratedGif& g : kGenerated) {
        SCOPED_TRACE(g.name);
        ScratchDir dir;
        WriteFile(dir / "in.gif", g.make());
        RunResult r = Coalesce(dir / "in.gif", dir / "frames");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string frames = std::to_string(g.frames);
        EXPECT_EQ(CompareWithMagick(dir / "in.gif", dir / "frames"), "ok " + frames);
        // Pillow is compared only up to the frame after a restore to background.
        const std::string pillow = CompareWithPillow(dir / "in.gif", dir / "frames");
        EXPECT_EQ(pillow.substr(0, 3), "ok ") << pillow;
    }
}

// The animations of the public test suite; ImageMagick refuses the one whose
// first frame lies wholly outside the screen, so it is checked on a copy with
// the screen widened over every frame, cut back to the screen.
TEST(Coalesce, AgreesWithMagickAndPillowOnTheSuite) {
    if (!HaveMagick()) GTEST_SKIP() << "needs /usr/bin/convert and Pillow";
    const std::string suite = pxltest::CorpusDir() + "/suite";
    if (!pxltest::PathExists(suite)) GTEST_SKIP() << suite << " is absent";
    const char* const files[] = {
        "animated_loop.gif", "animated_loop_interlaced.gif", "animated_loop_variable_delay.gif",
        "animated_noloop.gif", "animated_transparent_firstframerestoreprev_loop.gif",
        "animated_transparent_frame_norestore_loop.gif", "animated_transparent_frame_restorebackground_loop.gif",
        "animated_transparent_frame_restoreprev_loop.gif", "animated_transparent_loop.gif",
        "animated_transparent_loop_frames_out_of_bounds.gif", "animated_transparent_restoreprev_loop.gif",
        "static_nontransparent.gif", "static_transparent.gif",
    };
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string gif = suite + "/" + name;
        if (!pxltest::PathExists(gif)) continue;
        ScratchDir dir;
        RunResult r = Coalesce(gif, dir / "frames");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string magick = CompareWithMagick(gif, dir / "frames");
        EXPECT_EQ(magick.substr(0, 3), "ok ") << magick;
        const std::string pillow = CompareWithPillow(gif, dir / "frames");
        EXPECT_EQ(pillow.substr(0, 3), "ok ") << pillow;
    }
}

// Pixels no frame covers stay transparent here. ImageMagick fills them with
// the background colour when the first image has no transparent index,
// whatever the later ones have; the README names this difference.
TEST(Coalesce, NeverCoveredPixelsAgainstMagick) {
    if (!HaveMagick()) GTEST_SKIP() << "needs /usr/bin/convert and Pillow";
    const struct {
        const char* name;
        int firstTransparent, laterTransparent;  // < 0: none
        size_t frames;
        bool magickFills;
    } kCases[] = {
        {"NoneAtAll", -1, -1, 2, true},
        {"OnlyLaterFrames", -1, 2, 2, true},
        {"OnlyLaterFramesOf150", -1, 2, 150, true},
        {"FirstFrameToo", 2, 2, 2, false},
        {"OnlyFirstFrame", 2, -1, 2, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        GifBuilder g("GIF89a", 4, 4);
        g.GlobalTable(kRgbw).Control(1, 10, c.firstTransparent).Image(2, 2, {0, 0, 0, 0});
        for (size_t i = 1; i < c.frames; ++i)
            g.Control(1, 10, c.laterTransparent).Image(2, 2, Bytes(4, static_cast<uint8_t>(i % 2)));
        Bytes gif = g.Finish();
        gif[11] = 3;  // background colour: white
        ScratchDir dir;
        WriteFile(dir / "in.gif", gif);
        ASSERT_EQ(Coalesce(dir / "in.gif", dir / "frames").status, 0);
        const std::string last = c.frames % 2 ? "RR.." : "GG..";
        WriteRgbaFrames(dir / "want", 4, {last + last + "........"});
        std::filesystem::create_directories(dir / "got");
        const std::string name = "in-" + std::string(c.frames == 150 ? "150" : "002") + ".png";
        std::filesystem::copy_file(dir / ("frames/" + name), dir / "got/last.png");
        EXPECT_EQ(CompareFrames(dir / "want", dir / "got"), "ok 1");
        const std::string magick = CompareWithMagick(dir / "in.gif", dir / "frames");
        if (c.magickFills) EXPECT_NE(magick.find("is (0, 0, 0, 0), not (255, 255, 255, 255)"), std::string::npos) << magick;
        else EXPECT_EQ(magick.substr(0, 3), "ok ") << magick;
    }
}

// Worked out by hand on a 3 x 1 screen whose background colour is white:
// restore to background leaves the rectangle transparent, not white; restore
// to previous brings back what was under the frame; a transparent pixel
// leaves the canvas alone.
TEST(Coalesce, DisposalsWorkedByHand) {
    if (!HavePillow()) GTEST_SKIP() << "needs Pillow";
    GifBuilder g("GIF89a", 3, 1);
    g.GlobalTable(kRgbw);
    Bytes gif = g.Control(1, 10).Image(3, 1, {0, 0, 0})
                    .Control(2, 10).ImageAt(1, 0, 1, 1, {1})
                    .Control(3, 10).ImageAt(2, 0, 1, 1, {2})
                    .Control(1, 10, 0).ImageAt(0, 0, 3, 1, {0, 3, 0})
                    .Finish();
    gif[11] = 3;  // background colour: white
    ScratchDir dir;
    WriteFile(dir / "in.gif", gif);
    ASSERT_EQ(Coalesce(dir / "in.gif", dir / "frames").status, 0);
    const std::vector<std::string> want = {"RRR", "RGR", "R.B", "RWR"};
    WriteRgbaFrames(dir / "want", 3, want);
    EXPECT_EQ(CompareFrames(dir / "want", dir / "frames"), "ok 4");

    // --image N writes frame N alone, composited over the frames before it.
    std::filesystem::create_directories(dir / "three");
    RunResult r = RunTool({"decode", dir / "in.gif", "--coalesce", "--image", "3", "-o", dir / "three/f.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    WriteRgbaFrames(dir / "want3", 3, {want[2]});
    EXPECT_EQ(CompareFrames(dir / "want3", dir / "three"), "ok 1");
}

TEST(Coalesce, Failures) {
    ScratchDir dir;
    Bytes gif = OffScreen();
    WriteFile(dir / "in.gif", gif);
    RunResult r = RunTool({"decode", dir / "in.gif", "--coalesce", "--image", "6", "-o", dir / "f.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("image 6 does not exist (the file holds 5 images)"), std::string::npos) << r.err;
    EXPECT_FALSE(pxltest::PathExists(dir / "f.png"));

    // Cut inside the third image's data: two frames are written, the third
    // fails and the rest cannot be shown.
    size_t third = 0;
    for (size_t i = 0, seen = 0; i < gif.size(); ++i)
        if (gif[i] == 0x2C && ++seen == 3) third = i;
    ASSERT_NE(third, 0u);
    WriteFile(dir / "cut.gif", Bytes(gif.begin(), gif.begin() + static_cast<ptrdiff_t>(third + 12)));
    r = Coalesce(dir / "cut.gif", dir / "frames");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("image 3 is cut short"), std::string::npos) << r.err;
    EXPECT_TRUE(pxltest::PathExists(dir / "frames/cut-002.png"));
    EXPECT_FALSE(pxltest::PathExists(dir / "frames/cut-003.png"));

    r = RunTool({"decode", dir / "in.gif", "--coalesce", "--all", "-o", dir / "bmp/", "--to", "bmp"});
    EXPECT_EQ(r.status, 2);
}

// A second frame cut inside its image data, with --partial: the rows it
// had before the cut are drawn over the first frame, its later rows are
// index 0 (here the transparent one, so the first frame shows through), and
// the run still fails with the message the run without --partial gives.
TEST(Coalesce, PartialDrawsRowsBeforeDamage) {
    if (!HavePillow()) GTEST_SKIP() << "needs Pillow";
    const uint16_t w = 24, h = 24;
    Bytes first(size_t{w} * h), second(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            first[y * w + x] = static_cast<uint8_t>((x + y) / 3 % 4);
            second[y * w + x] = static_cast<uint8_t>((x * 7 + y * 13 + x * y) % 4);
        }
    }
    GifBuilder g("GIF89a", w, h);
    g.GlobalTable(kRgbw).Control(1, 10).Image(w, h, first);
    const size_t secondAt = g.Finish(false).size();
    Bytes gif = g.Control(1, 10, 0).Image(w, h, second).Finish();
    gif.resize(secondAt + (gif.size() - secondAt) * 8 / 10);
    ScratchDir dir;
    WriteFile(dir / "cut.gif", gif);

    // How many rows the handler decodes before the cut, from the raw frame.
    RunResult raw = RunTool({"decode", dir / "cut.gif", "--image", "2", "--partial", "-o", dir / "raw.bmp"});
    ASSERT_EQ(raw.status, 1);
    BmpView bmp;
    std::string why;
    ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "raw.bmp"), &bmp, &why)) << why;
    size_t rows = 0;
    while (rows < h && std::equal(second.begin() + rows * w, second.begin() + (rows + 1) * w,
                                  bmp.indices.begin() + static_cast<std::ptrdiff_t>(rows * w)))
        ++rows;
    ASSERT_GT(rows, 3u) << raw.err;
    ASSERT_LT(rows, h);
    std::string want;
    for (size_t i = 0; i < first.size(); ++i) {
        const uint8_t drawn = i < rows * w ? second[i] : 0;
        want += "RGBW"[drawn != 0 ? drawn : first[i]];
    }
    WriteRgbaFrames(dir / "want", w, {want});

    for (const char* how : {"--image", "--all"}) {
        SCOPED_TRACE(how);
        const std::string out = dir / (std::string(how) == "--all" ? "all/" : "two.png");
        std::vector<std::string> args = {"decode", dir / "cut.gif", "--coalesce", how};
        if (std::string(how) == "--image") args.push_back("2");
        args.insert(args.end(), {"-o", out});
        const RunResult plain = RunTool(args);
        args.push_back("--partial");
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("image 2"), std::string::npos) << r.err;
        EXPECT_EQ(r.err, plain.err);
    }
    ASSERT_TRUE(pxltest::PathExists(dir / "two.png"));
    std::filesystem::create_directories(dir / "got");
    std::filesystem::copy_file(dir / "two.png", dir / "got/two.png");
    EXPECT_EQ(CompareFrames(dir / "want", dir / "got"), "ok 1");
    EXPECT_EQ(pxltest::ReadFileBytes(dir / "all/cut-002.png"), pxltest::ReadFileBytes(dir / "two.png"));
}

// The tRNS chunk of a PNG: its data, or "none".
std::string TrnsOf(const Bytes& png) {
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = uint32_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        const auto start = png.begin() + static_cast<ptrdiff_t>(at);
        const std::string type(start + 4, start + 8);
        if (type == "tRNS")
            return pxltest::ToHex(Bytes(start + 8, start + 8 + len));
        at += 12 + len;
    }
    return "none";
}

// Raw frames keep their transparent index as a tRNS entry of 0 (and 0xFF for
// the entries before it); a frame without one has no tRNS. BMP cannot carry
// it and says nothing.
TEST(DecodeTransparency, RawFramesCarryTheirIndex) {
    GifBuilder g("GIF89a", 2, 2);
    g.GlobalTable(TestPalette(4));
    const Bytes gif = g.Control(0, 0, 2).Image(2, 2, {0, 1, 2, 3})
                          .Image(2, 2, {3, 2, 1, 0})
                          .Control(1, 0, 0).Image(2, 2, {0, 0, 1, 1})
                          .Finish();
    ScratchDir dir;
    WriteFile(dir / "in.gif", gif);
    RunResult r = RunTool({"decode", dir / "in.gif", "-o", dir / "one.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TrnsOf(pxltest::ReadFileBytes(dir / "one.png")), "FF FF 00");
    r = RunTool({"decode", dir / "in.gif", "--all", "-o", dir / "all/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TrnsOf(pxltest::ReadFileBytes(dir / "all/in-001.png")), "FF FF 00");
    EXPECT_EQ(TrnsOf(pxltest::ReadFileBytes(dir / "all/in-002.png")), "none");
    EXPECT_EQ(TrnsOf(pxltest::ReadFileBytes(dir / "all/in-003.png")), "00");
    r = RunTool({"decode", dir / "in.gif", "-o", dir / "one.bmp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tooltest
