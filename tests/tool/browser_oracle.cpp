// browser_oracle.cpp - runs the shared browser checker over GIF files and
// compares pxl's composited frames of an output with those of its input.
#include "browser_oracle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "harness.h"

namespace tooltest {

namespace {

// The checker lives in the shared folder that holds the corpus.
std::string CheckerPath() { return pxltest::CorpusDir() + "/../tools/browser-frames/check_anim.sh"; }

bool Executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// The browser binary as the checker finds it: $CHROMIUM (a path or a name on
// PATH), else chromium or chromium-browser on PATH or in /usr/bin.
std::string FindChromium() {
    // Names are tried in order and the first hit wins. An empty $CHROMIUM counts as unset, while a
    // set one replaces the default names: if it leads nowhere, the result is "" with no fall back
    // to chromium.
    std::vector<std::string> names;
    if (const char* env = std::getenv("CHROMIUM"); env && *env) {
        names.push_back(env);
    } else {
        names = {"chromium", "chromium-browser"};
    }
    // /usr/bin stays the last entry. Each PATH directory is inserted just before it, which keeps
    // PATH order: "/a::/b" gives /a, /b, /usr/bin, the empty part being dropped.
    std::vector<std::string> dirs = {"/usr/bin"};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        for (std::string dir; std::getline(ss, dir, ':');)
            if (!dir.empty()) dirs.insert(dirs.end() - 1, dir);
    }
    // The name is the outer loop, so chromium in the last directory is preferred to
    // chromium-browser in the first.
    for (const std::string& name : names) {
        // A name with a slash is a path by itself and is not joined to the search directories.
        if (name.find('/') != std::string::npos) {
            if (Executable(name)) return name;
            continue;
        }
        for (const std::string& dir : dirs)
            if (Executable(dir + "/" + name)) return dir + "/" + name;
    }
    return "";
}

// Frames of pairs of GIFs as pxl composites them, compared in their RGBA
// PNGs: fully transparent pixels by alpha only (premultiplied, they are all
// zero). The list file has a line "GIF-A DIR-A GIF-B DIR-B" (tab-separated)
// per pair; the verdicts come out in that order, one block each, after a
// line "--".
constexpr const char* kCompareScript = R"PY(
import json, os, re, subprocess, sys
from PIL import Image
pxl, pairs, merge, same_delays, picks = sys.argv[1:6]
cache = {}

def delays(gif):
    r = subprocess.run([pxl, 'info', '--json', gif], capture_output=True, text=True)
    return [im['delay_cs'] for im in json.loads(r.stdout)[0]['images']]

def frames(gif, d):
    """[size, premultiplied RGBA, delay, frame number as text] of each frame pxl wrote into d."""
    if d not in cache:
        names = sorted((f for f in os.listdir(d) if f.endswith('.png')),
                       key=lambda f: int(re.search(r'-(\d+)\.png$', f).group(1)))
        ds = delays(gif)
        cache[d] = []
        for i, f in enumerate(names):
            im = Image.open(os.path.join(d, f)).convert('RGBA')
            cache[d].append((im.size, im.convert('RGBa').tobytes(), ds[i] if i < len(ds) else None, str(i + 1)))
    return cache[d]

def shown(fs):
    out = []
    for f in fs:
        if merge == '1' and out and out[-1][0] == f[0] and out[-1][1] == f[1]:
            out[-1][2] = (out[-1][2] or 0) + (f[2] or 0)
            out[-1][3] += '+' + f[3]
        else:
            out.append(list(f))
    return out

def picked(fs):
    if not picks:
        return fs
    return [fs[int(k) - 1] if 0 < int(k) <= len(fs) else ((0, 0), b'', None, k + ' (none)') for k in picks.split(',')]

def compare(a, b):
    bad = []
    if len(a) != len(b):
        bad.append('%d frames shown, not %d' % (len(a), len(b)))
    for fa, fb in zip(a, b):
        where = 'frame %s (of %s)' % (fa[3], fb[3])
        if fa[0] != fb[0]:
            bad.append('%s: %dx%d, not %dx%d' % ((where,) + fa[0] + fb[0]))
        elif fa[1] != fb[1]:
            p = next(k for k in range(0, len(fa[1]), 4) if fa[1][k:k + 4] != fb[1][k:k + 4])
            w = fa[0][0]
            bad.append('%s: pixel %d,%d is %s, not %s (premultiplied RGBA)' %
                       (where, p // 4 % w, p // 4 // w, tuple(fa[1][p:p + 4]), tuple(fb[1][p:p + 4])))
        elif same_delays == '1' and fa[2] != fb[2]:
            bad.append('%s: delay %s cs, not %s' % (where, fa[2], fb[2]))
        if len(bad) >= 5:
            break
    return '\n'.join(bad) if bad else 'ok %d' % len(a)

for line in open(pairs):
    gif_a, dir_a, gif_b, dir_b = line.rstrip('\n').split('\t')
    print('--')
    print(compare(shown(frames(gif_a, dir_a)), shown(picked(frames(gif_b, dir_b)))))
)PY";

// CompareCoalescedFrames for many pairs at once: each GIF is decoded once,
// and one Python run compares them all.
std::vector<std::string> CompareShownFrames(const std::vector<OutputOf>& pairs, const ShownAs& how) {
    // One verdict per pair, in the order of the pairs. An empty string means no verdict yet, and
    // the last loop turns what is still empty into a failure text, so no pair goes back without an
    // answer.
    std::vector<std::string> verdicts(pairs.size());
    if (!HavePillow()) {
        verdicts.assign(pairs.size(), "needs /usr/bin/python3 with Pillow");
        return verdicts;
    }
    ScratchDir dir;
    // Also serves as the record of what is decoded. Its size names the next directory, which is
    // unique because the map grows by one with each new GIF: pairs (a, x) and (b, x) put a in 0, x
    // in 1 and b in 2, and x is decoded once.
    std::map<std::string, std::string> frames;  // GIF -> the directory of its frames
    std::string list;
    for (size_t i = 0; i < pairs.size(); ++i) {
        for (const std::string& gif : {pairs[i].output, pairs[i].input}) {
            if (frames.count(gif)) continue;
            const std::string d = dir / std::to_string(frames.size());
            RunResult r = RunTool({"decode", gif, "--coalesce", "--all", "-o", d + "/", "--quiet"});
            if (r.status != 0) verdicts[i] = "pxl decode --coalesce --all " + gif + " failed: " + r.err;
            frames[gif] = d;
        }
        // The output goes first and the input second, since the script applies the picked frames
        // to the second GIF and words its messages as "first, not second". It splits the line at
        // tabs, so the paths must hold no tab or newline.
        list += pairs[i].output + "\t" + frames[pairs[i].output] + "\t" + pairs[i].input + "\t" +
                frames[pairs[i].input] + "\n";
    }
    WriteFile(dir / "pairs.tsv", list);
    // Frame numbers joined by commas: {3, 1} becomes "3,1". With no numbers the text stays empty,
    // which the script takes as all frames of the input.
    std::string picks;
    for (unsigned k : how.inputFrames) picks += (picks.empty() ? "" : ",") + std::to_string(k);
    // The order of these arguments must match the unpacking of sys.argv[1:6] at the top of the
    // script.
    RunResult r = RunPython(kCompareScript, {pxltest::ToolPath(), dir / "pairs.tsv", how.mergeRepeats ? "1" : "0",
                                             how.sameDelays ? "1" : "0", picks});
    std::istringstream out(r.out);
    // Index of the pair whose block is being read. Each "--" but the first moves it on, so "--",
    // "ok 3", "--", "ok 2" puts "ok 3" in verdict 0 and "ok 2" in verdict 1. The separator is
    // needed because one verdict can take several lines.
    size_t k = 0;
    bool started = false;
    for (std::string line; std::getline(out, line);) {
        if (line == "--") {
            if (started) ++k;
            started = true;
            continue;
        }
        // A verdict that already holds a decode failure is kept as it is, so the cause is not
        // mixed with a comparison of incomplete frames.
        if (k < verdicts.size() && verdicts[k].find("failed") == std::string::npos)
            verdicts[k] += (verdicts[k].empty() ? "" : "\n") + line;
    }
    // A script that stops early leaves the pairs it did not reach empty; they get its error
    // output, while pairs already compared keep their verdicts.
    for (std::string& v : verdicts)
        if (v.empty()) v = "the comparison script failed: " + r.err;
    return verdicts;
}

// Matches the whole path or an ending that starts right after a slash: "a.gif" matches "x/a.gif"
// but not "x/ba.gif". The strict size test comes first so that the index of that slash cannot go
// below zero. *why is written only on a match.
bool Excluded(const std::string& path, const std::map<std::string, std::string>& excluded, std::string* why) {
    for (const auto& [name, reason] : excluded) {
        if (path == name || (path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
                             path[path.size() - name.size() - 1] == '/')) {
            *why = reason;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string BrowserOracleMissing() {
    // Worked out once per process, at the first call, so a later change to $CHROMIUM or PATH does
    // not alter the answer.
    static const std::string why = [] {
        if (!Executable(CheckerPath())) return "the browser checker is not at " + CheckerPath();
        // The explicit std::string keeps the return types of the lambda alike; a bare literal
        // would not agree with the concatenated string above.
        if (!HavePillow()) return std::string("the browser checker needs /usr/bin/python3 with Pillow (python3-pil)");
        if (FindChromium().empty()) return std::string("Chromium is not installed (Debian: chromium; or set $CHROMIUM)");
        return std::string();
    }();
    return why;
}

BrowserRun RunBrowserCheck(const std::vector<std::string>& gifs) {
    BrowserRun run;
    run.log = BrowserOracleMissing();
    // Returns with ran still false and status -1, so callers must look at ran before they judge
    // the status.
    if (!run.log.empty()) return run;
    std::vector<std::string> args = {pxltest::ToolPath()};
    args.insert(args.end(), gifs.begin(), gifs.end());
    // A minimum of one frame lets still GIFs through as well.
    args.insert(args.end(), {"--min-frames", "1", "-v"});
    RunResult r = RunProgramForTest(CheckerPath(), args);
    run.ran = true;
    run.status = r.status;
    run.log = r.out + r.err;
    std::istringstream lines(r.out);
    // Used to accept a verdict line only if the text before the verdict is exactly a path passed
    // in; other lines of the checker's output are left to the log.
    const std::set<std::string> given(gifs.begin(), gifs.end());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("negative control caught", 0) == 0) run.controlCaught = true;
        for (const char* verdict : {": identical", ": DIFFERS"}) {
            const size_t at = line.find(verdict);
            if (at == std::string::npos || !given.count(line.substr(0, at))) continue;
            // The character at index 2 follows the colon and the space, so it is 'i' for ":
            // identical" and 'D' for ": DIFFERS".
            run.files[line.substr(0, at)] = {verdict[2] == 'i', line};
        }
    }
    return run;
}

std::vector<std::string> GifFilesUnder(const std::string& dir) {
    std::vector<std::string> out;
    // With an error code, a missing directory gives false here instead of an exception, and so an
    // empty list.
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
        const std::string name = entry.path().string();
        // The ending is compared case-sensitively, so "x.GIF" is not listed. The size test keeps
        // the subtraction from wrapping round on short names.
        if (entry.is_regular_file() && name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0)
            out.push_back(name);
    }
    // Directory iteration has no defined order; sorting makes runs and their logs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

void ExpectBrowserAgrees(const std::vector<std::string>& gifs, const std::map<std::string, std::string>& excluded) {
    std::vector<std::string> taken;
    for (const std::string& gif : gifs) {
        std::string why;
        if (Excluded(gif, excluded, &why)) {
            std::cout << "[ browser  ] left out " << gif << ": " << why << "\n";
        } else {
            taken.push_back(gif);
        }
    }
    // An empty list, or one wholly excluded, fails instead of passing with nothing checked.
    if (taken.empty()) {
        ADD_FAILURE() << "no GIF given to the browser oracle";
        return;
    }
    const BrowserRun run = RunBrowserCheck(taken);
    // The skip returns from this helper alone; the calling test goes on with its next statement.
    // It stands before the status check because a run that did not happen has no meaningful
    // status.
    if (!run.ran) GTEST_SKIP() << run.log;
    ASSERT_NE(run.status, 2) << "the browser check is void:\n" << run.log;
    // Identical verdicts prove something only if the checker can also see a difference, so a
    // missed control fails the test even when every file agrees.
    EXPECT_TRUE(run.controlCaught) << run.log;
    for (const std::string& gif : taken) {
        const auto it = run.files.find(gif);
        // A file without a verdict counts as a failure, so one that the checker passed over cannot
        // look like agreement.
        if (it == run.files.end()) {
            ADD_FAILURE() << gif << ": the browser checker did not take it (not a GIF?)\n" << run.log;
        } else {
            EXPECT_TRUE(it->second.identical) << it->second.detail;
        }
    }
}

std::string CompareCoalescedFrames(const std::string& gifA, const std::string& gifB, const ShownAs& how) {
    // Element 0 exists on every path, since the verdicts are sized to the pairs, even without
    // Pillow.
    return CompareShownFrames({{gifA, gifB}}, how)[0];
}

void ExpectBrowserShowsSameFrames(const std::vector<OutputOf>& pairs, const ShownAs& how) {
    std::vector<std::string> gifs;
    for (const OutputOf& p : pairs) gifs.push_back(p.output);
    // An input shared by several pairs is added once: (o1, x) and (o2, x) give o1, o2, x. An input
    // that is itself an output in the list is not added again.
    if (how.checkInput)
        for (const OutputOf& p : pairs)
            if (std::find(gifs.begin(), gifs.end(), p.input) == gifs.end()) gifs.push_back(p.input);
    const BrowserRun run = RunBrowserCheck(gifs);
    if (!run.ran) GTEST_SKIP() << run.log;
    ASSERT_NE(run.status, 2) << "the browser check is void:\n" << run.log;
    EXPECT_TRUE(run.controlCaught) << run.log;
    auto shows = [&](const std::string& gif, const char* role) {
        const auto it = run.files.find(gif);
        if (it == run.files.end()) {
            ADD_FAILURE() << role << " " << gif << ": the browser checker did not take it\n" << run.log;
        } else {
            EXPECT_TRUE(it->second.identical) << role << ", as Chromium shows it against pxl: " << it->second.detail;
        }
    };
    // Closes the chain: the browser run ties Chromium to pxl for each output, and this ties pxl's
    // frames of the output to those of the input. Neither half alone shows that Chromium displays
    // the input's frames.
    const std::vector<std::string> same = CompareShownFrames(pairs, how);
    for (size_t i = 0; i < pairs.size(); ++i) {
        shows(pairs[i].output, "the output");
        if (how.checkInput) shows(pairs[i].input, "the input");
        // rfind from position 0 tests the prefix: "ok 3" gives 0, while a difference, a failed
        // decode or a missing Pillow gives npos and fails with its own text.
        EXPECT_EQ(same[i].rfind("ok ", 0), 0u)
            << pairs[i].output << " against its input " << pairs[i].input << ":\n" << same[i];
    }
}

void ExpectBrowserShowsSameFrames(const std::string& output, const std::string& input, const ShownAs& how) {
    // Each call makes its own checker run, so a test with many pairs is quicker passing them as
    // one list.
    ExpectBrowserShowsSameFrames(std::vector<OutputOf>{{output, input}}, how);
}

}  // namespace tooltest
