// damage_rule_test.cpp - one rule for a damaged GIF in every command that
// reads one: info, decode (one image, every image, composited), encode and
// edit report the same damage in the same words and exit 1, or all accept
// the file. A GIF is cut at each kind of point (the table), then a generated
// and a corpus animation at every length, each command held to `info
// --check`.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "gifbuild.h"
#include "harness.h"

namespace tooltest {
namespace {

// A command that reads a GIF: its words, "IN" standing for the input and
// "OUT/" for the run's output directory.
struct Command {
    const char* name;
    std::vector<std::string> words;

    std::vector<std::string> args(const std::string& in, const std::string& dir) const {
        std::vector<std::string> out;
        for (const std::string& w : words)
            out.push_back(w == "IN" ? in : w.rfind("OUT/", 0) == 0 ? dir + w.substr(3) : w);
        return out;
    }
};

const Command kInfoCheck = {"info --check", {"info", "--check", "IN"}};

// Every reading path: the scan alone, one image, every image, composited
// frames (one and all), a GIF re-encoded (plain and optimised), edits that
// copy the image data and edits that decode it.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"info", {"info", "IN"}},
        kInfoCheck,
        {"decode --image 1", {"decode", "IN", "--image", "1", "-o", "OUT/one.png"}},
        {"decode --all", {"decode", "IN", "--all", "-o", "OUT/all/"}},
        {"decode --coalesce --image 1", {"decode", "IN", "--coalesce", "--image", "1", "-o", "OUT/frame.png"}},
        {"decode --coalesce --all", {"decode", "IN", "--coalesce", "--all", "-o", "OUT/frames/"}},
        {"encode", {"encode", "IN", "-o", "OUT/encoded.gif"}},
        {"encode --optimize", {"encode", "IN", "--optimize", "-o", "OUT/optimized.gif"}},
        {"edit --loop 2", {"edit", "IN", "--loop", "2", "-o", "OUT/looped.gif"}},
        {"edit --unoptimize", {"edit", "IN", "--unoptimize", "-o", "OUT/whole.gif"}},
        {"edit --split", {"edit", "IN", "--split", "-o", "OUT/split/"}},
    };
    return commands;
}

// What a command said: its exit status and its messages about the input,
// without the "N of M images failed" summary of the commands that write many.
struct Outcome {
    int status = -1;
    std::vector<std::string> messages;  // after "pxl: IN: "
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "exit " << o.status;
    for (const std::string& m : o.messages) os << "\n    " << m;
    return os;
}

Outcome RunCommand(const Command& command, const std::string& in, const std::string& dir) {
    const RunResult r = RunTool(command.args(in, dir));
    Outcome o{r.status, {}};
    static const std::regex kSummary(R"(\d+ of \d+ (image|frame)s? failed)");
    const std::string prefix = "pxl: " + in + ": ";
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
        if (!std::regex_match(line, kSummary)) o.messages.push_back(line);
    }
    return o;
}

// ---------------------------------------------------------------- the table

// The animation the table cuts, with where its blocks are: a 4-bit global
// table, a looping extension; frame 1 behind a graphic control, with a
// 2-bit local table; a comment and a graphic control, frame 2; frame 3
// interlaced in 7-byte sub-blocks; a comment after the last frame; the
// trailer.
struct Cuttable {
    Bytes gif;
    size_t screenEnd = 0;       // the first block
    size_t image1 = 0;          // frame 1's descriptor
    size_t control2 = 0;        // the graphic control before frame 2
    size_t image2 = 0;          // frame 2's descriptor
    gifbuild::ImageAt data2;    // frame 2's data
    gifbuild::ImageAt data3;    // frame 3's data (the last)
    size_t lastComment = 0;     // the comment after the last frame
};

Cuttable MakeCuttable() {
    Cuttable c;
    gifbuild::GifWriter g(16, 16, 4);
    c.screenEnd = g.bytes().size();
    g.Application().GraphicControl();
    c.image1 = g.bytes().size();
    g.Image(8, 6, gifbuild::EncodePixels(gifbuild::Pixels(8 * 6, 2, 3, 3), 2), 2);
    g.Comment();
    c.control2 = g.bytes().size();
    g.GraphicControl();
    c.image2 = g.bytes().size();
    g.Image(16, 16, gifbuild::EncodePixels(gifbuild::Pixels(16 * 16, 4, 4, 5), 4));
    const std::vector<uint8_t> third = gifbuild::Pixels(5 * 9, 4, 5);
    g.Image(5, 9, gifbuild::EncodePixels(gifbuild::InterlaceOrder(third, 5, 9), 4, gifbuild::Full::Clear4096, 7), 0,
            true);
    c.lastComment = g.bytes().size();
    g.Comment().Trailer();
    c.gif = g.bytes();
    c.data2 = g.images()[1];
    c.data3 = g.images()[2];
    return c;
}

