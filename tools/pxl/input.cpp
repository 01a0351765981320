// input.cpp - whole-file reads: one read of the file's size for regular files,
// growing reads for pipes and terminals.
#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace pxl {

namespace {

// Reads a whole file or standard input into a vector. ReadWholeFile keeps the descriptor in an Fd,
// so every return closes a file it opened but leaves standard input open. It sizes the buffer from
// fstat, then reads until end of file; a failure after that point leaves the vector empty.
class Fd {
public:
    explicit Fd(int fd, bool own) : fd_(fd), own_(own) {}
    ~Fd() {
        if (own_ && fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
private:
    int fd_;
    bool own_;
};

std::string ErrnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

std::string DisplayName(const std::string& path) { return path == "-" ? "standard input" : path; }

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    bool useStdin = path == "-";
    Fd fd(useStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC), !useStdin);
    if (fd.get() < 0) {
        *error = ErrnoText("cannot open", errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        *error = ErrnoText("cannot read", errno);
        return false;
    }
    // Opening a directory read-only succeeds, so it has to be caught here to get a clear message.
    if (S_ISDIR(st.st_mode)) {
        *error = "cannot read: Is a directory";
        return false;
    }
    bytes->clear();
    // Regular files are read in one piece of their size; others grow by doubling.
    size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1
                                                           : size_t{1} << 16;
    size_t used = 0;
    try {
        bytes->resize(capacity);
        for (;;) {
            // A 1000-byte file starts with 1001 bytes of room, so the read that finds the end
            // needs no doubling. A file that grew meanwhile does reach this.
            if (used == bytes->size()) bytes->resize(bytes->size() * 2);
            ssize_t got = ::read(fd.get(), bytes->data() + used, bytes->size() - used);
            if (got < 0) {
                // A signal interrupted the read before any data arrived, so it is simply repeated.
                if (errno == EINTR) continue;
                *error = ErrnoText("cannot read", errno);
                bytes->clear();
                return false;
            }
            if (got == 0) break;
            used += static_cast<size_t>(got);
        }
        // Drops the unused room, including what is left when a file shrank after fstat.
        bytes->resize(used);
    } catch (const std::bad_alloc&) {
        *error = "cannot read: the file does not fit in memory";
        bytes->clear();
        return false;
    }
    return true;
}

}  // namespace pxl
