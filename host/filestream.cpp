// filestream.cpp - buffered streams over file descriptors: files opened by
// path, and descriptors a program already has (stdin, stdout, pipes).
//
// Reads fill a buffer with one read() and serve bytes from it; a seek that
// lands inside the buffered window costs no system call (the loader's skips
// over colour tables and sub-blocks mostly do). Writes collect in the buffer
// and leave with one write() per buffer. The first write error sticks: later
// writes return it, and PxlCloseStream returns it again, so a caller that
// trusts only the close still learns that the file is incomplete.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "handletable.h"
#include "streamimpl.h"

namespace pxlhost {

namespace {

// 64 KiB. Reading a cached 64 MiB file the way the decoder does (a count
// byte, then 255 bytes) ran at 2.6 GB/s with 4 KiB, 5.0 GB/s with 64 KiB and
// 7.1 GB/s with 1 MiB; LZW decoding consumes far less, so 64 KiB suffices.
constexpr size_t kFileBufferSize = 64 * 1024;

APIRET WriteErrorCode(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT: return GSI_ERR_NO_SPACE;
        case EPIPE: return GSI_ERR_BROKEN_PIPE;
        default: return GSI_ERR_IO;
    }
}

// Blocks SIGPIPE for this thread while a write to a pipe or socket runs, and
// swallows the signal that write raised, so a reader going away becomes
// GSI_ERR_BROKEN_PIPE instead of killing the process.
class SigpipeGuard {
public:
    explicit SigpipeGuard(bool active) : active_(active) {
        if (!active_) return;
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
    }
    ~SigpipeGuard() {
        if (!active_) return;
        if (raised_ && !wasPending_) {
            struct timespec zero = {0, 0};
            while (sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void Raised() { raised_ = true; }

private:
    bool active_;
    bool wasPending_ = false;
    bool raised_ = false;
    sigset_t pipeSet_;
    sigset_t old_;
};

class FdStream final : public Stream {
public:
    FdStream(int fd, bool write, bool own, BYTE* buf) : Stream(StreamKind::File), fd_(fd), write_(write), own_(own), buf_(buf) {}
    ~FdStream() override {
        delete[] buf_;
        if (own_ && fd_ >= 0) ::close(fd_);
    }

    // Learns whether fd can seek and where it stands; positions are counted
    // from there, so a GIF embedded in a larger file reads as a whole stream.
    void Probe() {
        struct stat st;
        bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        off_t at = regular ? ::lseek(fd_, 0, SEEK_CUR) : -1;
        seekable_ = at >= 0;
        origin_ = seekable_ ? static_cast<uint64_t>(at) : 0;
        if (!regular) {
            struct sigaction sa;
            bool ignored = ::sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN;
            guardPipe_ = !ignored;
        }
    }
    void Disown() { own_ = false; }
    int WriteErrno() const override { return errno_; }

    APIRET Read(BYTE* buf, ULONG want, ULONG* got) override {
        *got = 0;
        if (write_) return GSI_ERR_WRONG_MODE;
        ULONG n = 0;
        APIRET rc = 0;
        while (n < want) {
            size_t avail = winLen_ - cur_;
            if (avail) {
                size_t take = want - n < avail ? want - n : avail;
                std::memcpy(buf + n, buf_ + cur_, take);
                cur_ += take;
                n += static_cast<ULONG>(take);
                continue;
            }
            if (want - n >= kFileBufferSize) {
                // Large reads bypass the buffer.
                winStart_ += winLen_;
                winLen_ = cur_ = 0;
                ssize_t r = SysRead(buf + n, want - n);
                if (r < 0) {
                    rc = GSI_ERR_IO;
                    break;
                }
                if (r == 0) break;
                n += static_cast<ULONG>(r);
                winStart_ += static_cast<uint64_t>(r);
                continue;
            }
            rc = Fill();
            if (rc != 0 || winLen_ == 0) break;
        }
        *got = n;
        if (rc == 0 && n != want) rc = GSI_ERR_END_OF_DATA;
        return rc;
    }

    APIRET GetByte(BYTE* pb) override {
        if (write_) return GSI_ERR_WRONG_MODE;
        if (cur_ == winLen_) {
            APIRET rc = Fill();
            if (rc != 0) return rc;
            if (winLen_ == 0) return GSI_ERR_END_OF_DATA;
        }
        BYTE b = buf_[cur_++];
        if (pb) *pb = b;
        return 0;
    }

    APIRET Write(const BYTE* buf, ULONG cb, ULONG* written) override {
        *written = 0;
        if (!write_) return GSI_ERR_WRONG_MODE;
        if (error_) return error_;
        ULONG n = 0;
        while (n < cb) {
            if (pending_ == 0 && cb - n >= kFileBufferSize) {
                APIRET rc = SysWriteAll(buf + n, cb - n);
                if (rc != 0) return rc;
                n = cb;
                break;
            }
            size_t room = kFileBufferSize - pending_;
            size_t take = cb - n < room ? cb - n : room;
            std::memcpy(buf_ + pending_, buf + n, take);
            pending_ += take;
            n += static_cast<ULONG>(take);
            *written = n;
            if (pending_ == kFileBufferSize) {
                APIRET rc = Flush();
                if (rc != 0) return rc;
            }
        }
        *written = n;
        return 0;
    }

    APIRET SetPos(LONG offset, ULONG mode, ULONG* newPos) override {
        return write_ ? SetWritePos(offset, mode, newPos) : SetReadPos(offset, mode, newPos);
    }

    APIRET QueryPos(ULONG* pos) override {
        uint64_t p = write_ ? base_ + pending_ : winStart_ + cur_;
        if (p > kMaxReportablePos) return GSI_ERR_TOO_LARGE;
        *pos = static_cast<ULONG>(p);
        return 0;
    }

    APIRET Close() override {
        APIRET rc = 0;
        if (write_) {
            rc = Flush();
            if (rc == 0) rc = error_;
        }
        if (!own_ && !write_ && seekable_) {
            // Hand the descriptor back where the stream's reader stopped, not
            // where read-ahead left it.
            ::lseek(fd_, static_cast<off_t>(origin_ + winStart_ + cur_), SEEK_SET);
        }
        if (own_) {
            int r = ::close(fd_);
            if (r != 0 && errno != EINTR && rc == 0) rc = write_ ? WriteErrorCode(errno) : GSI_ERR_IO;
            fd_ = -1;
        }
        return rc;
    }

private:
    ssize_t SysRead(BYTE* buf, size_t cb) {
        ssize_t r;
        do {
            r = ::read(fd_, buf, cb);
        } while (r < 0 && errno == EINTR);
        return r;
    }

    // Replaces the window with the next bytes of the file: one read().
    APIRET Fill() {
        winStart_ += winLen_;
        winLen_ = cur_ = 0;
        ssize_t r = SysRead(buf_, kFileBufferSize);
        if (r < 0) return GSI_ERR_IO;
        winLen_ = static_cast<size_t>(r);
        return 0;
    }

    // Writes every byte or records the first error (and drops the bytes).
    APIRET SysWriteAll(const BYTE* buf, size_t cb) {
        SigpipeGuard guard(guardPipe_);
        while (cb) {
            ssize_t r = ::write(fd_, buf, cb);
            if (r < 0) {
                if (errno == EINTR) continue;
                if (errno == EPIPE) guard.Raised();
                errno_ = errno;
                error_ = WriteErrorCode(errno);
                return error_;
            }
            if (r == 0) {
                error_ = GSI_ERR_IO;
                return error_;
            }
            buf += r;
            cb -= static_cast<size_t>(r);
            base_ += static_cast<uint64_t>(r);
        }
        return 0;
    }

    APIRET Flush() override {
        if (!write_) return 0;
        if (error_) return error_;
        if (pending_ == 0) return 0;
        size_t cb = pending_;
        pending_ = 0;
        return SysWriteAll(buf_, cb);
    }

    // Size of the data counted from the origin; seekable streams only.
    APIRET QuerySize(uint64_t* size) {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return GSI_ERR_IO;
        uint64_t end = static_cast<uint64_t>(st.st_size);
        *size = end > origin_ ? end - origin_ : 0;
        return 0;
    }

    APIRET SeekTo(uint64_t target) {
        if (::lseek(fd_, static_cast<off_t>(origin_ + target), SEEK_SET) < 0) return GSI_ERR_BAD_SEEK;
        return 0;
    }

    APIRET SetReadPos(LONG offset, ULONG mode, ULONG* newPos) {
        uint64_t cur = winStart_ + cur_;
        if (mode == GSI_SEEK_SET || mode == GSI_SEEK_CUR) {
            int64_t t = (mode == GSI_SEEK_SET ? 0 : static_cast<int64_t>(cur)) + SeekDelta(offset, mode);
            if (t < 0) return GSI_ERR_BAD_SEEK;
            uint64_t target = static_cast<uint64_t>(t);
            if (target >= winStart_ && target <= winStart_ + winLen_) {
                if (target > kMaxReportablePos) return GSI_ERR_TOO_LARGE;
                cur_ = static_cast<size_t>(target - winStart_);
                *newPos = static_cast<ULONG>(target);
                return 0;
            }
            if (!seekable_) return SkipForward(target, newPos);
        } else if (mode != GSI_SEEK_END) {
            return GSI_ERR_BAD_SEEK;
        } else if (!seekable_) {
            return GSI_ERR_BAD_SEEK;
        }
        uint64_t size = 0;
        APIRET rc = QuerySize(&size);
        if (rc != 0) return rc;
        uint64_t target = 0;
        rc = ResolveSeek(cur, size, offset, mode, &target);
        if (rc != 0) return rc;
        if (target >= winStart_ && target <= winStart_ + winLen_) {
            cur_ = static_cast<size_t>(target - winStart_);
        } else {
            rc = SeekTo(target);
            if (rc != 0) return rc;
            winStart_ = target;
            winLen_ = cur_ = 0;
        }
        *newPos = static_cast<ULONG>(target);
        return 0;
    }

    // A pipe cannot go back before its window; forward, it reads and drops.
    // Running out of data first leaves the stream at the end.
    APIRET SkipForward(uint64_t target, ULONG* newPos) {
        if (target < winStart_) return GSI_ERR_BAD_SEEK;
        if (target > kMaxReportablePos) return GSI_ERR_TOO_LARGE;
        while (winStart_ + winLen_ < target) {
            APIRET rc = Fill();
            if (rc != 0) return rc;
            if (winLen_ == 0) return GSI_ERR_BAD_SEEK;
        }
        cur_ = static_cast<size_t>(target - winStart_);
        *newPos = static_cast<ULONG>(target);
        return 0;
    }

    APIRET SetWritePos(LONG offset, ULONG mode, ULONG* newPos) {
        APIRET rc = Flush();
        if (rc != 0) return rc;
        uint64_t size = base_;
        if (seekable_) {
            rc = QuerySize(&size);
            if (rc != 0) return rc;
        }
        uint64_t target = 0;
        rc = ResolveSeek(base_, size, offset, mode, &target);
        if (rc != 0) return rc;
        if (target != base_) {
            if (!seekable_) return GSI_ERR_BAD_SEEK;
            rc = SeekTo(target);
            if (rc != 0) return rc;
            base_ = target;
        }
        *newPos = static_cast<ULONG>(target);
        return 0;
    }

    int fd_;
    bool write_;
    bool own_;
    bool seekable_ = false;
    bool guardPipe_ = false;
    uint64_t origin_ = 0;  // the descriptor's offset when the stream was made
    BYTE* buf_;            // kFileBufferSize bytes
    // Read side: buf_[0, winLen_) holds the stream's bytes from winStart_ on;
    // the position is winStart_ + cur_. For a seekable file the descriptor
    // stands at winStart_ + winLen_.
    uint64_t winStart_ = 0;
    size_t winLen_ = 0;
    size_t cur_ = 0;
    // Write side: buf_[0, pending_) waits to be written at base_.
    uint64_t base_ = 0;
    size_t pending_ = 0;
    APIRET error_ = 0;  // first write error; sticky
    int errno_ = 0;     // the system's reason for it, when a call failed
};

bool ModeValid(ULONG mode) { return mode == PXL_STREAM_READ || mode == PXL_STREAM_WRITE; }

// Wraps fd; on failure nothing is left and fd is not closed.
APIRET MakeFdStream(int fd, ULONG mode, bool own, PHGSTREAM phgs) {
    BYTE* buf = new (std::nothrow) BYTE[kFileBufferSize];
    if (!buf) return GSI_ERR_NO_MEMORY;
    auto* s = new (std::nothrow) FdStream(fd, mode == PXL_STREAM_WRITE, own, buf);
    if (!s) {
        delete[] buf;
        return GSI_ERR_NO_MEMORY;
    }
    s->Probe();
    HGSTREAM h = g_streams.Insert(s);
    if (h == 0) {
        s->Disown();
        delete s;
        return GSI_ERR_TOO_MANY;
    }
    *phgs = h;
    return 0;
}

}  // namespace
}  // namespace pxlhost

using namespace pxlhost;

extern "C" APIRET PxlOpenFileStream(const char* pszPath, ULONG flMode, PHGSTREAM phgs) {
    if (!pszPath || !phgs || !ModeValid(flMode)) return GSI_ERR_INVALID_ARG;
    int flags = flMode == PXL_STREAM_WRITE ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    int fd;
    do {
        fd = ::open(pszPath, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return GSI_ERR_OPEN;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return GSI_ERR_OPEN;
    }
    APIRET rc = MakeFdStream(fd, flMode, true, phgs);
    if (rc != 0) ::close(fd);
    return rc;
}

extern "C" APIRET PxlOpenFdStream(int fd, ULONG flMode, BOOL fOwn, PHGSTREAM phgs) {
    if (fd < 0 || !phgs || !ModeValid(flMode)) return GSI_ERR_INVALID_ARG;
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0) return GSI_ERR_OPEN;
    int acc = fl & O_ACCMODE;
    bool ok = flMode == PXL_STREAM_READ ? (acc == O_RDONLY || acc == O_RDWR) : (acc == O_WRONLY || acc == O_RDWR);
    if (!ok) return GSI_ERR_WRONG_MODE;
    return MakeFdStream(fd, flMode, fOwn != 0, phgs);
}
