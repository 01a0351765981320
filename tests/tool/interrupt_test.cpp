// interrupt_test.cpp - SIGINT, SIGTERM and SIGHUP at many points of runs on
// four threads leave no temporary file and no damaged target.
//
// Each run starts pxl with -j 4 on an input generated here, large enough that
// the run is far from done when the signal goes. The test watches the output
// directory (inotify) and signals after the k-th temporary file appears (for
// a single animation output, after the k-th event of its temporary file:
// made, then each write into it), k spread over the runs, the signals in
// turn. Afterwards the directory may hold only targets, each either the bytes
// it had before the run or the whole output an uninterrupted run writes.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

const std::string kPrecious = "precious";  // a target's bytes before the run
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Scenario {
    std::vector<std::string> args;   // the whole command line
    std::string outDir;              // where the outputs and their temporary files go
    std::set<std::string> existing;  // targets made before each run, holding kPrecious
    Bytes whole;                     // what each target holds once written
    bool countWrites = false;        // count writes into temporary files, not only their making
    unsigned maxEvent = 150;         // the signal follows event k, k from 1 to this
    // Nonzero: every other run is signalled after a delay instead, spread
    // from 0 to this (an uninterrupted run's length).
    std::chrono::microseconds delays{0};
    unsigned runs = 60;
    unsigned minInterrupted = 30;    // runs the signal must find at work
};

// Where a run is signalled: after event k (k > 0), else after the delay.
struct InterruptPoint {
    unsigned event = 0;
    std::chrono::microseconds delay{0};
    std::string Text() const {
        return event ? "after event " + std::to_string(event)
                     : "after " + std::to_string(delay.count() / 1000) + " ms";
    }
};

int ExitStatus(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

// Starts the tool, sends sig at the point (events: on temporary files, whose
// names start with '.') and returns how it ended: 128 + the signal, or its
// exit status when it finished first.
int RunAndSignal(const Scenario& s, const InterruptPoint& point, int sig) {
    using Clock = std::chrono::steady_clock;
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, s.outDir.c_str(), IN_CREATE | (s.countWrites ? IN_MODIFY : 0)) < 0)
        throw std::runtime_error("inotify failed");
    const Clock::time_point due = Clock::now() + point.delay;
    const pid_t pid = StartTool(s.args);
    unsigned seen = 0;
    bool sent = false;
    int status = 0;
    alignas(inotify_event) char events[64 * 1024];
    for (;;) {
        if (waitpid(pid, &status, sent ? 0 : WNOHANG) == pid) break;
        int wait = 20;
        if (!point.event)
            wait = std::clamp<int>(
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()),
                0, 20);
        pollfd ready{watch, POLLIN, 0};
        poll(&ready, 1, wait);
        const ssize_t n = read(watch, events, sizeof events);
        for (char* p = events; n > 0 && p < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->len && e->name[0] == '.') ++seen;
            p += sizeof(inotify_event) + e->len;
        }
        if (!sent && (point.event ? seen >= point.event : Clock::now() >= due)) {
            kill(pid, sig);
            sent = true;
        }
    }
    close(watch);
    return ExitStatus(status);
}

void PrepareRun(const Scenario& s) {
    std::filesystem::remove_all(s.outDir);
    std::filesystem::create_directories(s.outDir);
    for (const std::string& name : s.existing) WriteFile(s.outDir + "/" + name, kPrecious);
}

void CheckOutcome(const Scenario& s, const std::string& label) {
    for (const auto& entry : std::filesystem::directory_iterator(s.outDir)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') {
            ADD_FAILURE() << label << ": temporary file left: " << name;
            continue;
        }
        const Bytes bytes = pxltest::ReadFileBytes(entry.path().string());
        const bool untouched = s.existing.count(name) && bytes == Bytes(kPrecious.begin(), kPrecious.end());
        if (!untouched && bytes != s.whole)
            ADD_FAILURE() << label << ": " << name << " holds " << bytes.size()
                          << " bytes, neither what it held nor the whole output";
    }
    for (const std::string& name : s.existing)
        EXPECT_TRUE(pxltest::PathExists(s.outDir + "/" + name)) << label << ": " << name << " is gone";
}

