// edit_test.cpp - "pxl edit": timing, comment and background edits keep
// every frame's image data byte for byte; frames kept, deleted, reordered,
// split, joined, written whole, cropped, resized and reduced show what they
// should (pxl's own frames against the input's, and Chromium's against
// pxl's, on the generated animations and the corpus); usage errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "anim_fixtures.h"
#include "browser_oracle.h"
#include "fixtures.h"
#include "frames_oracle.h"
#include "gifscan.h"
#include "harness.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// Fills the caller's buffer with the file and scans that buffer. The offsets in the returned scan
// count from the start of these bytes, so a caller that cuts out image data must use the same
// buffer. Passing a buffer in again replaces what it held.
gifscan::Scan ScanFile(const std::string& path, Bytes* bytes) {
    *bytes = pxltest::ReadFileBytes(path);
    return gifscan::ScanMemory(*bytes);
}

// Every image's data (code size byte to terminator) as stored.
std::vector<Bytes> ImageData(const std::string& path) {
    Bytes bytes;
    const gifscan::Scan scan = ScanFile(path, &bytes);
    std::vector<Bytes> out;
    // The copied range is half open: dataEnd is one past the last byte taken. An image with
    // dataOffset 20 and dataEnd 26 gives the six bytes 20 to 25.
    for (const gifscan::Image& im : scan.images)
        out.emplace_back(bytes.begin() + static_cast<long>(im.dataOffset), bytes.begin() + static_cast<long>(im.dataEnd));
    return out;
}

// Reads and scans the file anew on each call, without running the tool, so a count taken after an
// edit describes what is on disk by then.
size_t FrameCount(const std::string& path) {
    Bytes bytes;
    return ScanFile(path, &bytes).images.size();
}

// Takes one input and puts the options last. The status is left to the caller, since several tests
// expect a failure. Joins need a second input and call RunTool themselves.
RunResult Edit(const std::string& in, const std::string& out, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"edit", in, "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    return RunTool(args);
}

