// batch.cpp - the worker pool, progress bar and output naming of batches.
#include "batch.h"

#include "pxlhost.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "interrupt.h"

namespace pxl {

namespace {

constexpr unsigned kMaxJobs = 256;  // the most -j takes
constexpr size_t kBarWidth = 30;

// Standard error is shared by the workers and the progress bar.
std::mutex g_stderrMutex;
// Tells the next write whether a bar must be wiped first; g_barActive tells it whether to draw one
// again afterwards. All five g_bar values are read and changed under g_stderrMutex.
bool g_barShown = false;   // a bar is on the terminal's last line
size_t g_barDone = 0;
size_t g_barTotal = 0;
const char* g_barUnit = "files";
bool g_barActive = false;  // a batch with a bar is running

// The -j budget and the threads running on it, for the whole process: shares
// start and end on many threads at once, so the host's workers are worked
// out anew from the totals under one lock, never put back from a saved value.
struct ThreadBudget {
    std::mutex mutex;
    unsigned budget = std::max(std::thread::hardware_concurrency(), 1u);
    // Counts threads beyond the one already running, so a share of 4 adds 3.
    size_t threads = 0;               // added by the shares running
    // A multiset, because two caps of the same size can be alive together and each must leave on
    // its own.
    std::multiset<unsigned> caps;     // the WorkerCaps alive
    // Atomic so that JobThreads can read it without taking the mutex.
    std::atomic<unsigned> jobThreads{budget};

    // Under mutex: sets the host's workers and each job's share.
    void Apply() {
        // The test comes first because the subtraction is unsigned and would wrap. With a budget
        // of 8 and a share of 4 running, threads is 3: the host gets 5 workers, and each job
        // CompressThreadsFor(8, 4) = 2.
        size_t workers = budget > threads ? budget - threads : 1;
        if (!caps.empty()) workers = std::min<size_t>(workers, *caps.rbegin());
        PxlSetWorkers(static_cast<ULONG>(std::max<size_t>(workers, 1)));
        jobThreads.store(CompressThreadsFor(budget, threads + 1), std::memory_order_relaxed);
    }
};

ThreadBudget& TheThreadBudget() {
    static ThreadBudget budget;
    return budget;
}

// Writes straight to the descriptor, looping because write may take only part of the text or be
// interrupted by a signal. Callers hold g_stderrMutex, so lines and bars do not mix.
void WriteAll(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to say it
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The default unit is evaluated at each call, so a unit set by ItemProgress shows at once. The
// leading return draws over the old bar in place.
std::string BarText(size_t done, size_t total, const char* unit = g_barUnit) {
    // 5 of 20 fills 5 * 30 / 20 = 7 cells, and a total of 0 gives a full bar. done must not exceed
    // total, or the unsigned count of dots below would wrap.
    const size_t filled = total ? done * kBarWidth / total : kBarWidth;
    std::string bar = "\r[";
    bar.append(filled, '#');
    bar.append(kBarWidth - filled, '.');
    bar += "] " + std::to_string(done) + "/" + std::to_string(total) + " " + unit;
    return bar;
}

constexpr const char* kClearLine = "\r\033[K";

}  // namespace

// Where this thread's lines go under a StderrCapture.
thread_local std::string* t_capture = nullptr;

void WriteStderrLine(const std::string& line) {
    // The capture belongs to this thread alone, so no lock is needed, and the bar is left as it
    // is.
    if (t_capture) {
        *t_capture += line;
        *t_capture += '\n';
        return;
    }
    WriteStderrText(line + '\n');
}

// Wipes the bar, writes the lines and draws the bar again below them in one piece. The text must
// end in a newline, or the redrawn bar would cover its last line.
void WriteStderrText(const std::string& lines) {
    std::fflush(stdout);  // keep the order of mixed output on a terminal
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    std::string text = g_barShown ? kClearLine : "";
    text += lines;
    if (g_barActive) text += BarText(g_barDone, g_barTotal);
    g_barShown = g_barActive;
    WriteAll(text);
}

// Saving the previous target lets captures nest. Redirect leaves saved_ alone, so the destructor
// still goes back to what was there before.
StderrCapture::StderrCapture(std::string* into) : saved_(t_capture) { t_capture = into; }
StderrCapture::~StderrCapture() { t_capture = saved_; }
void StderrCapture::Redirect(std::string* into) { t_capture = into; }

unsigned DefaultJobs() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs); }

