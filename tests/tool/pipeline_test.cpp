// pipeline_test.cpp - the memory budget and the frame pipeline in the tool's
// own code (admission, a piece larger than the budget running alone, frames
// finished in order, a stop), and the commands on them: every frame loop
// writes the same bytes, messages and exit status at -j 1, at -j 8 and with
// a budget of one byte (where the optimiser, which holds every frame at once,
// is refused); --coalesce --image N shows what compositing every
// frame shows; the output budget refuses at once, naming the total and the
// option, as the optimiser is refused over the memory budget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "anim_fixtures.h"
#include "budget.h"
#include "fixtures.h"
#include "harness.h"
#include "pipeline.h"
#include "pxltask.h"

namespace tooltest {
namespace {

using pxl::FramePipeline;
using pxl::MemoryBudget;

// ---- the budget -------------------------------------------------------------

TEST(MemoryBudget, AdmitsWhatFitsAndOneLargerPieceAlone) {
    MemoryBudget budget(100);
    auto a = budget.TryTake(60);
    ASSERT_TRUE(a);
    EXPECT_FALSE(budget.TryTake(41)) << "60 + 41 is over 100";
    auto b = budget.TryTake(40);
    ASSERT_TRUE(b);
    EXPECT_EQ(budget.held(), 100u);
    EXPECT_FALSE(budget.TryTake(1));
    a->Release();
    b.reset();
    EXPECT_EQ(budget.held(), 0u) << "grants give their bytes back when released or dropped";

    auto big = budget.TryTake(1000);
    ASSERT_TRUE(big) << "with nothing held, a piece over the budget runs";
    EXPECT_TRUE(big->alone());
    EXPECT_FALSE(budget.TryTake(1)) << "and nothing runs beside it";
    MemoryBudget::Grant moved = std::move(*big);
    big.reset();
    EXPECT_EQ(budget.held(), 1000u) << "a grant handed on keeps its bytes";
    moved.Release();
    EXPECT_TRUE(budget.TryTake(100));
}

TEST(MemoryBudget, TakeWaitsForARelease) {
    MemoryBudget budget(10);
    auto held = budget.TryTake(8);
    ASSERT_TRUE(held);
    std::atomic<bool> taken = false;
    std::thread waiter([&] {
        MemoryBudget::Grant g = budget.Take(5);
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken);
    held->Release();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(budget.held(), 0u);
}

// ---- the pipeline -----------------------------------------------------------

// Frame costs, the budget and what the helpers saw while they ran.
struct PipelineRun {
    std::vector<uint64_t> costs;
    uint64_t limit = 0;
    unsigned threads = 1;
    size_t stopAt = SIZE_MAX;  // consume returns false for this frame

    std::vector<size_t> consumed;     // in the order consume saw them
    std::atomic<uint64_t> inFlight{0};
    uint64_t peak = 0;                // the most bytes produced at once, outside the alone frames
    bool aloneHadCompany = false;     // a frame over the budget ran beside another
    std::atomic<size_t> produced{0};
    bool sawOneWorker = true;         // every produce saw one host worker

    void Go() {
        pxl::SetThreadBudget(threads);  // the pipeline's threads are all of -j
        MemoryBudget budget(limit);
        std::mutex m;
        FramePipeline pipeline(threads, budget);
        pipeline.Run<size_t>(
            costs.size(), [&](size_t i) { return costs[i]; },
            [&](size_t i) {
                const uint64_t now = inFlight.fetch_add(costs[i]) + costs[i];
                std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 500));
                {
                    std::lock_guard<std::mutex> lock(m);
                    if (costs[i] > limit) aloneHadCompany = aloneHadCompany || now != costs[i];
                    else peak = std::max(peak, now);
                    if (threads > 1 && PxlQueryWorkers() != 1) sawOneWorker = false;
                }
                inFlight.fetch_sub(costs[i]);
                ++produced;
                return i * 3;
            },
            [&](size_t i, size_t& result, MemoryBudget::Grant& grant) {
                EXPECT_EQ(result, i * 3);
                EXPECT_EQ(grant.bytes(), costs[i]);
                consumed.push_back(i);
                return i != stopAt;
            });
        pipeline.Finish();
        EXPECT_EQ(budget.held(), 0u) << "every grant is given back";
        pxl::SetThreadBudget(1);
    }
};

TEST(FramePipeline, FinishesInOrderWithinTheBudget) {
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        PipelineRun run;
        run.threads = threads;
        run.limit = 1000;
        for (size_t i = 0; i < 200; ++i) run.costs.push_back(i % 17 == 5 ? 5000 : (i * 37) % 300);
        run.Go();
        ASSERT_EQ(run.consumed.size(), 200u);
        for (size_t i = 0; i < run.consumed.size(); ++i) EXPECT_EQ(run.consumed[i], i);
        EXPECT_LE(run.peak, run.limit);
        EXPECT_FALSE(run.aloneHadCompany) << "a frame over the budget runs alone";
        EXPECT_TRUE(run.sawOneWorker) << "the pipeline's threads are the -j budget";
    }
}