// The files of dir in the order of the number after their last '-' (names
// of more than 999 frames are not all as long).
std::vector<std::string> FilesInFrameOrder(const std::string& dir) {
    // The number is the first half of each pair, so it decides the order and the path only breaks
    // ties. Sorted as text, "x-1000" would come before "x-999"; sorted by number it comes after.
    std::vector<std::pair<unsigned long, std::string>> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string stem = e.path().stem().string();
        // Searching from the end copes with stems that hold dashes themselves: "local-tables-003"
        // gives "003", which std::stoul reads as 3. A stem whose last part does not start with a
        // number makes std::stoul throw, which fails the test.
        files.emplace_back(std::stoul(stem.substr(stem.rfind('-') + 1)), e.path().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(std::move(f.second));
    return out;
}

// Composites gif into dir as 00000.png, 00001.png, ... (decode's own
// names are written to a directory beside it) and returns the files in order.
std::vector<std::string> Frames(const std::string& gif, const std::string& dir) {
    // Decoding goes to a sibling directory first because its names depend on the input's name.
    // Giving the files plain running numbers lets the frames of two differently named GIFs be
    // compared file by file.
    const RunResult r = RunTool({"decode", gif, "--coalesce", "--all", "-o", dir + "-decoded/"});
    EXPECT_EQ(r.status, 0) << gif << ": " << r.err;
    fs::create_directories(dir);
    std::vector<std::string> out;
    for (const std::string& f : FilesInFrameOrder(dir + "-decoded")) {
        char name[32];
        // out.size() is the number of frames moved so far, so the first file becomes 00000.png.
        // Five padded digits keep text order equal to frame order up to 100,000 frames, which the
        // sorted globs in the Python scripts below rely on.
        std::snprintf(name, sizeof name, "/%05zu.png", out.size());
        fs::rename(f, dir + name);
        out.push_back(dir + name);
    }
    return out;
}

// dir/00000.png, ... holding the input's frames `order` (from 0): what the
// output must show.
std::string Expected(const std::vector<std::string>& frames, const std::vector<size_t>& order, const std::string& dir) {
    // Order {2, 0, 0} copies the third frame to 00000.png and the first to 00001.png and
    // 00002.png. The files are copied, not moved, because an order may repeat a frame and the same
    // input frames serve several edits.
    fs::create_directories(dir);
    for (size_t j = 0; j < order.size(); ++j) {
        char name[32];
        std::snprintf(name, sizeof name, "%05zu.png", j);
        // at() throws on an index past the input's frames, so a wrong expectation fails the test
        // instead of reading outside the vector.
        fs::copy_file(frames.at(order[j]), dir + "/" + name);
    }
    // Handing the directory back lets a call sit directly inside CompareFrames.
    return dir;
}

// The fixtures land in "in" under the scratch directory, and some tests open one there by its file
// name. Others pick by position in the returned list, so the order matters too.
std::vector<std::string> Fixtures(const ScratchDir& dir) { return WriteAnimFixtures(dir / "in"); }

// Drops the directory and the last extension. Output names are built from this stem, so inputs
// handled in one scratch directory need different stems to keep their outputs apart.
std::string Name(const std::string& path) { return fs::path(path).stem().string(); }

// The corpus's animations whose every image loads.
std::vector<std::string> CorpusAnimations() {
    std::vector<std::string> out;
    // The tool's own check runs first, and && keeps FrameCount from scanning a file that failed
    // it. Stills are dropped by the second test. With no corpus present the list is empty, and the
    // corpus tests skip on that.
    for (const std::string& gif : GifFilesUnder(pxltest::CorpusDir()))
        if (RunTool({"info", "--check", gif}).status == 0 && FrameCount(gif) >= 2) out.push_back(gif);
    return out;
}

// --- edits of blocks alone: the image data stays -----------------------------

struct BlockEdit {
    // Becomes part of the output's file name as well as of the failure messages, so it must be
    // unique in the list and valid in a path.
    const char* name;
    std::vector<std::string> options;
};

// Each input's stored image data is taken once and compared with that of every output. The
// generated animations are checked even when there is no corpus; corpus files are just added to
// the list.
TEST(EditBlocks, KeepEveryFramesImageDataByteForByte) {
    ScratchDir dir;
    std::vector<std::string> inputs = Fixtures(dir);
    for (const std::string& gif : CorpusAnimations()) inputs.push_back(gif);
    const std::vector<BlockEdit> edits = {
        {"loop", {"--loop", "3"}},
        {"loop-none", {"--loop", "none"}},
        {"delay", {"--delay", "7"}},
        {"comment", {"--comment", "made by a test", "--strip-comments"}},
        {"background", {"--background", "3"}},
    };
    for (const std::string& in : inputs) {
        const std::vector<Bytes> data = ImageData(in);
        for (const BlockEdit& e : edits) {
            const std::string out = dir / (Name(in) + "-" + e.name + ".gif");
            const RunResult r = Edit(in, out, e.options);
            ASSERT_EQ(r.status, 0) << in << " " << e.name << ": " << r.err;
            // A re-encoded frame is reported on standard error, as
            // ReencodeOnlyTheFrameDrawnOverAGoneOne shows, so silence here is a second sign that
            // the frames were copied.
            EXPECT_EQ(r.err, "") << in << " " << e.name;
            // Compared inside EXPECT_TRUE, so a mismatch prints this short message and not the
            // bytes of whole animations.
            EXPECT_TRUE(ImageData(out) == data) << in << " " << e.name << ": image data changed";
        }
        // One delay per frame.
        std::string delays;
        // --delays must give as many values as there are frames, so the list is built from the
        // count. For 52 frames it runs 0,1,...,49,0,1. Neighbouring frames get different values,
        // so a list applied one frame off would be noticed.
        for (size_t i = 0; i < data.size(); ++i) delays += (i ? "," : "") + std::to_string(i % 50);
        const std::string out = dir / (Name(in) + "-delays.gif");
        ASSERT_EQ(Edit(in, out, {"--delays", delays}).status, 0) << in;
        EXPECT_TRUE(ImageData(out) == data) << in << " --delays";
        Bytes bytes;
        const gifscan::Scan scan = ScanFile(out, &bytes);
        for (size_t i = 0; i < scan.images.size(); ++i) EXPECT_EQ(scan.images[i].control.delayCs, i % 50) << in;
    }
}

// One input carries a loop block, a comment and an application extension. The first edit sets new
// values and adds a comment; the second starts again from the same input and removes things. Both
// check that blocks not named by the options survive.
TEST(EditBlocks, SetWhatTheyName) {
    ScratchDir dir;
    GifBuilder gif("GIF89a", 2, 1);
    gif.GlobalTable(TestPalette(4)).Loop(0);
    // 0xFE is the GIF label of a comment extension.
    gif.Extension(0xFE, {'o', 'l', 'd'});
    // 0xFF is the GIF label of an application extension. Its first eleven characters, "XMP
    // DataXMP", are the identifier and authentication code; 1, 2, 3 are the payload.
    gif.Extension(0xFF, {'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 1, 2, 3});
    gif.Control(1, 10).Image(2, 1, {0, 1}).Control(1, 20).Image(2, 1, {2, 3});
    WriteFile(dir / "in.gif", gif.Finish());
    const std::string out = dir / "out.gif";
    ASSERT_EQ(Edit(dir / "in.gif", out, {"--loop", "4", "--delays", "5,6", "--background", "2", "--comment", "new"})
                  .status,
              0);
    Bytes bytes;
    gifscan::Scan scan = ScanFile(out, &bytes);
    EXPECT_EQ(scan.loopCount, 4);
    EXPECT_EQ(scan.screen.background, 2);
    ASSERT_EQ(scan.images.size(), 2u);
    EXPECT_EQ(scan.images[0].control.delayCs, 5);
    EXPECT_EQ(scan.images[1].control.delayCs, 6);
    // --comment without --strip-comments adds to what is there, so both the old and the new text
    // must be listed. The application block was not named by any option and has to remain.
    const std::string json = RunTool({"info", "--json", out}).out;
    EXPECT_NE(json.find("\"old\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"new\""), std::string::npos) << json;
    EXPECT_NE(json.find("XMP DataXMP"), std::string::npos) << json;

    // Reads in.gif again, not the output of the first edit, and replaces out.gif. The input has a
    // loop block, so the missing count checked below shows that the block was removed.
    ASSERT_EQ(Edit(dir / "in.gif", out, {"--strip-comments", "--loop", "none"}).status, 0);
    scan = ScanFile(out, &bytes);
    // No loop block is different from a loop count of 0, so the test asks whether a value exists
    // at all.
    EXPECT_FALSE(scan.loopCount.has_value());
    EXPECT_EQ(scan.commentCount, 0u);
    // Stripping comments must leave other extensions alone.
    EXPECT_NE(RunTool({"info", "--json", out}).out.find("XMP DataXMP"), std::string::npos);
}

// --- frames kept, deleted and reordered ---------------------------------------

struct FrameEdit {
    const char* name;
    // A plain function pointer, so the lambdas given for it cannot capture and get the frame count
    // as their argument. The options use the command line's numbering: frames count from 1, and
    // negative numbers count back from the last.
    std::vector<std::string> (*options)(size_t n);
    // The input frames (from 0) the output shows, given the input's count.
    std::vector<size_t> (*shows)(size_t n);
};

// Each entry states one edit twice, as command-line options and as the frames expected from them,
// and the two must agree. "third-first" names frame 3, so the input needs at least three frames;
// CheckFrameEdits skips shorter ones.
std::vector<FrameEdit> FrameEdits() {
    return {
        {"delete-first", [](size_t) { return std::vector<std::string>{"--delete", "1"}; }, [](size_t n) {
             std::vector<size_t> v;
             for (size_t i = 1; i < n; ++i) v.push_back(i);
             return v;
         }},
        {"delete-every-other",
         [](size_t n) {
             // Deletes the even frames counted from 1. For n = 5 the list is "2,4", and the frames
             // left, counted from 0, are 0, 2 and 4.
             std::string list;
             for (size_t i = 2; i <= n; i += 2) list += (list.empty() ? "" : ",") + std::to_string(i);
             return std::vector<std::string>{"--delete", list};
         },
         [](size_t n) {
             std::vector<size_t> v;
             for (size_t i = 0; i < n; i += 2) v.push_back(i);
             return v;
         }},
        {"reversed", [](size_t) { return std::vector<std::string>{"--frames", "-1-1"}; }, [](size_t n) {
             // "-1-1" is the range from the last frame (-1) down to frame 1. For n = 4 the loop
             // gives 3, 2, 1, 0; testing i before lowering it ends the loop at 0 without an
             // unsigned index wrapping round inside the body.
             std::vector<size_t> v;
             for (size_t i = n; i-- > 0;) v.push_back(i);
             return v;
         }},
        {"third-first", [](size_t) { return std::vector<std::string>{"--frames", "3,1,-1"}; },
         [](size_t n) {
             // With exactly three frames, -1 and 3 name the same frame, and the output shows 2, 0,
             // 2.
             return std::vector<size_t>{2, 0, n - 1};
         }},
        {"last-first-repeat", [](size_t) { return std::vector<std::string>{"--frames", "-1,1,2,2,-2"}; },
         [](size_t n) {
             // Mixes numbers counted from both ends with a frame named twice in a row. For n = 4
             // the output shows 3, 0, 1, 1, 2.
             return std::vector<size_t>{n - 1, 0, 1, 1, n - 2};
         }},
    };
}

std::vector<size_t> Resolve(const FrameEdit& e, const std::string& gif) { return e.shows(FrameCount(gif)); }

// Runs every frame edit on each input; expects pxl's frames of each output
// to be the input's frames the edit names, and returns the outputs.
std::vector<std::string> CheckFrameEdits(const ScratchDir& dir, const std::vector<std::string>& inputs) {
    // The input's frames are composited once and serve every edit of that input. For each edit,
    // "-want" holds copies of those frames in the expected order and "-got" holds the output's own
    // frames, and the two directories are compared.
    std::vector<std::string> outputs;
    for (const std::string& in : inputs) {
        const size_t n = FrameCount(in);
        // Shorter inputs cannot satisfy the list: "third-first" needs a third frame, and deleting
        // frame 1 of a still would leave nothing.
        if (n < 3) continue;
        const std::vector<std::string> frames = Frames(in, dir / (Name(in) + "-frames"));
        for (const FrameEdit& e : FrameEdits()) {
            const std::string base = dir / (Name(in) + "-" + e.name);
            const RunResult r = Edit(in, base + ".gif", e.options(n));
            // EXPECT and not ASSERT: a function that returns a value cannot use gtest's fatal
            // assertions. The check below skips the comparison for the failed edit, and the
            // remaining edits still run.
            EXPECT_EQ(r.status, 0) << in << " " << e.name << ": " << r.err;
            if (r.status != 0) continue;
            const std::string want = Expected(frames, Resolve(e, in), base + "-want");
            Frames(base + ".gif", base + "-got");
            // The count is part of the expected text, so a comparison of too few frames fails too.
            // The reversal of a 10-frame input has to give "ok 10".
            EXPECT_EQ(CompareFrames(want, base + "-got"), "ok " + std::to_string(Resolve(e, in).size()))
                << in << " " << e.name;
            // An output is returned once its edit has succeeded, even if the comparison above
            // failed. The browser tests pass these files on to Chromium.
            outputs.push_back(base + ".gif");
        }
    }
    return outputs;
}

TEST(EditFrames, ShowTheFramesTheyKeep) {
    ScratchDir dir;
    // The returned outputs are not needed here; the comparisons inside are the test.
    CheckFrameEdits(dir, Fixtures(dir));
}

TEST(EditFrames, ShowTheFramesTheyKeepOnTheCorpus) {
    const std::vector<std::string> gifs = CorpusAnimations();
    if (gifs.empty()) GTEST_SKIP() << "no corpus at " << pxltest::CorpusDir();
    ScratchDir dir;
    CheckFrameEdits(dir, gifs);
}

// Whole opaque frames depend on nothing under them: any order copies every
// frame's image data, and nothing is said.
TEST(EditFrames, CopyFramesThatDependOnNothing) {
    ScratchDir dir;
    GifBuilder gif("GIF89a", 3, 2);
    gif.GlobalTable(TestPalette(4));
    // The upper row is filled with k and the lower row is 0, 1, 2, so the four frames have
    // different image data and a swapped frame cannot pass unnoticed.
    for (uint8_t k = 0; k < 4; ++k) gif.Control(1, 10).Image(3, 2, {k, k, k, 0, 1, 2});
    WriteFile(dir / "in.gif", gif.Finish());
    const std::vector<Bytes> data = ImageData(dir / "in.gif");
    const RunResult r = Edit(dir / "in.gif", dir / "out.gif", {"--frames", "4,2,2,1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<Bytes> got = ImageData(dir / "out.gif");
    ASSERT_EQ(got.size(), 4u);
    // The list "4,2,2,1" counts from 1, so it matches data[3], data[1], data[1] and data[0]. The
    // repeated frame must carry the same bytes both times.
    EXPECT_TRUE(got[0] == data[3] && got[1] == data[1] && got[2] == data[1] && got[3] == data[0]);
}

// A frame drawn over a deleted one is made anew, and only that frame: the
// frames after it keep their image data, and standard error names it.
TEST(EditFrames, ReencodeOnlyTheFrameDrawnOverAGoneOne) {
    ScratchDir dir;
    GifBuilder gif("GIF89a", 4, 1);
    gif.GlobalTable(TestPalette(4));
    gif.Control(1, 10).Image(4, 1, {0, 0, 0, 0});
    gif.Control(1, 10).ImageAt(0, 0, 2, 1, {1, 1});   // left half over frame 1
    gif.Control(1, 10).ImageAt(2, 0, 2, 1, {2, 2});   // right half: shows frame 2's left half
    gif.Control(1, 10).Image(4, 1, {3, 3, 3, 3});     // whole
    WriteFile(dir / "in.gif", gif.Finish());
    const std::vector<Bytes> data = ImageData(dir / "in.gif");
    // Frame 3 used to show 1 1 2 2. With frame 2 gone, its stored right half would lie over frame
    // 1 and show 0 0 2 2, so the tool must write new image data to keep the picture.
    const RunResult r = Edit(dir / "in.gif", dir / "out.gif", {"--delete", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The message counts in the output's numbering: the input's frame 3 is frame 2 once the second
    // frame is gone.
    EXPECT_NE(r.err.find("frame 2 of the output re-encoded"), std::string::npos) << r.err;
    const std::vector<Bytes> got = ImageData(dir / "out.gif");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0] == data[0]);
    // got[1] comes from the input's third frame, data[2], and must differ from it. The whole
    // frames before and after it are copied unchanged.
    EXPECT_FALSE(got[1] == data[2]);
    EXPECT_TRUE(got[2] == data[3]);
    const std::vector<std::string> frames = Frames(dir / "in.gif", dir / "in");
    Frames(dir / "out.gif", dir / "out");
    // Image data alone cannot show that the new frame is right, so the composited frames are
    // compared with the input's frames 0, 2 and 3.
    EXPECT_EQ(CompareFrames(Expected(frames, {0, 2, 3}, dir / "want"), dir / "out"), "ok 3");
}

// --- split, join, whole frames, crop, resize, colours -------------------------

TEST(EditSplit, WritesEachFrameAsSeen) {
    ScratchDir dir;
    for (const std::string& in : Fixtures(dir)) {
        const size_t n = FrameCount(in);
        if (n > 50) continue;  // the 1,200 frames are split in the long test below
        const std::string out = dir / (Name(in) + "-split");
        // The output is a directory here, with one file per frame, so its files are gathered by
        // FilesInFrameOrder and not scanned as a single GIF.
        const RunResult r = RunTool({"edit", in, "--split", "-o", out + "/"});
        ASSERT_EQ(r.status, 0) << in << ": " << r.err;
        const std::vector<std::string> frames = Frames(in, dir / (Name(in) + "-frames"));
        const std::vector<std::string> files = FilesInFrameOrder(out);
        ASSERT_EQ(files.size(), n) << in;
        // Each frame's file name is expected to start with the input's stem and a dash, before the
        // number that FilesInFrameOrder sorts by.
        EXPECT_EQ(fs::path(files[0]).filename().string().find(Name(in) + "-"), 0u) << files[0];
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(FrameCount(files[k]), 1u) << files[k];
            const std::string got = dir / (Name(in) + "-got-" + std::to_string(k));
            Frames(files[k], got);
            // File k is a still, so its one frame is numbered 00000.png. Expected starts its
            // numbering at 0 as well, so frame k of the input is copied under the same name and
            // the two can be compared.
            EXPECT_EQ(CompareFrames(Expected(frames, {k}, got + "-want"), got), "ok 1") << files[k];
        }
    }
}

TEST(EditJoin, ShowsEachAnimationInTurn) {
    ScratchDir dir;
    const std::vector<std::string> in = Fixtures(dir);
    // Pairs of the generated set, of the same screen and of different ones.
    const std::vector<std::pair<size_t, size_t>> pairs = {{0, 1}, {1, 0}, {2, 3}, {3, 5}, {5, 6}, {0, 0}};
    for (auto [a, b] : pairs) {
        const std::string A = in.at(a), B = in.at(b);
        const std::string out = dir / ("join-" + Name(A) + "-" + Name(B) + ".gif");
        const RunResult r = RunTool({"edit", A, B, "-o", out});
        ASSERT_EQ(r.status, 0) << A << " + " << B << ": " << r.err;
        ASSERT_EQ(FrameCount(out), FrameCount(A) + FrameCount(B));
        // Each part's frames, widened to the joined screen, show in order.
        const std::string got = out + "-got";
        const std::vector<std::string> frames = Frames(out, got);
        Bytes bytes;
        const gifscan::Screen joined = ScanFile(out, &bytes).screen;
        const std::string split = out + "-parts";
        fs::create_directories(split);
        // Builds the expected frames: each part's frame is pasted at the top left of a transparent
        // canvas of the joined screen's size. The counter n is not reset between the two
        // directories, so the second animation's frames follow the first's. Pasting without a mask
        // copies the alpha as it is.
        const std::string script =
            "import sys, glob, os\n"
            "from PIL import Image\n"
            "w, h, outdir = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]\n"
            "n = 0\n"
            "for d in sys.argv[4:]:\n"
            "    for f in sorted(glob.glob(d + '/*.png')):\n"
            "        im = Image.open(f).convert('RGBA')\n"
            "        c = Image.new('RGBA', (w, h), (0, 0, 0, 0))\n"
            "        c.paste(im, (0, 0))\n"
            "        c.save(os.path.join(outdir, '%05d.png' % n)); n += 1\n";
        // Without Pillow the pair is still checked for exit status and frame count, and its output
        // has been decoded; only the picture comparison is left out.
        if (!HavePillow()) continue;
        Frames(A, out + "-a");
        Frames(B, out + "-b");
        const RunResult py = RunPython(script, {std::to_string(joined.width), std::to_string(joined.height), split,
                                                out + "-a", out + "-b"});
        ASSERT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(CompareFrames(split, got), "ok " + std::to_string(frames.size())) << out;
    }
}

TEST(EditJoin, CopiesTheImageDataOfSameScreenAnimations) {
    ScratchDir dir;
    GifBuilder gif("GIF89a", 3, 2);
    gif.GlobalTable(TestPalette(4));
    for (uint8_t k = 0; k < 2; ++k) gif.Control(1, 10).Image(3, 2, {k, k, k, 0, 1, 2});
    WriteFile(dir / "a.gif", gif.Finish());
    GifBuilder other("GIF89a", 3, 2);
    other.GlobalTable(TestPalette(8));  // another global table: the frames take it as their own
    other.Control(1, 10).Image(3, 2, {7, 6, 5, 4, 3, 2});
    WriteFile(dir / "b.gif", other.Finish());
    const RunResult r = RunTool({"edit", dir / "a.gif", dir / "b.gif", "-o", dir / "ab.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Expected data in joined order: both frames of a.gif, then the single frame of b.gif.
    std::vector<Bytes> want = ImageData(dir / "a.gif");
    want.push_back(ImageData(dir / "b.gif")[0]);
    EXPECT_TRUE(ImageData(dir / "ab.gif") == want);
    const std::vector<std::string> a = Frames(dir / "a.gif", dir / "fa"), b = Frames(dir / "b.gif", dir / "fb");
    Frames(dir / "ab.gif", dir / "fab");
    std::vector<std::string> all = a;
    all.push_back(b[0]);
    // Equal image data does not prove equal colours: the same indices drawn through the wrong
    // table would pass the check above. Comparing composited frames shows that the frame from
    // b.gif still uses its own eight colours.
    EXPECT_EQ(CompareFrames(Expected(all, {0, 1, 2}, dir / "want"), dir / "fab"), "ok 3");
}

TEST(EditWhole, UnoptimizeWritesEveryFrameFullScreen) {
    ScratchDir dir;
    for (const std::string& in : Fixtures(dir)) {
        const std::string out = dir / (Name(in) + "-whole.gif");
        const RunResult r = Edit(in, out, {"--unoptimize"});
        ASSERT_EQ(r.status, 0) << in << ": " << r.err;
        Bytes bytes;
        const gifscan::Scan scan = ScanFile(out, &bytes);
        for (const gifscan::Image& im : scan.images) {
            // GIF positions cannot be negative, so a sum of 0 means that both are 0.
            EXPECT_EQ(im.left + im.top, 0) << out;
            EXPECT_EQ(im.width, scan.screen.width) << out;
            EXPECT_EQ(im.height, scan.screen.height) << out;
        }
        // Full-screen frames must also show the same pictures as the input, or frames of the right
        // size with wrong pixels would pass.
        EXPECT_EQ(CompareCoalescedFrames(out, in), "ok " + std::to_string(FrameCount(in))) << in;
    }
}

TEST(EditWhole, CropIsExact) {
    if (!HavePillow()) GTEST_SKIP() << "needs /usr/bin/python3 with Pillow";
    ScratchDir dir;
    for (const std::string& in : Fixtures(dir)) {
        Bytes bytes;
        const gifscan::Screen sc = ScanFile(in, &bytes).screen;
        // Screens under three pixels either way would give an offset of 0 or a crop of no width,
        // and are left out.
        if (sc.width < 3 || sc.height < 3) continue;
        // An off-centre rectangle that stays inside the screen, with width and height treated
        // differently so that swapped values show. A 12 x 10 screen gives 6x6+4+2, whose right
        // edge is at 10 and bottom edge at 8.
        const unsigned w = sc.width / 2, h = sc.height / 2 + 1, x = sc.width / 3, y = sc.height / 4;
        const std::string out = dir / (Name(in) + "-crop.gif");
        const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                     std::to_string(y);
        const RunResult r = Edit(in, out, {"--crop", geometry});
        ASSERT_EQ(r.status, 0) << in << ": " << r.err;
        const std::string frames = dir / (Name(in) + "-crop-in");
        Frames(in, frames);
        const std::string want = frames + "-want";
        fs::create_directories(want);
        // The expected frames are made independently of --crop: Pillow cuts the same rectangle
        // from the input's composited frames. Its crop box takes right and bottom edges, hence x +
        // w and y + h. Keeping the base names lets CompareFrames pair the files.
        const RunResult py = RunPython(
            "import sys, glob, os\nfrom PIL import Image\n"
            "x, y, w, h = map(int, sys.argv[1:5])\n"
            "for f in sorted(glob.glob(sys.argv[5] + '/*.png')):\n"
            "    Image.open(f).convert('RGBA').crop((x, y, x + w, y + h)).save(os.path.join(sys.argv[6], os.path.basename(f)))\n",
            {std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h), frames, want});
        ASSERT_EQ(py.status, 0) << py.err;
        Frames(out, dir / (Name(in) + "-crop-got"));
        EXPECT_EQ(CompareFrames(want, dir / (Name(in) + "-crop-got")), "ok " + std::to_string(FrameCount(in))) << in;
    }
}

TEST(EditWhole, ColorsLeaveFramesThatFitAndReduceTheOthers) {
    ScratchDir dir;
    for (const std::string& in : Fixtures(dir)) {
        // 256 colours: every frame fits, nothing is re-encoded.
        const std::string same = dir / (Name(in) + "-256.gif");
        ASSERT_EQ(Edit(in, same, {"--colors", "256"}).status, 0) << in;
        // A GIF colour table holds at most 256 entries, so this limit never asks for a reduction,
        // and the stored bytes have to be the same as before.
        EXPECT_TRUE(ImageData(same) == ImageData(in)) << in;
    }
    // The help text tells whether the tool was built with its quantiser. The skip comes after the
    // 256-colour part, which needs none and so runs in every build.
    RunResult probe = RunTool({"encode", "--help"});
    if (probe.out.find("built without libimagequant") != std::string::npos) GTEST_SKIP() << "no quantiser";
    const std::string in = dir / "in/local-tables.gif";
    const std::string out = dir / "local-tables-4.gif";
    const RunResult r = Edit(in, out, {"--colors", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes bytes;
    const gifscan::Scan scan = ScanFile(out, &bytes);
    ASSERT_EQ(scan.images.size(), FrameCount(in));
    // Frames of more than 4 colours got a table of 4; the others kept theirs.
    const std::vector<Bytes> before = ImageData(in), after = ImageData(out);
    Bytes inBytes;
    const gifscan::Scan original = ScanFile(in, &inBytes);
    for (size_t i = 0; i < scan.images.size(); ++i) {
        // A frame is drawn with its local table when it has one and with the global table
        // otherwise. The reference points into original, which stays alive for the whole loop.
        const gifscan::ColorTable& was = original.images[i].localTable.present() ? original.images[i].localTable
                                                                                 : original.screen.globalTable;
        // The size of the table decides, not the number of colours that the pixels use. A frame
        // whose table has 4 entries or fewer keeps its bytes; a larger one must come back with a
        // local table of at most 4.
        if (was.entries <= 4) {
            EXPECT_TRUE(before[i] == after[i]) << "frame " << i + 1;
        } else {
            ASSERT_TRUE(scan.images[i].localTable.present()) << "frame " << i + 1;
            EXPECT_LE(scan.images[i].localTable.entries, 4u) << "frame " << i + 1;
        }
    }
    // Written whole, a frame shows the colours of those under it too: each
    // is still drawn with at most 4.
    const std::string whole = dir / "local-tables-4-whole.gif";
    const RunResult w = Edit(in, whole, {"--colors", "4", "--unoptimize"});
    ASSERT_EQ(w.status, 0) << w.err;
    const gifscan::Scan wholeScan = ScanFile(whole, &bytes);
    ASSERT_EQ(wholeScan.images.size(), FrameCount(in));
    for (size_t i = 0; i < wholeScan.images.size(); ++i) {
        const gifscan::Image& im = wholeScan.images[i];
        // Either table may be the one that draws the frame, so the limit is applied to whichever
        // is in effect.
        EXPECT_LE(im.localTable.present() ? im.localTable.entries : wholeScan.screen.globalTable.entries, 4u)
            << "frame " << i + 1;
    }
}

TEST(EditWhole, ResizeScalesEveryFrame) {
    RunResult probe = RunTool({"encode", "--help"});
    ScratchDir dir;
    const std::string in = dir / "in/disposals.gif";
    // Writes the fixtures, among them the file that the path above already names.
    WriteAnimFixtures(dir / "in");
    const std::string out = dir / "resized.gif";
    const RunResult r = Edit(in, out, {"--resize", "24x5"});
    // A failed resize is excused only when the help text also says that there is no quantiser. In
    // a build that has one, the failure reaches the assertion below.
    if (r.status != 0 && probe.out.find("built without libimagequant") != std::string::npos)
        GTEST_SKIP() << "no quantiser";
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes bytes;
    const gifscan::Scan scan = ScanFile(out, &bytes);
    EXPECT_EQ(scan.screen.width, 24);
    EXPECT_EQ(scan.screen.height, 5);
    Bytes inBytes;
    const gifscan::Scan before = ScanFile(in, &inBytes);
    ASSERT_EQ(scan.images.size(), before.images.size());
    // Scaling must change neither the number of frames nor their timing, so each delay is compared
    // with the input's.
    for (size_t i = 0; i < scan.images.size(); ++i)
        EXPECT_EQ(scan.images[i].control.delayCs, before.images[i].control.delayCs);
}

// --- the browser: every edit's output shows in Chromium as pxl composites it --

TEST(EditInBrowser, EveryEditShowsAsPxlCompositesIt) {
    // Edits fall into two groups. Those that keep the pictures go into pairs and are compared with
    // their input in Chromium; those that change them go into outputs, where Chromium's frames are
    // compared with pxl's own compositing of the same file.
    PXL_SKIP_WITHOUT_BROWSER();
    ScratchDir dir;
    const std::vector<std::string> inputs = Fixtures(dir);
    std::vector<std::string> outputs = CheckFrameEdits(dir, inputs);
    std::vector<OutputOf> pairs;
    for (const std::string& in : inputs) {
        const std::string whole = dir / (Name(in) + "-whole.gif");
        ASSERT_EQ(Edit(in, whole, {"--unoptimize"}).status, 0) << in;
        const std::string looped = dir / (Name(in) + "-loop.gif");
        ASSERT_EQ(Edit(in, looped, {"--loop", "2", "--comment", "x"}).status, 0) << in;
        pairs.push_back({whole, in});
        pairs.push_back({looped, in});
        // Edits that change the pictures: Chromium shows them as pxl composites them.
        Bytes bytes;
        // The assignment inside the call reads the file into bytes and passes that same buffer to
        // the scanner.
        const gifscan::Screen sc = gifscan::ScanMemory(bytes = pxltest::ReadFileBytes(in)).screen;
        // Adding 1 keeps both sides above zero even on a one-pixel screen. For 12 x 10 the
        // rectangle is 7x6+4+3, which ends at 11 and 9 and so stays inside.
        const std::string crop = std::to_string(sc.width / 2 + 1) + "x" + std::to_string(sc.height / 2 + 1) + "+" +
                                 std::to_string(sc.width / 3) + "+" + std::to_string(sc.height / 3);
        const std::string cropped = dir / (Name(in) + "-cropped.gif");
        ASSERT_EQ(Edit(in, cropped, {"--crop", crop}).status, 0) << in;
        outputs.push_back(cropped);
        const std::string resized = dir / (Name(in) + "-resized.gif");
        const std::string size = std::to_string(sc.width * 2) + "x" + std::to_string(sc.height + 3);
        // Resizing can fail in a build without the quantiser, so its output joins the list only
        // when the edit succeeded. ResizeScalesEveryFrame is the test that checks failures.
        if (Edit(in, resized, {"--resize", size}).status == 0) outputs.push_back(resized);
        const std::string joined = dir / (Name(in) + "-joined.gif");
        // Each animation is joined with the first fixture, so screens of different sizes meet; the
        // first one is joined with itself.
        ASSERT_EQ(RunTool({"edit", in, inputs[0], "-o", joined}).status, 0) << in;
        outputs.push_back(joined);
    }
    ExpectBrowserShowsSameFrames(pairs);
    ExpectBrowserAgrees(outputs);
}

TEST(EditInBrowser, CorpusFrameEditsShowAsPxlCompositesThem) {
    PXL_SKIP_WITHOUT_BROWSER();
    const std::vector<std::string> gifs = CorpusAnimations();
    if (gifs.empty()) GTEST_SKIP() << "no corpus at " << pxltest::CorpusDir();
    ScratchDir dir;
    // Chromium grows the canvas to hold a first frame reaching past the
    // screen: where an edit keeps the input's first frame first, it shows
    // the input's difference.
    std::map<std::string, std::string> excluded = {
        {"animated_transparent_loop_frames_out_of_bounds-delete-every-other", "first frame outside the screen"},
        {"artificial-gif_frame-out-of-bounds-delete-every-other", "first frame past the screen"},
        {"artificial-gif_empty-palette", "no colour table: browsers disagree"},
    };
    // The keys of excluded are beginnings of stems, while this map is keyed by the full file name.
    // "artificial-gif_empty-palette" therefore covers every edit of that file, and the two longer
    // keys each cover the one edit that they spell out.
    std::map<std::string, std::string> byFile;
    std::vector<std::string> outputs = CheckFrameEdits(dir, gifs);
    for (const std::string& out : outputs)
        for (const auto& [stem, why] : excluded)
            if (Name(out).find(stem) == 0) byFile[fs::path(out).filename().string()] = why;
    ExpectBrowserAgrees(outputs, byFile);
}

// --- usage errors and failures ----------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> options;  // after "edit IN.gif"
    // A fragment to look for anywhere in standard error, not the whole message.
    const char* says;
};

// The cases rely on the first fixture having 10 frames on a 12 x 10 screen. "1--1" runs from frame
// 1 to the last and so deletes everything, and a 10x10 crop at +5+5 would end at 15, past both
// edges.
TEST(EditUsage, ErrorsExit2WithAMessage) {
    ScratchDir dir;
    const std::string in = WriteAnimFixtures(dir / "in").at(0);  // 12 x 10, 10 frames
    const std::vector<UsageCase> cases = {
        {"no output", {}, "no output given"},
        {"bad list", {"-o", dir / "o.gif", "--frames", "1-x"}, "--frames needs frame numbers"},
        {"frame zero", {"-o", dir / "o.gif", "--delete", "0"}, "--delete needs frame numbers"},
        {"empty item", {"-o", dir / "o.gif", "--frames", "1,,2"}, "--frames needs frame numbers"},
        {"past the end", {"-o", dir / "o.gif", "--frames", "1,99"}, "--frames names frame 99, but"},
        {"past the start", {"-o", dir / "o.gif", "--frames", "-99"}, "--frames names frame -99"},
        {"both lists", {"-o", dir / "o.gif", "--frames", "1", "--delete", "2"}, "give --frames or --delete"},
        {"delete all", {"-o", dir / "o.gif", "--delete", "1--1"}, "--delete removes every frame"},
        {"delays count", {"-o", dir / "o.gif", "--delays", "1,2"}, "--delays gives 2 delays for"},
        {"both delays", {"-o", dir / "o.gif", "--delay", "1", "--delays", "1"}, "give --delay or --delays"},
        {"bad loop", {"-o", dir / "o.gif", "--loop", "-1"}, "--loop needs a count"},
        {"bad background", {"-o", dir / "o.gif", "--background", "256"}, "--background needs a colour index"},
        {"bad crop", {"-o", dir / "o.gif", "--crop", "10x10"}, "--crop needs WxH+X+Y"},
        {"crop outside", {"-o", dir / "o.gif", "--crop", "10x10+5+5"}, "reaches past the 12 x 10 screen"},
        {"bad resize", {"-o", dir / "o.gif", "--resize", "0x10"}, "--resize needs WxH"},
        {"bad colors", {"-o", dir / "o.gif", "--colors", "1"}, "--colors needs a number from 2 to 256"},
        {"resize whole", {"-o", dir / "o.gif", "--resize", "5x5", "--unoptimize"}, "leave out --unoptimize"},
        {"split timing", {"-o", dir / "d/", "--split", "--loop", "1"}, "--split writes each frame as a still"},
        {"png output", {"-o", dir / "o.png"}, "names a PNG file"},
    };
    for (const UsageCase& c : cases) {
        // Built by hand because Edit always adds -o, and the first case has to run without any
        // output.
        std::vector<std::string> args = {"edit", in};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        // The cases share one output name, so a file left by one case would make the later ones
        // fail here too. The first failure is the one to look at.
        EXPECT_FALSE(pxltest::PathExists(dir / "o.gif")) << c.name;
    }
}

// A short list can name frames many times over: "1--1" 874 times is
// 1,048,800 frames of the 1,200-frame fixture, more than a GIF the scanner
// reads may hold. It is refused before anything is decoded or allocated.
TEST(EditUsage, ListOfTooManyFramesRefused) {
    ScratchDir dir;
    std::string in;
    for (const std::string& path : WriteAnimFixtures(dir / "in"))
        if (Name(path) == "long-1200") in = path;
    ASSERT_FALSE(in.empty());
    std::string list = "1--1";
    // Starts at 1 because the list already holds one range. 874 ranges give 1,048,800 frames, just
    // over 1,048,576; 873 would give 1,047,600 and be accepted by this limit.
    for (int i = 1; i < 874; ++i) list += ",1--1";
    const RunResult r = RunTool({"edit", in, "-o", dir / "o.gif", "--frames", list});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--frames names more than 1,048,576 frames"), std::string::npos) << r.err;
    EXPECT_FALSE(pxltest::PathExists(dir / "o.gif"));
}

// A screen over the pixel limit declared in a few bytes: every edit that
// draws the screen refuses it before allocating anything that size (the
// screen is 1.6 GB as RGBA), and --crop, which draws nothing, cuts it.
TEST(EditFailures, ScreenOverThePixelLimitRefusedBeforeItIsAllocated) {
    ScratchDir dir;
    // The declared screen is huge but the images cover only 2, 1 and 1 pixels, so a large
    // allocation could only come from drawing the screen.
    GifBuilder gif("GIF89a", 20000, 20000);
    gif.GlobalTable(TestPalette(4));
    gif.Control(0, 10).ImageAt(0, 0, 2, 1, {1, 2});
    gif.Control(0, 10).ImageAt(5, 5, 1, 1, {3});
    gif.Control(0, 10).ImageAt(1, 0, 1, 1, {0});
    WriteFile(dir / "big.gif", gif.Finish());
    const std::vector<std::vector<std::string>> refused = {
        {"--unoptimize"}, {"--frames", "3,1"}, {"--delete", "2"}, {"--resize", "10x10"}, {"--split"},
    };
    for (const std::vector<std::string>& options : refused) {
        const std::string out = options[0] == "--split" ? dir / "split/" : dir / "o.gif";
        const RunResult r = Edit(dir / "big.gif", out, options);
        EXPECT_EQ(r.status, 1) << options[0] << ": " << r.err;
        EXPECT_NE(r.err.find("over the limit"), std::string::npos) << options[0] << ": " << r.err;
        // 512 * 1024 KiB is 512 MiB, under a third of what one RGBA screen would take, so a peak
        // above it would show that the screen had been allocated before the refusal.
        EXPECT_LT(r.peakKiB, 512 * 1024) << options[0];
    }
    // The same input succeeds once the edit draws nothing, which shows that the refusals depend on
    // the edit and not on the file alone.
    const RunResult cut = Edit(dir / "big.gif", dir / "o.gif", {"--crop", "4x2+0+0"});
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_LT(cut.peakKiB, 512 * 1024);
}

// Frames held until written are bounded in all as a re-encoded GIF's are:
// repeated by --frames or joined, past four times the pixel limit they are
// refused before any is copied.
TEST(EditFailures, FramesOverFourTimesThePixelLimitRefused) {
    ScratchDir dir;
    // One frame is 100 pixels. With --max-pixels 100 the total may reach 400, so four frames just
    // fit and the fifth, making 500, is refused. Both the repeated list and the join are tested on
    // each side of that boundary.
    GifBuilder gif("GIF89a", 10, 10);
    gif.GlobalTable(TestPalette(4));
    gif.Control(1, 10).Image(10, 10, TestPattern(10, 10, 4));
    WriteFile(dir / "in.gif", gif.Finish());
    const std::string in = dir / "in.gif";
    const struct {
        std::vector<std::string> args;
        int status;
    } kCases[] = {
        {{"edit", in, "--frames", "1,1,1,1"}, 0},
        {{"edit", in, "--frames", "1,1,1,1,1"}, 1},
        {{"edit", in, in, in, in}, 0},
        {{"edit", in, in, in, in, in}, 1},
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        // Each case has its own output name, so the file written by an accepted case cannot be
        // mistaken for one left by a refused case.
        const std::string out = dir / ("out" + std::to_string(i) + ".gif");
        // The limit is placed before the "edit" command, which starts the arguments of each case.
        std::vector<std::string> args = {"--max-pixels", "100"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", out});
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, c.status) << "case " << i << ": " << r.err;
        if (c.status == 0) continue;
        EXPECT_NE(r.err.find("hold 500 pixels in all, over the limit of 400 (4 times the pixel limit"), std::string::npos)
            << r.err;
        EXPECT_FALSE(pxltest::PathExists(out));
    }
}

// 1234567 as "1,234,567", as the tool writes counts.
std::string GroupedText(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits still to come, that one included, are a
        // multiple of three. In 1234567 that is at i = 1 (six left) and i = 4 (three left). The
        // test for i > 0 stops 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Edits that draw every output frame on the screen are refused before any
// frame is decoded when frames x screen is over the output budget, in the
// words decode uses; a --frames list that shows frames again is charged the
// pixels it copies against the memory budget.
TEST(EditBudget, OutputsOverTheBudgetRefused) {
    ScratchDir dir;
    const std::string in = WriteAnimFixtures(dir / "in").at(0);
    Bytes bytes;
    const gifscan::Scan scan = ScanFile(in, &bytes);
    const uint64_t n = scan.images.size(), screen = uint64_t{scan.screen.width} * scan.screen.height;
    // The limit is one pixel short of n - 1 frames, and three frames must still fit under it. With
    // n = 4 those would be the same number of frames, so at least 5 are needed.
    ASSERT_GE(n, 5u);
    const uint64_t firstPixels = uint64_t{scan.images[0].width} * scan.images[0].height;
    // For 10 frames of 12 x 10 the screen is 120 pixels and the limit 1,079. Nine frames make
    // 1,080 and are over by one pixel; three make 360.
    const uint64_t limit = (n - 1) * screen - 1;  // n - 1 frames are over it, 3 are not
    const std::string size = " of " + std::to_string(scan.screen.width) + " x " + std::to_string(scan.screen.height);
    // Builds the full message for a frame count. With 10 frames of 12 x 10 it reads "1,200 pixels
    // (10 frames of 12 x 10), over the limit of 1,079".
    auto says = [&](uint64_t frames) {
        return "the output would be " + GroupedText(frames * screen) + " pixels (" + std::to_string(frames) +
               " frames" + size + "), over the limit of " + GroupedText(limit) + "; raise it with --max-output-pixels N";
    };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string says;
    };
    // The "join" case puts the same input first among its options, so it lands beside the first
    // input and 2 * n frames are charged. In "repeats", frame 1 is shown twice more, which costs 2
    // * firstPixels bytes, and the memory budget is set one byte below that.
    const std::vector<Case> cases = {
        {"frames", {"-o", dir / "o.gif", "--frames", "1--1"}, says(n)},
        {"delete", {"-o", dir / "o.gif", "--delete", "1"}, says(n - 1)},
        {"unoptimize", {"-o", dir / "o.gif", "--unoptimize"}, says(n)},
        {"split", {"-o", dir / "d/", "--split"}, says(n)},
        {"join", {in, "-o", dir / "o.gif"}, says(2 * n)},
        {"repeats", {"-o", dir / "o.gif", "--frames", "1,1,1", "--max-memory", std::to_string(2 * firstPixels - 1)},
         "--frames shows frames again whose pixels take " + GroupedText(2 * firstPixels) +
             " bytes, over the memory budget of " + GroupedText(2 * firstPixels - 1) + "; raise it with --max-memory BYTES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"edit", in};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Added to every case. The three frames of "repeats" are within this limit, so there it is
        // the memory budget that refuses.
        args.insert(args.end(), {"--max-output-pixels", std::to_string(limit)});
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 1) << r.err;
        // The whole of standard error is compared, so an additional line or a different number
        // fails as well.
        EXPECT_EQ(r.err, "pxl: " + in + ": " + c.says + "\n");
        EXPECT_FALSE(pxltest::PathExists(dir / "o.gif"));
        // A refused split must not even create its output directory.
        EXPECT_FALSE(pxltest::PathExists(dir / "d"));
    }
    // Within the budget: a few frames; edits that draw no frame.
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"--frames", "1"}, {"--frames", "1,1,1"}, {"--crop", "2x2+0+0"}, {"--loop", "2"}}) {
        // Uses the same pixel limit as the refusals. Cropping and setting the loop count keep all
        // n frames, which would be over it if drawn, yet they pass because no frame is drawn on
        // the screen.
        std::vector<std::string> args = {"edit", in, "-o", dir / "o.gif", "--max-output-pixels", std::to_string(limit)};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << options[0] << ": " << r.err;
    }
}

TEST(EditFailures, CutShortAndNotGifExit1) {
    ScratchDir dir;
    const std::string in = WriteAnimFixtures(dir / "in").at(0);
    Bytes bytes = pxltest::ReadFileBytes(in);
    // Keeping half of the bytes makes the file end before its data does.
    bytes.resize(bytes.size() / 2);
    WriteFile(dir / "cut.gif", bytes);
    RunResult r = Edit(dir / "cut.gif", dir / "o.gif", {"--loop", "1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, RunTool({"info", dir / "cut.gif"}).err);  // the damage in the words info uses
    // Starts with the eight-byte PNG signature, so it is recognisably another format and not a
    // damaged GIF.
    WriteFile(dir / "x.gif", std::string("\x89PNG\r\n\x1a\n0000000000"));
    r = Edit(dir / "x.gif", dir / "o.gif", {"--loop", "1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("not a GIF file"), std::string::npos) << r.err;
    // Both runs were given this output name, so one check covers the cut file and the foreign one.
    EXPECT_FALSE(pxltest::PathExists(dir / "o.gif"));
}

}  // namespace
}  // namespace tooltest
