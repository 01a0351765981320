// budget_test.cpp - the -j budget of a batch, in the tool's own code: the
// batch's threads and the host's workers together never exceed it, and each
// job's share of it (colour quantisation's threads) is the budget over the
// jobs that run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "pxlhost.h"

namespace {

struct Seen {
    ULONG workers = 0;
    unsigned jobThreads = 0;
};

std::vector<Seen> RunAndSee(unsigned jobs, size_t count) {
    pxl::BatchSettings settings;
    settings.jobs = jobs;
    std::mutex m;
    std::vector<Seen> seen;
    pxl::RunBatch(count, settings, [&](size_t) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back({PxlQueryWorkers(), pxl::JobThreads()});
        return true;
    });
    return seen;
}

TEST(Budget, BatchThreadsAndWorkersShareTheJobs) {
    const struct {
        unsigned jobs;
        size_t count;
        ULONG workers;        // the host's, while the batch runs
        unsigned jobThreads;  // each job's share
    } cases[] = {
        {1, 1, 1, 1},   {1, 9, 1, 1},    // -j 1: one thread in all
        {8, 1, 8, 8},                    // one file: every worker on its pieces
        {8, 3, 6, 2},                    // three files at once, five workers beside them
        {8, 20, 1, 1},                   // as many files as jobs: no workers beside
        {4, 2, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("-j " + std::to_string(c.jobs) + ", " + std::to_string(c.count) + " files");
        pxl::SetThreadBudget(c.jobs);
        for (const Seen& s : RunAndSee(c.jobs, c.count)) {
            EXPECT_EQ(s.workers, c.workers);
            EXPECT_EQ(s.jobThreads, c.jobThreads);
        }
        EXPECT_EQ(PxlQueryWorkers(), c.jobs) << "the whole budget once the batch ends";
        EXPECT_EQ(pxl::JobThreads(), c.jobs);
    }
    pxl::SetThreadBudget(1);
}

// Shares start and end in any order (pipelines on the threads of a batch):
// the workers always follow the shares alive, never a count saved by one of
// them. A cap holds while it lives, the largest of several.
TEST(Budget, OverlappingSharesEndInAnyOrder) {
    pxl::SetThreadBudget(8);
    std::optional<pxl::ThreadShare> outer, first, second;
    std::optional<pxl::WorkerCap> small, large;
    const struct {
        const char* step;
        std::function<void()> run;
        ULONG workers;
        unsigned jobThreads;
    } steps[] = {
        {"outer (8, 2)", [&] { outer.emplace(8, 2); }, 7, 4},
        {"first (4, 4)", [&] { first.emplace(4, 4); }, 4, 1},
        {"second (4, 4)", [&] { second.emplace(4, 4); }, 1, 1},
        {"first ends", [&] { first.reset(); }, 4, 1},
        {"cap 2", [&] { small.emplace(2); }, 2, 1},
        {"cap 6", [&] { large.emplace(6); }, 4, 1},
        {"second ends", [&] { second.reset(); }, 6, 4},
        {"cap 6 ends", [&] { large.reset(); }, 2, 4},
        {"cap 2 ends", [&] { small.reset(); }, 7, 4},
        {"outer ends", [&] { outer.reset(); }, 8, 8},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.run();
        EXPECT_EQ(PxlQueryWorkers(), s.workers);
        EXPECT_EQ(pxl::JobThreads(), s.jobThreads);
    }
    pxl::SetThreadBudget(1);
}

// Shares made and dropped on many threads at once leave the whole budget
// once every one has ended, and while each lives the workers never exceed
// what it leaves.
TEST(Budget, SharesOnManyThreadsAtOnce) {
    pxl::SetThreadBudget(16);
    std::atomic<bool> tooMany{false};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
        threads.emplace_back([t, &tooMany] {
            for (unsigned k = 0; k < 200; ++k) {
                const pxl::ThreadShare share(4, 2 + (t + k) % 3);
                if (PxlQueryWorkers() > 16 - 1) tooMany = true;
                if ((t + k) % 4 == 0) {
                    const pxl::ThreadShare inner(2, 2);
                    if (PxlQueryWorkers() > 16 - 2) tooMany = true;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(tooMany);
    EXPECT_EQ(PxlQueryWorkers(), 16u);
    EXPECT_EQ(pxl::JobThreads(), 16u);
    pxl::SetThreadBudget(1);
}

// -j read for a command is the budget of its work outside a batch too: one
// image's pieces and one quantisation use it all.
TEST(Budget, JobsOptionSetsTheBudgetOfTheCommand) {
    for (unsigned jobs : {1u, 3u}) {
        SCOPED_TRACE(jobs);
        const std::vector<std::string> words = {"-j", std::to_string(jobs)};
        const pxl::OptionDef options[] = {pxl::kJobsOption};
        std::optional<pxl::UsageError> error;
        const pxl::ParsedArgs args = pxl::ParseArgs(words, options, &error);
        ASSERT_FALSE(error);
        pxl::BatchSettings settings;
        ASSERT_FALSE(pxl::ReadBatchSettings(args, &settings));
        EXPECT_EQ(PxlQueryWorkers(), jobs);
        EXPECT_EQ(pxl::JobThreads(), jobs);
    }
    pxl::SetThreadBudget(1);
}

}  // namespace