std::optional<UsageError> ReadBatchSettings(const ParsedArgs& args, BatchSettings* settings) {
    unsigned jobs = DefaultJobs();
    if (auto text = args.Last("jobs")) {
        auto n = ParseNumber(*text, 1, kMaxJobs);
        if (!n) return UsageError{"--jobs needs a number from 1 to " + std::to_string(kMaxJobs) + ", not '" + *text + "'"};
        jobs = static_cast<unsigned>(*n);
    }
    settings->jobs = std::clamp(jobs, 1u, kMaxJobs);
    // A bar is drawn with carriage returns, which would only litter a file or pipe, so standard
    // error must be a terminal.
    settings->progress = !args.Has("quiet") && ::isatty(STDERR_FILENO) == 1;
    // The budget of the command's work outside a batch: one image's pieces,
    // colour quantisation.
    SetThreadBudget(settings->jobs);
    return std::nullopt;
}

// Two inputs can share a stem: a/x.gif and b/x.gif both give x, which RunInputBatch treats as a
// clash.
std::string OutputStem(const std::string& input) {
    if (input == "-") return "stdin";
    std::filesystem::path path(input);
    std::string stem = path.stem().string();
    // A name such as "..gif" has the stem ".", which would name a directory, so the whole file
    // name is used.
    if (stem.empty() || stem == "." || stem == "..") stem = path.filename().string();
    return stem.empty() ? "image" : stem;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    // An empty dir means the current directory; adding a slash would point at the root instead.
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool EnsureDirectory(const std::string& dir, std::string* error) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    if (std::filesystem::exists(dir, ec)) {
        *error = dir + ": not a directory";
        return false;
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        *error = dir + ": cannot make the directory: " + ec.message();
        return false;
    }
    return true;
}

std::string NumberedName(const std::string& stem, unsigned number, unsigned count, const char* extension) {
    // Padding to the width of count keeps names in numeric order when sorted: image 7 of 12 gives
    // "-007", 7 of 1500 gives "-0007".
    const int width = std::max<int>(3, static_cast<int>(std::to_string(count).size()));
    char digits[16];
    std::snprintf(digits, sizeof digits, "-%0*u", width, number);
    return stem + digits + extension;
}

// Splits the threads evenly, rounding down: 8 jobs over 3 workers give 2 each, over 20 workers 1
// each. jobs must be at least 1, since it bounds the divisor; SetThreadBudget keeps the budget so.
unsigned CompressThreadsFor(unsigned jobs, size_t workers) {
    if (workers == 0) workers = 1;
    const size_t share = jobs / std::min<size_t>(workers, jobs);
    return static_cast<unsigned>(std::max<size_t>(share, 1));
}

unsigned JobThreads() { return TheThreadBudget().jobThreads.load(std::memory_order_relaxed); }

void SetThreadBudget(unsigned jobs) {
    ThreadBudget& b = TheThreadBudget();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.budget = std::max(jobs, 1u);
    b.Apply();
}

// One less than the threads in use, because the calling thread is already counted: 8 jobs with 3
// items add 2, with 20 items 7, with none 0.
ThreadShare::ThreadShare(unsigned jobs, size_t count)
    : threads_(std::clamp<size_t>(count, 1, std::max(jobs, 1u)) - 1) {
    ThreadBudget& b = TheThreadBudget();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.threads += threads_;
    b.Apply();
}

ThreadShare::~ThreadShare() {
    ThreadBudget& b = TheThreadBudget();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Takes off only its own part, so shares may end in any order.
    b.threads -= threads_;
    b.Apply();
}

WorkerCap::WorkerCap(unsigned workers) : workers_(std::max(workers, 1u)) {
    ThreadBudget& b = TheThreadBudget();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.caps.insert(workers_);
    b.Apply();
}

WorkerCap::~WorkerCap() {
    ThreadBudget& b = TheThreadBudget();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Erasing through the iterator removes one entry; erasing by value would drop every equal cap.
    b.caps.erase(b.caps.find(workers_));
    b.Apply();
}