void InterruptAtManyPoints(const Scenario& s) {
    ASSERT_FALSE(s.whole.empty());
    unsigned interrupted = 0;
    for (unsigned i = 0; i < s.runs && !testing::Test::HasFailure(); ++i) {
        InterruptPoint point;
        if (s.delays.count() && i % 2) point.delay = s.delays * (i / 2) / (s.runs / 2);
        else point.event = 1 + (i * 37) % s.maxEvent;
        const int sig = kSignals[i % std::size(kSignals)];
        PrepareRun(s);
        const int status = RunAndSignal(s, point, sig);
        const std::string label = "run " + std::to_string(i + 1) + " (" + strsignal(sig) + " " + point.Text() + ")";
        if (status == 128 + sig) ++interrupted;
        else EXPECT_EQ(status, 0) << label << ": neither finished nor ended by the signal";
        CheckOutcome(s, label);
    }
    // The inputs are long enough that the signal finds enough runs at work.
    if (!testing::Test::HasFailure()) {
        EXPECT_GE(interrupted, s.minInterrupted);
    }
}

// n one-pixel images on a one-pixel screen: every image, and every frame
// composited from them, makes the same output file.
Bytes ManyTinyImages(unsigned n) {
    GifBuilder gif("GIF89a", 1, 1);
    gif.GlobalTable(TestPalette(2));
    for (unsigned i = 0; i < n; ++i) gif.Image(1, 1, {1});
    return gif.Finish();
}

// Indices of noise, which LZW cannot shrink: frames that make large writes.
Bytes Noise(size_t count, uint32_t seed) {
    Bytes v(count);
    for (uint8_t& b : v) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return v;
}

// The whole output of an uninterrupted run; *took says how long it ran.
Bytes RunForBytes(const std::vector<std::string>& args, const std::string& output,
                  std::chrono::microseconds* took = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunTool(args);
    if (took) *took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r.status, 0) << r.err;
    return pxltest::ReadFileBytes(output);
}

// decode --all and decode --coalesce --all of 20,000 images; every fifth of
// the first 300 targets exists beforehand.
Scenario ImagesScenario(const ScratchDir& dir, bool coalesce) {
    WriteFile(dir / "many.gif", ManyTinyImages(20000));
    Scenario s;
    s.outDir = dir / "out";
    s.args = {"decode", dir / "many.gif", "--all", "-o", s.outDir + "/", "-j", "4", "-q"};
    std::vector<std::string> one = {"decode", dir / "many.gif", "--image", "1", "-o", dir / "whole.png"};
    if (coalesce) {
        s.args.insert(s.args.begin() + 2, "--coalesce");
        one.insert(one.begin() + 2, "--coalesce");
    }
    s.whole = RunForBytes(one, dir / "whole.png");
    for (unsigned n = 1; n <= 300; n += 5) {
        char name[32];
        std::snprintf(name, sizeof name, "many-%03u.png", n);
        s.existing.insert(name);
    }
    return s;
}

TEST(Interrupt, DecodeAllLeavesNothing) {
    ScratchDir dir;
    InterruptAtManyPoints(ImagesScenario(dir, false));
}

TEST(Interrupt, CoalesceAllLeavesNothing) {
    ScratchDir dir;
    InterruptAtManyPoints(ImagesScenario(dir, true));
}

// A batch of 3,000 one-image files into one directory.
TEST(Interrupt, BatchLeavesNothing) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "in");
    const Bytes gif = ManyTinyImages(1);
    Scenario s;
    s.outDir = dir / "out";
    s.args = {"decode", "-d", s.outDir, "-j", "4", "-q"};
    for (unsigned n = 1; n <= 3000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04u", n);
        const std::string input = dir / ("in/" + std::string(name) + ".gif");
        WriteFile(input, gif);
        s.args.push_back(input);
        if (n % 5 == 1 && n <= 300) s.existing.insert(std::string(name) + ".png");
    }
    s.whole = RunForBytes({"decode", dir / "in/f0001.gif", "-o", dir / "whole.png"}, dir / "whole.png");
    InterruptAtManyPoints(s);
}

