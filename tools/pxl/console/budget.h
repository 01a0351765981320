// budget.h - the limits that bound what one run holds and writes: the
// memory budget that frames in flight are admitted against (--max-memory),
// and the output budget, the pixels a command may set out to write
// (--max-output-pixels).
#ifndef PXL_TOOL_BUDGET_H
#define PXL_TOOL_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace pxl {

// The default memory budget: a quarter of the machine's memory, at most
// 1 GiB and at least 64 MiB. A quarter leaves room for the canvas and the
// input beside it on a small machine; 1 GiB holds a few hundred full-HD
// frames in flight, far more than any -j keeps busy, while one run on a
// shared machine stays well inside its share.
uint64_t DefaultMemoryBudget();

// Bytes held by work in flight, across the whole process: every frame,
// canvas copy and output piece that waits or is being made takes a grant
// first. A grant is given when it fits beside those held, or when nothing
// is held at all, so a single piece of work larger than the budget still
// runs, alone. Thread-safe.
class MemoryBudget {
public:
    // Bytes taken from a budget until the grant is dropped (or handed on).
    class Grant {
    public:
        Grant() = default;
        Grant(Grant&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Grant& operator=(Grant&& other) noexcept;
        ~Grant() { Release(); }
        Grant(const Grant&) = delete;
        Grant& operator=(const Grant&) = delete;
        uint64_t bytes() const { return budget_ ? bytes_ : 0; }
        // True when this grant is beyond the budget: it is the only one held.
        bool alone() const { return budget_ && bytes_ > budget_->limit(); }
        void Release();

    private:
        friend class MemoryBudget;
        Grant(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        uint64_t bytes_ = 0;
    };

    // The one budget of this process (--max-memory; DefaultMemoryBudget
    // until set).
    static MemoryBudget& Process();

    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    void SetLimit(uint64_t bytes);
    uint64_t limit() const;
    uint64_t held() const;

    // A grant now when the bytes are admitted (see above); none otherwise.
    std::optional<Grant> TryTake(uint64_t bytes);
    // Waits until the bytes are admitted. Only for a caller that holds no
    // grant of its own while it waits (it could wait for itself).
    Grant Take(uint64_t bytes);

private:
    bool Fits(uint64_t bytes) const;  // under mutex_

    mutable std::mutex mutex_;
    std::condition_variable released_;
    uint64_t limit_ = 0;
    uint64_t held_ = 0;
};

// Sets the process's memory budget (what --max-memory does); for a fuzz
// target or a test that wants it small.
void SetMemoryBudget(uint64_t bytes);

// The most pixels one command may set out to write, counted from the
// structure scan before anything is decoded: 10 billion by default (a
// thousand 4K frames; a 1 MB file asking for trillions is refused at once).
constexpr uint64_t kDefaultOutputPixels = 10'000'000'000ull;
void SetOutputPixelLimit(uint64_t pixels);  // --max-output-pixels
uint64_t OutputPixelLimit();

// The refusal when `pixels` are over the output limit, naming the total,
// what makes it (`detail`: "45,000 frames of 16384 x 16384") and the option
// that raises the limit; none when they are within.
std::optional<std::string> CheckOutputPixels(uint64_t pixels, const std::string& detail);

// The same limit on the pixels a command decodes to make its output, where
// they can be far more: frames declared larger than the screen they are
// clipped to, each decoded whole (a few bytes a frame can declare 16384 x
// 16384 on a screen of 8 x 8).
std::optional<std::string> CheckDecodedPixels(uint64_t pixels, const std::string& detail);

}  // namespace pxl

#endif  // PXL_TOOL_BUDGET_H