std::string At(size_t offset) { return "byte " + std::to_string(offset + 1); }  // messages count from 1

struct CutCase {
    const char* name;
    size_t (*length)(const Cuttable& c);   // bytes kept
    int status;                            // every command's exit status
    std::string (*message)(size_t length, const Cuttable& c);  // every command's message; null: none
    bool noImages = false;                 // info lists the file (exit 0, no message); the others have nothing to read
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

std::string ReachedNo(size_t length, size_t image) {
    return "the file is cut short: it ends at byte " + std::to_string(length) + ", before image " +
           std::to_string(image) + " is reached (GSI_ERR_END_OF_DATA)";
}

const CutCase kCutCases[] = {
    {"InsideTheScreen", [](const Cuttable&) -> size_t { return 10; }, 1,
     [](size_t n, const Cuttable&) { return ReachedNo(n, 1); }},
    {"InsideTheGlobalTable", [](const Cuttable& c) { return c.screenEnd - 5; }, 1,
     [](size_t n, const Cuttable&) { return ReachedNo(n, 1); }},
    // Between blocks before any image: a GIF without images, which info
    // lists; every other command has no image to read.
    {"BeforeAnyImage", [](const Cuttable& c) { return c.image1; }, 1,
     [](size_t n, const Cuttable&) { return ReachedNo(n, 1); }, true},
    {"InsideTheLoopingExtension", [](const Cuttable& c) { return c.screenEnd + 10; }, 1,
     [](size_t, const Cuttable& c) {
         return "the file's block structure is damaged before image 1: the block at " + At(c.screenEnd) +
                " runs past the end of the file (GSI_ERR_BAD_SEEK)";
     }},
    {"InsideALocalTable", [](const Cuttable& c) { return c.image1 + 10 + 5; }, 1,
     [](size_t n, const Cuttable&) { return ReachedNo(n, 1); }},
    // Between frame 1 and frame 2: inside the graphic control, inside the
    // descriptor.
    {"InsideAGraphicControl", [](const Cuttable& c) { return c.control2 + 4; }, 1,
     [](size_t, const Cuttable& c) {
         return "the file's block structure is damaged before image 2: the block at " + At(c.control2) +
                " runs past the end of the file (GSI_ERR_BAD_SEEK)";
     }},
    {"InsideADescriptor", [](const Cuttable& c) { return c.image2 + 5; }, 1,
     [](size_t n, const Cuttable&) { return ReachedNo(n, 2); }},
    {"InsideImageData", [](const Cuttable& c) { return c.data2.dataPos + 20; }, 1,
     [](size_t n, const Cuttable&) {
         return "image 2 is cut short: the file ends inside its data, at byte " + std::to_string(n) +
                " (IFH_ERR_END_OF_DATA)";
     }},
    // Every pixel is there, only the block terminator is missing: whole.
    {"AfterTheLastPixel", [](const Cuttable& c) { return c.data3.chainEnd - 1; }, 0, nullptr},
    // After the last whole image, between blocks: no trailer, no damage.
    {"AfterTheLastImage", [](const Cuttable& c) { return c.data3.chainEnd; }, 0, nullptr},
    {"InsideACommentAfterTheLastImage", [](const Cuttable& c) { return c.lastComment + 5; }, 1,
     [](size_t, const Cuttable& c) {
         return "the file's block structure is damaged before image 4: the block at " + At(c.lastComment) +
                " runs past the end of the file (GSI_ERR_BAD_SEEK)";
     }},
    {"BeforeTheTrailer", [](const Cuttable& c) { return c.gif.size() - 1; }, 0, nullptr},
};

class DamageRule : public testing::TestWithParam<CutCase> {};

// Command x cut kind: every command's exit status and message are the row's.
TEST_P(DamageRule, EveryCommandReportsTheCutAlike) {
    const CutCase& c = GetParam();
    const Cuttable anim = MakeCuttable();
    const size_t length = c.length(anim);
    ASSERT_LT(length, anim.gif.size());
    ScratchDir dir;
    const std::string in = dir / "cut.gif";
    WriteFile(in, Bytes(anim.gif.begin(), anim.gif.begin() + static_cast<std::ptrdiff_t>(length)));
    Outcome want{c.status, {}};
    if (c.message) want.messages.push_back(c.message(length, anim));
    for (const Command& command : Commands()) {
        SCOPED_TRACE(command.name);
        const bool lists = c.noImages && std::string(command.name).rfind("info", 0) == 0;
        const Outcome expected = lists ? Outcome{0, {}} : want;
        EXPECT_EQ(RunCommand(command, in, dir.path()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, DamageRule, testing::ValuesIn(kCutCases),
                         [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// What is still written from a damaged file: decode writes every whole
// image (or frame drawn before the damage), --partial the damaged image's
// rows too; encode and edit write nothing. Every run exits 1.
TEST(DamageRuleOutputs, WhatIsStillWritten) {
    const Cuttable anim = MakeCuttable();
    const struct {
        const char* cut;
        size_t length;
    } kCuts[] = {{"inside frame 2's data", anim.data2.dataPos + 20}, {"after the last frame", anim.lastComment + 5}};
    const struct {
        std::vector<std::string> args;          // after the input; outputs into the run's directory
        std::vector<std::string> written[2];    // per cut: the files made, sorted
    } kRuns[] = {
        {{"--all", "-o", "./"}, {{"cut-001.png"}, {"cut-001.png", "cut-002.png", "cut-003.png"}}},
        {{"--all", "--partial", "-o", "./"},
         {{"cut-001.png", "cut-002.png"}, {"cut-001.png", "cut-002.png", "cut-003.png"}}},
        {{"--coalesce", "--all", "-o", "./"}, {{"cut-001.png"}, {"cut-001.png", "cut-002.png", "cut-003.png"}}},
        {{"--coalesce", "--all", "--partial", "-o", "./"},
         {{"cut-001.png", "cut-002.png"}, {"cut-001.png", "cut-002.png", "cut-003.png"}}},
        {{"--image", "1", "-o", "one.png"}, {{"one.png"}, {"one.png"}}},
        {{"--image", "2", "-o", "two.png"}, {{}, {"two.png"}}},
        {{"--image", "2", "--partial", "-o", "two.png"}, {{"two.png"}, {"two.png"}}},
        {{"--coalesce", "--image", "3", "--partial", "-o", "three.png"}, {{}, {"three.png"}}},
    };
    for (size_t k = 0; k < std::size(kCuts); ++k) {
        SCOPED_TRACE(kCuts[k].cut);
        const Bytes cut(anim.gif.begin(), anim.gif.begin() + static_cast<std::ptrdiff_t>(kCuts[k].length));
        for (const auto& run : kRuns) {
            ScratchDir dir;
            WriteFile(dir / "cut.gif", cut);
            RunOptions options;
            options.workDir = dir.path();
            std::vector<std::string> args = {"decode", "cut.gif"};
            args.insert(args.end(), run.args.begin(), run.args.end());
            SCOPED_TRACE(run.args[0] + " " + run.args[1]);
            EXPECT_EQ(RunTool(args, options).status, 1);
            std::vector<std::string> want = run.written[k];
            want.push_back("cut.gif");
            std::sort(want.begin(), want.end());
            EXPECT_EQ(dir.List(), want);
        }
        for (const Command& command : Commands()) {
            const std::string name = command.name;
            if (name.rfind("encode", 0) != 0 && name.rfind("edit", 0) != 0) continue;
            SCOPED_TRACE(name);
            ScratchDir dir;
            WriteFile(dir / "cut.gif", cut);
            EXPECT_EQ(RunTool(command.args(dir / "cut.gif", dir.path())).status, 1);
            EXPECT_EQ(dir.List(), std::vector<std::string>{"cut.gif"});
        }
    }
}

// A file cut after its last pixel, before the block terminator, is whole:
// what encode and edit write from it is a whole GIF (the frame's data
// closed after the bytes there, not copied open) that shows the frames of
// the uncut file.
TEST(DamageRuleOutputs, CutAfterTheLastPixelWrittenWhole) {
    const Cuttable anim = MakeCuttable();
    ScratchDir dir;
    WriteFile(dir / "whole.gif", anim.gif);
    WriteFile(dir / "cut.gif", Bytes(anim.gif.begin(), anim.gif.begin() + static_cast<std::ptrdiff_t>(anim.data3.chainEnd - 1)));
    auto frames = [&](const std::string& gif, const std::string& into) {
        const RunResult r = RunTool({"decode", gif, "--coalesce", "--all", "-o", into + "/"});
        EXPECT_EQ(r.status, 0) << gif << ": " << r.err;
        std::vector<Bytes> out;
        for (const auto& entry : std::filesystem::directory_iterator(into)) out.push_back(pxltest::ReadFileBytes(entry.path()));
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<Bytes> want = frames(dir / "whole.gif", dir / "want");
    ASSERT_EQ(want.size(), 3u);
    int made = 0;
    for (const Command& command : Commands()) {
        const std::string name = command.name;
        if (name.rfind("encode", 0) != 0 && (name.rfind("edit", 0) != 0 || name == "edit --split")) continue;
        SCOPED_TRACE(name);
        const std::string out = dir / ("out" + std::to_string(made++));
        std::filesystem::create_directory(out);
        ASSERT_EQ(RunTool(command.args(dir / "cut.gif", out)).status, 0);
        std::vector<std::filesystem::path> written;
        for (const auto& entry : std::filesystem::directory_iterator(out)) written.push_back(entry.path());
        ASSERT_EQ(written.size(), 1u);
        // Every block whole, to the trailer.
        const RunResult check = RunTool({"info", "--json", "--check", written[0]});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_NE(check.out.find("\"trailer\": true"), std::string::npos) << check.out;
        EXPECT_EQ(check.out.find("\"complete\": false"), std::string::npos) << check.out;
        EXPECT_EQ(frames(written[0], out + "/frames"), want);
    }
}

// ------------------------------------------------------- every cut length

// The commands held to `info --check` at every length: one per way of
// reading a GIF (one image, every image, one composited frame, every frame,
// a GIF re-encoded, an edit that copies image data).
const std::vector<Command>& EveryLengthCommands() {
    static const std::vector<Command> commands = [] {
        std::vector<Command> out;
        for (const Command& c : Commands())
            for (const char* name : {"decode --image 1", "decode --all", "decode --coalesce --image 1",
                                     "decode --coalesce --all", "encode --optimize", "edit --loop 2"})
                if (std::string(c.name) == name) out.push_back(c);
        return out;
    }();
    return commands;
}

// Cuts gif at every length and runs the commands on each (on several
// threads); returns a line for each command that does not agree with `info
// --check`. Two differences are the rule's own: a file without images is
// listed by info (exit 0) while the others have nothing to read and say so
// as `decode` does; and encode, which reads PNG and BMP too, calls a file
// shorter than a GIF signature "not a PNG, BMP or GIF file".
std::vector<std::string> Disagreements(const Bytes& gif) {
    std::vector<std::string> found;
    std::mutex lock;
    std::atomic<size_t> next = 1;
    auto work = [&] {
        ScratchDir dir;
        const std::string in = dir / "cut.gif";
        for (size_t n; (n = next++) < gif.size();) {
            WriteFile(in, Bytes(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(n)));
            const Outcome info = RunCommand(kInfoCheck, in, dir.path());
            std::optional<Outcome> noImages;  // what decode says of a file info lists without images
            if (info == Outcome{0, {}} && RunTool({"info", in}).out.find(", no images\n") != std::string::npos)
                noImages = RunCommand(EveryLengthCommands()[0], in, dir.path());
            for (const Command& command : EveryLengthCommands()) {
                Outcome want = noImages ? *noImages : info;
                if (std::string(command.name).rfind("encode", 0) == 0 && n < 6)
                    for (std::string& m : want.messages)
                        if (m.rfind("not a GIF file", 0) == 0) m.replace(0, 14, "not a PNG, BMP or GIF file");
                const Outcome got = RunCommand(command, in, dir.path());
                if (got == want && (!noImages || got.status == 1)) continue;
                std::ostringstream line;
                line << n << " bytes: " << command.name << ": " << got << "\n  info --check: " << info;
                std::lock_guard<std::mutex> hold(lock);
                found.push_back(line.str());
            }
            std::filesystem::remove_all(dir / "all");
            std::filesystem::remove_all(dir / "frames");
        }
    };
    std::vector<std::thread> threads(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    for (std::thread& t : threads) t = std::thread(work);
    for (std::thread& t : threads) t.join();
    std::sort(found.begin(), found.end());
    return found;
}

void ExpectAgreement(const std::vector<std::string>& disagreements) {
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " disagreements, the first:\n"
                                       << (disagreements.empty() ? "" : disagreements.front());
}

TEST(DamageRuleEveryLength, GeneratedAnimation) { ExpectAgreement(Disagreements(MakeCuttable().gif)); }

// A real animation (four frames restoring to previous over a transparent
// first frame, a looping extension).
TEST(DamageRuleEveryLength, CorpusAnimation) {
    const std::string path = pxltest::CorpusDir() + "/suite/animated_transparent_restoreprev_loop.gif";
    if (!pxltest::PathExists(path)) GTEST_SKIP() << "no corpus at " << pxltest::CorpusDir();
    ExpectAgreement(Disagreements(pxltest::ReadFileBytes(path)));
}

}  // namespace
}  // namespace tooltest
