// heap_count.h - the heap bytes a fuzz target's process holds, and their
// peak since a mark: every allocation and free on every thread is counted,
// through the sanitizer allocator's hooks in a sanitizer build, else by
// wrapping glibc's allocator (malloc, calloc, realloc, free and the aligned
// forms, sized by malloc_usable_size). Include it in one target only: it
// defines those functions.
#ifndef PXL_FUZZ_HEAP_COUNT_H
#define PXL_FUZZ_HEAP_COUNT_H

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PXL_FUZZ_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PXL_FUZZ_SANITIZER_ALLOCATOR 1
#endif

namespace heapcount {

// Bytes live now, and the most live since Mark(). Frees of blocks made
// before counting began make `live` drift low; a peak is only ever read
// against the live bytes at its mark.
inline std::atomic<int64_t> live{0};
inline std::atomic<int64_t> peak{0};

inline void Add(size_t bytes) {
    const int64_t now = live.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed) + static_cast<int64_t>(bytes);
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}
inline void Sub(size_t bytes) { live.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed); }

// Starts a measure; returns the bytes live now.
inline int64_t Mark() {
    const int64_t now = live.load(std::memory_order_relaxed);
    peak.store(now, std::memory_order_relaxed);
    return now;
}
// The most bytes live since the mark, above those live at it.
inline int64_t PeakAbove(int64_t mark) { return peak.load(std::memory_order_relaxed) - mark; }

}  // namespace heapcount

#ifdef PXL_FUZZ_SANITIZER_ALLOCATOR

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace heapcount {
inline void MallocHook(const volatile void* p, size_t bytes) {
    if (p) Add(bytes);
}
// Runs before the block is freed, so its size can still be asked.
inline void FreeHook(const volatile void* p) {
    if (p) Sub(__sanitizer_get_allocated_size(p));
}
// Call once, before the work to be counted.
inline void Start() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
    (void)installed;
}
}  // namespace heapcount

#else  // glibc's allocator, wrapped

namespace heapcount {
inline void* Counted(void* p) {
    if (p) Add(malloc_usable_size(p));
    return p;
}
}  // namespace heapcount

extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* p, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
void __libc_free(void* p);
}

using heapcount::Counted;

extern "C" {
void* malloc(size_t bytes) { return Counted(__libc_malloc(bytes)); }
void* calloc(size_t count, size_t bytes) { return Counted(__libc_calloc(count, bytes)); }
void free(void* p) {
    if (p) heapcount::Sub(malloc_usable_size(p));
    __libc_free(p);
}
void* realloc(void* p, size_t bytes) {
    const size_t old = p ? malloc_usable_size(p) : 0;
    void* q = __libc_realloc(p, bytes);
    if (q || bytes == 0) heapcount::Sub(old);  // moved, grown in place or freed; else p stays
    return Counted(q);
}
void* memalign(size_t alignment, size_t bytes) { return Counted(__libc_memalign(alignment, bytes)); }
void* aligned_alloc(size_t alignment, size_t bytes) { return Counted(__libc_memalign(alignment, bytes)); }
int posix_memalign(void** out, size_t alignment, size_t bytes) {
    void* p = Counted(__libc_memalign(alignment, bytes));
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace heapcount {
inline void Start() {}
}  // namespace heapcount

#endif

#endif  // PXL_FUZZ_HEAP_COUNT_H
