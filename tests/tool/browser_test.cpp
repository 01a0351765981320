// browser_test.cpp - pxl's compositing held against headless Chromium's own
// frames: on the intact animations of the shared corpus and on the generated
// set; re-encoded animations show their input's frames; and the frame
// comparison the browser helpers rely on.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "anim_fixtures.h"
#include "browser_oracle.h"
#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

// Corpus files the browsers themselves disagree on: no answer is right for
// all of them, so none is held against pxl.
const std::map<std::string, std::string> kBrowsersDisagree = {
    {"suite/animated_transparent_loop_frames_out_of_bounds.gif",
     "frames outside the logical screen: Chromium grows the canvas to hold the first frame, Firefox does not"},
    {"wuffs/artificial-gif_frame-out-of-bounds.gif",
     "frames outside the logical screen: Chromium grows the canvas to hold the first frame, Firefox does not"},
    {"wuffs/artificial-gif_empty-palette.gif", "an image with no colour table: Chromium draws black, Firefox white"},
};

TEST(BrowserOracle, CorpusAnimationsComposeAsInChromium) {
    PXL_SKIP_WITHOUT_BROWSER();
    const std::vector<std::string> gifs = IntactCorpusAnimations();
    if (gifs.empty()) GTEST_SKIP() << "no corpus at " << pxltest::CorpusDir();
    ExpectBrowserAgrees(gifs, kBrowsersDisagree);
}

TEST(BrowserOracle, GeneratedAnimationsComposeAsInChromium) {
    PXL_SKIP_WITHOUT_BROWSER();
    ScratchDir dir;
    ExpectBrowserAgrees(WriteAnimFixtures(dir.path()));
}

// `pxl encode IN.gif -o OUT.gif` re-encodes every image, and --optimize
// crops and merges; either output must show in Chromium what the input shows
// there: the generated set and the corpus's intact animations (less those the
// browsers disagree on), in one browser run. Repeated frames may be merged.
TEST(BrowserOracle, ReencodedAnimationsShowTheirInputFrames) {
    PXL_SKIP_WITHOUT_BROWSER();
    ScratchDir dir;
    std::vector<std::string> inputs = WriteAnimFixtures(dir / "in");
    for (const std::string& gif : IntactCorpusAnimations()) {
        bool excluded = false;
        for (const auto& [name, why] : kBrowsersDisagree)
            excluded |= gif.size() > name.size() && gif.compare(gif.size() - name.size(), name.size(), name) == 0;
        if (!excluded) inputs.push_back(gif);
    }
    std::vector<OutputOf> pairs;
    for (const char* mode : {"plain", "optimized"}) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            const std::string out = dir / (std::string(mode) + "-" + std::to_string(i) + "-" +
                                           std::filesystem::path(inputs[i]).filename().string());
            std::vector<std::string> args = {"encode", inputs[i], "-o", out};
            if (mode[0] == 'o') args.push_back("--optimize");
            RunResult r = RunTool(args);
            ASSERT_EQ(r.status, 0) << mode << " " << inputs[i] << ": " << r.err;
            pairs.push_back({out, inputs[i]});
        }
    }
    // The inputs themselves are held to Chromium by the two tests above.
    ExpectBrowserShowsSameFrames(pairs, {.mergeRepeats = true, .checkInput = false});
}

// The comparison itself (no browser): pxl's frames of two files.
class FrameComparison : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HavePillow()) GTEST_SKIP() << "needs /usr/bin/python3 with Pillow";
    }
    std::string Write(const std::string& name, const gifbuild::Animation& a) {
        WriteFile(dir / name, gifbuild::WriteAnimation(a));
        return dir / name;
    }
    // Two 3 x 2 frames, the first shown twice (delays 10 and 20).
    static gifbuild::Animation Repeated() {
        gifbuild::Animation a{3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, 0, 0, {}};
        gifbuild::AnimFrame f;
        f.width = 3;
        f.height = 2;
        f.indices = {0, 1, 2, 3, 0, 1};
        a.frames = {f, f, f};
        a.frames[1].delayCs = 20;
        a.frames[2].indices = {3, 3, 3, 3, 3, 3};
        return a;
    }
    ScratchDir dir;
};

