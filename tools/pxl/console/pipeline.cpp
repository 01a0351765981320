// pipeline.cpp - the frame pipeline's threads and the host workers beside them.
#include "pipeline.h"


namespace pxl {

namespace {

// Frames started past the one consumed, per thread: enough that a slow
// frame does not leave the others idle.
constexpr unsigned kAheadPerThread = 4;

}  // namespace

FramePipeline::FramePipeline(unsigned threads, MemoryBudget& budget)
    : budget_(budget),
      threads_(threads > 1 ? threads : 1),
      ahead_(kAheadPerThread * threads_),
      share_(threads_, threads_),
      queue_(threads > 1 ? threads : 0) {}

void FramePipeline::Then(std::function<bool()> task) {
    if (!threaded()) {
        queue_.Add(std::move(task));
        return;
    }
    // Counted until the task ends, whether it returns or throws.
    struct Pending {
        std::atomic<size_t>& count;
        ~Pending() { count.fetch_sub(1, std::memory_order_relaxed); }
    };
    pending_.fetch_add(1, std::memory_order_relaxed);
    try {
        queue_.Add([this, task = std::move(task)] {
            const Pending pending{pending_};
            return task();
        });
    } catch (...) {
        pending_.fetch_sub(1, std::memory_order_relaxed);
        throw;
    }
}

unsigned FramePipeline::ShareOfThreads() const {
    const size_t busy = started_.load(std::memory_order_relaxed) + pending_.load(std::memory_order_relaxed);
    return CompressThreadsFor(threads_, busy + 1);
}

FramePipeline::~FramePipeline() = default;  // queue_ waits for every task

}  // namespace pxl
