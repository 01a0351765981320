// batch_test.cpp - "pxl decode --all" and batches into a directory: output
// names, what one bad image or file does to the rest, the summary line and
// the progress bar.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

// "prefix" + number + suffix, appended piece by piece (GCC 12 at -O3 warns
// falsely on the operator+ chain).
std::string Numbered(const char* prefix, int n, const std::string& suffix) {
    std::string s(prefix);
    s += std::to_string(n);
    s += suffix;
    return s;
}

// Three images of different sizes and tables: 8 colours global, 2 local, 16 local.
struct Frame {
    uint16_t width, height;
    size_t colours;
    bool local;
};
constexpr Frame kFrames[] = {{5, 3, 8, false}, {9, 2, 2, true}, {4, 7, 16, true}};

void AddFrame(GifBuilder* gif, const Frame& f) {
    Bytes pixels = TestPattern(f.width, f.height, static_cast<unsigned>(f.colours));
    if (f.local) gif->Image(f.width, f.height, pixels, TestPalette(f.colours));
    else gif->Image(f.width, f.height, pixels);
}

Bytes ThreeFrames() {
    GifBuilder gif("GIF89a", 9, 7);
    gif.GlobalTable(TestPalette(8));
    for (const Frame& f : kFrames) AddFrame(&gif, f);
    return gif.Finish();
}

void ExpectFrameBmp(const std::string& path, const Frame& f) {
    BmpView bmp;
    std::string why;
    ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(path), &bmp, &why)) << path << ": " << why;
    EXPECT_EQ(bmp.width, f.width) << path;
    EXPECT_EQ(bmp.height, f.height) << path;
    EXPECT_EQ(bmp.indices, TestPattern(f.width, f.height, static_cast<unsigned>(f.colours))) << path;
    std::vector<Rgb> front(bmp.palette.begin(), bmp.palette.begin() + static_cast<std::ptrdiff_t>(f.colours));
    EXPECT_EQ(front, TestPalette(f.colours)) << path;
}

// A single-image GIF whose pixels say which file it is.
Bytes SmallGif(uint8_t tag) {
    Bytes pixels = {0, 1, 2, 3, tag, 0};
    return GifBuilder("GIF89a", 3, 2).GlobalTable(TestPalette(256)).Image(3, 2, pixels).Finish();
}

TEST(DecodeAll, EveryImageNumberedInOrder) {
    struct Case {
        std::vector<std::string> args;  // after "decode IN"
        std::string extension;
    };
    // -j 1 writes each image before loading the next; more threads write
    // behind the loads.
    for (const Case& c : std::vector<Case>{{{"--all", "--to", "bmp", "-o"}, ".bmp"},
                                           {{"--all", "-j", "1", "--to", "bmp", "-o"}, ".bmp"},
                                           {{"--all", "-j", "3", "-d"}, ".png"}}) {
        ScratchDir dir;
        WriteFile(dir / "anim.gif", ThreeFrames());
        std::vector<std::string> args = {"decode", dir / "anim.gif"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir / "frames/");  // made when missing
        RunResult r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> names;
        for (int i = 1; i <= 3; ++i) names.push_back(Numbered("anim-00", i, c.extension));
        std::error_code ec;
        std::vector<std::string> listed;
        for (const auto& e : std::filesystem::directory_iterator(dir / "frames", ec))
            listed.push_back(e.path().filename().string());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, names);
        if (c.extension == ".bmp")
            for (size_t i = 0; i < 3; ++i) ExpectFrameBmp(dir / "frames" + "/" + names[i], kFrames[i]);
        else
            for (size_t i = 0; i < 3; ++i) {
                Bytes png = pxltest::ReadFileBytes(dir / "frames" + "/" + names[i]);
                ASSERT_GE(png.size(), 26u);
                EXPECT_EQ(png[25], kPngPalette);
                EXPECT_EQ(png[24], kFrames[i].colours <= 2 ? 1 : kFrames[i].colours <= 16 ? 4 : 8) << names[i];
            }
    }
}

