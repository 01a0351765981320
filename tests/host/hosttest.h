// hosttest.h - small helpers shared by the host layer's tests.
#ifndef PXL_HOSTTEST_H
#define PXL_HOSTTEST_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testsupport.h"

namespace hosttest {

// Closes a stream handle at the end of a scope.
struct StreamHolder {
    HGSTREAM h = 0;
    StreamHolder() = default;
    explicit StreamHolder(HGSTREAM hgs) : h(hgs) {}
    ~StreamHolder() {
        if (h) PxlCloseStream(h);
    }
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;
    // Closes now and returns the close's result.
    APIRET Close() {
        APIRET rc = PxlCloseStream(h);
        h = 0;
        return rc;
    }
};

struct PSHolder {
    HPS h = 0;
    ~PSHolder() {
        if (h) GpiDestroyPS(h);
    }
};

// A file in the temporary directory, removed at the end of a scope.
class TempFile {
public:
    TempFile() {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/pxlhost-test-XXXXXX";
        int fd = ::mkstemp(path_.data());
        if (fd >= 0) ::close(fd);
    }
    explicit TempFile(const pxltest::Bytes& content) : TempFile() { Write(content); }
    ~TempFile() { ::unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }
    void Write(const pxltest::Bytes& content) const {
        int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
        size_t done = 0;
        while (fd >= 0 && done < content.size()) {
            ssize_t r = ::write(fd, content.data() + done, content.size() - done);
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        if (fd >= 0) ::close(fd);
    }
    pxltest::Bytes Read() const { return pxltest::ReadFileBytes(path_); }

private:
    std::string path_;
};

// Seeks by offset from mode and checks the result, the new position a
// successful seek reports, and the position the stream then queries as.
inline void ExpectSeek(HGSTREAM h, LONG offset, ULONG mode, APIRET rc, ULONG after) {
    ULONG newPos = 0xDEADu;
    EXPECT_EQ(GsiSetPos(h, offset, mode, &newPos), rc);
    if (rc == 0) {
        EXPECT_EQ(newPos, after);
    }
    ULONG pos = 0;
    EXPECT_EQ(GsiQueryPos(h, &pos), 0u);
    EXPECT_EQ(pos, after);
}

// Bytes whose value at each offset is easy to predict.
inline pxltest::Bytes Pattern(size_t n) {
    pxltest::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31u) ^ (i >> 8));
    return b;
}

}  // namespace hosttest

#endif  // PXL_HOSTTEST_H