size_t RunBatch(size_t count, const BatchSettings& settings, const std::function<bool(size_t)>& job) {
    size_t failed = 0;
    const ThreadShare share(settings.jobs, count);
    // The bar is taken down however the batch ends, a job's exception too.
    struct Bar {
        bool shown;
        ~Bar() {
            if (!shown) return;
            std::lock_guard<std::mutex> lock(g_stderrMutex);
            // Cleared under the lock, so that a line written later does not bring the bar back.
            g_barActive = false;
            if (g_barShown) WriteAll(kClearLine);
            g_barShown = false;
        }
    } bar{settings.progress};
    if (settings.progress) {
        std::lock_guard<std::mutex> lock(g_stderrMutex);
        g_barActive = true;
        g_barDone = 0;
        g_barTotal = count;
        g_barShown = true;
        WriteAll(BarText(0, count));
    }
    {
        // One job needs no thread of its own.
        const size_t threads = std::min<size_t>(settings.jobs, count);
        // With 0 helpers, Add runs each job on this thread. The inner block ends the pool before
        // bar and share are destroyed, so no job outlives them.
        TaskQueue pool(threads > 1 ? static_cast<unsigned>(threads) : 0);
        for (size_t i = 0; i < count; ++i) {
            // i is copied because the loop moves on before a queued task runs.
            pool.Add([&, i] {
                const bool ok = job(i);
                if (settings.progress) {
                    std::lock_guard<std::mutex> lock(g_stderrMutex);
                    // Counts finished jobs, failed ones included.
                    ++g_barDone;
                    WriteAll(BarText(g_barDone, g_barTotal));
                    g_barShown = true;
                }
                return ok;
            });
        }
        failed = pool.Finish();
    }
    return failed;
}

// Borrows the running batch's bar for the items inside one job, and stays idle when there is none.
// Objects that overlap must end in reverse order, as each puts back what it found.
ItemProgress::ItemProgress(size_t total, const char* unit) {
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    if (!g_barActive) return;
    active_ = true;
    savedDone_ = g_barDone;
    savedTotal_ = g_barTotal;
    savedUnit_ = g_barUnit;
    g_barDone = 0;
    g_barTotal = total;
    g_barUnit = unit;
    WriteAll(BarText(0, total));
    g_barShown = true;
}

void ItemProgress::Step() {
    if (!active_) return;
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    ++g_barDone;
    // Redrawn about 200 times over the run, however many items it has.
    const size_t every = std::max<size_t>(g_barTotal / 200, 1);
    // With 1,000 items every is 5; the second test draws the final item even when the total is not
    // a multiple of it.
    if (g_barDone % every != 0 && g_barDone != g_barTotal) return;
    WriteAll(BarText(g_barDone, g_barTotal));
    g_barShown = true;
}

ItemProgress::~ItemProgress() {
    if (!active_) return;
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    g_barDone = savedDone_;
    g_barTotal = savedTotal_;
    g_barUnit = savedUnit_;
    if (g_barActive) WriteAll(BarText(g_barDone, g_barTotal));
}

TaskQueue::TaskQueue(unsigned threads) {
    // The helpers take no interrupt, whichever thread makes the queue.
    InterruptsBlocked blocked;
    // A thread that cannot be started is not fatal: the queue works with those it has, or inside
    // Add when there are none.
    try {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
    }
    // Bounds the waiting tasks: with 4 helpers, Add blocks once 8 are queued.
    limit_ = 2 * threads_.size();
}

TaskQueue::~TaskQueue() { Join(); }

void TaskQueue::Add(std::function<bool()> task) {
    if (threads_.empty()) {
        // Here a task's exception goes straight to the caller of Add; with helpers it is held
        // until Finish.
        if (!task()) ++failed_;
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    roomy_.wait(lock, [this] { return queue_.size() < limit_; });
    queue_.push_back(std::move(task));
    ready_.notify_one();
}

void TaskQueue::Join() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a helper about to sleep cannot miss the wake-up. Tasks still
        // queued are run before the helpers leave.
        done_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

size_t TaskQueue::Finish() {
    Join();
    // The helpers have ended, so thrown_ and failed_ need no lock.
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return failed_;
}

void TaskQueue::Work() {
    for (;;) {
        std::function<bool()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
            // Empty here means done_ is set as well; while tasks remain, the helper carries on.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        roomy_.notify_one();
        bool ok = false;
        std::exception_ptr thrown;
        // An exception leaving a thread would end the process, so it is caught, counted as a
        // failure, and the first one kept for Finish.
        try {
            ok = task();
        } catch (...) {
            thrown = std::current_exception();
        }
        if (!ok) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++failed_;
            if (thrown && !thrown_) thrown_ = thrown;
        }
    }
}

// unit is given in the singular and follows total, not failed: "1 of 5 files failed".
std::string FailureSummary(size_t failed, size_t total, const char* unit) {
    return std::to_string(failed) + " of " + std::to_string(total) + " " + unit + (total == 1 ? "" : "s") +
           " failed";
}

}  // namespace pxl