struct DamageCase {
    const char* name;
    Bytes gif;
    std::vector<int> written;      // image numbers that end up as files
    std::string message;           // in standard error
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DecodeAllDamage : public testing::TestWithParam<DamageCase> {};

// A failing image is reported by number and the exit status is 1; images the
// handler can still reach are written all the same.
TEST_P(DecodeAllDamage, ReportsAndKeepsGoing) {
    const DamageCase& c = GetParam();
    ScratchDir dir;
    WriteFile(dir / "in.gif", c.gif);
    RunResult r = RunTool({"decode", dir / "in.gif", "--all", "--to", "bmp", "-o", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    std::vector<std::string> want = {"in.gif"};
    for (int n : c.written) want.push_back(Numbered("in-00", n, ".bmp"));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dir.List(), want);
    for (int n : c.written) ExpectFrameBmp(dir / (Numbered("in-00", n, ".bmp")), kFrames[n - 1]);
}

INSTANTIATE_TEST_SUITE_P(
    DecodeAll, DecodeAllDamage,
    testing::Values(
        // The host refuses a 0-pixel-wide bitmap: that image alone fails.
        DamageCase{"ZeroWidthMiddle",
                   [] {
                       GifBuilder gif("GIF89a", 9, 7);
                       gif.GlobalTable(TestPalette(8));
                       AddFrame(&gif, kFrames[0]);
                       gif.Image(0, 2, {}, TestPalette(2));
                       AddFrame(&gif, kFrames[2]);
                       return gif.Finish();
                   }(),
                   {1, 3},
                   "in.gif: image 2 is empty: its width or height is 0 (PXL_ERR_BAD_SIZE)\n"},
        // A stray byte where the next block should start hides the rest.
        DamageCase{"BadBlockAfterFirst",
                   [] {
                       GifBuilder gif("GIF89a", 9, 7);
                       gif.GlobalTable(TestPalette(8));
                       AddFrame(&gif, kFrames[0]);
                       gif.Raw({0x99});
                       AddFrame(&gif, kFrames[1]);
                       return gif.Finish();
                   }(),
                   {1},
                   "in.gif: the file's block structure is damaged before image 2: "},
        DamageCase{"NoImages", GifBuilder("GIF89a", 9, 7).GlobalTable(TestPalette(8)).Finish(), {},
                   "in.gif: image 1 does not exist (the file holds no images)\n"},
        DamageCase{"NotAGif", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, "in.gif: not a GIF file\n"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Frame names are padded to the digits of the frame count (at least three),
// so a shell glob lists 1,000 frames in order: -0001 ... -1000, raw images
// and composited frames alike.
TEST(DecodeAll, NamesPaddedToTheFrameCount) {
    ScratchDir dir;
    GifBuilder g("GIF89a", 1, 1);
    g.GlobalTable(TestPalette(2));
    for (int i = 0; i < 1000; ++i) g.Image(1, 1, {static_cast<uint8_t>(i & 1)});
    WriteFile(dir / "many.gif", g.Finish());
    for (const std::vector<std::string>& how : {std::vector<std::string>{"--all"}, {"--coalesce", "--all"}}) {
        const std::string out = dir / (how.size() == 1 ? "raw" : "coalesced");
        std::vector<std::string> args = {"decode", dir / "many.gif"};
        args.insert(args.end(), how.begin(), how.end());
        args.insert(args.end(), {"-o", out + "/"});
        RunResult r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> listed;
        for (const auto& e : std::filesystem::directory_iterator(out)) listed.push_back(e.path().filename().string());
        std::sort(listed.begin(), listed.end());
        ASSERT_EQ(listed.size(), 1000u);
        EXPECT_EQ(listed.front(), "many-0001.png");
        EXPECT_EQ(listed[98], "many-0099.png") << "name order is frame order";
        EXPECT_EQ(listed.back(), "many-1000.png");
    }
}

TEST(DecodeAll, SummaryCountsFailedImages) {
    ScratchDir dir;
    GifBuilder gif("GIF89a", 9, 7);
    gif.GlobalTable(TestPalette(8));
    AddFrame(&gif, kFrames[0]);
    gif.Image(0, 2, {}, TestPalette(2));
    AddFrame(&gif, kFrames[2]);
    WriteFile(dir / "in.gif", gif.Finish());
    RunResult r = RunTool({"decode", dir / "in.gif", "--all", "-o", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pxl: " + (dir / "in.gif") + ": 1 of 3 images failed\n"), std::string::npos) << r.err;
}

// Good files are converted whatever the thread count; each bad one is named,
// and the last line counts them.
TEST(Batch, DecodeKeepsGoingAndSummarises) {
    for (const char* jobs : {"1", "4"}) {
        ScratchDir dir;
        std::vector<std::string> args = {"decode", "-j", jobs, "--to", "bmp", "-d", dir / "out"};
        for (uint8_t i = 0; i < 6; ++i) {
            const std::string name = dir / (Numbered("f", i, ".gif"));
            WriteFile(name, SmallGif(i));
            args.push_back(name);
        }
        WriteFile(dir / "broken.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1});
        WriteFile(dir / "text.gif", std::string("not a gif at all"));
        args.insert(args.begin() + 3, {dir / "broken.gif", dir / "missing.gif"});
        args.push_back(dir / "text.gif");
        RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 1) << jobs;
        EXPECT_EQ(r.out, "");
        for (const char* bad : {"broken.gif: the file is cut short: it ends at byte 7, before image 1 is reached", "missing.gif: cannot open",
                                "text.gif: not a GIF file\n"})
            EXPECT_NE(r.err.find("pxl: " + dir.path() + "/" + bad), std::string::npos) << bad << "\n" << r.err;
        EXPECT_TRUE(r.err.ends_with("pxl: 3 of 9 files failed\n")) << r.err;
        for (uint8_t i = 0; i < 6; ++i) {
            BmpView bmp;
            std::string why;
            const std::string out = dir / (Numbered("out/f", i, ".bmp"));
            ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(out), &bmp, &why)) << out << ": " << why;
            EXPECT_EQ(bmp.indices, (Bytes{0, 1, 2, 3, i, 0})) << out;
        }
    }
}

TEST(Batch, EncodeIntoDirectory) {
    ScratchDir dir;
    std::vector<std::string> args = {"encode", "-d", dir / "gifs", "-j", "3"};
    for (uint8_t i = 0; i < 5; ++i) {
        const std::string name = dir / (Numbered("p", i, ".png"));
        WriteFile(name, MakePng({4, 1, 8, kPngPalette, {0, i, 2, 1}, TestPalette(8), {}}));
        args.push_back(name);
    }
    WriteFile(dir / "bad.png", Bytes{0x89, 'P', 'N', 'G'});
    args.push_back(dir / "bad.png");
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pxl: " + (dir / "bad.png") + ": not a PNG, BMP or GIF file"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("pxl: 1 of 6 files failed\n")) << r.err;
    for (uint8_t i = 0; i < 5; ++i) {
        r = RunTool({"decode", dir / (Numbered("gifs/p", i, ".gif")), "-o", dir / "x.bmp"});
        ASSERT_EQ(r.status, 0) << r.err;
        BmpView bmp;
        std::string why;
        ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "x.bmp"), &bmp, &why)) << why;
        EXPECT_EQ(bmp.indices, (Bytes{0, i, 2, 1}));
    }
    // A batch that all succeeds prints nothing and exits 0.
    args.pop_back();
    r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Two inputs of the same name would write one output: the second is
// refused rather than allowed to replace the first's.
TEST(Batch, SameNameTwiceRefused) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    WriteFile(dir / "a/x.gif", SmallGif(1));
    WriteFile(dir / "b/x.gif", SmallGif(2));
    RunResult r = RunTool({"decode", dir / "a/x.gif", dir / "b/x.gif", "--to", "bmp", "-d", dir / "out", "-j", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((dir / "b/x.gif") + ": skipped: its output would replace that of " + (dir / "a/x.gif")),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("1 of 2 files failed\n")) << r.err;
    BmpView bmp;
    std::string why;
    ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "out/x.bmp"), &bmp, &why)) << why;
    EXPECT_EQ(bmp.indices, (Bytes{0, 1, 2, 3, 1, 0}));
}

