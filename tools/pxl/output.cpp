// output.cpp - the sink over a host stream and the replace-on-success output
// file.
#include "output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace pxl {

namespace {

mode_t CurrentUmask() {
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// Temporary files being written, so that an interrupt (SIGINT, SIGTERM,
// SIGHUP) removes them before the tool dies. Fixed buffers: the handler only
// reads them and calls unlink, both safe in a signal handler.
constexpr int kTempSlots = 256;  // one per batch worker, at most
enum SlotState : int { kSlotFree, kSlotFilling, kSlotLive };
std::atomic<int> g_slotState[kTempSlots];
char g_slotPath[kTempSlots][PATH_MAX];

void RemoveTempsAndDie(int sig) {
    for (int i = 0; i < kTempSlots; ++i)
        if (g_slotState[i].load() == kSlotLive) ::unlink(g_slotPath[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void InstallInterruptCleanup() {
    static const bool installed = [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            // A signal the caller chose to ignore stays ignored.
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            struct sigaction sa {};
            sa.sa_handler = RemoveTempsAndDie;
            sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// Returns the slot, or -1 when none is free (the file is then not cleaned
// up on an interrupt, nothing worse).
int RegisterTemp(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    InstallInterruptCleanup();
    for (int i = 0; i < kTempSlots; ++i) {
        int expected = kSlotFree;
        if (g_slotState[i].compare_exchange_strong(expected, kSlotFilling)) {
            std::memcpy(g_slotPath[i], path.c_str(), path.size() + 1);
            g_slotState[i].store(kSlotLive);
            return i;
        }
    }
    return -1;
}

void UnregisterTemp(int slot) {
    if (slot >= 0) g_slotState[slot].store(kSlotFree);
}

std::string ErrnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

}  // namespace

std::string WriteErrorText(int err) { return ErrnoText("write failed", err); }

bool OutputSink::Write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        ULONG done = 0;
        if (GsiWrite(hgs_, const_cast<uint8_t*>(p), piece, &done) != 0) return false;
        p += piece;
        size -= piece;
    }
    return true;
}

bool OutputSink::Flush() { return PxlFlushStream(hgs_, nullptr) == 0; }

std::string OutputSink::ErrorText() const {
    int err = 0;
    APIRET rc = PxlFlushStream(hgs_, &err);
    if (err != 0) return WriteErrorText(err);
    return std::string("write failed: ") + PxlResultMessage(rc);
}

namespace {

constexpr const char* kTempSuffix = ".pxl-XXXXXX";

// ".NAME.pxl-XXXXXX" for the target's base name, with NAME cut short so that
// the whole name stays within the file system's limit on one name.
std::string TempBaseName(const std::string& base) {
    const size_t room = NAME_MAX - 1 - std::strlen(kTempSuffix);
    // Built by appending: "." + substr(...) trips GCC 12's -Wrestrict at -O3.
    std::string name = ".";
    name.append(base, 0, room);
    return name + kTempSuffix;
}

// "dir" for "dir/", "." for the current directory, "/" for the root.
std::string DirectoryName(const std::string& prefix) {
    if (prefix.empty()) return ".";
    return prefix.size() > 1 ? prefix.substr(0, prefix.size() - 1) : prefix;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

const char* const kTerminalRefusal = "refusing to write image data to a terminal (give --force to write it anyway)";

}  // namespace

bool IsDirectTarget(const std::string& path) {
    struct stat st;
    return path == "-" || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path, std::string* error,
                                             const OutputPolicy& policy) {
    std::unique_ptr<OutputFile> out(new OutputFile());
    out->target_ = path;
    if (path == "-") {
        if (!policy.force && IsTerminal(STDOUT_FILENO)) {
            *error = kTerminalRefusal;
            return nullptr;
        }
        out->fd_ = STDOUT_FILENO;
        if (!out->AttachStream(error)) return nullptr;
        return out;
    }

    struct stat lst;
    const bool named = ::lstat(path.c_str(), &lst) == 0;
    if (!named && errno != ENOENT) {
        *error = ErrnoText("cannot write", errno);
        return nullptr;
    }
    struct stat st = lst;
    bool exists = named;
    if (named && S_ISLNK(lst.st_mode)) {
        exists = ::stat(path.c_str(), &st) == 0;
        if (!exists) {
            // Creating the file a dangling link names could put it anywhere
            // the link says; refused, as cp does.
            *error = errno == ENOENT ? "cannot write: a symbolic link to a file that does not exist"
                                     : ErrnoText("cannot write", errno);
            return nullptr;
        }
    }
    if (exists && S_ISDIR(st.st_mode)) {
        *error = "cannot write: Is a directory";
        return nullptr;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or pipe: write into it as it is.
        out->fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (out->fd_ < 0) {
            *error = ErrnoText("cannot write", errno);
            return nullptr;
        }
        out->ownFd_ = true;
        if (!policy.force && IsTerminal(out->fd_)) {
            *error = kTerminalRefusal;
            return nullptr;
        }
        if (!out->AttachStream(error)) return nullptr;
        return out;
    }
    // The rename would replace a file the user may not write; cp refuses too.
    if (exists && !policy.force && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
        errno == EACCES) {
        *error = "cannot replace a read-only file (give --force to replace it)";
        return nullptr;
    }

    // A symbolic link to a file: replace the file it names, keep the link.
    if (exists && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            out->target_ = real;
            std::free(real);
        }
    }

    const std::string& target = out->target_;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + TempBaseName(base);
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    // The interrupts stay blocked from the file's creation until it is
    // registered, so that no interrupt can leave it behind unregistered.
    InstallInterruptCleanup();
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    const int createErrno = errno;
    if (fd >= 0) {
        out->fd_ = fd;
        out->ownFd_ = true;
        out->tempPath_ = name.data();
        out->tempSlot_ = RegisterTemp(out->tempPath_);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        if (createErrno == EACCES || createErrno == EROFS || createErrno == EPERM)
            *error = "cannot write: the directory " + DirectoryName(dir) + " is not writable";
        else
            *error = ErrnoText("cannot create a temporary file beside it", createErrno);
        return nullptr;
    }
    // The replacement keeps an existing file's permissions; a new file gets
    // the usual ones.
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd, mode) != 0) {
        *error = ErrnoText("cannot set permissions", errno);
        return nullptr;  // the destructor removes the temporary file
    }
    if (!out->AttachStream(error)) return nullptr;  // the destructor removes the temporary file
    return out;
}

bool OutputFile::AttachStream(std::string* error) {
    APIRET rc = PxlOpenFdStream(fd_, PXL_STREAM_WRITE, FALSE, &hgs_);
    if (rc != 0) {
        hgs_ = 0;
        *error = std::string("cannot write: ") + PxlResultMessage(rc);
        return false;
    }
    sink_ = std::make_unique<OutputSink>(hgs_);
    return true;
}

void OutputFile::CloseStream() {
    if (hgs_) PxlCloseStream(hgs_);
    hgs_ = 0;
}

bool OutputFile::Commit(std::string* error) {
    if (!sink_->Flush()) {
        *error = sink_->ErrorText();
        return false;
    }
    CloseStream();
    if (direct()) {
        if (ownFd_) {
            int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0 && errno != EINTR) {
                *error = WriteErrorText(errno);
                return false;
            }
        }
        committed_ = true;
        return true;
    }
    if (::fsync(fd_) != 0) {
        *error = WriteErrorText(errno);
        return false;
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        *error = WriteErrorText(errno);
        return false;
    }
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        *error = ErrnoText("cannot put the file in place", errno);
        return false;
    }
    committed_ = true;
    UnregisterTemp(tempSlot_);
    tempSlot_ = -1;
    return true;
}

OutputFile::~OutputFile() {
    CloseStream();
    if (ownFd_ && fd_ >= 0) ::close(fd_);
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
    UnregisterTemp(tempSlot_);
}

}  // namespace pxl