TEST(FramePipeline, StopsWhereConsumeSays) {
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        PipelineRun run;
        run.threads = threads;
        run.limit = 1 << 20;
        run.costs.assign(10000, 1);
        run.stopAt = 5;
        run.Go();
        EXPECT_EQ(run.consumed, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
        EXPECT_LT(run.produced.load(), 6u + 4 * 8 + 1) << "only a few frames run ahead of the one consumed";
    }
}

TEST(FramePipeline, ThenWorkHoldsItsGrant) {
    MemoryBudget budget(10);
    std::atomic<int> written = 0;
    {
        FramePipeline pipeline(4, budget);
        pipeline.Run<int>(
            50, [](size_t) { return uint64_t{4}; }, [](size_t) { return 0; },
            [&](size_t, int&, MemoryBudget::Grant& grant) {
                EXPECT_LE(budget.held(), 10u);
                auto held = std::make_shared<MemoryBudget::Grant>(std::move(grant));
                pipeline.Then([held, &written] {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    ++written;
                    return true;
                });
                return true;
            });
        EXPECT_EQ(pipeline.Finish(), 0u);
    }
    EXPECT_EQ(written, 50);
    EXPECT_EQ(budget.held(), 0u);
}

// An exception of produce on a helper, or of consume, leaves Run on the
// calling thread once every helper is done with its frames (ASan and TSan
// see any write into a frame after Run), the frames before it consumed in
// order; one of a task passed to Then comes out of Finish, the other tasks
// still run.
TEST(FramePipeline, ExceptionsReachTheCallerOnceTheHelpersAreDone) {
    struct Thrown {
        size_t frame;
    };
    for (unsigned threads : {1u, 8u}) {
        for (const bool inConsume : {false, true}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + (inConsume ? ", in consume" : ", in produce"));
            MemoryBudget budget(1 << 20);
            std::vector<size_t> consumed;
            try {
                FramePipeline pipeline(threads, budget);
                pipeline.Run<std::vector<size_t>>(
                    200, [](size_t) { return uint64_t{1}; },
                    [&](size_t i) {
                        std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 300));
                        if (!inConsume && i == 7) throw Thrown{i};
                        return std::vector<size_t>(64, i);
                    },
                    [&](size_t i, std::vector<size_t>& made, MemoryBudget::Grant&) {
                        if (inConsume && i == 7) throw Thrown{i};
                        EXPECT_EQ(made.front(), i);
                        consumed.push_back(i);
                        return true;
                    });
                ADD_FAILURE() << "Run returned";
            } catch (const Thrown& t) {
                EXPECT_EQ(t.frame, 7u);
            }
            EXPECT_EQ(consumed, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
            EXPECT_EQ(budget.held(), 0u);
        }
    }
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("Then, threads " + std::to_string(threads));
        std::atomic<int> ran = 0;
        FramePipeline pipeline(threads);
        bool thrown = false;
        try {
            for (int k = 0; k < 20; ++k)
                pipeline.Then([k, &ran] {
                    ++ran;
                    if (k == 3) throw std::bad_alloc();
                    return true;
                });
            pipeline.Finish();
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        pipeline.Finish();
        EXPECT_EQ(ran, threads > 1 ? 20 : 4) << "on helpers the other tasks still run";
    }
}

