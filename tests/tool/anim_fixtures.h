// anim_fixtures.h - generated animations for the animation tests, made at
// test time from our own bytes (gifbuild.h): every disposal including the
// reserved 4 to 7, transparency, offsets to the screen's edges and past
// them, local tables of every size, interlacing, images without a graphic
// control, a full LZW table with and without a clear, and 1,200 frames.
// Tests of --optimize, `pxl edit` and --unoptimize run their outputs over
// the same set.
#ifndef PXL_TOOL_TEST_ANIM_FIXTURES_H
#define PXL_TOOL_TEST_ANIM_FIXTURES_H

#include <string>
#include <vector>

#include "gifbuild.h"

namespace tooltest {

// What headless Chromium makes of a fixture.
enum class InBrowser {
    Agrees,             // shows it as pxl composites it
    // The browsers disagree among themselves (as on frames outside the
    // screen, or images without a colour table): none is held against pxl.
    BrowsersDisagree,
};

struct AnimFixture {
    const char* name;  // file name without .gif
    const char* what;  // what it holds, for failure messages
    gifbuild::Animation (*make)();
    InBrowser inBrowser = InBrowser::Agrees;
};

// The whole set, in a fixed order.
const std::vector<AnimFixture>& AnimFixtures();

// Writes the fixtures of the given kinds as dir/NAME.gif (making dir);
// returns the paths in set order.
std::vector<std::string> WriteAnimFixtures(const std::string& dir,
                                           const std::vector<InBrowser>& which = {InBrowser::Agrees});

// The animations of the shared corpus whose every image loads (`info
// --check`): files of two images or more, sorted; empty without the corpus.
std::vector<std::string> IntactCorpusAnimations();

}  // namespace tooltest

#endif  // PXL_TOOL_TEST_ANIM_FIXTURES_H
