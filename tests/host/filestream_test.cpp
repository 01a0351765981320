// Buffered file and descriptor streams: reads across buffer fills, seeks in
// and out of the buffered window, pipes, write errors, and the number of
// system calls per buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "hosttest.h"
#include "syscount.h"

using hosttest::ExpectSeek;
using hosttest::Pattern;
using hosttest::StreamHolder;
using hosttest::TempFile;
using pxltest::Bytes;

namespace {

constexpr size_t kBig = 200000;  // several buffer fills

// Reads n bytes with a mix of GsiGetByte and GsiRead of growing sizes.
Bytes ReadMixed(HGSTREAM h, size_t n) {
    Bytes out;
    Bytes chunk(kBig);
    ULONG want = 1;
    while (out.size() < n) {
        if (want % 3 == 0) {
            BYTE b;
            if (GsiGetByte(h, &b) != 0) break;
            out.push_back(b);
        } else {
            ULONG cb = static_cast<ULONG>(std::min<size_t>(want, n - out.size()));
            APIRET rc = GsiRead(h, chunk.data(), static_cast<ULONG>(chunk.size()), &cb);
            out.insert(out.end(), chunk.begin(), chunk.begin() + cb);
            if (rc != 0) break;
        }
        want = want * 5 + 1;  // 1, 6, 31, 156, ... past the buffer size
        if (want > kBig) want = 2;
    }
    return out;
}

TEST(FileStream, ReadsEveryByteAcrossBufferFills) {
    const Bytes data = Pattern(kBig);
    TempFile f(data);
    StreamHolder s;
    ASSERT_EQ(PxlOpenFileStream(f.path(), PXL_STREAM_READ, &s.h), 0u);
    EXPECT_EQ(ReadMixed(s.h, data.size()), data);
    // At the end: a short read says so and reports what it delivered.
    BYTE buf[8];
    ULONG cb = 8;
    EXPECT_EQ(GsiRead(s.h, buf, sizeof buf, &cb), GSI_ERR_END_OF_DATA);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(GsiGetByte(s.h, buf), GSI_ERR_END_OF_DATA);
}

TEST(FileStream, ShortReadDeliversTheRest) {
    TempFile f(Bytes{1, 2, 3, 4, 5});
    StreamHolder s;
    ASSERT_EQ(PxlOpenFileStream(f.path(), PXL_STREAM_READ, &s.h), 0u);
    BYTE buf[10] = {};
    ULONG cb = 10;
    EXPECT_EQ(GsiRead(s.h, buf, sizeof buf, &cb), GSI_ERR_END_OF_DATA);
    EXPECT_EQ(cb, 5u);
    EXPECT_EQ(Bytes(buf, buf + 5), Bytes({1, 2, 3, 4, 5}));
}

// Seeks on a file of kBig bytes: inside the buffered window, outside it,
// backwards over a fill, and refused ones that must leave the position alone.
TEST(FileStream, SeeksInAndOutOfTheBuffer) {
    const Bytes data = Pattern(kBig);
    TempFile f(data);
    struct Case {
        const char* name;
        LONG offset;
        ULONG mode;
        APIRET rc;
        ULONG after;
    };
    const Case cases[] = {
        {"inside the first fill", 100, GSI_SEEK_SET, 0, 100},
        {"forward within", 50, GSI_SEEK_CUR, 0, 150},
        {"far forward", 150000, GSI_SEEK_SET, 0, 150000},
        {"back over fills", -149990, GSI_SEEK_CUR, 0, 10},
        {"from the end", -1, GSI_SEEK_END, 0, kBig - 1},
        {"to the end", 0, GSI_SEEK_END, 0, kBig},
        {"past the end", 1, GSI_SEEK_END, GSI_ERR_BAD_SEEK, kBig},
        {"back to 0", 0, GSI_SEEK_SET, 0, 0},
        {"before the start", -1, GSI_SEEK_CUR, GSI_ERR_BAD_SEEK, 0},
        {"set past the end", static_cast<LONG>(kBig + 1), GSI_SEEK_SET, GSI_ERR_BAD_SEEK, 0},
        {"unknown mode", 0, 7, GSI_ERR_BAD_SEEK, 0},
        {"skip a sub-block", 255, GSI_SEEK_CUR, 0, 255},
    };
    StreamHolder s;
    ASSERT_EQ(PxlOpenFileStream(f.path(), PXL_STREAM_READ, &s.h), 0u);
    // Steps run in order on one stream, each from where the last left it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSeek(s.h, c.offset, c.mode, c.rc, c.after);
        ULONG n = static_cast<ULONG>(std::min<size_t>(3, kBig - c.after));
        if (n) {
            BYTE b[3] = {};
            ULONG cb = n;
            EXPECT_EQ(GsiRead(s.h, b, 3, &cb), 0u);
            EXPECT_EQ(Bytes(b, b + n), Bytes(data.begin() + c.after, data.begin() + c.after + n));
            EXPECT_EQ(GsiSetPos(s.h, -static_cast<LONG>(n), GSI_SEEK_CUR, nullptr), 0u);
        }
    }
}

