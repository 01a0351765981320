// browser_oracle.h - headless Chromium as the oracle for animations. The
// shared checker ../shared/tools/browser-frames/check_anim.sh (run by path,
// never copied) has Chromium decode every frame of a GIF with WebCodecs'
// ImageDecoder and holds it against `pxl decode --coalesce --all` of the same
// file, with a negative control that must be caught.
//
// Every helper below runs the checker once over all the files it is given
// (one browser start, however many files), and records the test as skipped,
// with the reason, when the checker, /usr/bin/python3 with Pillow or Chromium
// ($CHROMIUM, else chromium on PATH) is absent; checks the test made before
// or after still count. Start a test with PXL_SKIP_WITHOUT_BROWSER() when the
// browser is all it checks. Nothing here installs anything.
//
// Typical uses, for outputs of --optimize, `pxl edit` and --unoptimize:
//
//   ExpectBrowserAgrees({dir / "out.gif"});                // pxl composites it as Chromium does
//   ExpectBrowserShowsSameFrames(dir / "out.gif", dir / "in.gif");
//       // Chromium shows out.gif exactly as pxl composites in.gif: the same
//       // frames, pixels and delays; and in.gif itself shows so in Chromium
//   ExpectBrowserShowsSameFrames(out, in, {.mergeRepeats = true});
//       // consecutive identical frames may have been merged (delays added)
//   ExpectBrowserShowsSameFrames(out, in, {.inputFrames = {1, 2, 3, 5}});
//       // after `--delete 4`: the input's frames 1, 2, 3 and 5 as they showed there
//   ExpectBrowserShowsSameFrames({{out1, in1}, {out2, in2}});  // many pairs, one browser run
#ifndef PXL_TOOL_TEST_BROWSER_ORACLE_H
#define PXL_TOOL_TEST_BROWSER_ORACLE_H

#include <map>
#include <string>
#include <vector>

namespace tooltest {

// Why the browser oracle cannot run here, or "" when it can.
std::string BrowserOracleMissing();

#define PXL_SKIP_WITHOUT_BROWSER()                                                       \
    do {                                                                                 \
        if (const std::string pxl_browser_missing = ::tooltest::BrowserOracleMissing(); \
            !pxl_browser_missing.empty())                                                \
            GTEST_SKIP() << pxl_browser_missing;                                         \
    } while (0)

// One run of the checker over GIF files (never directories: list them with
// GifFilesUnder). Each file is taken whatever its frame count.
struct BrowserFileVerdict {
    bool identical = false;
    std::string detail;  // the checker's line for the file (where they first differ)
};
struct BrowserRun {
    bool ran = false;           // false: the oracle is missing (`log` says why)
    int status = -1;            // the checker's exit: 0 all identical, 1 some differ, 2 void
    bool controlCaught = false; // the negative control was reported as differing
    std::map<std::string, BrowserFileVerdict> files;  // by the path as given; absent: not taken
    std::string log;            // everything it printed
};
BrowserRun RunBrowserCheck(const std::vector<std::string>& gifs);

// Every .gif file under dir (recursively), sorted; empty when dir is absent.
std::vector<std::string> GifFilesUnder(const std::string& dir);

// Expects Chromium to show every frame of each gif exactly as
// `pxl decode --coalesce --all` composites it (transparent pixels compared by
// alpha only), and the run's negative control to be caught. `excluded` maps
// file names (the last path component, or a path ending) to the reason they
// are left out, printed with the result: files the browsers disagree on
// among themselves, never files where only we are wrong.
void ExpectBrowserAgrees(const std::vector<std::string>& gifs,
                         const std::map<std::string, std::string>& excluded = {});

struct ShownAs {
    bool mergeRepeats = false;  // runs of identical consecutive frames count as one, delays added
    bool sameDelays = true;     // delays (as pxl info reads them) must match too
    bool checkInput = true;     // the input must also show in Chromium as pxl composites it
    // The output shows these frames of the input, in this order (numbered
    // from 1, as --frames numbers them): after --frames or --delete, or one
    // file of --split. Empty: all of them.
    std::vector<unsigned> inputFrames;
};
struct OutputOf {
    std::string output;  // a GIF that pxl wrote
    std::string input;   // the GIF whose frames it must show
};
// Expects Chromium to show each output exactly as pxl composites its input:
// Chromium's frames of the output equal pxl's of the output (the checker),
// and those equal pxl's of the input (compared here); with checkInput, the
// input's own frames in Chromium too, so the output shows as the input does
// in the browser. Inputs Chromium composites differently from other browsers
// (frames outside the screen) need checkInput = false, with the reason.
void ExpectBrowserShowsSameFrames(const std::vector<OutputOf>& pairs, const ShownAs& how = {});
void ExpectBrowserShowsSameFrames(const std::string& output, const std::string& input, const ShownAs& how = {});

// pxl's frames of two GIFs compared as ExpectBrowserShowsSameFrames compares
// them (no browser): "ok N" (N frames shown) or one line per difference.
std::string CompareCoalescedFrames(const std::string& gifA, const std::string& gifB, const ShownAs& how = {});

}  // namespace tooltest

#endif  // PXL_TOOL_TEST_BROWSER_ORACLE_H
