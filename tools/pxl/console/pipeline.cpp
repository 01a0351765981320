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
    pending_.fetch_add(1, std::memory_order_relaxed);
    queue_.Add([this, task = std::move(task)] {
        const bool ok = task();
        pending_.fetch_sub(1, std::memory_order_relaxed);
        return ok;
    });
}

unsigned FramePipeline::ShareOfThreads() const {
    const size_t busy = started_.load(std::memory_order_relaxed) + pending_.load(std::memory_order_relaxed);
    return CompressThreadsFor(threads_, busy + 1);
}

FramePipeline::~FramePipeline() { queue_.Finish(); }

}  // namespace pxl
