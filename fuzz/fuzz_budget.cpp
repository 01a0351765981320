// fuzz_budget.cpp - the tool's frame loops on any GIF under small budgets:
// `pxl decode --coalesce` (every frame, and the last frame alone), `decode
// --all`, `info --check`, `encode` and `encode --optimize`, each run as the
// command runs it, at -j 16 (near the default on a machine of 15 cores, and
// enough frames in flight that a budget not kept shows), with a memory
// budget of 256 KiB, a pixel cap of 1 Mpixel and an output budget of 4
// Mpixels. A command must end with exit status 0 or 1 and leave no host
// object behind, and the heap it holds (every thread's allocations, counted
// by heap_count.h) must at no moment exceed its bound:
// - the commands that stream frames: the budget (or the one grant larger
//   than it, which runs alone: a frame's bitmap and indices, or a copy of
//   the canvas and its compressed data), plus what every such command holds
//   beside it: the canvas (4 bytes a screen pixel), the rectangle
//   restore-to-previous keeps (4 bytes a pixel of the largest frame), the
//   PNG compressor's pieces, the scan and the animation's blocks (at most
//   kPerInputByte per input byte) and a fixed kFixed, with the LZW
//   encoders' tables for encode;
// - encode --optimize, which holds every frame (their pixels in all are
//   limited to four times the pixel cap): kOptimizerPerPixel bytes a pixel of
//   the frames, kOptimizerCanvases canvases, and the same per-byte and fixed
//   parts.
// The fixed parts are measured on the seeds with some room; with the budget
// ignored, `decode --coalesce --all` of the 40 full frames of 256 x 256 goes
// over its bound. The work of one input is bounded by the pixel cap, the
// output budget (what an input asks to be written is refused at once above
// it), the four-times cap of re-encoding and kMaxImages; libFuzzer's
// -timeout catches a loop that runs on. PXL_FUZZ_BUDGET_REPORT=1 prints each command's status,
// time, heap and bound.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "budget.h"
#include "cli.h"
#include "commands.h"
#include "deflate.h"
#include "fuzz_support.h"
#include "gifscan.h"
#include "heap_count.h"

namespace {

using pxlfuzz::Fail;

constexpr unsigned long long kMaxPixels = 1u << 20;   // the pixel cap: a canvas is at most 4 MiB
constexpr uint64_t kBudget = 256u << 10;              // below one frame at the cap
constexpr uint64_t kOutputPixels = 4u << 20;          // four frames at the cap
constexpr unsigned kJobs = 16;
// The most images an input may have: every command costs about a
// millisecond a frame under the sanitizers, so a thousand keep one input to
// a few seconds on a loaded machine (a longer stream is cut there).
constexpr size_t kMaxImages = 1000;
constexpr uint64_t kPerInputByte = 32;     // the scan and the blocks (measured: at most 18 a byte on the seeds)
constexpr uint64_t kFixed = 1u << 20;      // the handler's tables, libpng's state (measured: at most 0.42 MiB)
constexpr uint64_t kEncoder = 3u << 20;    // the LZW encoders' tables (measured: at most 2.5 MiB)
constexpr uint64_t kZlibState = 384u << 10;  // deflate's window, hash chains and pending output (zlib: 268 KiB)
constexpr uint64_t kOptimizerPerPixel = 6;   // the frames' indices, the two choices planned for each, their data (measured: 5.2)
constexpr uint64_t kOptimizerCanvases = 5;   // its four canvases and the compositor's

// What compressing `bytes` of PNG data holds at once: each of up to kJobs
// threads one piece's input and output (deflate.h) and zlib's state.
uint64_t Compressing(uint64_t bytes) {
    const uint64_t pieces = (bytes + pxl::kDeflatePieceBytes - 1) / pxl::kDeflatePieceBytes;
    return std::min<uint64_t>(kJobs, std::max<uint64_t>(pieces, 1)) *
           (2 * std::min<uint64_t>(bytes, pxl::kDeflatePieceBytes) + kZlibState);
}

struct Setup {
    std::string dir;  // the input and every output
    int quiet = -1;   // /dev/null, for the commands' standard error
    bool report = false;
};

// Made once and never destroyed: the exit handler that removes the
// directory may run after the static objects are destroyed.
const Setup& Once() {
    static const Setup& setup = *[] {
        Setup& s = *new Setup;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_budget-XXXXXX";
        if (!mkdtemp(pattern.data())) Fail("no scratch directory");
        s.dir = pattern;
        s.quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        s.report = std::getenv("PXL_FUZZ_BUDGET_REPORT") != nullptr;
        // Loaded once for the whole run: each command's own load and unload
        // then only count references.
        if (!dlopen(PXL_FUZZ_MODULE, RTLD_NOW)) Fail("cannot load %s: %s", PXL_FUZZ_MODULE, dlerror());
        pxl::SetMemoryBudget(kBudget);
        pxl::SetOutputPixelLimit(kOutputPixels);
        heapcount::Start();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Once().dir, ec);
        });
        return &s;
    }();
    return setup;
}

const pxl::CommandDef& Command(const std::string& name) {
    for (const pxl::CommandDef* c : {&pxl::InfoCommand(), &pxl::DecodeCommand(), &pxl::EncodeCommand()})
        if (c->name == name) return *c;
    Fail("no command %s", name.c_str());
}