// ---- the commands -----------------------------------------------------------

using gifbuild::AnimFrame;

// Frames that cover the screen, with and without transparency, that keep,
// clear and restore, before and after partial ones: every case of what
// --image N may leave out.
gifbuild::Animation Covers() {
    gifbuild::Animation a;
    a.width = 9;
    a.height = 7;
    for (uint32_t i = 0; i < 8; ++i) a.globalTable.push_back(i * 0x1F2F3Fu + 0x102030u);
    const struct {
        unsigned left, top, width, height, disposal;
        int transparent;
    } frames[] = {
        {0, 0, 9, 7, 1, -1},   // covers, keeps: a start
        {2, 1, 3, 3, 1, 0},    // partial, keeps
        {0, 0, 9, 7, 3, -1},   // covers but restores: a start only for itself
        {4, 2, 4, 4, 3, 1},    // restores: left out after it
        {0, 0, 9, 7, 2, -1},   // covers, clears: the canvas is empty after it
        {1, 1, 5, 4, 1, 2},    // partial, transparent pixels
        {3, 3, 6, 4, 2, -1},   // partial, clears without being drawn
        {0, 0, 9, 7, 4, -1},   // covers, reserved 4 restores
        {6, 0, 5, 5, 1, -1},   // past the right edge
        {0, 0, 12, 9, 1, 3},   // larger than the screen, transparent: hides nothing
        {0, 0, 12, 9, 6, -1},  // larger than the screen, reserved 6 keeps: a start
        {2, 2, 2, 2, 3, -1},
        {1, 0, 3, 7, 0, -1},
    };
    uint32_t seed = 1;
    for (const auto& at : frames) {
        AnimFrame f;
        f.left = at.left;
        f.top = at.top;
        f.width = at.width;
        f.height = at.height;
        f.disposal = at.disposal;
        f.transparent = at.transparent;
        f.indices = gifbuild::Pixels(size_t{at.width} * at.height, 3, seed++, 2);
        a.frames.push_back(std::move(f));
    }
    return a;
}

std::vector<std::string> TestAnimations(const ScratchDir& dir) {
    std::vector<std::string> paths = WriteAnimFixtures(dir / "fixtures", {InBrowser::Agrees, InBrowser::BrowsersDisagree});
    const std::string covers = dir / "covers.gif";
    WriteFile(covers, gifbuild::WriteAnimation(Covers()));
    paths.push_back(covers);
    // Damaged: the last frame's data cut short, and a frame's codes bad.
    Bytes cut = gifbuild::WriteAnimation(Covers());
    cut.resize(cut.size() - 12);
    WriteFile(dir / "covers-cut.gif", cut);
    paths.push_back(dir / "covers-cut.gif");
    return paths;
}

size_t ImageCount(const std::string& gif) {
    const RunResult r = RunTool({"info", "--json", gif});
    size_t n = 0;
    for (size_t at = r.out.find("\"width\""); at != std::string::npos; at = r.out.find("\"width\"", at + 1)) ++n;
    return n - 1;  // the screen has a width too
}

// Everything a run leaves: its exit status, messages and every file written.
struct Outcome {
    int status = -1;
    std::string err;
    std::vector<std::pair<std::string, Bytes>> files;
    bool operator==(const Outcome&) const = default;
};

// `blocked`: an output name taken by a directory first, so that its write fails.
Outcome RunInto(const std::vector<std::string>& args, const std::string& outDir, const std::string& blocked = "") {
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directories(outDir);
    if (!blocked.empty()) std::filesystem::create_directory(outDir + "/" + blocked);
    std::vector<std::string> full = args;
    for (std::string& a : full)
        if (a == "OUT") a = outDir;
        else if (a == "OUT.gif") a = outDir + "/out.gif";
    Outcome o;
    const RunResult r = RunTool(full);
    o.status = r.status;
    o.err = r.err;
    for (size_t at; (at = o.err.find(outDir)) != std::string::npos;) o.err.replace(at, outDir.size(), "OUT");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(outDir))
        if (e.is_regular_file()) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) o.files.emplace_back(n, pxltest::ReadFileBytes(outDir + "/" + n));
    return o;
}

