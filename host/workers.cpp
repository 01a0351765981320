// workers.cpp - the host's worker threads: PxlSetWorkers, PxlQueryWorkers and
// PxlRunTasks.
//
// One pool for the process. A call of PxlRunTasks with work for more than one
// thread puts its group of tasks on a queue; idle workers start the next
// unstarted task of the oldest group, and the calling thread starts tasks of
// its own group until none is left, then waits only for tasks that other
// threads are running. No thread ever waits for a task that nobody has
// started, so calls from many threads at once, and calls made from inside
// tasks, share the pool without deadlock.
//
// Workers are started when a call first has work for them, with every
// asynchronous signal blocked, so that signals go to the program's own
// threads. Fewer workers stop once their current task has returned; at exit
// and in the child of a fork the pool holds none.
//
// A thread that runs out of work watches for more a little while before it
// sleeps: a caller that decodes an image in groups of tasks queues the next
// group a few microseconds after the last, and a worker woken from sleep on a
// busy machine can take milliseconds to run again.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "pxlhost.h"

namespace {

constexpr ULONG kMaxWorkers = 1024;  // beyond this PxlSetWorkers clamps
// Pauses a thread out of work spins through before it sleeps: about 50 to
// 100 microseconds.
constexpr int kSpinPauses = 2048;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// The tasks of one PxlRunTasks call; lives on the caller's stack.
struct TaskGroup {
    PFNPXLTASK pfnTask;
    PVOID pvContext;
    ULONG cTasks;
    ULONG iNext = 0;  // the next task not yet started, 0..cTasks
    std::atomic<ULONG> cDone{0};  // tasks that have returned, 0..cTasks; written under the pool's lock
    // Queue links, while some task is not yet started.
    TaskGroup* pPrev = nullptr;
    TaskGroup* pNext = nullptr;
    std::condition_variable cvDone;  // the caller waits here for cDone == cTasks
};

struct Worker {
    pthread_t thread{};
    bool fStop = false;      // set under the pool's lock: leave once idle
    bool fFreeSelf = false;  // set with fStop when the worker itself changed the count: nobody joins it
};

// Workers told to stop, to be joined once the lock is let go.
struct Leaving {
    Worker* a[kMaxWorkers];
    size_t n = 0;
    void Add(Worker* w) { a[n++] = w; }
};

ULONG CoresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<ULONG>(n);
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<ULONG>(n) : 1;
}

class Pool {
public:
    Pool() { pthread_atfork(&Pool::LockForFork, &Pool::UnlockAfterFork, &Pool::ResetInChild); }

    ULONG Wanted() const { return cWanted_.load(std::memory_order_relaxed); }

    void SetWanted(ULONG n) {
        Leaving leaving;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cWanted_.store(n, std::memory_order_relaxed);
            while (cWorkers_ > n - 1) {
                Worker* w = workers_[--cWorkers_];
                w->fStop = true;
                // A task that changes the count cannot wait for its own thread.
                if (pthread_equal(w->thread, pthread_self())) {
                    w->fFreeSelf = true;
                    pthread_detach(w->thread);
                } else {
                    leaving.Add(w);
                }
            }
        }
        work_.notify_all();
        Join(leaving);
    }

    void Run(TaskGroup& g) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!fStopping_) StartWorkers();
        if (cWorkers_ > 0) {
            Enqueue(&g);
            const size_t cWake = std::min<size_t>(g.cTasks - 1, cIdle_);
            for (size_t i = 0; i < cWake; ++i) work_.notify_one();
        }
        // The lock is held from the queueing on: task 0 is the caller's.
        while (g.iNext < g.cTasks) {
            const ULONG i = TakeTask(&g);
            lock.unlock();
            g.pfnTask(g.pvContext, i);
            lock.lock();
            g.cDone.fetch_add(1, std::memory_order_relaxed);
        }
        if (g.cDone.load(std::memory_order_relaxed) != g.cTasks) {
            lock.unlock();
            for (int i = 0; i < kSpinPauses && g.cDone.load(std::memory_order_relaxed) != g.cTasks; ++i) Pause();
            lock.lock();
        }
        g.cvDone.wait(lock, [&g] { return g.cDone.load(std::memory_order_relaxed) == g.cTasks; });
    }

    // At exit: every worker leaves once idle, and later calls run on the
    // caller alone.
    void Stop() {
        Leaving leaving;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fStopping_ = true;
            for (size_t i = 0; i < cWorkers_; ++i) {
                Worker* w = workers_[i];
                w->fStop = true;
                if (pthread_equal(w->thread, pthread_self())) {
                    w->fFreeSelf = true;  // exit called from a task
                    pthread_detach(w->thread);
                } else {
                    leaving.Add(w);
                }
            }
            cWorkers_ = 0;
        }
        work_.notify_all();
        Join(leaving);
    }