TEST(FileStream, OneSystemCallPerBuffer) {
    const Bytes data = Pattern(kBig);
    TempFile f(data);
    int fd = ::open(f.path(), O_RDONLY);
    ASSERT_GE(fd, 0);
    StreamHolder s;
    ASSERT_EQ(PxlOpenFdStream(fd, PXL_STREAM_READ, TRUE, &s.h), 0u);
    {
        hosttest::WatchFd watch(fd);
        BYTE b;
        size_t n = 0;
        while (GsiGetByte(s.h, &b) == 0) ++n;
        EXPECT_EQ(n, kBig);
        // A buffer of at least 4 KiB: one read per fill, plus the one that meets the end.
        EXPECT_LE(watch.reads(), kBig / 4096 + 2);
    }
    TempFile out;
    int wfd = ::open(out.path(), O_WRONLY | O_TRUNC);
    ASSERT_GE(wfd, 0);
    StreamHolder w;
    ASSERT_EQ(PxlOpenFdStream(wfd, PXL_STREAM_WRITE, TRUE, &w.h), 0u);
    {
        hosttest::WatchFd watch(wfd);
        for (BYTE b : data) ASSERT_EQ(GsiWrite(w.h, &b, 1, nullptr), 0u);
        EXPECT_EQ(w.Close(), 0u);
        EXPECT_LE(watch.writes(), kBig / 4096 + 2);
    }
    EXPECT_EQ(out.Read(), data);
}

TEST(FileStream, WritesSeeksAndPatches) {
    TempFile f;
    StreamHolder s;
    ASSERT_EQ(PxlOpenFileStream(f.path(), PXL_STREAM_WRITE, &s.h), 0u);
    const Bytes data = Pattern(kBig);
    ULONG written = 0;
    // One big write bypasses the buffer; small ones collect in it.
    ASSERT_EQ(GsiWrite(s.h, const_cast<uint8_t*>(data.data()), 100000, &written), 0u);
    EXPECT_EQ(written, 100000u);
    ASSERT_EQ(GsiWrite(s.h, const_cast<uint8_t*>(data.data()) + 100000, kBig - 100000, &written), 0u);
    ULONG pos = 0;
    EXPECT_EQ(GsiQueryPos(s.h, &pos), 0u);
    EXPECT_EQ(pos, kBig);
    EXPECT_EQ(GsiSetPos(s.h, 1, GSI_SEEK_END, nullptr), GSI_ERR_BAD_SEEK);
    ASSERT_EQ(GsiSetPos(s.h, 4, GSI_SEEK_SET, &pos), 0u);
    EXPECT_EQ(pos, 4u);
    BYTE patch[2] = {0xAA, 0xBB};
    ASSERT_EQ(GsiWrite(s.h, patch, 2, nullptr), 0u);
    ASSERT_EQ(GsiSetPos(s.h, 0, GSI_SEEK_END, &pos), 0u);
    EXPECT_EQ(pos, kBig);
    BYTE tail = 0xCC;
    ASSERT_EQ(GsiWrite(s.h, &tail, 1, nullptr), 0u);
    BYTE b;
    ULONG cb = 1;
    EXPECT_EQ(GsiRead(s.h, &b, 1, &cb), GSI_ERR_WRONG_MODE);
    EXPECT_EQ(GsiGetByte(s.h, &b), GSI_ERR_WRONG_MODE);
    EXPECT_EQ(s.Close(), 0u);
    Bytes want = data;
    want[4] = 0xAA;
    want[5] = 0xBB;
    want.push_back(0xCC);
    EXPECT_EQ(f.Read(), want);
}