// Each command (IN and OUT replaced) over every test animation leaves the
// same at -j 1, at -j 8 and at -j 8 with a budget of one byte.
void ExpectTheSameAtAnyJobsAndBudget(const std::vector<std::vector<std::string>>& commands) {
    ScratchDir dir;
    for (const std::string& gif : TestAnimations(dir)) {
        for (const auto& command : commands) {
            std::vector<std::string> args = command;
            std::replace(args.begin(), args.end(), std::string("IN"), gif);
            std::string shown;
            for (const std::string& a : command) shown += a + " ";
            SCOPED_TRACE(shown + std::filesystem::path(gif).filename().string());
            auto with = [&](std::vector<std::string> extra) {
                std::vector<std::string> all = args;
                all.insert(all.end(), extra.begin(), extra.end());
                return all;
            };
            const Outcome one = RunInto(with({"-j", "1"}), dir / "one");
            EXPECT_NE(one.status, 2) << one.err;
            EXPECT_EQ(RunInto(with({"-j", "8"}), dir / "eight"), one);
            const Outcome tight = RunInto(with({"-j", "8", "--max-memory", "1"}), dir / "tight");
            if (std::find(args.begin(), args.end(), "--optimize") == args.end() || one.status != 0) {
                EXPECT_EQ(tight, one) << "with a budget of one byte every frame runs alone (damage is told first)";
            } else {
                // The optimiser holds every frame at once: it is refused.
                EXPECT_EQ(tight.status, 1);
                EXPECT_NE(tight.err.find("over the memory budget of 1 byte;"), std::string::npos) << tight.err;
                EXPECT_TRUE(tight.files.empty());
            }
        }
    }
}

// Two tests, so that each stays well inside the time a test may take under
// ThreadSanitizer.
TEST(ParallelFrames, EveryDecodeLoopGivesTheSameAtAnyJobsAndBudget) {
    ExpectTheSameAtAnyJobsAndBudget({
        {"decode", "IN", "--all", "-o", "OUT"},
        {"decode", "IN", "--all", "--partial", "-o", "OUT"},
        {"decode", "IN", "--coalesce", "--all", "-o", "OUT"},
        {"info", "--check", "IN"},
    });
}

TEST(ParallelFrames, EveryEncodeLoopGivesTheSameAtAnyJobsAndBudget) {
    ExpectTheSameAtAnyJobsAndBudget({
        {"encode", "IN", "-o", "OUT.gif"},
        {"encode", "IN", "--colors", "4", "-o", "OUT.gif"},
        {"encode", "IN", "--optimize", "-o", "OUT.gif"},
        {"encode", "IN", "-d", "OUT"},
    });
}

// One frame's file cannot be written: it is reported and counted, and the
// frames after it are written, at any -j.
TEST(ParallelFrames, AFailedWriteGivesTheSameAtAnyJobs) {
    ScratchDir dir;
    for (const std::string& gif : TestAnimations(dir)) {
        const size_t n = ImageCount(gif);
        if (n < 4 || n > 999) continue;
        const std::string blocked = std::filesystem::path(gif).stem().string() + "-003.png";
        for (const char* mode : {"--all", "--coalesce"}) {
            std::vector<std::string> args = {"decode", gif, "--all", "-o", "OUT"};
            if (std::string(mode) == "--coalesce") args.insert(args.begin() + 2, mode);
            SCOPED_TRACE(std::string(mode) + " " + std::filesystem::path(gif).filename().string());
            auto with = [&](const char* jobs) {
                std::vector<std::string> all = args;
                all.insert(all.end(), {"-j", jobs});
                return all;
            };
            const Outcome one = RunInto(with("1"), dir / "one", blocked);
            EXPECT_EQ(one.status, 1);
            EXPECT_NE(one.err.find(blocked), std::string::npos) << one.err;
            const RunResult whole = RunTool({"info", "--check", gif});
            if (whole.status == 0) {
                EXPECT_NE(one.err.find("1 of " + std::to_string(n) + " "), std::string::npos) << one.err;
                EXPECT_EQ(one.files.size(), n - 1);
            }
            // The write fails on a helper thread at -j 8, yet its message
            // comes before those of the frames after it.
            const Outcome eight = RunInto(with("8"), dir / "eight", blocked);
            EXPECT_EQ(eight.err, one.err);
            EXPECT_EQ(eight, one);
        }
    }
}