// An animation of 100 frames of 200 x 200 noise (about 4 MB), encoded on
// four threads into one target that exists beforehand. The file is written
// only once every frame is encoded, and quickly: half the runs are signalled
// after the k-th event of its temporary file, from its making through each
// 64 KiB write to past the last one, the other half at delays spread over an
// uninterrupted run's length, most of them while the frames are encoded.
struct AnimationCase {
    const char* name;
    bool fromGif;  // re-encode one GIF, else encode PNG frames
};
void PrintTo(const AnimationCase& c, std::ostream* os) { *os << c.name; }

class InterruptAnimation : public testing::TestWithParam<AnimationCase> {};

TEST_P(InterruptAnimation, LeavesNothing) {
    ScratchDir dir;
    constexpr uint16_t kSide = 200;
    constexpr unsigned kFrames = 100;
    std::vector<std::string> inputs;
    if (GetParam().fromGif) {
        GifBuilder gif("GIF89a", kSide, kSide);
        gif.GlobalTable(TestPalette(256)).Loop(0);
        for (unsigned i = 0; i < kFrames; ++i)
            gif.Control(1, 5).Image(kSide, kSide, Noise(size_t{kSide} * kSide, i + 1));
        WriteFile(dir / "anim.gif", gif.Finish());
        inputs.push_back(dir / "anim.gif");
    } else {
        for (unsigned i = 0; i < kFrames; ++i) {
            const std::string name = dir / ("frame" + std::to_string(i) + ".png");
            WriteFile(name, MakePng({kSide, kSide, 8, kPngPalette, Noise(size_t{kSide} * kSide, i + 1),
                                     TestPalette(256), {}}));
            inputs.push_back(name);
        }
    }
    Scenario s;
    s.outDir = dir / "out";
    s.args = {"encode"};
    s.args.insert(s.args.end(), inputs.begin(), inputs.end());
    std::vector<std::string> whole = s.args;
    whole.insert(whole.end(), {"-o", dir / "whole.gif", "-j", "4"});
    s.whole = RunForBytes(whole, dir / "whole.gif", &s.delays);
    s.args.insert(s.args.end(), {"-o", s.outDir + "/anim.gif", "-j", "4", "-q"});
    s.existing = {"anim.gif"};
    s.countWrites = true;
    s.maxEvent = static_cast<unsigned>(s.whole.size() / (64 * 1024)) + 2;
    s.runs = 30;
    // Many runs end before the signal reaches them: an unloaded machine
    // writes the 4 MB in about a millisecond.
    s.minInterrupted = 5;
    InterruptAtManyPoints(s);
}

INSTANTIATE_TEST_SUITE_P(Encodes, InterruptAnimation,
                         testing::Values(AnimationCase{"PngFrames", false}, AnimationCase{"GifInput", true}),
                         [](const testing::TestParamInfo<AnimationCase>& info) { return info.param.name; });

// A signal the tool was started to ignore (nohup, a background job) stays
// ignored: the run goes on to the end and writes everything.
TEST(Interrupt, IgnoredSignalStaysIgnored) {
    ScratchDir dir;
    constexpr unsigned kImages = 2000;
    WriteFile(dir / "many.gif", ManyTinyImages(kImages));
    const std::string out = dir / "out";
    std::filesystem::create_directories(out);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
    const pid_t pid = StartTool({"decode", dir / "many.gif", "--all", "-o", out + "/", "-j", "4", "-q"}, true);
    alignas(inotify_event) char events[4096];
    ASSERT_GT(read(watch, events, sizeof events), 0);  // the first file is being written
    for (int sig : kSignals) kill(pid, sig);
    close(watch);
    EXPECT_EQ(WaitTool(pid), 0);
    EXPECT_EQ(dir.List().size(), 2u);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        ++files;
    }
    EXPECT_EQ(files, kImages);
}

}  // namespace
}  // namespace tooltest