TEST(FileStream, ReadStreamRefusesWrites) {
    TempFile f(Bytes{1, 2, 3});
    StreamHolder s;
    ASSERT_EQ(PxlOpenFileStream(f.path(), PXL_STREAM_READ, &s.h), 0u);
    BYTE b = 0;
    ULONG written = 7;
    EXPECT_EQ(GsiWrite(s.h, &b, 1, &written), GSI_ERR_WRONG_MODE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(f.Read(), Bytes({1, 2, 3}));
}

TEST(FileStream, OpenFailures) {
    TempFile f(Bytes{1});
    HGSTREAM h = 0x5555u;
    struct Case {
        const char* name;
        const char* path;
        ULONG mode;
        APIRET rc;
    };
    const Case cases[] = {
        {"missing file", "/nonexistent-dir/x.gif", PXL_STREAM_READ, GSI_ERR_OPEN},
        {"missing directory for write", "/nonexistent-dir/x.gif", PXL_STREAM_WRITE, GSI_ERR_OPEN},
        {"a directory", "/", PXL_STREAM_READ, GSI_ERR_OPEN},
        {"null path", nullptr, PXL_STREAM_READ, GSI_ERR_INVALID_ARG},
        {"mode 0", f.path(), 0, GSI_ERR_INVALID_ARG},
        {"both modes", f.path(), PXL_STREAM_READ | PXL_STREAM_WRITE, GSI_ERR_INVALID_ARG},
    };
    pxltest::ObjectCounts before = pxltest::ObjectCounts::Now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PxlOpenFileStream(c.path, c.mode, &h), c.rc);
        EXPECT_EQ(h, 0x5555u);
    }
    EXPECT_EQ(PxlOpenFileStream(f.path(), PXL_STREAM_READ, nullptr), GSI_ERR_INVALID_ARG);
    EXPECT_EQ(pxltest::ObjectCounts::Now(), before);
    EXPECT_EQ(f.Read(), Bytes{1});  // a refused open truncates nothing
}

TEST(FdStream, OpenFailures) {
    TempFile f(Bytes{1});
    int rfd = ::open(f.path(), O_RDONLY);
    int wfd = ::open(f.path(), O_WRONLY);
    ASSERT_GE(rfd, 0);
    ASSERT_GE(wfd, 0);
    int closedFd = ::dup(rfd);
    ::close(closedFd);
    HGSTREAM h = 0;
    EXPECT_EQ(PxlOpenFdStream(-1, PXL_STREAM_READ, FALSE, &h), GSI_ERR_INVALID_ARG);
    EXPECT_EQ(PxlOpenFdStream(closedFd, PXL_STREAM_READ, FALSE, &h), GSI_ERR_OPEN);
    EXPECT_EQ(PxlOpenFdStream(rfd, PXL_STREAM_WRITE, TRUE, &h), GSI_ERR_WRONG_MODE);
    EXPECT_EQ(PxlOpenFdStream(wfd, PXL_STREAM_READ, TRUE, &h), GSI_ERR_WRONG_MODE);
    EXPECT_EQ(PxlOpenFdStream(rfd, 3, TRUE, &h), GSI_ERR_INVALID_ARG);
    // A refused descriptor stays the caller's, even when ownership was offered.
    EXPECT_GE(::fcntl(rfd, F_GETFD), 0);
    EXPECT_GE(::fcntl(wfd, F_GETFD), 0);
    ::close(rfd);
    ::close(wfd);
}

