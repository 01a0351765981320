// input.cpp - mapped regular files and bounded reads of everything else.
#include "input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace pxl {

namespace {

std::atomic<uint64_t> g_inputLimit{kDefaultInputLimit};

// Enough bytes for any format's signature to show.
constexpr size_t kStartBytes = 16;
constexpr size_t kReadChunk = size_t{1} << 16;


}  // namespace

std::string ErrnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

void SetInputLimit(uint64_t bytes) { g_inputLimit.store(bytes ? bytes : kDefaultInputLimit); }
uint64_t InputLimit() { return g_inputLimit.load(); }

bool PrefixAgrees(std::span<const uint8_t> bytes, std::string_view signature) {
    const size_t n = bytes.size() < signature.size() ? bytes.size() : signature.size();
    return std::memcmp(bytes.data(), signature.data(), n) == 0;
}

std::string DisplayName(const std::string& path) { return path == "-" ? "standard input" : ShownName(path); }

std::string DisplayOutputName(const std::string& path) { return path == "-" ? "standard output" : ShownName(path); }

std::string ShownName(const std::string& path) {
    // Control bytes (an escape sequence in a file name) are shown, not sent
    // to the terminal.
    std::string shown;
    shown.reserve(path.size());
    for (const unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

InputFile::~InputFile() {
    if (map_) ::munmap(map_, mapSize_);
    if (ownFd_ && fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const std::string& path, std::string* error, StartCheck check) {
    const bool useStdin = path == "-";
    fd_ = useStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ownFd_ = !useStdin;
    if (fd_ < 0) {
        *error = ErrnoText("cannot open", errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        *error = ErrnoText("cannot read", errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "cannot read: Is a directory";
        return false;
    }
    // Regular files that report no size (some in /proc) are read like pipes.
    regular_ = S_ISREG(st.st_mode) && st.st_size > 0;
    if (!regular_) return ReadBounded(error, check);

    // Standard input may stand part way into its file: the input starts there.
    off_t at = useStdin ? ::lseek(fd_, 0, SEEK_CUR) : 0;
    if (at < 0) at = 0;
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    if (static_cast<uint64_t>(at) >= fileSize) return true;
    void* map = ::mmap(nullptr, static_cast<size_t>(fileSize), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) {
        *error = ErrnoText("cannot read", errno);
        return false;
    }
    map_ = map;
    mapSize_ = static_cast<size_t>(fileSize);
    data_ = static_cast<const uint8_t*>(map) + at;
    size_ = static_cast<size_t>(fileSize - static_cast<uint64_t>(at));
    return true;
}

bool InputFile::ReadBounded(std::string* error, StartCheck check) {
    // The bytes go into address space reserved for the whole limit at once:
    // only the pages the reads fill take memory, and nothing is ever copied,
    // so reading n bytes costs n bytes, never the two copies a growing
    // buffer needs while it moves.
    const uint64_t limit = InputLimit();
    const uint64_t reserve = limit + 1;  // one byte more tells an input over the limit
    void* room = reserve <= SIZE_MAX ? ::mmap(nullptr, static_cast<size_t>(reserve), PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                     : MAP_FAILED;
    if (room == MAP_FAILED) {
        *error = "cannot reserve room for " + std::to_string(limit) +
                 " bytes of input (lower the limit with --max-input)";
        return false;
    }
    map_ = room;
    mapSize_ = static_cast<size_t>(reserve);
    auto* const bytes = static_cast<uint8_t*>(room);
    size_t used = 0;
    while (used < mapSize_) {
        const size_t want = mapSize_ - used < kReadChunk ? mapSize_ - used : kReadChunk;
        ssize_t got = ::read(fd_, bytes + used, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = ErrnoText("cannot read", errno);
            return false;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
        // Data that cannot be what the command reads is not read on: what
        // came so far is enough for the usual message.
        if (check && used - static_cast<size_t>(got) < kStartBytes && !check(std::span<const uint8_t>(bytes, used)))
            break;
    }
    if (used > limit) {
        *error = "more than " + std::to_string(limit) +
                 " bytes, the limit for input that is not a regular file (raise it with --max-input)";
        return false;
    }
    data_ = bytes;
    size_ = used;
    return true;
}

APIRET InputFile::OpenStream(HGSTREAM* phgs) const {
    // A file stream reads the file in 64 KiB pieces from its own descriptor,
    // so the mapping's pages stay untouched.
    if (regular_) {
        int fd = ::dup(fd_);
        if (fd < 0) return GSI_ERR_OPEN;
        APIRET rc = PxlOpenFdStream(fd, PXL_STREAM_READ, TRUE, phgs);
        if (rc != 0) ::close(fd);
        return rc;
    }
    return PxlOpenMemoryStream(data_, size_, phgs);
}

}  // namespace pxl
