// info_test.cpp - "pxl info": flavors, image lists, failures, JSON.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

// 87a, 3 x 2, one image, 4-colour global table (size field 1): the bitmap is
// stored at 4 bits with a 16-entry table.
Bytes Gif87aOneImage() {
    return GifBuilder("GIF87a", 3, 2).GlobalTable(TestPalette(4)).Image(3, 2, TestPattern(3, 2, 4)).Finish();
}

// 89a with a 2-colour global table and two images, a graphic control
// extension between them; the second has a 256-colour local table.
Bytes Gif89aTwoImages() {
    return GifBuilder("GIF89a", 8, 8)
        .GlobalTable(TestPalette(2))
        .Image(5, 4, TestPattern(5, 4, 2))
        .Extension(0xF9, {0x00, 0x0A, 0x00, 0x00})  // delay 10
        .Image(8, 3, TestPattern(8, 3, 200), TestPalette(256))
        .Finish();
}

// An animation: a looping extension, a comment, graphic controls, an
// offset interlaced frame with an 8-entry local table (8 colours, 3 bits,
// loading into a 4-bit bitmap).
Bytes Animation() {
    return GifBuilder("GIF89a", 10, 6)
        .GlobalTable(TestPalette(4))
        .Raw(pxltest::Hex("21 FF 0B 4E 45 54 53 43 41 50 45 32 2E 30 03 01 00 00 00"))  // NETSCAPE2.0, loop 0
        .Raw(pxltest::Hex("21 FE 05 68 65 6C 6C 6F 02 0A 22 00"))  // comment "hello" "\n\""
        .Extension(0xF9, {0x09, 0x32, 0x00, 0x02})                 // disposal 2, transparent 2, delay 50
        .Image(10, 6, TestPattern(10, 6, 4))
        .Extension(0xF9, {0x0E, 0x05, 0x00, 0x00})                 // disposal 3, user input, delay 5
        .Raw(pxltest::Hex("2C 03 00 02 00 02 00 02 00 C2") )       // 2x2 at 3,2, interlaced, local table of 8
        .Raw([] {
            Bytes b;
            for (const Rgb& c : TestPalette(8)) b.insert(b.end(), {c.r, c.g, c.b});
            Bytes data = LiteralLzw({0, 7, 7, 0}, 3);
            b.insert(b.end(), data.begin(), data.end());
            return b;
        }())
        .Finish();
}