TEST(CoalesceImage, ShowsWhatCompositingEveryFrameShows) {
    ScratchDir dir;
    for (const std::string& gif : TestAnimations(dir)) {
        const std::string name = std::filesystem::path(gif).stem();
        SCOPED_TRACE(name);
        const Outcome all = RunInto({"decode", gif, "--coalesce", "--all", "-o", "OUT"}, dir / "all");
        const size_t n = ImageCount(gif);
        ASSERT_GT(n, 0u);
        std::vector<size_t> asked;
        for (size_t i = 1; i <= n; ++i)
            if (n <= 40 || i <= 5 || i % 97 == 0 || i + 5 > n) asked.push_back(i);
        for (size_t i : asked) {
            SCOPED_TRACE("--image " + std::to_string(i));
            const std::string out = dir / "one.png";
            std::filesystem::remove(out);
            const RunResult r = RunTool({"decode", gif, "--coalesce", "--image", std::to_string(i), "-o", out});
            if (all.status != 0 && i > all.files.size()) continue;  // past the damage: a failure either way
            // Before the damage the frame is written, and the damage still reported.
            ASSERT_EQ(r.status, all.status) << r.err;
            ASSERT_LE(i, all.files.size());
            EXPECT_EQ(pxltest::ReadFileBytes(out), all.files[i - 1].second);
        }
    }
}

// Frames of 2048 x 2048 whose data ends after a pixel, on a screen of that
// size: a few hundred bytes that ask for a billion pixels of output (or, on
// a smaller screen, a billion pixels decoded for little output).
Bytes ManyFullFrames(unsigned count, uint16_t screen = 2048) {
    gifbuild::Animation a;
    a.width = screen;
    a.height = screen;
    a.globalTable = {0x000000, 0xFFFFFF};
    for (unsigned i = 0; i < count; ++i) {
        AnimFrame f;
        f.width = 2048;
        f.height = 2048;
        f.data = {0x02, 0x02, 0x4C, 0x01, 0x00};  // clear, 1, end; the rest of the image is index 0
        a.frames.push_back(f);
    }
    return gifbuild::WriteAnimation(a);
}