TEST(FdStream, PositionsCountFromWhereTheDescriptorStood) {
    // A GIF embedded after 4 bytes of something else.
    TempFile f(Bytes{'J', 'U', 'N', 'K', 'G', 'I', 'F', '8', '9', 'a'});
    int fd = ::open(f.path(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    for (BOOL own : {FALSE, TRUE}) {
        SCOPED_TRACE(own);
        StreamHolder s;
        ASSERT_EQ(PxlOpenFdStream(fd, PXL_STREAM_READ, own, &s.h), 0u);
        ULONG pos = 99;
        EXPECT_EQ(GsiQueryPos(s.h, &pos), 0u);
        EXPECT_EQ(pos, 0u);
        BYTE sig[6];
        ULONG cb = 6;
        EXPECT_EQ(GsiRead(s.h, sig, 6, &cb), 0u);
        EXPECT_EQ(std::memcmp(sig, "GIF89a", 6), 0);
        EXPECT_EQ(GsiSetPos(s.h, 0, GSI_SEEK_END, &pos), 0u);
        EXPECT_EQ(pos, 6u);
        EXPECT_EQ(GsiSetPos(s.h, -7, GSI_SEEK_END, &pos), GSI_ERR_BAD_SEEK);
        EXPECT_EQ(GsiSetPos(s.h, 2, GSI_SEEK_SET, &pos), 0u);
        EXPECT_EQ(s.Close(), 0u);
        // Not owned: still open afterwards, standing where the stream did
        // (not where its read-ahead got to). Owned: closed with the stream.
        EXPECT_EQ(::fcntl(fd, F_GETFD) >= 0, own == FALSE);
        if (!own) {
            EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 6);
            ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
        }
    }
}

TEST(FdStream, ReadErrorIsACode) {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    StreamHolder s;
    ASSERT_EQ(PxlOpenFdStream(fd, PXL_STREAM_READ, TRUE, &s.h), 0u);
    BYTE b[4];
    ULONG cb = 4;
    EXPECT_EQ(GsiRead(s.h, b, 4, &cb), GSI_ERR_IO);  // EISDIR
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(GsiGetByte(s.h, b), GSI_ERR_IO);
}

// A pipe: what the tool reads from stdin. It cannot go back before its
// buffered window, but the signature check's step back to 0 and forward skips
// work.
TEST(FdStream, PipeReadsSkipsAndStepsBack) {
    const Bytes data = Pattern(kBig);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread writer([&] {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t r = ::write(p[1], data.data() + done, data.size() - done);
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        ::close(p[1]);
    });
    StreamHolder s;
    ASSERT_EQ(PxlOpenFdStream(p[0], PXL_STREAM_READ, TRUE, &s.h), 0u);
    BYTE sig[6];
    ULONG cb = 6;
    ASSERT_EQ(GsiRead(s.h, sig, 6, &cb), 0u);
    ULONG pos = 0;
    EXPECT_EQ(GsiSetPos(s.h, 0, GSI_SEEK_SET, &pos), 0u);  // back within the window
    cb = 6;
    ASSERT_EQ(GsiRead(s.h, sig, 6, &cb), 0u);
    EXPECT_EQ(Bytes(sig, sig + 6), Bytes(data.begin(), data.begin() + 6));
    EXPECT_EQ(GsiSetPos(s.h, 0, GSI_SEEK_END, &pos), GSI_ERR_BAD_SEEK);  // no known end
    EXPECT_EQ(GsiSetPos(s.h, 150000, GSI_SEEK_CUR, &pos), 0u);          // read and dropped
    EXPECT_EQ(pos, 150006u);
    BYTE b = 0;
    EXPECT_EQ(GsiGetByte(s.h, &b), 0u);
    EXPECT_EQ(b, data[150006]);
    EXPECT_EQ(GsiSetPos(s.h, 0, GSI_SEEK_SET, &pos), GSI_ERR_BAD_SEEK);  // gone
    EXPECT_EQ(GsiQueryPos(s.h, &pos), 0u);
    EXPECT_EQ(pos, 150007u);
    // Skipping past the end consumes the rest and fails.
    EXPECT_EQ(GsiSetPos(s.h, 100000, GSI_SEEK_CUR, &pos), GSI_ERR_BAD_SEEK);
    EXPECT_EQ(GsiGetByte(s.h, &b), GSI_ERR_END_OF_DATA);
    writer.join();
}

// Disk full: the code comes from the write that fails or, for bytes still in
// the buffer, from the close; later writes keep returning it.
TEST(FdStream, DiskFullIsReported) {
    struct stat st;
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    {
        StreamHolder s;
        ASSERT_EQ(PxlOpenFileStream("/dev/full", PXL_STREAM_WRITE, &s.h), 0u);
        BYTE b[6] = {'G', 'I', 'F', '8', '9', 'a'};
        EXPECT_EQ(GsiWrite(s.h, b, 6, nullptr), 0u);  // still in the buffer
        EXPECT_EQ(s.Close(), GSI_ERR_NO_SPACE);
    }
    {
        // A flush reports the code with the system's errno and leaves the
        // stream open, the error still sticking.
        StreamHolder s;
        ASSERT_EQ(PxlOpenFileStream("/dev/full", PXL_STREAM_WRITE, &s.h), 0u);
        BYTE b[1] = {'G'};
        int err = -1;
        EXPECT_EQ(PxlFlushStream(s.h, &err), 0u);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(GsiWrite(s.h, b, 1, nullptr), 0u);
        EXPECT_EQ(PxlFlushStream(s.h, &err), GSI_ERR_NO_SPACE);
        EXPECT_EQ(err, ENOSPC);
        EXPECT_EQ(GsiWrite(s.h, b, 1, nullptr), GSI_ERR_NO_SPACE);
        EXPECT_EQ(s.Close(), GSI_ERR_NO_SPACE);
    }
    {
        StreamHolder s;
        ASSERT_EQ(PxlOpenFileStream("/dev/full", PXL_STREAM_WRITE, &s.h), 0u);
        const Bytes data = Pattern(kBig);
        ULONG written = 0;
        EXPECT_EQ(GsiWrite(s.h, const_cast<uint8_t*>(data.data()), kBig, &written), GSI_ERR_NO_SPACE);
        EXPECT_EQ(GsiWrite(s.h, const_cast<uint8_t*>(data.data()), 1, &written), GSI_ERR_NO_SPACE);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(s.Close(), GSI_ERR_NO_SPACE);
    }
}

// The reader of a pipe went away: a code, and the process survives the
// SIGPIPE such a write raises.
TEST(FdStream, BrokenPipeIsACodeNotASignal) {
    struct sigaction old;
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &old), 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    StreamHolder s;
    ASSERT_EQ(PxlOpenFdStream(p[1], PXL_STREAM_WRITE, TRUE, &s.h), 0u);
    BYTE b = ';';
    EXPECT_EQ(GsiWrite(s.h, &b, 1, nullptr), 0u);
    EXPECT_EQ(s.Close(), GSI_ERR_BROKEN_PIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
