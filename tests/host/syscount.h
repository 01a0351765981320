// syscount.h - read()/write() counts on one descriptor (see syscount.cpp).
#ifndef PXL_SYSCOUNT_H
#define PXL_SYSCOUNT_H

#include <atomic>

namespace hosttest {

extern std::atomic<int> g_watchedFd;
extern std::atomic<unsigned> g_reads;
extern std::atomic<unsigned> g_writes;

// Counts calls on fd for the life of the object.
class WatchFd {
public:
    explicit WatchFd(int fd) {
        g_reads = 0;
        g_writes = 0;
        g_watchedFd = fd;
    }
    ~WatchFd() { g_watchedFd = -1; }
    WatchFd(const WatchFd&) = delete;
    WatchFd& operator=(const WatchFd&) = delete;
    unsigned reads() const { return g_reads; }
    unsigned writes() const { return g_writes; }
};

}  // namespace hosttest

#endif  // PXL_SYSCOUNT_H
