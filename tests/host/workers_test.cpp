// The host's workers: PxlSetWorkers, PxlQueryWorkers and PxlRunTasks. Every
// task runs once and has returned when the call returns, whatever the count
// of workers; calls from many threads at once and from inside tasks share the
// pool without deadlock; worker threads keep asynchronous signals blocked;
// the count can change while tasks run; a forked child is not left waiting
// for threads it does not have. The suite's name puts it in the
// ThreadSanitizer run of scripts/test.sh.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "piecetuning.h"
#include "pxlhost.h"

namespace {

// Restores one worker (the library's default) after each test.
class WorkerThreads : public ::testing::Test {
protected:
    void TearDown() override { PxlSetWorkers(1); }
};

struct Counted {
    std::vector<std::atomic<int>> runs;
    explicit Counted(size_t n) : runs(n) {}
    static void Task(PVOID pv, ULONG i) { static_cast<Counted*>(pv)->runs[i].fetch_add(1); }
    bool EachOnce() const {
        for (const auto& r : runs)
            if (r.load() != 1) return false;
        return true;
    }
};

ULONG Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return static_cast<ULONG>(CPU_COUNT(&set));
}

TEST_F(WorkerThreads, DefaultIsOneWorkerAndEveryTaskOnTheCallerInOrder) {
    // Each test runs in its own process under ctest; run alone, an earlier
    // test's TearDown has put the default back.
    if (pxltest::PiecesSwitch()) GTEST_SKIP() << "PXL_TEST_PIECES set the workers";
    ASSERT_EQ(PxlQueryWorkers(), 1u);
    struct Seen {
        std::thread::id caller = std::this_thread::get_id();
        std::vector<ULONG> order;
        bool elsewhere = false;
        static void Task(PVOID pv, ULONG i) {
            auto* s = static_cast<Seen*>(pv);
            s->order.push_back(i);
            if (std::this_thread::get_id() != s->caller) s->elsewhere = true;
        }
    } seen;
    ASSERT_EQ(PxlRunTasks(&Seen::Task, &seen, 50), 0u);
    EXPECT_FALSE(seen.elsewhere);
    ASSERT_EQ(seen.order.size(), 50u);
    for (ULONG i = 0; i < 50; ++i) EXPECT_EQ(seen.order[i], i);
}

TEST_F(WorkerThreads, SetAndQuery) {
    const struct {
        ULONG set, expect;
    } cases[] = {{1, 1}, {3, 3}, {0, Cores()}, {5000, 1024}, {2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        PxlSetWorkers(c.set);
        EXPECT_EQ(PxlQueryWorkers(), c.expect);
    }
}

TEST_F(WorkerThreads, ArgumentsChecked) {
    EXPECT_EQ(PxlRunTasks(nullptr, nullptr, 3), TSK_ERR_INVALID_ARG);
    Counted none(1);
    EXPECT_EQ(PxlRunTasks(&Counted::Task, &none, 0), 0u);
    EXPECT_EQ(none.runs[0].load(), 0);
}

TEST_F(WorkerThreads, EveryTaskRunsOnceAndHasReturned) {
    for (ULONG workers : {1u, 2u, 4u, 15u}) {
        PxlSetWorkers(workers);
        for (ULONG count : {1u, 2u, 7u, 1000u}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(count) + " tasks");
            Counted c(count);
            ASSERT_EQ(PxlRunTasks(&Counted::Task, &c, count), 0u);
            EXPECT_TRUE(c.EachOnce());
        }
    }
}

// Tasks that take a moment, so that idle workers pick some up; on those
// threads every asynchronous signal is blocked.
TEST_F(WorkerThreads, TasksRunOnWorkersWithSignalsBlocked) {
    PxlSetWorkers(4);
    struct Seen {
        std::thread::id caller = std::this_thread::get_id();
        std::mutex m;
        std::set<std::thread::id> threads;
        int unblocked = 0;
        static void Task(PVOID pv, ULONG) {
            auto* s = static_cast<Seen*>(pv);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            std::lock_guard<std::mutex> lock(s->m);
            s->threads.insert(std::this_thread::get_id());
            if (std::this_thread::get_id() == s->caller) return;
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGCHLD, SIGALRM})
                if (!sigismember(&mask, sig)) ++s->unblocked;
        }
    } seen;
    ASSERT_EQ(PxlRunTasks(&Seen::Task, &seen, 64), 0u);
    EXPECT_GT(seen.threads.size(), 1u) << "no worker took a task";
    EXPECT_LE(seen.threads.size(), 4u);
    EXPECT_EQ(seen.unblocked, 0);
}

