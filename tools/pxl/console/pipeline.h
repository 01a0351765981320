// pipeline.h - the frames of one file worked on many threads at once and
// finished in their order: frame i is made (loaded, encoded) on a helper
// thread once its bytes are admitted against the memory budget, and handed
// to the caller's thread in order (to composite it, report it, write it),
// so messages, outputs and their order are those of a loop over the frames,
// and memory follows the budget, not the frame count.
#ifndef PXL_TOOL_PIPELINE_H
#define PXL_TOOL_PIPELINE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "batch.h"
#include "budget.h"

namespace pxl {

class FramePipeline {
public:
    // threads <= 1: every step runs on the calling thread, frame after frame.
    // While a pipeline runs, its threads are the -j budget: each of them
    // takes one host worker and one quantiser thread (ThreadShare).
    explicit FramePipeline(unsigned threads, MemoryBudget& budget = MemoryBudget::Process());
    ~FramePipeline();  // waits for every task
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    bool threaded() const { return queue_.running(); }
    MemoryBudget& budget() { return budget_; }

    // For every i below count, in order: takes a grant of cost(i) bytes,
    // runs produce(i) on a helper thread, then consume(i, result, grant) on
    // the calling thread once every frame before it is consumed. consume may
    // keep the grant (moving it into work it passes to Then) or leave it to
    // be released on return; it returns false to stop: no later frame is
    // started, and those started are waited for and dropped. An exception
    // of produce (on a helper) is thrown again on the calling thread when
    // its frame's turn comes, as one of consume is; Run returns or throws
    // only once every helper is done with its frames. Frames run ahead of
    // the one consumed only as far as the budget admits them (and a few per
    // thread).
    template <class Result>
    void Run(size_t count, const std::function<uint64_t(size_t)>& cost, const std::function<Result(size_t)>& produce,
             const std::function<bool(size_t, Result&, MemoryBudget::Grant&)>& consume);

    // Runs task on a helper thread (at once, on this one, without threads);
    // one that returns false counts as failed in Finish. Passed on from
    // consume, what it writes to standard error comes where a loop over the
    // frames would write it: after what consume wrote before, and before
    // what consume writes after and every later frame's messages.
    void Then(std::function<bool()> task);

    // The threads one more piece of work may use beside what is in flight
    // (frames started and not consumed, tasks passed to Then): its share of
    // the pipeline's threads, all of them when nothing else runs.
    unsigned ShareOfThreads() const;
    // Waits for every task; returns how many of Then's failed.
    size_t Finish() { return queue_.Finish(); }

private:
    // The messages of the steps on many threads in the order of a loop: each
    // consume and each task it passes to Then writes into a piece of its
    // own; a piece is written out once it and every piece before it ended.
    class MessageOrder {
    public:
        struct Piece {
            std::string text;
            bool ended = false;
        };
        Piece* Open();          // a new piece after every other
        void End(Piece* piece);
    private:
        std::mutex mutex_;
        std::deque<Piece> pieces_;  // from the first not yet written; references stay valid
    };
    // consume's piece while it runs, and its capture (the calling thread's).
    struct Consuming {
        MessageOrder::Piece* piece = nullptr;
        StderrCapture* capture = nullptr;
    };

    MessageOrder order_;
    Consuming consuming_;
    MemoryBudget& budget_;
    unsigned threads_;              // 1 without helper threads
    unsigned ahead_;                // frames started past the one consumed, at most
    std::atomic<size_t> started_{0};  // frames started and not consumed
    std::atomic<size_t> pending_{0};  // tasks of Then not ended
    ThreadShare share_;             // the -j threads are the pipeline's: each load takes one
    TaskQueue queue_;
};

template <class Result>
void FramePipeline::Run(size_t count, const std::function<uint64_t(size_t)>& cost,
                        const std::function<Result(size_t)>& produce,
                        const std::function<bool(size_t, Result&, MemoryBudget::Grant&)>& consume) {
    if (!threaded()) {
        for (size_t i = 0; i < count; ++i) {
            MemoryBudget::Grant grant = budget_.Take(cost(i));
            Result result = produce(i);
            if (!consume(i, result, grant)) return;
        }
        return;
    }
    struct Slot {
        MemoryBudget::Grant grant;
        std::optional<Result> result;  // set by the helper, under mutex
        std::exception_ptr error;      // what produce threw, under mutex
        bool ended = false;            // the helper is done with this slot, under mutex
    };
    std::deque<Slot> slots;  // frames started and not consumed, from `done` on; references stay valid
    std::mutex mutex;
    std::condition_variable ready;
    // However Run ends, returning or throwing, the helpers write into slots:
    // it waits for those still running.
    struct WaitForHelpers {
        std::deque<Slot>& slots;
        std::mutex& mutex;
        std::condition_variable& ready;
        std::atomic<size_t>& started;
        ~WaitForHelpers() {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] {
                for (const Slot& s : slots)
                    if (!s.ended) return false;
                return true;
            });
            started.fetch_sub(slots.size(), std::memory_order_relaxed);
        }
    } waitForHelpers{slots, mutex, ready, started_};
    size_t next = 0;  // the next frame to start
    size_t done = 0;  // the next frame to consume
    bool stopped = false;
    while (done < count && !stopped) {
        while (next < count && next - done < ahead_) {
            std::optional<MemoryBudget::Grant> grant = budget_.TryTake(cost(next));
            // With nothing started, what holds the budget is work passed to
            // Then, which ends by itself: waiting for it is safe.
            if (!grant && next == done) grant = budget_.Take(cost(next));
            if (!grant) break;
            {
                std::lock_guard<std::mutex> lock(mutex);
                slots.push_back(Slot{std::move(*grant), std::nullopt, nullptr, false});
                started_.fetch_add(1, std::memory_order_relaxed);
            }
            Slot* slot = &slots.back();
            try {
                queue_.Add([&produce, &mutex, &ready, slot, i = next] {
                    std::optional<Result> result;
                    std::exception_ptr error;
                    try {
                        result.emplace(produce(i));
                    } catch (...) {
                        error = std::current_exception();
                    }
                    // Notified under the lock: once the caller sees the last
                    // slot ended it may return, and `ready` goes with it.
                    std::lock_guard<std::mutex> lock(mutex);
                    if (result) slot->result.emplace(std::move(*result));
                    slot->error = error;
                    slot->ended = true;
                    ready.notify_all();
                    return true;
                });
            } catch (...) {
                // No helper will take the frame: it is not waited for.
                std::lock_guard<std::mutex> lock(mutex);
                slots.pop_back();
                started_.fetch_sub(1, std::memory_order_relaxed);
                throw;
            }
            ++next;
        }
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return slots.front().ended; });
        Slot slot = std::move(slots.front());
        slots.pop_front();
        lock.unlock();
        started_.fetch_sub(1, std::memory_order_relaxed);
        if (slot.error) std::rethrow_exception(slot.error);
        {
            // What consume writes, its tasks' messages between, in order.
            MessageOrder::Piece* piece = order_.Open();
            StderrCapture capture(&piece->text);
            consuming_ = Consuming{piece, &capture};
            struct EndPiece {
                FramePipeline& pipeline;
                ~EndPiece() {
                    pipeline.order_.End(pipeline.consuming_.piece);
                    pipeline.consuming_ = Consuming{};
                }
            } endPiece{*this};
            stopped = !consume(done, *slot.result, slot.grant);
        }
        ++done;
    }
}

}  // namespace pxl

#endif  // PXL_TOOL_PIPELINE_H
