// optimize_test.cpp - `pxl encode IN.gif --optimize`: the output shows the
// input's frames (pxl's compositing of both, and headless Chromium's of the
// output where it is installed), is never larger than the input, merges
// only repeats a browser shows for as long, needs no quantiser however many
// colours the frames hold, and finds the disposals and tables that make it
// small.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "anim_fixtures.h"
#include "browser_oracle.h"
#include "fixtures.h"
#include "gifbuild.h"
#include "harness.h"

namespace tooltest {
namespace {

// Corpus files whose input Chromium shows otherwise than other browsers do:
// their output is held to pxl's frames of the input and to Chromium's own of
// the output, not to Chromium's of the input.
const std::map<std::string, std::string> kInputShowsOtherwise = {
    {"animated_transparent_loop_frames_out_of_bounds.gif", "frames outside the screen: Chromium grows the canvas"},
    {"artificial-gif_frame-out-of-bounds.gif", "frames outside the screen: Chromium grows the canvas"},
    {"artificial-gif_empty-palette.gif", "no colour table: Chromium draws black, Firefox white"},
};

size_t FileSize(const std::string& path) { return pxltest::ReadFileBytes(path).size(); }

struct Optimized {
    std::vector<OutputOf> shownAsInput;     // input shows in Chromium as pxl composites it
    std::vector<OutputOf> inputOtherwise;   // the browsers disagree on the input
};

// Optimises every input into dir; checks each output against its input
// without a browser: the same frames as pxl composites them (repeats merged
// with their delays added), and no more bytes than the input.
Optimized OptimizeAll(const std::vector<std::string>& inputs, const std::string& dir,
                      const std::vector<std::string>& otherwise = {}) {
    std::filesystem::create_directories(dir);
    Optimized made;
    for (const std::string& in : inputs) {
        const std::string name = std::filesystem::path(in).filename().string();
        const std::string out = dir + "/" + name;
        const RunResult r = RunTool({"encode", in, "--optimize", "-o", out});
        EXPECT_EQ(r.status, 0) << in << ": " << r.err;
        if (r.status != 0) continue;
        EXPECT_LE(FileSize(out), FileSize(in)) << in;
        const std::string shown = CompareCoalescedFrames(out, in, {.mergeRepeats = true});
        EXPECT_EQ(shown.rfind("ok ", 0), 0u) << in << ": " << shown;
        const bool disagree = kInputShowsOtherwise.count(name) != 0 ||
                              std::find(otherwise.begin(), otherwise.end(), in) != otherwise.end();
        (disagree ? made.inputOtherwise : made.shownAsInput).push_back({out, in});
    }
    return made;
}

void ExpectChromiumShows(const Optimized& made) {
    if (!made.shownAsInput.empty()) ExpectBrowserShowsSameFrames(made.shownAsInput, {.mergeRepeats = true});
    if (!made.inputOtherwise.empty())
        ExpectBrowserShowsSameFrames(made.inputOtherwise, {.mergeRepeats = true, .checkInput = false});
}

TEST(Optimize, CorpusAnimationsShowTheirFrames) {
    const std::vector<std::string> gifs = IntactCorpusAnimations();
    if (gifs.empty()) GTEST_SKIP() << "no corpus at " << pxltest::CorpusDir();
    ScratchDir dir;
    const Optimized made = OptimizeAll(gifs, dir / "out");
    PXL_SKIP_WITHOUT_BROWSER();
    ExpectChromiumShows(made);
}

// Every disposal (the reserved ones too), transparency, offsets, local
// tables, interlacing, 1,200 frames.
TEST(Optimize, GeneratedAnimationsShowTheirFrames) {
    ScratchDir dir;
    const std::vector<std::string> agree = WriteAnimFixtures(dir / "in");
    const std::vector<std::string> disagree = WriteAnimFixtures(dir / "odd", {InBrowser::BrowsersDisagree});
    std::vector<std::string> all = agree;
    all.insert(all.end(), disagree.begin(), disagree.end());
    const Optimized made = OptimizeAll(all, dir / "out", disagree);
    PXL_SKIP_WITHOUT_BROWSER();
    ExpectChromiumShows(made);
}

}  // namespace
}  // namespace tooltest
