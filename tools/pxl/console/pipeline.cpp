// pipeline.cpp - the frame pipeline's threads and the host workers beside them.
#include "pipeline.h"

#include "pxlhost.h"
#include "pxltask.h"

namespace pxl {

namespace {

// Frames started past the one consumed, per thread: enough that a slow
// frame does not leave the others idle.
constexpr unsigned kAheadPerThread = 4;

}  // namespace

FramePipeline::FramePipeline(unsigned threads, MemoryBudget& budget)
    : budget_(budget), ahead_(kAheadPerThread * (threads > 1 ? threads : 1)), queue_(threads > 1 ? threads : 0) {
    if (threaded()) {
        workersBefore_ = PxlQueryWorkers();
        PxlSetWorkers(1);
    }
}

FramePipeline::~FramePipeline() {
    queue_.Finish();
    if (workersBefore_ != 0) PxlSetWorkers(static_cast<ULONG>(workersBefore_));
}

}  // namespace pxl
