// output_test.cpp - how decode and encode write their output: replaced only
// on success, devices and pipes written directly, write failures reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
    testing::Values(BadTargetCase{"MissingDirectory", "DIR/no/such/out",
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


// Targets the user has not allowed to be replaced: refused with exit 1 and a
// message, for encode and decode alike, and left exactly as they were. Runs
// as "nobody" when the tests run as root, since root may write any file.
struct GuardCase {
    const char* name;
    std::string (*setup)(const ScratchDir& dir);  // makes the target, returns its path
    const char* message;                          // after "pxl: TARGET: "
    bool forceReplaces;                           // --force writes it
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

std::string ReadOnlyFile(const ScratchDir& dir) {
    WriteFile(dir / "out", std::string("old"));
    chmod((dir / "out").c_str(), 0444);
    return dir / "out";
}
std::string FileInReadOnlyDirectory(const ScratchDir& dir) {
    mkdir((dir / "ro").c_str(), 0777);
    WriteFile(dir / "ro/out", std::string("old"));
    chmod((dir / "ro/out").c_str(), 0666);
    chmod((dir / "ro").c_str(), 0555);
    return dir / "ro/out";
}
std::string DanglingLink(const ScratchDir& dir) {
    symlink("missing", (dir / "out").c_str());
    return dir / "out";
}

class Guarded : public testing::TestWithParam<GuardCase> {};

TEST_P(Guarded, RefusedUnlessForced) {
    ScratchDir dir;
    Prepare(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string target = GetParam().setup(dir);
    std::string message = GetParam().message;
    if (size_t at = message.find("DIR"); at != std::string::npos) message.replace(at, 3, dir.path());
    const std::vector<std::string> before = dir.List();
    RunOptions options;
    options.unprivileged = true;
    for (bool encode : {true, false}) {
        SCOPED_TRACE(encode ? "encode" : "decode");
        std::vector<std::string> args = Args(WriteCase{"", encode, encode ? "x.gif" : "x.png"}, dir, target);
        RunResult r = RunTool(args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pxl: " + target + ": " + message + "\n");
        EXPECT_EQ(dir.List(), before);
        struct stat st;
        if (stat(target.c_str(), &st) == 0) {
            EXPECT_EQ(Text(pxltest::ReadFileBytes(target)), "old");
        }
    }
    std::vector<std::string> args = Args(WriteCase{"", false, "x.png"}, dir, target);
    args.push_back("--force");
    RunResult r = RunTool(args, options);
    if (GetParam().forceReplaces) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_GT(pxltest::ReadFileBytes(target).size(), 1000u);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u) << "the replacement keeps the file's permissions";
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pxl: " + target + ": " + message + "\n");
    }
    EXPECT_EQ(dir.List(), before);
    chmod((dir / "ro").c_str(), 0755);  // so that the scratch directory can go
}

INSTANTIATE_TEST_SUITE_P(
    Output, Guarded,
    testing::Values(
        GuardCase{"ReadOnlyFile", ReadOnlyFile, "cannot replace a read-only file (give --force to replace it)", true},
        GuardCase{"ReadOnlyDirectory", FileInReadOnlyDirectory, "cannot write: the directory DIR/ro is not writable",
                  false},
        GuardCase{"DanglingLink", DanglingLink, "cannot write: a symbolic link to a file that does not exist", false}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// Names up to the file system's 255-byte limit work: the temporary name is
// shortened to fit, the target's name is not.
TEST(Output, LongNames) {
    ScratchDir dir;
    Prepare(dir);
    for (size_t length : {243u, 244u, 250u, 255u}) {
        for (bool encode : {true, false}) {
            const std::string name = std::string(length - 4, 'n') + (encode ? ".gif" : ".png");
            RunResult r = RunTool(Args(WriteCase{"", encode, name.c_str()}, dir, dir / name));
            EXPECT_EQ(r.status, 0) << length << ": " << r.err;
            EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.gif", "in.png", name}));
            std::filesystem::remove(dir / name);
        }
    }
}

// Image data is not written to a terminal, whether it is standard output or
// named as the target, unless --force says so.
TEST(Output, TerminalRefusedUnlessForced) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    const std::string terminal = ptsname(master);
    ScratchDir dir;
    WriteFile(dir / "in.gif", GifBuilder("GIF89a", 1, 1).GlobalTable(TestPalette(2)).Image(1, 1, {1}).Finish());
    const std::string refusal = "refusing to write image data to a terminal (give --force to write it anyway)\n";
    RunOptions onTerminal;
    onTerminal.stdoutPath = terminal;
    RunResult r = RunTool({"decode", dir / "in.gif", "-o", "-"}, onTerminal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxl: standard output: " + refusal);
    r = RunTool({"decode", dir / "in.gif", "-o", terminal, "--to", "png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxl: " + terminal + ": " + refusal);
    r = RunTool({"decode", dir / "in.gif", "-o", "-", "--force"}, onTerminal);
    EXPECT_EQ(r.status, 0) << r.err;
    char buf[4096];
    EXPECT_GT(read(master, buf, sizeof buf), 8) << "the PNG reached the terminal";
    close(master);
}

// A device or pipe target has no extension: decode writes PNG to it, as to "-".
TEST(Output, DeviceTargetWithoutFormat) {
    ScratchDir dir;
    Prepare(dir);
    RunResult viaDash = RunTool({"decode", dir / "in.gif", "-o", "-"});
    ASSERT_EQ(viaDash.status, 0) << viaDash.err;
    RunResult viaDevice = RunTool({"decode", dir / "in.gif", "-o", "/dev/stdout"});
    EXPECT_EQ(viaDevice.status, 0) << viaDevice.err;
    EXPECT_EQ(viaDevice.out, viaDash.out);
    EXPECT_EQ(viaDash.out.substr(1, 3), "PNG");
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
