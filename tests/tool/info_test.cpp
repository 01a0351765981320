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
        .Extension(0xF9, {0x04, 0x00, 0x0A, 0x00, 0x00})
        .Image(8, 3, TestPattern(8, 3, 200), TestPalette(256))
        .Finish();
}

struct InfoCase {
    const char* name;
    Bytes file;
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
    RunResult r = RunTool({"info", path});
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(r.out, WithPath(GetParam().out, path));
    if (GetParam().err.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_NE(r.err.find(WithPath(GetParam().err, path)), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Info, InfoCases,
    testing::Values(
        InfoCase{"Gif87a", Gif87aOneImage(), 0, "FILE: GIF 87a, 1 image\n  image 1: 3 x 2, 4 bpp, 16 colours\n", ""},
        InfoCase{"Gif89aTwoImages", Gif89aTwoImages(), 0,
                 "FILE: GIF 89a, 2 images\n  image 1: 5 x 4, 1 bpp, 2 colours\n"
                 "  image 2: 8 x 3, 8 bpp, 256 colours\n",
                 ""},
        // Header, screen descriptor and trailer, nothing else.
        InfoCase{"NoImages", GifBuilder("GIF89a", 4, 4).GlobalTable(TestPalette(2)).Finish(), 0,
                 "FILE: GIF 89a, no images\n", ""},
        InfoCase{"NotGif", pxltest::Hex("89 50 4E 47 0D 0A 1A 0A 00 00"), 1, "", "pxl: FILE: not a GIF file (it starts like a PNG)\n"},
        // A wrong version digit is not a GIF either.
        InfoCase{"Gif88a", pxltest::Hex("47 49 46 38 38 61 01 00 01 00 00 00 00 3B"), 1, "", "FILE: not a GIF file (its version is neither 87a nor 89a)\n"},
        InfoCase{"TooShort", pxltest::Hex("47 49 46"), 1, "",
                 "pxl: FILE: not a GIF file (it is only 3 bytes long)\n"},
        // Image 2's LZW minimum code size byte is 12: it fails, and image 3
        // after it is still found and listed.
        InfoCase{"BadCodeSizeInImage2",
                 GifBuilder("GIF89a", 2, 1)
                     .GlobalTable(TestPalette(2))
                     .Image(2, 1, {0, 1})
                     .Raw(pxltest::Hex("2C 00 00 00 00 02 00 01 00 00   0C 01 00 00"))
                     .Image(1, 1, {1})
                     .Finish(),
                 1,
                 "FILE: GIF 89a, 3 images, 1 failing to load\n  image 1: 2 x 1, 1 bpp, 2 colours\n"
                 "  image 2: fails to load (IFH_ERR_BAD_CODE_SIZE)\n  image 3: 1 x 1, 1 bpp, 2 colours\n",
                 "pxl: FILE: image 2 is damaged: its LZW minimum code size is outside 1 to 8 (IFH_ERR_BAD_CODE_SIZE)\n"},
        // The file ends inside image 2's descriptor: the walk to it fails
        // before any bitmap is made.
        InfoCase{"EndsInsideDescriptor",
                 GifBuilder("GIF89a", 2, 1).GlobalTable(TestPalette(2)).Image(2, 1, {0, 1}).Raw(pxltest::Hex("2C 00 00")).Finish(false),
                 1, "FILE: GIF 89a, 1 image, then image 2 cannot be reached\n  image 1: 2 x 1, 1 bpp, 2 colours\n",
                 "pxl: FILE: the file is cut short: it ends at byte 37, before image 2 is reached (GSI_ERR_END_OF_DATA)\n"},
        // The only image's data stops after its first sub-block (no end code,
        // no terminator, no trailer): the bitmap was made, so this is damaged
        // data, not a missing image.
        InfoCase{"TruncatedImageData",
                 [] {
                     Bytes gif = GifBuilder("GIF89a", 40, 1).GlobalTable(TestPalette(4)).Image(40, 1, TestPattern(40, 1, 4)).Finish();
                     return Bytes(gif.begin(), gif.end() - 12);
                 }(),
                 1, "FILE: GIF 89a, 1 image, 1 failing to load\n  image 1: fails to load (IFH_ERR_END_OF_DATA)\n",
                 "pxl: FILE: image 1 is cut short: the file ends inside its data, at byte 50 (IFH_ERR_END_OF_DATA)\n"}),
    [](const testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// Each file is reported; one bad file makes the status 1 but does not stop
// the others.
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

TEST(Info, Json) {
    ScratchDir dir;
    WriteFile(dir / "a.gif", Gif89aTwoImages());
    WriteFile(dir / "b\"q.gif", std::string("GIF89b......"));
    RunOptions options;
    options.workDir = dir.path();
    WriteFile(dir / "c.gif", GifBuilder("GIF87a", 1, 1)
                                 .GlobalTable(TestPalette(2))
                                 .Raw(pxltest::Hex("2C 00 00 00 00 01 00 01 00 00   0C 01 00 00"))
                                 .Finish());
    RunResult r = RunTool({"info", "--json", "a.gif", "b\"q.gif", "c.gif"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "[\n"
              "  {\"file\": \"a.gif\", \"gif\": true, \"flavor\": \"GIF 89a\", \"images\": ["
              "{\"number\": 1, \"width\": 5, \"height\": 4, \"bpp\": 1, \"colors\": 2}, "
              "{\"number\": 2, \"width\": 8, \"height\": 3, \"bpp\": 8, \"colors\": 256}], \"error\": null},\n"
              "  {\"file\": \"b\\\"q.gif\", \"gif\": false, \"error\": {\"file\": \"b\\\"q.gif\", \"image\": null, "
              "\"code\": \"IFH_ERR_UNSUPPORTED\", \"value\": 65287, "
              "\"message\": \"not a GIF file (its version is neither 87a nor 89a)\"}},\n"
              "  {\"file\": \"c.gif\", \"gif\": true, \"flavor\": \"GIF 87a\", \"images\": [{\"number\": 1, "
              "\"error\": {\"file\": \"c.gif\", \"image\": 1, \"code\": \"IFH_ERR_BAD_CODE_SIZE\", \"value\": 65386, "
              "\"message\": \"image 1 is damaged: its LZW minimum code size is outside 1 to 8 "
              "(IFH_ERR_BAD_CODE_SIZE)\"}}], \"error\": null}\n"
              "]\n");
    EXPECT_NE(r.err.find("not a GIF file"), std::string::npos);
    // The output is JSON that a real parser accepts.
    if (HavePython()) {
        WriteFile(dir / "out.json", r.out);
        RunResult check = RunPython("import json, sys; json.load(open(sys.argv[1]))", {dir / "out.json"});
        EXPECT_EQ(check.status, 0) << check.err;
    }
}

// Standard input is a file like any other.
TEST(Info, StandardInput) {
    RunOptions options;
    options.input = Gif87aOneImage();
    RunResult r = RunTool({"info", "-"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "standard input: GIF 87a, 1 image\n  image 1: 3 x 2, 4 bpp, 16 colours\n");
}

// The pixel cap reaches the host; an image over it fails on its own and the
// images after it are still listed. Image 1 has 20 pixels, image 2 has 24.
TEST(Info, MaxPixels) {
    ScratchDir dir;
    WriteFile(dir / "a.gif", Gif89aTwoImages());
    RunResult r = RunTool({"info", "--max-pixels", "20", dir / "a.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, dir / "a.gif" + ": GIF 89a, 2 images, 1 failing to load\n"
                     "  image 1: 5 x 4, 1 bpp, 2 colours\n  image 2: fails to load (PXL_ERR_TOO_LARGE)\n");
    EXPECT_NE(r.err.find("image 2 is 8 × 3 = 24 pixels, over the limit of 20 pixels (raise it with --max-pixels)\n"), std::string::npos) << r.err;
    r = RunTool({"info", "--max-pixels", "19", dir / "a.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("2 images, 2 failing to load"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("image 1 is 5 × 4 = 20 pixels, over the limit of 19 pixels"), std::string::npos) << r.err;
}

// A zero-width image is refused by the host; the image after it still loads.
TEST(Info, ZeroWidthImageDoesNotHideTheNext) {
    ScratchDir dir;
    WriteFile(dir / "z.gif", GifBuilder("GIF89a", 4, 4)
                                 .GlobalTable(TestPalette(2))
                                 .Image(0, 4, {})
                                 .Image(2, 2, {0, 1, 1, 0})
                                 .Finish());
    RunResult r = RunTool({"info", dir / "z.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, dir / "z.gif" + ": GIF 89a, 2 images, 1 failing to load\n"
                     "  image 1: fails to load (PXL_ERR_BAD_SIZE)\n  image 2: 2 x 2, 1 bpp, 2 colours\n");
}

}  // namespace
}  // namespace tooltest
