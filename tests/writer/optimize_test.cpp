// optimize_test.cpp - the GIF writer's optimiser (gifoptimize.h): written
// out, read back and decoded through the handler, its frames show the
// input's canvases for as long; repeats merge only where a browser shows
// them as long; colours beyond one table stay exact; restore to previous
// and restore to background are chosen where they leave the next frame
// least to draw; the background index and the blocks before frames stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gifoptimize.h"
#include "gifscan.h"
#include "gifwriter.h"
#include "pxlmain.h"

namespace {

using Bytes = std::vector<uint8_t>;
using gifwriter::Animation;
using gifwriter::ColorTable;
using gifwriter::Frame;
using gifwriter::Placement;
using gifwriter::Rgb;

const gifwriter::Codec kCodec{IfhLoadImage, IfhSaveImage};

// n distinct colours, salt picking another set.
ColorTable Colors(size_t n, unsigned salt = 0) {
    ColorTable t;
    for (size_t i = 0; i < n; ++i)
        t.colors.push_back(Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(salt * 50 + i / 7), static_cast<uint8_t>(salt)});
    return t;
}

Frame MakeFrame(uint16_t left, uint16_t top, uint16_t width, uint16_t height, Bytes pixels, uint8_t disposal = 1,
                uint16_t delay = 10) {
    Frame f;
    f.placement.left = left;
    f.placement.top = top;
    f.placement.width = width;
    f.placement.height = height;
    f.placement.disposal = disposal;
    f.placement.delayCs = delay;
    f.placement.graphicControl = true;
    f.pixels = std::move(pixels);
    return f;
}

Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }

// Indices of a width x height picture in stripes of `colors` colours, shifted by `phase`.
Bytes Stripes(unsigned width, unsigned height, unsigned colors, unsigned phase) {
    Bytes b(size_t{width} * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) b[size_t{y} * width + x] = static_cast<uint8_t>((x + 2 * y + phase) % colors);
    return b;
}

Animation MakeAnimation(uint16_t width, uint16_t height, ColorTable global) {
    Animation a;
    a.screen.width = width;
    a.screen.height = height;
    a.globalTable = std::move(global);
    a.loop = 0;
    return a;
}

// Every canvas an animation's frames show, drawn as browsers draw them.
std::vector<std::vector<uint8_t>> Canvases(const Animation& a) {
    gifwriter::Compositor c;
    std::string error;
    EXPECT_TRUE(c.Start(a.screen.width, a.screen.height, &error)) << error;
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_TRUE(c.Add(a, i, &error)) << error;
        out.push_back(c.canvas().rgba);
    }
    return out;
}

// Optimises `in`, writes the result, and reads and decodes it again;
// expects it to scan clean and to show the input's canvases, a run of
// identical ones possibly as one frame lasting their delays added.
Animation OptimizeAndCheck(const Animation& in) {
    Animation optimized;
    std::string error;
    EXPECT_TRUE(gifwriter::OptimizeAnimation(in, &optimized, &error)) << error;
    Bytes bytes;
    EXPECT_TRUE(gifwriter::WriteAnimation(
        optimized, [&](std::span<const uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); return true; },
        &error))
        << error;
    EXPECT_EQ(gifscan::ScanMemory(bytes).end, gifscan::ScanEnd::Trailer);
    Animation back;
    EXPECT_EQ(gifwriter::ReadAnimation(bytes, &back), gifwriter::ReadStatus::kOk);
    gifwriter::OwnImageData(&back);
    for (size_t i = 0; i < back.frames.size(); ++i)
        EXPECT_EQ(gifwriter::DecodeFrame(kCodec, back, i, &back.frames[i].pixels), 0u) << "frame " << i + 1;
    const auto want = Canvases(in), got = Canvases(back);
    size_t next = 0;
    for (size_t j = 0; j < got.size(); ++j) {
        if (next >= want.size()) {
            ADD_FAILURE() << "output frame " << j + 1 << " is one too many";
            break;
        }
        EXPECT_EQ(got[j], want[next]) << "output frame " << j + 1 << " against input frame " << next + 1;
        uint32_t delay = in.frames[next++].placement.delayCs;
        while (delay < back.frames[j].placement.delayCs && next < want.size() && want[next] == want[next - 1])
            delay += in.frames[next++].placement.delayCs;
        EXPECT_EQ(delay, back.frames[j].placement.delayCs) << "output frame " << j + 1;
    }
    EXPECT_EQ(next, want.size()) << "input frames shown";
    return back;
}

