// output.cpp - the sink over a host stream and the replace-on-success output
// file.
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "input.h"
#include "interrupt.h"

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
constexpr size_t kTempRandomChars = 6;  // the X's, filled in by TempCandidate

// A temporary name to try: the X's replaced by characters from a per-process
// random seed and a counter, different on every call from any thread.
std::string TempCandidate(const std::string& pattern) {
    static const uint64_t seed = [] {
        std::random_device device;
        return (uint64_t{device()} << 32) ^ device() ^ static_cast<uint64_t>(::getpid());
    }();
    static std::atomic<uint64_t> counter{0};
    uint64_t x = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = pattern;
    for (size_t i = name.size() - kTempRandomChars; i < name.size(); ++i) {
        name[i] = kChars[x % 62];
        x /= 62;
    }
    return name;
}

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
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) {
            // Renaming onto the link itself would replace it with a file.
            *error = ErrnoText("cannot follow the symbolic link", errno);
            return nullptr;
        }
        out->target_ = real;
        std::free(real);
    }

    out->replacing_ = exists;
    const std::string& target = out->target_;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string pattern = dir + TempBaseName(base);
    // CreateTempFile registers each name as it makes the file, so an
    // interrupt on any thread finds every temporary file there is. O_EXCL
    // makes the file ours alone.
    int fd = -1;
    int createErrno = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0 && createErrno == EEXIST; ++attempt) {
        out->tempPath_ = TempCandidate(pattern);
        fd = CreateTempFile(out->tempPath_, &out->tempId_);
        createErrno = errno;
        if (fd < 0) out->tempPath_.clear();
    }
    if (fd >= 0) {
        out->fd_ = fd;
        out->ownFd_ = true;
    }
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
    // Replacing a file, the new bytes reach the disk before the rename, so
    // a crash leaves the old file or the new one whole. A new name has no
    // old file to lose: it is renamed without waiting for the disk (as cp
    // writes), which a directory of 40,000 images would otherwise wait on.
    if (replacing_ && ::fsync(fd_) != 0) {
        *error = WriteErrorText(errno);
        return false;
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        *error = WriteErrorText(errno);
        return false;
    }
    if (!RenameTempFile(tempId_, target_)) {
        *error = ErrnoText("cannot put the file in place", errno);
        return false;
    }
    committed_ = true;
    tempId_ = 0;
    return true;
}

OutputFile::~OutputFile() {
    CloseStream();
    if (ownFd_ && fd_ >= 0) ::close(fd_);
    RemoveTempFile(tempId_);  // 0 once committed
}

}  // namespace pxl
