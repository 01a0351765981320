// budget.cpp - the memory budget and the output budget of one run.
#include "budget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "messages.h"

namespace pxl {

namespace {

// Sizes and enforces two process-wide limits: the bytes held by work in flight, and the pixels a
// command may write or decode. Take and TryTake ask Fits, charge held_ and hand back a Grant;
// dropping the grant subtracts its bytes and wakes the waiters, all under one mutex. The pixel
// limit is a lone atomic that two checks compare with a total, returning either the refusal text
// or nothing.
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kBudgetCap = uint64_t{1} << 30;
constexpr uint64_t kBudgetFloor = 64 * kMiB;

std::atomic<uint64_t> g_outputPixels{kDefaultOutputPixels};

}  // namespace

uint64_t DefaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kBudgetCap;
    // Dividing before multiplying keeps the product small and loses at most three pages. 2 GiB of
    // memory gives 512 MiB; 8 GiB gives 2 GiB, which the clamp cuts to 1 GiB.
    const uint64_t quarter = static_cast<uint64_t>(pages) / 4 * static_cast<uint64_t>(pageSize);
    return std::clamp(quarter, kBudgetFloor, kBudgetCap);
}

MemoryBudget::Grant& MemoryBudget::Grant::operator=(Grant&& other) noexcept {
    if (this != &other) {
        // The old bytes go back first; overwriting budget_ before that would leave them counted in
        // held_ for good.
        Release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void MemoryBudget::Grant::Release() {
    if (!budget_) return;
    MemoryBudget* budget = budget_;
    budget_ = nullptr;
    // Notified under the lock, so a waiter cannot see the bytes given back
    // and let the budget go while this call still uses it.
    std::lock_guard<std::mutex> lock(budget->mutex_);
    budget->held_ -= bytes_;
    // All waiters wake because each may want a different size, and one woken alone might still not
    // fit.
    budget->released_.notify_all();
}

MemoryBudget& MemoryBudget::Process() {
    static MemoryBudget budget(DefaultMemoryBudget());
    return budget;
}

void MemoryBudget::SetLimit(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = bytes;
    released_.notify_all();
}

uint64_t MemoryBudget::limit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return limit_;
}

uint64_t MemoryBudget::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

bool MemoryBudget::Fits(uint64_t bytes) const {
    // SetLimit can leave held_ above the limit, so that case is ruled out before the unsigned
    // subtraction could wrap. With a limit of 100 and 60 held, 40 fits and 41 does not.
    return held_ == 0 || (held_ <= limit_ && bytes <= limit_ - held_);
}

std::optional<MemoryBudget::Grant> MemoryBudget::TryTake(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Fits(bytes)) return std::nullopt;
    held_ += bytes;
    return Grant(this, bytes);
}

MemoryBudget::Grant MemoryBudget::Take(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The lock is held again once the wait ends, so no other caller can claim the same room before
    // held_ grows.
    released_.wait(lock, [&] { return Fits(bytes); });
    held_ += bytes;
    return Grant(this, bytes);
}

void SetMemoryBudget(uint64_t bytes) { MemoryBudget::Process().SetLimit(bytes); }

void SetOutputPixelLimit(uint64_t pixels) { g_outputPixels.store(pixels, std::memory_order_relaxed); }

uint64_t OutputPixelLimit() { return g_outputPixels.load(std::memory_order_relaxed); }

namespace {

std::optional<std::string> OverOutputLimit(const std::string& what, uint64_t pixels, const std::string& detail) {
    const uint64_t limit = OutputPixelLimit();
    if (pixels <= limit) return std::nullopt;
    return what + GroupedNumber(pixels) + " pixels (" + detail + "), over the limit of " + GroupedNumber(limit) +
           "; raise it with --max-output-pixels N";
}

}  // namespace

std::optional<std::string> CheckOutputPixels(uint64_t pixels, const std::string& detail) {
    return OverOutputLimit("the output would be ", pixels, detail);
}

std::optional<std::string> CheckDecodedPixels(uint64_t pixels, const std::string& detail) {
    return OverOutputLimit("the frames to decode hold ", pixels, detail);
}

}  // namespace pxl
