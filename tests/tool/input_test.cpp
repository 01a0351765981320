// input_test.cpp - inputs are never read whole without bound: endless devices
// and pipes are refused after their first bytes or at --max-input, and huge
// regular files are read only as far as the images go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

Bytes SmallGif() {
    return GifBuilder("GIF89a", 4, 4).GlobalTable(TestPalette(4)).Image(4, 4, TestPattern(4, 4, 4)).Finish();
}

struct EndlessCase {
    const char* name;
    std::vector<std::string> args;  // IN: the endless input
    bool onStdin;                   // IN is "-" with /dev/zero as standard input
    const char* message;            // after "pxl: NAME: "
};
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class EndlessInputs : public testing::TestWithParam<EndlessCase> {};

// Data that does not start like what the command reads is refused after its
// first bytes, by every command and from standard input too; were it read
// whole, the run would never end.
TEST_P(EndlessInputs, RefusedAfterFirstBytes) {
    if (!pxltest::PathExists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    ScratchDir dir;
    const std::string in = GetParam().onStdin ? "-" : "/dev/zero";
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(a == "IN" ? in : a == "OUT" ? dir / "out" : a);
    RunOptions options;
    if (GetParam().onStdin) options.stdinPath = "/dev/zero";
    RunResult r = RunTool(args, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    const std::string name = GetParam().onStdin ? "standard input" : "/dev/zero";
    EXPECT_NE(r.err.find("pxl: " + name + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_TRUE(entry.is_directory()) << entry.path() << " was written";
}

INSTANTIATE_TEST_SUITE_P(
    Input, EndlessInputs,
    testing::Values(EndlessCase{"Info", {"info", "IN"}, false, "not a GIF file"},
                    EndlessCase{"InfoStdin", {"info", "IN"}, true, "not a GIF file"},
                    EndlessCase{"Decode", {"decode", "IN", "-o", "OUT", "--to", "png"}, false, "not a GIF file"},
                    EndlessCase{"DecodeAll", {"decode", "IN", "--all", "-o", "OUT"}, false, "not a GIF file"},
                    EndlessCase{"Encode", {"encode", "IN", "-o", "OUT"}, false, "not a PNG, BMP or GIF file"},
                    EndlessCase{"EncodeStdin", {"encode", "IN", "-o", "OUT"}, true, "not a PNG, BMP or GIF file"}),
    [](const testing::TestParamInfo<EndlessCase>& info) { return std::string(info.param.name); });

// Feeds a named pipe with `head` and then zeros until the reader goes.
class EndlessFifo {
public:
    EndlessFifo(const std::string& path, Bytes head) : path_(path) {
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        writer_ = std::thread([this, head] {
            int fd = open(path_.c_str(), O_WRONLY);
            if (fd < 0) return;
            if (write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size())) {
                const Bytes zeros(1 << 16, 0);
                while (write(fd, zeros.data(), zeros.size()) > 0) {
                }
            }
            close(fd);
        });
    }
    ~EndlessFifo() { writer_.join(); }

private:
    std::string path_;
    std::thread writer_;
};

// A pipe that starts like a GIF and never ends stops at --max-input with a
// message that names the limit and the option.
TEST(Input, EndlessPipeStopsAtLimit) {
    ScratchDir dir;
    signal(SIGPIPE, SIG_IGN);  // the writer sees EPIPE when pxl stops reading
    Bytes head = SmallGif();
    head.pop_back();  // no trailer: the zeros follow the image
    EndlessFifo fifo(dir / "pipe", head);
    RunResult r = RunTool({"info", "--max-input", "3000000", dir / "pipe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxl: " + (dir / "pipe") +
                         ": more than 3000000 bytes, the limit for input that is not a regular file "
                         "(raise it with --max-input)\n");
}

// The limit counts bytes exactly: a piped file of its size is read, one byte
// more is refused.
TEST(Input, LimitIsExact) {
    const Bytes gif = SmallGif();
    const std::string size = std::to_string(gif.size());
    const std::string less = std::to_string(gif.size() - 1);
    RunOptions piped;
    piped.input = gif;
    RunResult r = RunTool({"info", "--max-input", size, "-"}, piped);
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunTool({"info", "--max-input=" + less, "-"}, piped);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("more than " + less + " bytes"), std::string::npos) << r.err;
    // Regular files are not bound by it: they are mapped, not read in.
    ScratchDir dir;
    WriteFile(dir / "in.gif", gif);
    r = RunTool({"info", "--max-input", "1", dir / "in.gif"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A 20 GB sparse file that starts with a GIF: the image is listed and
// decoded without the file's size ever being allocated (which would end in
// the out-of-memory killer).
TEST(Input, HugeSparseFile) {
    ScratchDir dir;
    const std::string path = dir / "huge.gif";
    WriteFile(path, SmallGif());
    if (truncate(path.c_str(), off_t{20} << 30) != 0) GTEST_SKIP() << "no 20 GB sparse file here";
    RunResult r = RunTool({"info", path});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("image 1: 4 x 4"), std::string::npos) << r.out;
    for (const char* out : {"one.bmp", "one.png"}) {
        r = RunTool({"decode", path, "-o", dir / out});
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    r = RunTool({"decode", path, "--all", "-o", dir / "all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pxltest::PathExists(dir / "all/huge-001.png"));
}

}  // namespace
}  // namespace tooltest