private:
    static void* ThreadMain(void* pv);

    void Work(Worker* w) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (pHead_ == nullptr && !w->fStop) {
                lock.unlock();
                for (int i = 0; i < kSpinPauses && cQueued_.load(std::memory_order_relaxed) == 0; ++i) Pause();
                lock.lock();
            }
            ++cIdle_;
            work_.wait(lock, [this, w] { return w->fStop || pHead_ != nullptr; });
            --cIdle_;
            if (w->fStop) break;
            TaskGroup* g = pHead_;
            const ULONG i = TakeTask(g);
            lock.unlock();
            g->pfnTask(g->pvContext, i);
            lock.lock();
            // Under the lock: g is still alive.
            if (g->cDone.fetch_add(1, std::memory_order_relaxed) + 1 == g->cTasks) g->cvDone.notify_one();
        }
        if (w->fFreeSelf) delete w;
    }

    // Starts workers up to the number wanted, less the caller; a thread that
    // cannot be started leaves the pool smaller. Called with the lock held.
    void StartWorkers() {
        const ULONG cWanted = Wanted();
        if (cWorkers_ + 1 >= cWanted) return;
        // Every asynchronous signal blocked in the new threads from their
        // first instruction on; the synchronous ones stay deliverable.
        sigset_t block, saved;
        sigfillset(&block);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&block, sig);
        pthread_sigmask(SIG_BLOCK, &block, &saved);
        while (cWorkers_ + 1 < cWanted) {
            Worker* w = new (std::nothrow) Worker;
            if (!w) break;
            if (pthread_create(&w->thread, nullptr, &Pool::ThreadMain, w) != 0) {
                delete w;
                break;
            }
            workers_[cWorkers_++] = w;
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }

    // Takes the next task of g; g leaves the queue with its last one.
    ULONG TakeTask(TaskGroup* g) {
        const ULONG i = g->iNext++;
        if (g->iNext == g->cTasks && (g->pPrev || pHead_ == g)) Dequeue(g);
        return i;
    }

    void Enqueue(TaskGroup* g) {
        cQueued_.fetch_add(1, std::memory_order_relaxed);
        g->pPrev = pTail_;
        g->pNext = nullptr;
        if (pTail_) pTail_->pNext = g;
        else pHead_ = g;
        pTail_ = g;
    }

    void Dequeue(TaskGroup* g) {
        cQueued_.fetch_sub(1, std::memory_order_relaxed);
        if (g->pPrev) g->pPrev->pNext = g->pNext;
        else pHead_ = g->pNext;
        if (g->pNext) g->pNext->pPrev = g->pPrev;
        else pTail_ = g->pPrev;
        g->pPrev = g->pNext = nullptr;
    }

    // Waits for workers that were told to stop, then frees them.
    static void Join(const Leaving& leaving) {
        for (size_t i = 0; i < leaving.n; ++i) {
            Worker* w = leaving.a[i];
            pthread_join(w->thread, nullptr);
            delete w;
        }
    }

    static void LockForFork();
    static void UnlockAfterFork();
    static void ResetInChild();

    std::mutex mutex_;
    std::condition_variable work_;      // a group was queued, or a worker must stop
    TaskGroup* pHead_ = nullptr;        // groups with tasks not yet started, oldest first
    TaskGroup* pTail_ = nullptr;
    Worker* workers_[kMaxWorkers - 1] = {};  // running workers: the first cWorkers_
    size_t cWorkers_ = 0;
    size_t cIdle_ = 0;                  // workers asleep, waiting for work
    std::atomic<size_t> cQueued_{0};    // groups in the queue, for threads that watch for work; written under the lock
    std::atomic<ULONG> cWanted_{1};     // threads tasks may run on, the caller's included: 1..kMaxWorkers
    bool fStopping_ = false;            // the process is exiting
};

std::atomic<bool> g_poolMade{false};

// Never destroyed: a thread still inside PxlRunTasks while the process exits
// keeps a valid lock. The exit handler below stops the workers.
Pool& ThePool() {
    alignas(Pool) static unsigned char storage[sizeof(Pool)];
    static Pool* const pool = [] {
        Pool* p = new (storage) Pool;
        g_poolMade.store(true, std::memory_order_release);
        return p;
    }();
    return *pool;
}

struct StopAtExit {
    ~StopAtExit() {
        if (g_poolMade.load(std::memory_order_acquire)) ThePool().Stop();
    }
} g_stopAtExit;

void* Pool::ThreadMain(void* pv) {
    ThePool().Work(static_cast<Worker*>(pv));
    return nullptr;
}

void Pool::LockForFork() { ThePool().mutex_.lock(); }

void Pool::UnlockAfterFork() { ThePool().mutex_.unlock(); }

// The child has only the thread that forked: no worker, and no group of
// another thread's call. The condition variable is made anew: the parent's
// sleeping workers are still counted as its waiters, and a notify in the
// child could go to them and never reach a worker the child starts (the
// child then hung at exit, joining a worker that never woke).
void Pool::ResetInChild() {
    Pool& p = ThePool();
    new (&p.work_) std::condition_variable;
    for (size_t i = 0; i < p.cWorkers_; ++i) delete p.workers_[i];
    p.cWorkers_ = 0;
    p.cIdle_ = 0;
    p.pHead_ = p.pTail_ = nullptr;
    p.cQueued_.store(0);
    p.mutex_.unlock();
}

}  // namespace

extern "C" void PxlSetWorkers(ULONG n) {
    if (n == 0) n = CoresAvailable();
    ThePool().SetWanted(std::min(n, kMaxWorkers));
}

extern "C" ULONG PxlQueryWorkers(void) { return ThePool().Wanted(); }

extern "C" APIRET PxlRunTasks(PFNPXLTASK pfnTask, PVOID pvContext, ULONG cTasks) {
    if (pfnTask == nullptr) return TSK_ERR_INVALID_ARG;
    if (cTasks > 1 && ThePool().Wanted() > 1) {
        TaskGroup g{pfnTask, pvContext, cTasks};
        ThePool().Run(g);
        return 0;
    }
    for (ULONG i = 0; i < cTasks; ++i) pfnTask(pvContext, i);
    return 0;
}
