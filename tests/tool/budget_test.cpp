// budget_test.cpp - the -j budget of a batch, in the tool's own code: the
// batch's threads and the host's workers together never exceed it, and each
// job's share of it (colour quantisation's threads) is the budget over the
// jobs that run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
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
    PxlSetWorkers(5);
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
        for (const Seen& s : RunAndSee(c.jobs, c.count)) {
            EXPECT_EQ(s.workers, c.workers);
            EXPECT_EQ(s.jobThreads, c.jobThreads);
        }
        EXPECT_EQ(PxlQueryWorkers(), 5u) << "the count before the batch is put back";
    }
    PxlSetWorkers(1);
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
    PxlSetWorkers(1);
}

}  // namespace
