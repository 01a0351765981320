// allocfail.cpp - the non-throwing allocation operators behind
// FailNthAllocation. This object file is linked into a test program only when
// the program uses FailNthAllocation, so other programs keep the library's
// operators.
#include "allocfail.h"

#include <cstddef>
#include <new>

namespace {

// Per thread, so a concurrent test in the same program is unaffected.
thread_local long tl_calls = -1;  // -1: not armed
thread_local long tl_failAt = 0;

bool FailThisAllocation() {
    if (tl_calls < 0) return false;
    return ++tl_calls == tl_failAt;
}

}  // namespace

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (FailThisAllocation()) return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (FailThisAllocation()) return nullptr;
    try {
        return ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}

namespace pxltest {

FailNthAllocation::FailNthAllocation(long n) {
    tl_calls = 0;
    tl_failAt = n;
}

FailNthAllocation::~FailNthAllocation() {
    tl_calls = -1;
    tl_failAt = 0;
}

long FailNthAllocation::calls() const { return tl_calls; }

bool FailNthAllocation::failed() const { return tl_failAt > 0 && tl_calls >= tl_failAt; }

}  // namespace pxltest