// Runs the tool with all three standard streams on a pseudo-terminal and
// returns everything it wrote there.
std::string RunOnTerminal(const std::vector<std::string>& args, int* status) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "forkpty failed";
    if (pid == 0) {
        std::vector<char*> argv;
        std::string tool = pxltest::ToolPath();
        argv.push_back(tool.data());
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO once the child has gone and the terminal closed
    }
    close(master);
    int ws = 0;
    waitpid(pid, &ws, 0);
    *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return out;
}

TEST(Batch, ProgressBarOnlyOnATerminal) {
    ScratchDir dir;
    std::vector<std::string> inputs;
    for (uint8_t i = 0; i < 3; ++i) {
        inputs.push_back(dir / (Numbered("g", i, ".gif")));
        WriteFile(inputs.back(), SmallGif(i));
    }
    auto line = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"decode", "-j", "2", "-d", dir / "out"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        return args;
    };
    int status = -1;
    std::string shown = RunOnTerminal(line({}), &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("\r[##############################] 3/3 files"), std::string::npos) << shown;
    EXPECT_NE(shown.find("] 0/3 files"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\033[K"), std::string::npos) << "the bar is taken down at the end";

    shown = RunOnTerminal(line({"--quiet"}), &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_EQ(shown, "");

    RunResult piped = RunTool(line({}));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
}

// decode --all of one file counts its images on the bar, not the one file.
TEST(Batch, ProgressBarCountsTheImagesOfOneFile) {
    ScratchDir dir;
    GifBuilder gif("GIF89a", 2, 1);
    gif.GlobalTable(TestPalette(2));
    for (int i = 0; i < 5; ++i) gif.Image(2, 1, {0, 1});
    WriteFile(dir / "anim.gif", gif.Finish());
    int status = -1;
    std::string shown = RunOnTerminal({"decode", dir / "anim.gif", "--all", "-o", dir / "out"}, &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("] 0/5 images"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r[##############################] 5/5 images"), std::string::npos) << shown;
    EXPECT_TRUE(pxltest::PathExists(dir / "out/anim-005.png"));
}

// An error printed while the bar is up takes the bar down first, so the
// message starts its own line and the bar comes back under it.
TEST(Batch, ErrorsInterruptTheBarCleanly) {
    ScratchDir dir;
    WriteFile(dir / "good.gif", SmallGif(0));
    int status = -1;
    std::string shown =
        RunOnTerminal({"decode", "-j", "1", "-d", dir / "out", dir / "missing.gif", dir / "good.gif"}, &status);
    EXPECT_EQ(status, 1) << shown;
    EXPECT_NE(shown.find("\r\033[Kpxl: " + (dir / "missing.gif") + ": cannot open"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\033[Kpxl: 1 of 2 files failed"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tooltest