TEST_F(FrameComparison, SameFramesInOtherBytes) {
    // Other image data (a code size of 8, a table never cleared), the same frames.
    gifbuild::Animation other = Repeated();
    for (gifbuild::AnimFrame& f : other.frames) {
        f.minCodeSize = 8;
        f.full = lzwcodes::Full::Never;
    }
    const std::string a = Write("a.gif", Repeated()), b = Write("b.gif", other);
    ASSERT_NE(pxltest::ReadFileBytes(a), pxltest::ReadFileBytes(b));
    EXPECT_EQ(CompareCoalescedFrames(a, a), "ok 3");
    EXPECT_EQ(CompareCoalescedFrames(b, a), "ok 3");
}

TEST_F(FrameComparison, FindsAChangedPixelAndDelay) {
    gifbuild::Animation changed = Repeated();
    changed.frames[2].indices[4] = 2;
    const std::string a = Write("a.gif", Repeated()), b = Write("b.gif", changed);
    EXPECT_EQ(CompareCoalescedFrames(b, a), "frame 3 (of 3): pixel 1,1 is (0, 0, 255, 255), not (255, 255, 255, 255) "
                                            "(premultiplied RGBA)");
    gifbuild::Animation slower = Repeated();
    slower.frames[1].delayCs = 30;
    const std::string c = Write("c.gif", slower);
    EXPECT_EQ(CompareCoalescedFrames(c, a), "frame 2 (of 2): delay 30 cs, not 20");
    EXPECT_EQ(CompareCoalescedFrames(c, a, {.sameDelays = false}), "ok 3");
}

TEST_F(FrameComparison, MergedRepeatsAddTheirDelays) {
    gifbuild::Animation merged = Repeated();
    merged.frames.erase(merged.frames.begin() + 1);
    merged.frames[0].delayCs = 30;
    const std::string a = Write("a.gif", Repeated()), m = Write("m.gif", merged);
    EXPECT_EQ(CompareCoalescedFrames(m, a, {.mergeRepeats = true}), "ok 2");
    EXPECT_EQ(CompareCoalescedFrames(m, a), "2 frames shown, not 3\nframe 1 (of 1): delay 30 cs, not 10\n"
                                            "frame 2 (of 2): pixel 0,0 is (255, 255, 255, 255), not (255, 0, 0, 255) (premultiplied RGBA)");
    merged.frames[0].delayCs = 20;
    EXPECT_EQ(CompareCoalescedFrames(Write("n.gif", merged), a, {.mergeRepeats = true}),
              "frame 1 (of 1+2): delay 20 cs, not 30");
}

TEST_F(FrameComparison, PickedInputFrames) {
    // An output of the input's frames 3 and 1, and one of frame 3 alone.
    const std::string a = Write("a.gif", Repeated());
    gifbuild::Animation picked = Repeated();
    picked.frames = {Repeated().frames[2], Repeated().frames[0]};
    const std::string threeOne = Write("b.gif", picked);
    picked.frames.pop_back();
    const std::string three = Write("c.gif", picked);
    EXPECT_EQ(CompareCoalescedFrames(threeOne, a, {.inputFrames = {3, 1}}), "ok 2");
    EXPECT_NE(CompareCoalescedFrames(threeOne, a, {.inputFrames = {1, 3}}), "ok 2");
    EXPECT_EQ(CompareCoalescedFrames(three, a, {.inputFrames = {3}}), "ok 1");
    EXPECT_EQ(CompareCoalescedFrames(threeOne, a, {.inputFrames = {3, 4}}), "frame 2 (of 4 (none)): 3x2, not 0x0");
}

// The browser half of the helper catches a file pxl composites wrongly: a
// negative control of our own beside the checker's.
TEST(BrowserOracle, ExpectBrowserShowsSameFramesCatchesADifference) {
    PXL_SKIP_WITHOUT_BROWSER();
    ScratchDir dir;
    const std::vector<std::string> in = WriteAnimFixtures(dir / "in");
    const std::string a = in[0], b = in[1];
    EXPECT_NONFATAL_FAILURE(ExpectBrowserShowsSameFrames(a, b), "against its input");
}

}  // namespace
}  // namespace tooltest
