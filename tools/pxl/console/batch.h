// batch.h - running many files through one command: output names, a worker
// pool, the progress bar and the failure summary.
#ifndef PXL_TOOL_BATCH_H
#define PXL_TOOL_BATCH_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "pxlbase.h"

namespace pxl {

// The batch options every converting command takes.
inline constexpr OptionDef kJobsOption = {"jobs", 'j', "N", "use N threads in all: N files or frames at once, the rest on one image's pieces (default: one per processor)"};
inline constexpr OptionDef kQuietOption = {"quiet", 'q', "", "show no progress bar"};
inline constexpr OptionDef kForceOption = {"force", 'f', "", "replace read-only files; write image data to a terminal"};
inline constexpr OptionDef kDirOption = {"directory", 'd', "DIR", "write each input's output into DIR"};

struct BatchSettings {
    unsigned jobs = 1;        // worker threads
    bool progress = false;    // draw a progress bar on standard error
};

// The default -j: one thread per processor.
unsigned DefaultJobs();

// Reads -j and --quiet; the default thread count is the machine's. -j is
// then the budget of all the command does (see RunBatch and JobThreads).
std::optional<UsageError> ReadBatchSettings(const ParsedArgs& args, BatchSettings* settings);

// "photo" for "dir/photo.png", "stdin" for "-": the name outputs are made from.
std::string OutputStem(const std::string& input);

// dir + "/" + name, without doubling a slash the user wrote.
std::string JoinPath(const std::string& dir, const std::string& name);

// Makes dir (and its parents) unless it exists; false with *error otherwise.
bool EnsureDirectory(const std::string& dir, std::string* error);

// "photo-007.png": numbered from 1, padded to the digits of `count` (the
// number of the last one) and at least three, so that a shell glob lists
// them in order ("photo-0007.png" among 1,200).
std::string NumberedName(const std::string& stem, unsigned number, unsigned count, const char* extension);

// Threads each PNG compression may use when `workers` jobs run at once on a
// budget of `jobs` threads.
unsigned CompressThreadsFor(unsigned jobs, size_t workers);

// Runs job(i) for every i below count on up to settings.jobs threads; a job
// returns false when it failed (having printed why). Returns the number of
// failed jobs. While it runs, PrintError keeps whole lines and redraws the
// progress bar after them. The -j budget holds for everything at once: the
// host's workers (the pieces of one image) are the threads the batch's own
// leave, and JobThreads() is each job's share.
size_t RunBatch(size_t count, const BatchSettings& settings, const std::function<bool(size_t)>& job);

// Threads one job of the running batch may use for work of its own (colour
// quantisation): its share of the budget; outside a batch, the whole budget.
unsigned JobThreads();

// Sets the -j budget of the process (ReadBatchSettings does): the host's
// workers and JobThreads() are worked out from it and the shares running.
void SetThreadBudget(unsigned jobs);

// While it lives, `count` jobs, at most `jobs` at once, run on threads of
// their own (RunBatch, the frame pipeline), the caller's thread among them.
// Every share running, on any thread and in any order, is counted in one
// place: the host's workers are what the budget leaves beside the threads of
// all of them (at least one), and JobThreads() is the budget over those
// threads.
class ThreadShare {
public:
    ThreadShare(unsigned jobs, size_t count);
    ~ThreadShare();
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;

private:
    size_t threads_;  // threads added beside the caller's
};

// While it lives, the host's workers are at most `workers` (all one job's
// input keeps busy); of several at once, the largest holds.
class WorkerCap {
public:
    explicit WorkerCap(unsigned workers);
    ~WorkerCap();
    WorkerCap(const WorkerCap&) = delete;
    WorkerCap& operator=(const WorkerCap&) = delete;

private:
    unsigned workers_;
};

// Writes one line to standard error in one piece; while a batch shows its
// progress bar, the bar is taken down first and drawn again after. Under a
// StderrCapture of this thread the line is kept instead.
void WriteStderrLine(const std::string& line);

// Writes lines already made (each ending in a newline) as WriteStderrLine
// does, past any capture.
void WriteStderrText(const std::string& text);

// While it lives, the lines this thread writes through WriteStderrLine are
// appended to *into, to be written later in their order (the frame
// pipeline's steps on many threads).
class StderrCapture {
public:
    explicit StderrCapture(std::string* into);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    void Redirect(std::string* into);  // later lines go to *into

private:
    std::string* saved_;
};

// While it lives, the running batch's progress bar counts the items of one
// long job ("1234/70000 images") instead of files; without a bar it does
// nothing. For a batch of one input, whose bar would otherwise sit at 0/1.
class ItemProgress {
public:
    ItemProgress(size_t total, const char* unit);
    ~ItemProgress();
    ItemProgress(const ItemProgress&) = delete;
    ItemProgress& operator=(const ItemProgress&) = delete;
    void Step();  // one item done
private:
    bool active_ = false;
    size_t savedDone_ = 0, savedTotal_ = 0;
    const char* savedUnit_ = nullptr;
};

// Tasks run on helper threads in the order given, at most a few waiting at a
// time: Add blocks while 2 per thread wait. Without threads (count 0, or the
// system starting none) Add runs the task itself. A task that throws on a
// helper counts as failed, the others still run, and Finish throws the first
// such exception again on its caller's thread.
class TaskQueue {
public:
    explicit TaskQueue(unsigned threads);
    ~TaskQueue();  // waits for every task
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // False when no helper runs: Add runs each task at once.
    bool running() const { return !threads_.empty(); }
    // A task returns false when it failed (having said why).
    void Add(std::function<bool()> task);
    // Waits for every task added; returns how many failed.
    size_t Finish();

private:
    void Join();  // waits for every task; throws nothing
    void Work();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable ready_, roomy_;
    std::deque<std::function<bool()>> queue_;
    size_t limit_ = 0;
    bool done_ = false;
    size_t failed_ = 0;
    std::exception_ptr thrown_;  // the first exception of a task on a helper
};

// "3 of 120 files failed".
std::string FailureSummary(size_t failed, size_t total, const char* unit);

}  // namespace pxl

#endif  // PXL_TOOL_BATCH_H