// Identical frames merge only when each delay is at least 2/100 s (browsers
// show 0 and 1 as 10) and the sum fits the 16-bit field.
TEST(Optimize, RepeatsMergeOnlyWhereBrowsersShowThemAsLong) {
    struct Case {
        const char* name;
        std::vector<uint16_t> delays;  // of frames 2..: each shows what frame 1 showed
        std::vector<uint16_t> shown;   // delays of the output's frames
    };
    const Case cases[] = {
        {"two merge", {10, 20}, {30}},
        {"three merge", {5, 5, 5}, {15}},
        {"zero delays stay", {0, 0}, {0, 0}},
        {"a delay of 1 stays", {1, 5}, {1, 5}},
        {"then a delay of 1", {5, 1}, {5, 1}},
        {"2 is the least merged", {2, 2, 0}, {4, 0}},
        {"a sum past 65535 stays", {40000, 30000}, {40000, 30000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Animation a = MakeAnimation(6, 4, Colors(4));
        for (uint16_t d : c.delays) a.frames.push_back(MakeFrame(0, 0, 6, 4, Stripes(6, 4, 4, 0), 1, d));
        a.frames.push_back(MakeFrame(1, 1, 2, 2, Fill(4, 3)));  // then something else
        const Animation out = OptimizeAndCheck(a);
        ASSERT_EQ(out.frames.size(), c.shown.size() + 1);
        for (size_t i = 0; i < c.shown.size(); ++i) EXPECT_EQ(out.frames[i].placement.delayCs, c.shown[i]) << i;
    }
}

// Three frames with local tables of 200 colours each, the first 100 the
// same in all (400 colours in all): every output frame still shows exactly
// its input, no quantiser involved, and the later ones cover only the rows
// that change.
TEST(Optimize, ColoursBeyondOneTableStayExact) {
    Animation a = MakeAnimation(40, 30, {});
    const ColorTable still = Colors(100);
    for (unsigned k = 0; k < 3; ++k) {
        Bytes pixels = Stripes(40, 30, 100, 0);
        for (unsigned y = 10 + 5 * k; y < 14 + 5 * k; ++y)
            for (unsigned x = 0; x < 40; ++x) pixels[y * 40 + x] = static_cast<uint8_t>(100 + (x * 3 + k) % 100);
        Frame f = MakeFrame(0, 0, 40, 30, pixels);
        f.placement.localTable = still;
        const ColorTable own = Colors(100, k + 1);
        f.placement.localTable.colors.insert(f.placement.localTable.colors.end(), own.colors.begin(), own.colors.end());
        a.frames.push_back(std::move(f));
    }
    const Animation out = OptimizeAndCheck(a);
    ASSERT_EQ(out.frames.size(), 3u);
    for (size_t i = 1; i < 3; ++i) EXPECT_LT(out.frames[i].placement.height, 30) << "frame " << i + 1;
}

// A box flashes up over a still background and is gone in the next frame,
// where a box appears elsewhere: restoring to previous after the flash
// leaves the next frame only its own box.
TEST(Optimize, RestoreToPreviousWhereTheNextFrameReturns) {
    Animation a = MakeAnimation(32, 32, Colors(8));
    const Bytes still = Stripes(32, 32, 6, 0);
    a.frames.push_back(MakeFrame(0, 0, 32, 32, still));
    a.frames.push_back(MakeFrame(2, 2, 8, 8, Fill(64, 6)));
    Bytes later = still;
    for (unsigned y = 20; y < 28; ++y)
        for (unsigned x = 20; x < 28; ++x) later[y * 32 + x] = 7;
    a.frames.push_back(MakeFrame(0, 0, 32, 32, later));
    const Animation out = OptimizeAndCheck(a);
    ASSERT_EQ(out.frames.size(), 3u);
    EXPECT_EQ(gifwriter::ActionOf(out.frames[1].placement.disposal), gifwriter::DisposalAction::kRestore);
    const Placement& third = out.frames[2].placement;
    EXPECT_EQ(third.left, 20);
    EXPECT_EQ(third.top, 20);
    EXPECT_EQ(third.width, 8);
    EXPECT_EQ(third.height, 8);
}

// A sprite moving over a transparent screen, each frame whole and cleared
// by its disposal: the output frames cover the sprite's moves, and a frame
// after which the screen turns transparent is cleared.
TEST(Optimize, ClearsWhereTheNextFrameShowsTransparency) {
    Animation a = MakeAnimation(24, 6, Colors(4));
    for (unsigned k = 0; k < 4; ++k) {
        Bytes pixels(24 * 6, 3);
        for (unsigned y = 1; y < 5; ++y)
            for (unsigned x = 4 * k; x < 4 * k + 4; ++x) pixels[y * 24 + x] = static_cast<uint8_t>(x % 3);
        Frame f = MakeFrame(0, 0, 24, 6, pixels, 2);
        f.placement.transparent = 3;
        a.frames.push_back(std::move(f));
    }
    const Animation out = OptimizeAndCheck(a);
    ASSERT_EQ(out.frames.size(), 4u);
    for (size_t i = 0; i + 1 < out.frames.size(); ++i)
        EXPECT_EQ(gifwriter::ActionOf(out.frames[i].placement.disposal), gifwriter::DisposalAction::kClear) << i;
    for (const Frame& f : out.frames) EXPECT_LT(size_t{f.placement.width} * f.placement.height, 24u * 6) << "cropped";
}

// The background index still names its colour when the table is rebuilt,
// and blocks before frames stay before them (a merged frame's too).
TEST(Optimize, KeepsTheBackgroundColourAndTheBlocksBeforeFrames) {
    Animation a = MakeAnimation(6, 4, Colors(32));
    a.screen.background = 30;
    a.frames.push_back(MakeFrame(0, 0, 6, 4, Stripes(6, 4, 3, 0)));
    a.frames.push_back(MakeFrame(0, 0, 6, 4, Stripes(6, 4, 3, 0)));
    a.frames.back().before.push_back(gifwriter::MakeComment("second"));
    a.frames.push_back(MakeFrame(0, 0, 2, 2, Fill(4, 30)));
    a.frames.back().before.push_back(gifwriter::MakeComment("third"));
    const Animation out = OptimizeAndCheck(a);
    ASSERT_EQ(out.frames.size(), 2u);
    ASSERT_LT(out.screen.background, out.globalTable.colors.size());
    EXPECT_EQ(out.globalTable.colors[out.screen.background], a.globalTable.colors[30]);
    ASSERT_EQ(out.frames[0].before.size(), 1u);
    EXPECT_EQ(gifwriter::ExtensionData(out.frames[0].before[0]), "second");
    ASSERT_EQ(out.frames[1].before.size(), 1u);
    EXPECT_EQ(gifwriter::ExtensionData(out.frames[1].before[0]), "third");
}

TEST(Optimize, RefusesFramesNotDecoded) {
    Animation a = MakeAnimation(4, 4, Colors(2));
    a.frames.push_back(MakeFrame(0, 0, 4, 4, Fill(16, 1)));
    a.frames.push_back(MakeFrame(0, 0, 4, 4, {}));
    Animation out;
    std::string error;
    EXPECT_FALSE(gifwriter::OptimizeAnimation(a, &out, &error));
    EXPECT_EQ(error, "frame 2 is not decoded");
    a.frames.clear();
    EXPECT_FALSE(gifwriter::OptimizeAnimation(a, &out, &error));
    EXPECT_EQ(error, "the animation has no frames");
}

}  // namespace