TEST(OutputBudget, RefusedAtOnceNamingTheTotalAndTheOption) {
    ScratchDir dir;
    const std::string gif = dir / "many.gif";
    WriteFile(gif, ManyFullFrames(300));
    const std::string small = dir / "small-screen.gif";
    WriteFile(small, ManyFullFrames(300, 8));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"decode", gif, "--all", "-o", dir / "out"},
         "the output would be 1,258,291,200 pixels (300 images), over the limit of 1,000,000,000; raise it with "
         "--max-output-pixels N"},
        {{"decode", gif, "--coalesce", "--all", "-o", dir / "out"},
         "the output would be 1,258,291,200 pixels (300 frames of 2048 x 2048), over the limit of 1,000,000,000; "
         "raise it with --max-output-pixels N"},
        {{"decode", small, "--coalesce", "--all", "-o", dir / "out"},
         "the frames to decode hold 1,258,291,200 pixels (300 frames on a screen of 8 x 8), over the limit of "
         "1,000,000,000; raise it with --max-output-pixels N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--max-output-pixels", "1000000000"});
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pxl: " + c.args[1] + ": " + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "out") && !std::filesystem::is_empty(dir / "out"))
            << "nothing is written";
        args.back() = "1258291200";  // the total itself is allowed
        args.push_back("--quiet");
        EXPECT_EQ(RunTool(args).status, 0);
        std::filesystem::remove_all(dir / "out");
    }
    // One frame of it is within any sensible limit.
    EXPECT_EQ(RunTool({"decode", gif, "--coalesce", "--image", "300", "-o", dir / "last.png",
                       "--max-output-pixels", "1000000000"})
                  .status,
              0);
    const RunResult bad = RunTool({"decode", gif, "--all", "-o", dir / "out", "--max-output-pixels", "lots"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--max-output-pixels needs a positive whole number, not 'lots'"), std::string::npos);
    const RunResult badMemory = RunTool({"decode", gif, "--all", "-o", dir / "out", "--max-memory", "0"});
    EXPECT_EQ(badMemory.status, 2);
    EXPECT_NE(badMemory.err.find("--max-memory needs a positive whole number of bytes, not '0'"), std::string::npos);
}

// The optimiser holds every frame's indices and canvases of the screen at
// once: over the memory budget it is refused before anything is decoded or
// scaled, naming what it needs; a budget of just that runs it.
TEST(MemoryBudget, OptimiserRefusedAtOnceOverTheBudget) {
    ScratchDir dir;
    const std::string gif = dir / "three.gif";
    WriteFile(gif, ManyFullFrames(3));
    // The same frames with data no decoder reads past its first code: the
    // refusal comes before any frame is decoded.
    gifbuild::Animation bad;
    bad.width = bad.height = 2048;
    bad.globalTable = {0x000000, 0xFFFFFF};
    for (int i = 0; i < 3; ++i) {
        AnimFrame f;
        f.width = f.height = 2048;
        f.data = {0x02, 0x01, 0x07, 0x00};  // code 7 first: past the table
        bad.frames.push_back(f);
    }
    const std::string damaged = dir / "damaged.gif";
    WriteFile(damaged, gifbuild::WriteAnimation(bad));
    std::vector<std::string> pngs;
    for (int i = 0; i < 2; ++i) {
        pngs.push_back(dir / ("frame" + std::to_string(i) + ".png"));
        WriteFile(pngs.back(), MakePng({1024, 1024, 8, kPngPalette, Bytes(1024 * 1024, static_cast<uint8_t>(i)),
                                        {Rgb{0, 0, 0}, Rgb{255, 255, 255}}, {}}));
    }
    const std::string out = dir / "out.gif";
    const struct {
        std::vector<std::string> args;
        std::string input;    // as the message names it
        std::string subject;  // what the message says is held
    } cases[] = {
        {{"encode", gif, "--optimize", "-o", out}, gif, "the 3 frames' indices and the optimiser's canvases of the "
                                                        "2048 x 2048 screen"},
        {{"encode", damaged, "--optimize", "-o", out}, damaged,
         "the 3 frames' indices and the optimiser's canvases of the 2048 x 2048 screen"},
        {{"encode", pngs[0], pngs[1], "--optimize", "-o", out}, pngs[0],
         "the 2 frames' indices and the optimiser's canvases of the 1024 x 1024 screen"},
        {{"edit", gif, "--resize", "1500x1500", "-o", out}, gif,
         "the 3 frames' indices and the optimiser's canvases of the 1500 x 1500 screen"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        SCOPED_TRACE(args[0] + " " + args[1]);
        args.insert(args.end(), {"--max-memory", "10000000"});
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 1);
        const std::string head = "pxl: " + c.input + ": optimising needs ";
        const std::string tail = " bytes (" + c.subject +
                                 "), over the memory budget of 10,000,000 bytes; raise it with --max-memory BYTES\n";
        ASSERT_EQ(r.err.substr(0, head.size()), head) << r.err;
        ASSERT_GT(r.err.size(), head.size() + tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        if (c.input == damaged) {
            // Within the budget its first frame fails to decode.
            const RunResult decoded = RunTool(c.args);
            EXPECT_EQ(decoded.status, 1);
            EXPECT_EQ(decoded.err.find("optimising needs"), std::string::npos) << decoded.err;
            continue;
        }
        // The need it names is enough.
        std::string need = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
        need.erase(std::remove(need.begin(), need.end(), ','), need.end());
        args.back() = need;
        const RunResult fits = RunTool(args);
        EXPECT_EQ(fits.status, 0) << fits.err;
        EXPECT_TRUE(std::filesystem::exists(out));
        std::filesystem::remove(out);
    }
}

}  // namespace
}  // namespace tooltest
