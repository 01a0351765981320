// handletable.h - the process-wide tables that map 32-bit handles to host
// objects.
//
// A handle is  kind (2 bits) | generation (14 bits) | slot index (16 bits).
// The kind keeps stream, bitmap and presentation-space handles apart (a
// bitmap handle passed as a stream is unknown, not a crash) and is never 0, so
// no live handle is 0. A slot's generation steps on every reuse and wraps
// after 2^14, so a stale handle aliases a new object once its slot has been
// reissued 16,384 times. Slots are handed out round robin, so a slot comes
// round again about once per F creations of its kind, F being the free slots:
// about 2^30 creations while few objects live, but only 16,384 when all but
// one slot are taken (that slot then takes every creation).
//
// Lookups take no lock: a slot publishes its live handle with a release
// store, and Find compares the handle before touching the object, so a stale
// or unknown handle never reads freed memory. Closing an object while another
// call still uses it is the caller's error (see pxlhost.h).
#ifndef PXLHOST_HANDLETABLE_H
#define PXLHOST_HANDLETABLE_H

#include <atomic>
#include <cstdint>

namespace pxlhost {

enum class HandleKind : uint32_t { Stream = 1, Bitmap = 2, PresSpace = 3 };

constexpr uint32_t kHandleIndexBits = 16;
constexpr uint32_t kHandleCapacity = 1u << kHandleIndexBits;  // live objects per kind
constexpr uint32_t kHandleIndexMask = kHandleCapacity - 1;
constexpr uint32_t kHandleGenBits = 14;
constexpr uint32_t kHandleGenMask = (1u << kHandleGenBits) - 1;
constexpr uint32_t kHandleKindShift = kHandleIndexBits + kHandleGenBits;  // 30

template <typename T>
class HandleTable {
public:
    explicit constexpr HandleTable(HandleKind kind) : kind_(static_cast<uint32_t>(kind)) {}
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Publishes obj under a new handle; 0 when every slot is taken. The scan
    // starts at the cursor and leaves it just past the slot taken; the cursor
    // is only a hint (the claim decides), so racing inserts may try the same
    // slot or set it back.
    uint32_t Insert(T* obj) {
        const uint32_t start = cursor_.load(std::memory_order_relaxed);
        for (uint32_t tries = 0; tries < kHandleCapacity; ++tries) {
            const uint32_t index = (start + tries) & kHandleIndexMask;
            Slot& slot = slots_[index];
            if (slot.live.load(std::memory_order_relaxed) != 0) continue;
            uint32_t expected = 0;
            if (!slot.live.compare_exchange_strong(expected, kBusy, std::memory_order_acquire,
                                                   std::memory_order_relaxed))
                continue;
            // Only the claimer touches gen, so it needs no atomic.
            slot.gen = (slot.gen + 1) & kHandleGenMask;
            uint32_t handle = (kind_ << kHandleKindShift) | (slot.gen << kHandleIndexBits) | index;
            slot.ptr.store(obj, std::memory_order_relaxed);
            slot.live.store(handle, std::memory_order_release);
            count_.fetch_add(1, std::memory_order_relaxed);
            cursor_.store(index + 1, std::memory_order_relaxed);
            return handle;
        }
        return 0;
    }

    // The object a live handle names, or null for 0, stale, unknown and
    // other-kind handles.
    T* Find(uint32_t handle) const {
        if ((handle >> kHandleKindShift) != kind_) return nullptr;
        const Slot& slot = slots_[handle & kHandleIndexMask];
        if (slot.live.load(std::memory_order_acquire) != handle) return nullptr;
        return slot.ptr.load(std::memory_order_relaxed);
    }

    // Unpublishes a live handle and returns its object for the caller to
    // destroy; null if the handle is not live (so of two racing closes, one
    // wins and the other sees a bad handle).
    T* Remove(uint32_t handle) {
        if ((handle >> kHandleKindShift) != kind_) return nullptr;
        Slot& slot = slots_[handle & kHandleIndexMask];
        uint32_t expected = handle;
        if (!slot.live.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel,
                                               std::memory_order_relaxed))
            return nullptr;
        T* obj = slot.ptr.load(std::memory_order_relaxed);
        slot.ptr.store(nullptr, std::memory_order_relaxed);
        slot.live.store(0, std::memory_order_release);
        count_.fetch_sub(1, std::memory_order_relaxed);
        return obj;
    }

    uint32_t Count() const { return count_.load(std::memory_order_relaxed); }

private:
    // A slot's state, in one word: 0 when free, kBusy from a claim until
    // the handle is published and from a removal until the slot is free
    // again, else the live handle. kBusy has kind 0, so no handle equals it.
    static constexpr uint32_t kBusy = 1;
    struct Slot {
        std::atomic<uint32_t> live{0};  // 0, kBusy or the handle naming this slot's object
        uint32_t gen = 0;               // generation of the last handle issued here
        std::atomic<T*> ptr{nullptr};
    };

    uint32_t kind_;
    std::atomic<uint32_t> cursor_{0};
    std::atomic<uint32_t> count_{0};
    Slot slots_[kHandleCapacity];
};

}  // namespace pxlhost

#endif  // PXLHOST_HANDLETABLE_H
