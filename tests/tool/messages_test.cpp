// messages_test.cpp - what pxl says about bad input: plain words, the code's
// name after them, and the same line from info, decode, decode --all and a
// decode batch; JSON that survives any file name.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

// 2 x 1, one image, 2-colour table: 13 header bytes, 6 table bytes.
Bytes OneImageGif() { return GifBuilder("GIF89a", 2, 1).GlobalTable(TestPalette(2)).Image(2, 1, {0, 1}).Finish(); }

// Image 1 (2 x 2, code size 2) holds clear and 0 in 3 bits (01 04: 100 000
// from the low bit), one of its four pixels, and then the block terminator
// with no end code; a second, good image follows. Bytes 20-29 (from 1) are
// the descriptor, 30 the code size, 31-32 the sub-block, 33 the terminator:
// the data ends at byte 33 of the file's 49.
Bytes PixelsMissingGif() {
    return GifBuilder("GIF89a", 2, 2)
        .GlobalTable(TestPalette(2))
        .Raw(pxltest::Hex("2C 0000 0000 0200 0200 00   02  01 04  00"))
        .Image(2, 1, {1, 0})
        .Finish();
}

struct MessageCase {
    const char* name;
    Bytes file;
    std::vector<std::string> options;  // given to every command
    std::string message;               // after "pxl: PATH: ", the whole line
    bool imageAsked = false;           // --image was given: info and --all do not apply
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class Messages : public testing::TestWithParam<MessageCase> {};

// Every command that reads the file says the same line about it.
TEST_P(Messages, SameLineFromEveryCommand) {
    const MessageCase& c = GetParam();
    ScratchDir dir;
    const std::string in = dir / "x.gif";
    WriteFile(in, c.file);
    std::vector<std::vector<std::string>> commands = {{"decode", in, "-o", dir / "one.png"},
                                                      {"decode", in, "-d", dir / "batch"}};
    if (!c.imageAsked) {
        // info loads images only with --check; without it, it names damage to the blocks the same way.
        commands.push_back({"info", "--check", in});
        commands.push_back({"info", "--check", "--json", in});
        commands.push_back({"decode", in, "--all", "-o", dir / "all"});
        // encode reads a GIF's frames; what is not a GIF it names otherwise.
        if (c.message.rfind("not a GIF", 0) != 0) commands.push_back({"encode", in, "-o", dir / "out.gif"});
    }
    const std::string line = "pxl: " + in + ": " + c.message + "\n";
    for (std::vector<std::string> args : commands) {
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[2];
        EXPECT_NE(r.err.find(line), std::string::npos) << args[0] << " " << args[2] << ":\n" << r.err;
        EXPECT_EQ(r.err.find("seek"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, Messages,
    testing::Values(
        MessageCase{"EmptyFile", {}, {}, "not a GIF file (the file is empty)"},
        MessageCase{"PngNamedGif", pxltest::Hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52"), {},
                    "not a GIF file (it starts like a PNG)"},
        MessageCase{"JpegNamedGif", pxltest::Hex("FF D8 FF E0 00 10 4A 46 49 46 00 01"), {},
                    "not a GIF file (it starts like a JPEG)"},
        MessageCase{"ThreeBytes", pxltest::Hex("47 49 46"), {}, "not a GIF file (it is only 3 bytes long)"},
        MessageCase{"MissingImage", OneImageGif(), {"--image", "2"}, "image 2 does not exist (the file holds 1 image)",
                    true},
        // Image 3 of a one-image file: the count is found, not guessed.
        MessageCase{"MissingImageFarOff", OneImageGif(), {"--image", "40"},
                    "image 40 does not exist (the file holds 1 image)", true},
        MessageCase{"DataEndsBeforeLastPixel", PixelsMissingGif(), {},
                    "image 1 is cut short: its data ends at byte 33 of 49 (IFH_ERR_END_OF_DATA)"},
        MessageCase{"FileEndsInData",
                    [] {
                        Bytes gif = GifBuilder("GIF89a", 40, 1).GlobalTable(TestPalette(4)).Image(40, 1, TestPattern(40, 1, 4)).Finish();
                        return Bytes(gif.begin(), gif.end() - 12);
                    }(),
                    {}, "image 1 is cut short: the file ends inside its data, at byte 50 (IFH_ERR_END_OF_DATA)"},
        MessageCase{"FileEndsBeforeImage",
                    GifBuilder("GIF89a", 2, 1).GlobalTable(TestPalette(2)).Raw(pxltest::Hex("2C 00 00")).Finish(false), {},
                    "the file is cut short: it ends at byte 22, before image 1 is reached (GSI_ERR_END_OF_DATA)"},
        // An introducer 0x99 is skipped as an extension whose sub-blocks run
        // past the end: the damage is named, not the seek that found it.
        MessageCase{"UnknownIntroducer",
                    GifBuilder("GIF89a", 2, 1).GlobalTable(TestPalette(2)).Raw(pxltest::Hex("99 01 40")).Image(2, 1, {0, 1}).Finish(),
                    {},
                    "the file's block structure is damaged before image 1: the block at byte 20, whose introducer "
                    "0x99 is unknown, runs past the end of the file (GSI_ERR_BAD_SEEK)"},
        // A comment extension whose sub-block says 64 bytes where 2 remain.
        MessageCase{"SubBlockPastEnd",
                    GifBuilder("GIF89a", 2, 1).GlobalTable(TestPalette(2)).Raw(pxltest::Hex("21 FE 40 41 42")).Finish(false),
                    {}, "the file's block structure is damaged before image 1: the block at byte 20 runs past the end of the file (GSI_ERR_BAD_SEEK)"},
        MessageCase{"BadCodeSize",
                    GifBuilder("GIF89a", 1, 1).GlobalTable(TestPalette(2)).Raw(pxltest::Hex("2C 0000 0000 0100 0100 00  0C 01 00 00")).Finish(),
                    {}, "image 1 is damaged: its LZW minimum code size is outside 1 to 8 (IFH_ERR_BAD_CODE_SIZE)"},
        // Clear, 0, 7, 7 with code size 2 (02 C4 0F: 100 000 111 111): the
        // first 7 is read as the slot about to be made (6 is made, 7 is
        // next), the second then refers back to a code never defined.
        MessageCase{"UndefinedCode",
                    GifBuilder("GIF89a", 8, 1).GlobalTable(TestPalette(2)).Raw(pxltest::Hex("2C 0000 0000 0800 0100 00  02 02 C4 0F 00")).Finish(),
                    {}, "image 1 is damaged: its compressed data uses codes that were never defined (IFH_ERR_BAD_DATA)"},
        MessageCase{"OverPixelCap", OneImageGif(), {"--max-pixels", "1"},
                    "image 1 is 2 × 1 = 2 pixels, over the limit of 1 pixel (raise it with --max-pixels)"},
        // 65535 x 65535 declared in a few bytes, against the default cap.
        MessageCase{"HugeAgainstDefaultCap",
                    GifBuilder("GIF89a", 1, 1).GlobalTable(TestPalette(2)).Raw(pxltest::Hex("2C 0000 0000 FFFF FFFF 00  02 02 44 01 00")).Finish(),
                    {}, "image 1 is 65535 × 65535 = 4.3 Gpixels, over the limit of 268 Mpixels (raise it with --max-pixels)"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// A GIF without images: encode re-encodes a GIF's frames and says why there
// are none in the words decode uses (info lists such a file and succeeds).
TEST(Messages, EncodeSaysWhatDecodeSaysOfNoImages) {
    const struct {
        const char* name;
        Bytes file;
        std::string message;
    } kCases[] = {
        {"EndsAfterScreen", GifBuilder("GIF89a", 2, 1).GlobalTable(TestPalette(2)).Finish(false),
         "the file is cut short: it ends at byte 19, before image 1 is reached (GSI_ERR_END_OF_DATA)"},
        {"TrailerOnly", GifBuilder("GIF89a", 2, 1).GlobalTable(TestPalette(2)).Finish(),
         "image 1 does not exist (the file holds no images)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir / "x.gif", c.file);
        const std::string line = "pxl: " + (dir / "x.gif") + ": " + c.message + "\n";
        for (const std::vector<std::string>& args : {std::vector<std::string>{"decode", dir / "x.gif", "-o", dir / "x.png"},
                                                     {"encode", dir / "x.gif", "-o", dir / "o.gif"}}) {
            RunResult r = RunTool(args);
            EXPECT_EQ(r.status, 1) << args[0];
            EXPECT_EQ(r.err, line) << args[0];
        }
    }
}

TEST(Messages, EncodeNamesWhatItGot) {
    ScratchDir dir;
    WriteFile(dir / "in.png", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0});
    WriteFile(dir / "empty.png", Bytes{});
    RunResult r = RunTool({"encode", dir / "in.png", "-o", dir / "out.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pxl: " + (dir / "in.png") + ": not a PNG, BMP or GIF file (it starts like a JPEG)\n");
    r = RunTool({"encode", dir / "empty.png", "-o", dir / "out.gif"});
    EXPECT_EQ(r.err, "pxl: " + (dir / "empty.png") + ": not a PNG, BMP or GIF file (the file is empty)\n");
}

// Names that are not UTF-8, or hold quotes and control characters, come out
// as JSON a strict parser reads back to the very same bytes.
TEST(Messages, JsonForAnyFileName) {
    if (!HavePython()) GTEST_SKIP() << "needs /usr/bin/python3";
    ScratchDir dir;
    const std::vector<std::string> names = {"latin1-\xE9t\xE9.gif", "utf8-\xC3\xA9t\xC3\xA9.gif", "quote\"back\\slash.gif",
                                            "tab\tnl\x01.gif", "cut-\xE2\x82.gif", "overlong-\xC0\xAF.gif"};
    std::vector<std::string> args = {"info", "--json"};
    for (const std::string& name : names) {
        WriteFile(dir / name, name == names[0] ? OneImageGif() : Bytes{'x'});
        args.push_back(name);
    }
    RunOptions options;
    options.workDir = dir.path();
    RunResult r = RunTool(args, options);
    EXPECT_EQ(r.status, 1);
    WriteFile(dir / "out.json", r.out);
    std::string expected;
    for (const std::string& name : names) expected += pxltest::ToHex(Bytes(name.begin(), name.end())) + "\n";
    // Each report's "file", and each error's, decoded with surrogateescape.
    RunResult check = RunPython(
        "import json, sys\n"
        "for rep in json.loads(open(sys.argv[1], 'rb').read().decode('utf-8')):\n"
        "    names = {rep['file']} | ({rep['error']['file']} if rep['error'] else set())\n"
        "    assert len(names) == 1, names\n"
        "    assert set(rep['error'] or {}) <= {'file', 'image', 'code', 'value', 'message'}\n"
        "    print(' '.join('%02X' % b for b in rep['file'].encode('utf-8', 'surrogateescape')))\n",
        {dir / "out.json"});
    ASSERT_EQ(check.status, 0) << check.err << r.out;
    EXPECT_EQ(check.out, expected);
}

}  // namespace
}  // namespace tooltest