struct InfoCase {
    const char* name;
    Bytes file;
    std::vector<std::string> options;
    int status;
    std::string out;  // exact standard output, with FILE for the path
    std::string err;  // expected in standard error ("" = none at all)
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

std::string WithPath(std::string text, const std::string& path) {
    for (size_t at; (at = text.find("FILE")) != std::string::npos;) text.replace(at, 4, path);
    return text;
}

class InfoCases : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoCases, ReportsFile) {
    ScratchDir dir;
    const std::string path = dir / "f.gif";
    WriteFile(path, GetParam().file);
    std::vector<std::string> args = {"info"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back(path);
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(r.out, WithPath(GetParam().out, path));
    if (GetParam().err.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_NE(r.err.find(WithPath(GetParam().err, path)), std::string::npos) << r.err;
}

// Image 2's LZW minimum code size byte is 12: the structure is sound, only a
// load finds the fault; image 3 after it is still found and listed.
Bytes BadCodeSizeInImage2() {
    return GifBuilder("GIF89a", 2, 1)
        .GlobalTable(TestPalette(2))
        .Image(2, 1, {0, 1})
        .Raw(pxltest::Hex("2C 00 00 00 00 02 00 01 00 00   0C 01 00 00"))
        .Image(1, 1, {1})
        .Finish();
}

// The only image's data stops after its first sub-block (no end code, no
// terminator, no trailer).
Bytes TruncatedImageData() {
    Bytes gif = GifBuilder("GIF89a", 40, 1).GlobalTable(TestPalette(4)).Image(40, 1, TestPattern(40, 1, 4)).Finish();
    return Bytes(gif.begin(), gif.end() - 12);
}

// The only image's data holds both pixels and its end code, then the file
// ends: no block terminator, no trailer.
Bytes EndsAfterLastPixel() {
    Bytes gif = GifBuilder("GIF89a", 2, 1).GlobalTable(TestPalette(2)).Image(2, 1, {0, 1}).Finish(false);
    return Bytes(gif.begin(), gif.end() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Info, InfoCases,
    testing::Values(
        InfoCase{"Gif87a", Gif87aOneImage(), {}, 0,
                 "FILE: GIF 87a, 1 image\n  screen 3 x 2, background 0, global table 4 colours (2 bits)\n"
                 "  image 1: 3 x 2 at 0,0, 4 bpp\n",
                 ""},
        InfoCase{"Gif89aTwoImages", Gif89aTwoImages(), {}, 0,
                 "FILE: GIF 89a, 2 images\n  screen 8 x 8, background 0, global table 2 colours (1 bit)\n"
                 "  image 1: 5 x 4 at 0,0, 1 bpp\n"
                 "  image 2: 8 x 3 at 0,0, local table 256 colours (8 bits), 8 bpp, delay 10 cs, disposal none\n",
                 ""},
        InfoCase{"Animation", Animation(), {}, 0,
                 "FILE: GIF 89a, 2 images\n"
                 "  screen 10 x 6, background 0, global table 4 colours (2 bits), loops forever\n"
                 "  comment before image 1: \"hello\\x0A\\\"\"\n"
                 "  application \"NETSCAPE2.0\" before image 1\n"
                 "  image 1: 10 x 6 at 0,0, 4 bpp, delay 50 cs, disposal background, transparent 2\n"
                 "  image 2: 2 x 2 at 3,2, interlaced, local table 8 colours (3 bits), 4 bpp, delay 5 cs, "
                 "disposal previous, waits for input\n",
                 ""},
        // Header, screen descriptor and trailer, nothing else.
        InfoCase{"NoImages", GifBuilder("GIF89a", 4, 4).Finish(), {}, 0,
                 "FILE: GIF 89a, no images\n  screen 4 x 4, background 0, no global table\n", ""},
        InfoCase{"NotGif", pxltest::Hex("89 50 4E 47 0D 0A 1A 0A 00 00"), {}, 1, "", "pxl: FILE: not a GIF file (it starts like a PNG)\n"},
        // A wrong version digit is not a GIF either.
        InfoCase{"Gif88a", pxltest::Hex("47 49 46 38 38 61 01 00 01 00 00 00 00 3B"), {}, 1, "", "FILE: not a GIF file (its version is neither 87a nor 89a)\n"},
        InfoCase{"TooShort", pxltest::Hex("47 49 46"), {}, 1, "",
                 "pxl: FILE: not a GIF file (it is only 3 bytes long)\n"},
        InfoCase{"BadCodeSizeUnchecked", BadCodeSizeInImage2(), {}, 0,
                 "FILE: GIF 89a, 3 images\n  screen 2 x 1, background 0, global table 2 colours (1 bit)\n"
                 "  image 1: 2 x 1 at 0,0, 1 bpp\n  image 2: 2 x 1 at 0,0, 1 bpp\n  image 3: 1 x 1 at 0,0, 1 bpp\n",
                 ""},
        InfoCase{"BadCodeSizeChecked", BadCodeSizeInImage2(), {"--check"}, 1,
                 "FILE: GIF 89a, 3 images, 1 failing\n  screen 2 x 1, background 0, global table 2 colours (1 bit)\n"
                 "  image 1: 2 x 1 at 0,0, 1 bpp\n  image 2: 2 x 1 at 0,0, 1 bpp, fails to load (IFH_ERR_BAD_CODE_SIZE)\n"
                 "  image 3: 1 x 1 at 0,0, 1 bpp\n",
                 "pxl: FILE: image 2 is damaged: its LZW minimum code size is outside 1 to 8 (IFH_ERR_BAD_CODE_SIZE)\n"},
        // The file ends inside image 2's descriptor.
        InfoCase{"EndsInsideDescriptor",
                 GifBuilder("GIF89a", 2, 1).GlobalTable(TestPalette(2)).Image(2, 1, {0, 1}).Raw(pxltest::Hex("2C 00 00")).Finish(false),
                 {}, 1,
                 "FILE: GIF 89a, 1 image, then damaged\n  screen 2 x 1, background 0, global table 2 colours (1 bit)\n"
                 "  image 1: 2 x 1 at 0,0, 1 bpp\n",
                 "pxl: FILE: the file is cut short: it ends at byte 37, before image 2 is reached (GSI_ERR_END_OF_DATA)\n"},
        // An image the file cuts short is loaded, with --check or without:
        // the handler's code, since the bitmap was made, so this is damaged
        // data, not a missing image.
        InfoCase{"TruncatedImageData", TruncatedImageData(), {}, 1,
                 "FILE: GIF 89a, 1 image, 1 failing\n"
                 "  screen 40 x 1, background 0, global table 4 colours (2 bits)\n"
                 "  image 1: 40 x 1 at 0,0, 4 bpp, fails to load (IFH_ERR_END_OF_DATA)\n",
                 "pxl: FILE: image 1 is cut short: the file ends inside its data, at byte 50 (IFH_ERR_END_OF_DATA)\n"},
        // The file ends after the last pixel, before the block terminator:
        // the image is whole, so neither form counts it as failing.
        InfoCase{"EndsAfterLastPixel", EndsAfterLastPixel(), {}, 0,
                 "FILE: GIF 89a, 1 image\n"
                 "  screen 2 x 1, background 0, global table 2 colours (1 bit)\n"
                 "  image 1: 2 x 1 at 0,0, 1 bpp\n",
                 ""},
        InfoCase{"EndsAfterLastPixelChecked", EndsAfterLastPixel(), {"--check"}, 0,
                 "FILE: GIF 89a, 1 image\n"
                 "  screen 2 x 1, background 0, global table 2 colours (1 bit)\n"
                 "  image 1: 2 x 1 at 0,0, 1 bpp\n",
                 ""},
        InfoCase{"TruncatedImageDataChecked", TruncatedImageData(), {"--check"}, 1,
                 "FILE: GIF 89a, 1 image, 1 failing\n"
                 "  screen 40 x 1, background 0, global table 4 colours (2 bits)\n"
                 "  image 1: 40 x 1 at 0,0, 4 bpp, fails to load (IFH_ERR_END_OF_DATA)\n",
                 "pxl: FILE: image 1 is cut short: the file ends inside its data, at byte 50 (IFH_ERR_END_OF_DATA)\n"}),
    [](const testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// Each file is reported; one bad file makes the status 1 but does not stop
// the others.
// An escape sequence in a file name is shown, not sent to the terminal, on
// standard output and in messages alike.
TEST(Info, ControlBytesInNamesShown) {
    ScratchDir dir;
    const std::string name = "e\x1b[31mred.gif";
    WriteFile(dir / name, Gif87aOneImage());
    RunResult r = RunTool({"info", dir / name, dir / ("missing\x07.gif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(dir / "e\\x1B[31mred.gif: GIF 87a, 1 image"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(dir / "missing\\x07.gif: cannot open"), std::string::npos) << r.err;
}

TEST(Info, SeveralFiles) {
    ScratchDir dir;
    WriteFile(dir / "a.gif", Gif87aOneImage());
    WriteFile(dir / "b.txt", std::string("plain text, not an image\n"));
    WriteFile(dir / "c.gif", Gif89aTwoImages());
    RunResult r = RunTool({"info", dir / "a.gif", dir / "b.txt", dir / "missing.gif", dir / "c.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(dir / "a.gif: GIF 87a, 1 image"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(dir / "c.gif: GIF 89a, 2 images"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("b.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("pxl: " + (dir / "b.txt") + ": not a GIF file\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pxl: " + (dir / "missing.gif") + ": cannot open: No such file or directory\n"),
              std::string::npos)
        << r.err;
}

// The JSON keys scripts rely on, checked by a real parser; the failures of
// a foreign file and of an image are objects with the code's name.
TEST(Info, Json) {
    if (!HavePython()) GTEST_SKIP() << "no Python to parse the JSON";
    ScratchDir dir;
    WriteFile(dir / "a.gif", Animation());
    WriteFile(dir / "b\"q.gif", std::string("GIF89b......"));
    WriteFile(dir / "c.gif", BadCodeSizeInImage2());
    WriteFile(dir / "d.gif", Gif87aOneImage());
    RunOptions options;
    options.workDir = dir.path();
    RunResult r = RunTool({"info", "--json", "--check", "a.gif", "b\"q.gif", "c.gif", "d.gif"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a GIF file"), std::string::npos);
    WriteFile(dir / "out.json", r.out);
    RunResult check = RunPython(R"(
import json, sys
a, b, c, d = json.load(open(sys.argv[1]))
assert a["file"] == "a.gif" and a["gif"] and a["flavor"] == "GIF 89a", a
assert a["screen"]["width"] == 10 and a["screen"]["height"] == 6 and a["screen"]["background"] == 0, a
assert a["screen"]["global_table"]["colors"] == 4 and a["screen"]["global_table"]["bits"] == 2, a
assert a["loop"] == 0 and a["comments"] == ["hello\n\""] and a["applications"] == ["NETSCAPE2.0"], a
assert a["error"] is None and a["trailer"] is True, a
i1, i2 = a["images"]
for key, want in dict(left=0, top=0, width=10, height=6, interlaced=False, colors=4, bits=2, bpp=4,
                      delay_cs=50, disposal=2, transparent=2, user_input=False, local_table=None, error=None).items():
    assert i1[key] == want, (key, i1)
for key, want in dict(left=3, top=2, width=2, height=2, interlaced=True, colors=8, bits=3, bpp=4,
                      delay_cs=5, disposal=3, transparent=None, user_input=True, complete=True).items():
    assert i2[key] == want, (key, i2)
assert i2["local_table"]["colors"] == 8 and i2["data_offset"] > i2["offset"] > i1["data_offset"], i2
assert b["file"] == 'b"q.gif' and b["gif"] is False and b["error"]["code"] == "IFH_ERR_UNSUPPORTED", b
assert c["images"][1]["error"]["code"] == "IFH_ERR_BAD_CODE_SIZE" and c["images"][0]["error"] is None, c
assert d["loop"] is None and d["images"][0]["graphic_control"] is False and d["images"][0]["delay_cs"] == 0, d
)",
                                {dir / "out.json"});
    EXPECT_EQ(check.status, 0) << check.err << r.out;
}

// Disposals are named by what compositing does: the reserved 4 as restore
// to previous and 5 to 7 as keep, as Chromium draws them; JSON keeps the
// stored number and adds the drawn one.
TEST(Info, DisposalsNamedAsDrawn) {
    const struct {
        uint8_t stored;
        const char* text;   // after "disposal "
        const char* drawn;  // "disposal_drawn" in JSON
    } kCases[] = {
        {0, "none", "keep"},
        {1, "keep", "keep"},
        {2, "background", "background"},
        {3, "previous", "previous"},
        {4, "4 (reserved, drawn as previous)", "previous"},
        {5, "5 (reserved, drawn as keep)", "keep"},
        {6, "6 (reserved, drawn as keep)", "keep"},
        {7, "7 (reserved, drawn as keep)", "keep"},
    };
    GifBuilder gif("GIF89a", 1, 1);
    gif.GlobalTable(TestPalette(2));
    for (const auto& c : kCases) gif.Extension(0xF9, {static_cast<uint8_t>(c.stored << 2), 0, 0, 0}).Image(1, 1, {0});
    ScratchDir dir;
    WriteFile(dir / "d.gif", gif.Finish());
    const RunResult text = RunTool({"info", dir / "d.gif"});
    const RunResult json = RunTool({"info", "--json", dir / "d.gif"});
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;
    size_t textAt = 0, jsonAt = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        textAt = text.out.find(std::string("delay 0 cs, disposal ") + c.text + "\n", textAt);
        EXPECT_NE(textAt, std::string::npos) << text.out;
        jsonAt = json.out.find("\"disposal\": " + std::to_string(c.stored) + ", \"disposal_drawn\": \"" + c.drawn + "\"",
                               jsonAt);
        EXPECT_NE(jsonAt, std::string::npos) << json.out;
    }
}

// Standard input is a file like any other.
TEST(Info, StandardInput) {
    RunOptions options;
    options.input = Gif87aOneImage();
    RunResult r = RunTool({"info", "-"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "standard input: GIF 87a, 1 image\n  screen 3 x 2, background 0, global table 4 colours (2 bits)\n"
                     "  image 1: 3 x 2 at 0,0, 4 bpp\n");
}

// With --check the pixel cap reaches the host; an image over it fails on
// its own and the images after it are still listed. Image 1 has 20 pixels,
// image 2 has 24. Without --check nothing is loaded, so nothing fails.
TEST(Info, MaxPixels) {
    ScratchDir dir;
    WriteFile(dir / "a.gif", Gif89aTwoImages());
    RunResult r = RunTool({"info", "--check", "--max-pixels", "20", dir / "a.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(dir / "a.gif" + ": GIF 89a, 2 images, 1 failing\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  image 1: 5 x 4 at 0,0, 1 bpp\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fails to load (PXL_ERR_TOO_LARGE)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("image 2 is 8 × 3 = 24 pixels, over the limit of 20 pixels (raise it with --max-pixels)\n"), std::string::npos) << r.err;
    r = RunTool({"info", "--check", "--max-pixels", "19", dir / "a.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("2 images, 2 failing"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("image 1 is 5 × 4 = 20 pixels, over the limit of 19 pixels"), std::string::npos) << r.err;
    r = RunTool({"info", "--max-pixels", "19", dir / "a.gif"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A zero-width image is refused by the host; the image after it still loads.
TEST(Info, ZeroWidthImageDoesNotHideTheNext) {
    ScratchDir dir;
    WriteFile(dir / "z.gif", GifBuilder("GIF89a", 4, 4)
                                 .GlobalTable(TestPalette(2))
                                 .Image(0, 4, {})
                                 .Image(2, 2, {0, 1, 1, 0})
                                 .Finish());
    RunResult r = RunTool({"info", "--check", dir / "z.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  image 1: 0 x 4 at 0,0, 1 bpp, fails to load (PXL_ERR_BAD_SIZE)\n"
                         "  image 2: 2 x 2 at 0,0, 1 bpp\n"),
              std::string::npos)
        << r.out;
}

// Past 65,535 images: every image is listed, and decode reaches any of them
// directly. 70,000 images of 1 x 1; the last one is index 1, the rest 0.
TEST(Info, SeventyThousandImages) {
    constexpr size_t kImages = 70000;
    GifBuilder gif("GIF89a", 1, 1);
    gif.GlobalTable(TestPalette(2));
    for (size_t i = 1; i < kImages; ++i) gif.Image(1, 1, {0});
    gif.Image(1, 1, {1});
    ScratchDir dir;
    WriteFile(dir / "many.gif", gif.Finish());
    RunResult r = RunTool({"info", "--json", dir / "many.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"number\": 70000, "), std::string::npos);
    EXPECT_EQ(r.out.find("{\"number\": 70001, "), std::string::npos);

    r = RunTool({"decode", dir / "many.gif", "--image", "70000", "-o", dir / "last.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    BmpView view;
    std::string why;
    ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "last.bmp"), &view, &why)) << why;
    EXPECT_EQ(view.indices, Bytes{1});
    r = RunTool({"decode", dir / "many.gif", "--image", "70001", "-o", dir / "none.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("image 70001 does not exist (the file holds 70,000 images)"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tooltest
