// output_test.cpp - how decode and encode write their output: replaced only
// on success, devices and pipes written directly, write failures reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

// A 40 x 40 image with 256 colours: every output format of it is well over
// a kilobyte.
Bytes BigGif() {
    return GifBuilder("GIF89a", 40, 40).GlobalTable(TestPalette(256)).Image(40, 40, TestPattern(40, 40, 256)).Finish();
}
Bytes BigPng() { return MakePng({40, 40, 8, kPngPalette, TestPattern(40, 40, 256), TestPalette(256), {}}); }

struct WriteCase {
    const char* name;
    bool encode;      // encode in.png, else decode in.gif
    const char* out;  // output name; its extension picks the decode format
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Args(const WriteCase& c, const ScratchDir& dir, const std::string& out) {
    if (c.encode) return {"encode", dir / "in.png", "-o", out};
    return {"decode", dir / "in.gif", "-o", out, "--to", std::string(c.out).substr(std::string(c.out).rfind('.') + 1)};
}

void Prepare(const ScratchDir& dir) {
    WriteFile(dir / "in.gif", BigGif());
    WriteFile(dir / "in.png", BigPng());
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class Outputs : public testing::TestWithParam<WriteCase> {};

// A successful run replaces an existing file in place and keeps its
// permissions; nothing else is left in the directory.
TEST_P(Outputs, ReplacesExistingFileOnSuccess) {
    ScratchDir dir;
    Prepare(dir);
    const std::string out = dir / GetParam().out;
    WriteFile(out, std::string("old contents"));
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    RunResult r = RunTool(Args(GetParam(), dir, out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(pxltest::ReadFileBytes(out).size(), 1000u);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.gif", "in.png", GetParam().out}));
}

// A write that fails part way (here the file size limit, as a full disk
// would) is an error; the existing file keeps its bytes and the temporary
// file is gone.
TEST_P(Outputs, FailedWriteKeepsExistingFile) {
    ScratchDir dir;
    Prepare(dir);
    const std::string out = dir / GetParam().out;
    WriteFile(out, std::string("precious"));
    RunOptions options;
    options.fileSizeLimit = 600;  // the inputs are already written
    RunResult r = RunTool(Args(GetParam(), dir, out), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxl: " + out + ": write failed: File too large\n");
    EXPECT_EQ(Text(pxltest::ReadFileBytes(out)), "precious");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.gif", "in.png", GetParam().out}));
}

// The same with no file there before: nothing is left at all.
TEST_P(Outputs, FailedWriteLeavesNoFile) {
    ScratchDir dir;
    Prepare(dir);
    RunOptions options;
    options.fileSizeLimit = 600;
    RunResult r = RunTool(Args(GetParam(), dir, dir / GetParam().out), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("write failed: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.gif", "in.png"}));
}

// A full device is reported, not ignored.
TEST_P(Outputs, DevFull) {
    if (!pxltest::PathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ScratchDir dir;
    Prepare(dir);
    RunResult r = RunTool(Args(GetParam(), dir, "/dev/full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxl: /dev/full: write failed: No space left on device\n");
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device must not be replaced";
}

// A named pipe is written into, not replaced by a file.
TEST_P(Outputs, FifoWrittenDirectly) {
    ScratchDir dir;
    Prepare(dir);
    const std::string reference = dir / (std::string("ref-") + GetParam().out);
    ASSERT_EQ(RunTool(Args(GetParam(), dir, reference)).status, 0);
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) received.insert(received.end(), buf, buf + n);
        close(fd);
    });
    RunResult r = RunTool(Args(GetParam(), dir, fifo));
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, pxltest::ReadFileBytes(reference));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Through a symbolic link the file it names is replaced and the link stays.
TEST_P(Outputs, SymlinkKept) {
    ScratchDir dir;
    Prepare(dir);
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0700), 0);
    const std::string target = dir / (std::string("real/") + GetParam().out);
    WriteFile(target, std::string("old"));
    const std::string link = dir / "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    RunResult r = RunTool(Args(GetParam(), dir, link));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_GT(pxltest::ReadFileBytes(target).size(), 1000u);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.gif", "in.png", "link", "real"}));
}

INSTANTIATE_TEST_SUITE_P(Output, Outputs,
                         testing::Values(WriteCase{"EncodeGif", true, "out.gif"},
                                         WriteCase{"DecodePng", false, "out.png"},
                                         WriteCase{"DecodeBmp", false, "out.bmp"}),
                         [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

struct BadTargetCase {
    const char* name;
    std::string target;  // DIR for the scratch directory
    std::string message;
};
void PrintTo(const BadTargetCase& c, std::ostream* os) { *os << c.name; }

class BadTargets : public testing::TestWithParam<BadTargetCase> {};

TEST_P(BadTargets, ExitOne) {
    ScratchDir dir;
    Prepare(dir);
    std::string target = GetParam().target;
    if (target.rfind("DIR", 0) == 0) target.replace(0, 3, dir.path());
    for (bool encode : {true, false}) {
        WriteCase c{"", encode, "x.png"};
        RunResult r = RunTool(Args(c, dir, target));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pxl: " + target + ": " + GetParam().message + "\n");
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.gif", "in.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Output, BadTargets,
    testing::Values(BadTargetCase{"MissingDirectory", "DIR/no/such/out.png",
                                  "cannot create a temporary file beside it: No such file or directory"},
                    BadTargetCase{"Directory", "DIR", "cannot write: Is a directory"}),
    [](const testing::TestParamInfo<BadTargetCase>& info) { return std::string(info.param.name); });

// New files get the usual permissions (0666 less the umask), not the
// temporary file's 0600.
TEST(Output, NewFilePermissions) {
    ScratchDir dir;
    Prepare(dir);
    mode_t old = umask(022);
    RunResult r = RunTool({"decode", dir / "in.gif", "-o", dir / "new.png"});
    umask(old);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace tooltest

namespace tooltest {
namespace {

// An interrupt while the temporary file is being written removes it. The
// signal is sent as soon as the file appears (inotify), while the tool still
// has megabytes to compress and write.
TEST(Output, InterruptRemovesTemporaryFile) {
    ScratchDir dir;
    const uint16_t w = 2000, h = 2000;
    Bytes noise(size_t{w} * h);
    uint32_t x = 12345;
    for (uint8_t& v : noise) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(dir / "in.gif", GifBuilder("GIF89a", w, h).GlobalTable(TestPalette(256)).Image(w, h, noise).Finish());
    WriteFile(dir / "out.png", std::string("precious"));

    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    pid_t pid = StartTool({"decode", dir / "in.gif", "-o", dir / "out.png"});
    alignas(inotify_event) char events[4096];
    bool sent = false;
    while (!sent) {
        ssize_t n = read(watch, events, sizeof events);
        ASSERT_GT(n, 0);
        for (char* p = events; p < events + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len && std::string(e->name).rfind(".out.png.", 0) == 0) {
                kill(pid, SIGTERM);
                sent = true;
            }
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(watch);
    int status = WaitTool(pid);
    if (status == 0) GTEST_SKIP() << "the tool finished before the signal arrived";
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.gif", "out.png"}));
    EXPECT_EQ(Text(pxltest::ReadFileBytes(dir / "out.png")), "precious");
}

}  // namespace
}  // namespace tooltest
