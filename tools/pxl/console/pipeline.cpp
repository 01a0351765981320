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
    // From consume: the task's messages get a piece of their own, and what
    // consume writes after them another.
    MessageOrder::Piece* mine = nullptr;
    if (consuming_.piece) {
        mine = order_.Open();
        MessageOrder::Piece* rest = order_.Open();
        order_.End(consuming_.piece);
        consuming_.piece = rest;
        consuming_.capture->Redirect(&rest->text);
    }
    pending_.fetch_add(1, std::memory_order_relaxed);
    try {
        queue_.Add([this, mine, task = std::move(task)] {
            const Pending pending{pending_};
            struct EndPiece {
                MessageOrder& order;
                MessageOrder::Piece* piece;
                ~EndPiece() {
                    if (piece) order.End(piece);
                }
            } endPiece{order_, mine};
            const std::optional<StderrCapture> capture =
                mine ? std::optional<StderrCapture>(std::in_place, &mine->text) : std::nullopt;
            return task();
        });
    } catch (...) {
        pending_.fetch_sub(1, std::memory_order_relaxed);
        if (mine) order_.End(mine);
        throw;
    }
}

FramePipeline::MessageOrder::Piece* FramePipeline::MessageOrder::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.emplace_back();
    return &pieces_.back();
}

void FramePipeline::MessageOrder::End(Piece* piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    piece->ended = true;
    while (!pieces_.empty() && pieces_.front().ended) {
        if (!pieces_.front().text.empty()) WriteStderrText(pieces_.front().text);
        pieces_.pop_front();
    }
}

unsigned FramePipeline::ShareOfThreads() const {
    const size_t busy = started_.load(std::memory_order_relaxed) + pending_.load(std::memory_order_relaxed);
    return CompressThreadsFor(threads_, busy + 1);
}

FramePipeline::~FramePipeline() = default;  // queue_ waits for every task

}  // namespace pxl
