// syscount.cpp - counts read() and write() calls on one watched descriptor,
// by interposing the two functions for the whole test program (the host
// library's calls resolve here first), then forwarding to the next definition.
#include "syscount.h"

#include <dlfcn.h>
#include <unistd.h>

namespace hosttest {
std::atomic<int> g_watchedFd{-1};
std::atomic<unsigned> g_reads{0};
std::atomic<unsigned> g_writes{0};
}  // namespace hosttest

extern "C" ssize_t read(int fd, void* buf, size_t n) {
    using Fn = ssize_t (*)(int, void*, size_t);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "read"));
    if (fd == hosttest::g_watchedFd.load(std::memory_order_relaxed)) ++hosttest::g_reads;
    return next(fd, buf, n);
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    using Fn = ssize_t (*)(int, const void*, size_t);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "write"));
    if (fd == hosttest::g_watchedFd.load(std::memory_order_relaxed)) ++hosttest::g_writes;
    return next(fd, buf, n);
}