// Runs `pxl words...` with its output silenced (unless reporting);
// returns its exit status and the most heap it held above what was live
// when it started.
int RunPxl(const std::vector<std::string>& words, int64_t* held, double* seconds) {
    const Setup& setup = Once();
    const pxl::CommandDef& command = Command(words[0]);
    std::optional<pxl::UsageError> usage;
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    const pxl::ParsedArgs args = pxl::ParseArgs(rest, command.options, &usage);
    if (usage) Fail("%s: usage error: %s", words[0].c_str(), usage->message.c_str());
    pxl::GlobalSettings settings;
    settings.modulePath = PXL_FUZZ_MODULE;
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = setup.report ? -1 : dup(1), err = setup.report ? -1 : dup(2);
    if (out >= 0 && err >= 0) {
        dup2(setup.quiet, 1);
        dup2(setup.quiet, 2);
    }
    const int64_t mark = heapcount::Mark();
    const auto start = std::chrono::steady_clock::now();
    const int status = command.run(args, settings);
    *held = heapcount::PeakAbove(mark);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fflush(stdout);
    for (const auto& [saved, fd] : {std::pair{out, 1}, std::pair{err, 2}}) {
        if (saved < 0) continue;
        dup2(saved, fd);
        close(saved);
    }
    return status;
}

void ClearOutputs() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Once().dir, ec))
        if (entry.path().filename() != "in.gif") std::filesystem::remove_all(entry.path(), ec);
}

void Run(std::span<const uint8_t> bytes) {
    const Setup& setup = Once();
    gifscan::Scan scan = gifscan::ScanMemory(bytes);
    if (scan.images.size() > kMaxImages) {
        bytes = bytes.first(scan.images[kMaxImages].blocksOffset);
        scan = gifscan::ScanMemory(bytes);
    }
    const std::string in = setup.dir + "/in.gif";
    {
        FILE* f = std::fopen(in.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
            Fail("cannot write %s", in.c_str());
    }
    // What the bounds are made of, from the block structure.
    const uint64_t screen = uint64_t{scan.screen.width} * scan.screen.height;
    const uint64_t canvas = screen <= kMaxPixels ? 4 * screen : 0;  // a larger one is refused
    uint64_t largest = 0, pixels = 0;
    for (const gifscan::Image& im : scan.images) {
        const uint64_t n = uint64_t{im.width} * im.height;
        if (n > kMaxPixels) break;  // its load fails, and ends every command there
        largest = std::max(largest, n);
        pixels += n;
    }
    // The grants in flight: the budget, or one grant beyond it (a frame's
    // bitmap and indices, or a copy of the canvas and its compressed data,
    // with a piece of PNG output).
    const uint64_t alone = std::max<uint64_t>(kBudget, std::max(2 * largest, 2 * canvas));
    const uint64_t beside = canvas + 4 * largest + Compressing(std::max(canvas, largest)) +
                            kPerInputByte * bytes.size() + kFixed;
    const uint64_t streaming = alone + beside;
    const uint64_t encoding = streaming + kEncoder;
    const uint64_t optimizing = kOptimizerPerPixel * std::min<uint64_t>(pixels, 4 * kMaxPixels) +
                                (kOptimizerCanvases + 1) * canvas + 4 * largest + kPerInputByte * bytes.size() + kFixed + kEncoder;

    const std::string out = setup.dir + "/";
    const std::string last = std::to_string(std::max<size_t>(scan.images.size(), 1));
    const std::string jobs = std::to_string(kJobs);
    const struct {
        std::vector<std::string> words;
        uint64_t bound;
    } kRuns[] = {
        {{"decode", in, "--coalesce", "--all", "-o", out + "frames/", "-j", jobs, "--quiet"}, streaming},
        {{"decode", in, "--coalesce", "--image", last, "-o", out + "last.png", "-j", jobs}, streaming},
        {{"decode", in, "--all", "-o", out + "images/", "-j", jobs, "--quiet"}, streaming},
        {{"info", "--check", in}, streaming},
        {{"encode", in, "-o", out + "encoded.gif", "-j", jobs, "--quiet"}, encoding},
        {{"encode", in, "--optimize", "-o", out + "optimized.gif", "-j", jobs, "--quiet"}, optimizing},
    };
    for (const auto& run : kRuns) {
        int64_t held = 0;
        double seconds = 0;
        const int status = RunPxl(run.words, &held, &seconds);
        std::string shown;
        for (const std::string& w : run.words) shown += (shown.empty() ? "" : " ") + (w == in ? "IN" : w);
        if (setup.report)
            std::fprintf(stderr, "%s: exit %d in %.2f s, held %lld of %llu (canvas %llu, largest frame %llu, %zu frames)\n",
                         shown.c_str(), status, seconds, static_cast<long long>(held), static_cast<unsigned long long>(run.bound),
                         static_cast<unsigned long long>(canvas), static_cast<unsigned long long>(largest),
                         scan.images.size());
        FUZZ_CHECK(status == pxl::kExitOk || status == pxl::kExitFailure, "%s: exit status %d", shown.c_str(), status);
        FUZZ_CHECK(held <= static_cast<int64_t>(run.bound), "%s held %lld bytes, over its bound of %llu", shown.c_str(),
                   static_cast<long long>(held), static_cast<unsigned long long>(run.bound));
        ClearOutputs();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pxlfuzz::RunCapped(kMaxPixels, [&] { Run(std::span<const uint8_t>(data, size)); });
    return 0;
}