// Task 0 runs on the calling thread, however many workers are idle and
// waiting (the decode in pieces gives it the stream's calls).
TEST_F(WorkerThreads, TaskZeroRunsOnTheCaller) {
    PxlSetWorkers(8);
    ASSERT_EQ(PxlRunTasks([](PVOID, ULONG) {}, nullptr, 8), 0u);  // the workers started and waiting
    struct Seen {
        std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> elsewhere{0};
        static void Task(PVOID pv, ULONG i) {
            auto* s = static_cast<Seen*>(pv);
            if (i == 0 && std::this_thread::get_id() != s->caller) s->elsewhere.fetch_add(1);
        }
    } seen;
    for (int round = 0; round < 200; ++round) ASSERT_EQ(PxlRunTasks(&Seen::Task, &seen, 5), 0u);
    EXPECT_EQ(seen.elsewhere.load(), 0);
}

// Many threads call at once, and every task calls again from inside, three
// levels deep: each call's tasks all run, and nothing waits for ever.
struct Nested {
    std::atomic<long> leaves{0};
    static constexpr ULONG kFan = 4;
    struct Level {
        Nested* root;
        int depth;
    };
    static void Task(PVOID pv, ULONG) {
        const Level* l = static_cast<const Level*>(pv);
        if (l->depth == 0) {
            l->root->leaves.fetch_add(1);
            return;
        }
        Level inner{l->root, l->depth - 1};
        if (PxlRunTasks(&Task, &inner, kFan) != 0) std::abort();
    }
};

TEST_F(WorkerThreads, ConcurrentAndNestedCallsShareThePool) {
    PxlSetWorkers(6);
    constexpr int kCallers = 12;
    constexpr int kRounds = 20;
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&wrong] {
            for (int r = 0; r < kRounds; ++r) {
                Nested n;
                Nested::Level top{&n, 3};
                if (PxlRunTasks(&Nested::Task, &top, Nested::kFan) != 0 ||
                    n.leaves.load() != long{Nested::kFan * Nested::kFan * Nested::kFan * Nested::kFan})
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The count changes while other threads run tasks, and a task changes it
// itself (its own thread may be one that stops).
TEST_F(WorkerThreads, CountChangesWhileTasksRun) {
    PxlSetWorkers(8);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!done.load()) {
                Counted c(33);
                if (PxlRunTasks(&Counted::Task, &c, 33) != 0 || !c.EachOnce()) wrong.fetch_add(1);
            }
        });
    }
    for (ULONG n : {1u, 5u, 2u, 8u, 1u, 3u, 0u, 4u}) PxlSetWorkers(n);
    struct Changer {
        static void Task(PVOID, ULONG i) { PxlSetWorkers(i % 2 ? 2 : 6); }
    };
    for (int r = 0; r < 20; ++r) ASSERT_EQ(PxlRunTasks(&Changer::Task, nullptr, 8), 0u);
    done.store(true);
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A child of fork has only the thread that forked: its calls run, and it
// exits without waiting for the parent's workers.
TEST_F(WorkerThreads, ForkedChildRunsTasksAndExits) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow threads started after a fork";
#elif defined(__SANITIZE_ADDRESS__)
    // Seen: the child's new workers blocked for ever in the sanitizer's
    // allocator, on a lock a thread of the parent held at the fork.
    GTEST_SKIP() << "AddressSanitizer's allocator is not forked safely while threads allocate";
#endif
    PxlSetWorkers(4);
    Counted warm(16);
    ASSERT_EQ(PxlRunTasks(&Counted::Task, &warm, 16), 0u);  // the workers are running now
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Counted c(100);
        const bool ok = PxlRunTasks(&Counted::Task, &c, 100) == 0 && c.EachOnce();
        PxlSetWorkers(2);
        Counted again(10);
        const bool ok2 = PxlRunTasks(&Counted::Task, &again, 10) == 0 && again.EachOnce();
        std::exit(ok && ok2 ? 0 : 1);  // runs the exit handlers, which stop the workers
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
