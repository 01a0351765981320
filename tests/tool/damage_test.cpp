// damage_test.cpp - damaged PNG and BMP input to encode: what is dropped is
// named in a warning (the image is still encoded, exit 0), and an image that
// cannot be read is an error (exit 1). Transparency is never lost silently.
#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>
#include <regex>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

// A PNG as its chunks, to damage one and put them back together.
struct Chunk {
    std::string type;
    Bytes data;
    bool badCrc = false;  // store a CRC one bit off
};

std::vector<Chunk> SplitPng(const Bytes& png) {
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
        chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                          Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

Bytes JoinPng(const std::vector<Chunk>& chunks) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto put32 = [&png](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(v >> shift));
    };
    for (const Chunk& c : chunks) {
        put32(static_cast<uint32_t>(c.data.size()));
        Bytes body(c.type.begin(), c.type.end());
        body.insert(body.end(), c.data.begin(), c.data.end());
        png.insert(png.end(), body.begin(), body.end());
        put32(static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))) ^ (c.badCrc ? 1u : 0u));
    }
    return png;
}

// A 2 x 2 palette PNG of three colours, pixels 0 1 / 2 0, without tRNS; the
// chunks are IHDR PLTE IDAT IEND. A sound tRNS of {0} makes index 0
// transparent, {0xFF, 0} index 1.
std::vector<Chunk> PalettePng() {
    return SplitPng(MakePng({2, 2, 8, kPngPalette, {0, 1, 2, 0}, TestPalette(3), {}}));
}
const Bytes kIndex0Clear = {0x00};
const Bytes kIndex1Clear = {0xFF, 0x00};

Bytes Inserted(std::vector<Chunk> chunks, size_t before, const std::vector<Chunk>& added) {
    chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(before), added.begin(), added.end());
    return JoinPng(chunks);
}

// PLTE is chunk 1, IDAT chunk 2.
Bytes PaletteWith(const std::vector<Chunk>& beforeData) { return Inserted(PalettePng(), 2, beforeData); }

Bytes Damaged(std::vector<Chunk> chunks, const char* type) {
    for (Chunk& c : chunks)
        if (c.type == type) c.badCrc = true;
    return JoinPng(chunks);
}

// 2 x 2 greyscale or RGB with the tRNS data given, placed before IDAT.
Bytes DirectWithTrns(uint8_t colorType, const Bytes& trns) {
    const Bytes rows = colorType == kPngGrey ? Bytes{0, 9, 9, 0} : Bytes{0, 0, 0, 9, 9, 9, 9, 9, 9, 0, 0, 0};
    std::vector<Chunk> chunks = SplitPng(MakePng({2, 2, 8, colorType, rows, {}, {}}));
    return Inserted(chunks, 1, {{"tRNS", trns}});
}

// Bytes of the tRNS chunk that PaletteWith puts first: after the signature
// (8), IHDR (25) and a PLTE of three colours (21), counted from 1.
constexpr const char* kFirstTrnsAt = "byte 55";

struct DamageCase {
    const char* name;
    Bytes input;
    int status;                      // 0: encoded; 1: refused
    std::string message;             // after "pxl: IN: "; empty: nothing on standard error
    std::optional<int> transparent;  // the GIF's transparent index (encoded cases)
    Bytes indices = {};              // when given, the GIF's pixels, top row first
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The transparent index of the GIF's first image, from pxl info --json.
std::optional<int> GifTransparency(const std::string& gif) {
    RunResult r = RunTool({"info", "--json", gif});
    std::smatch m;
    if (r.status != 0 || !std::regex_search(r.out, m, std::regex("\"transparent\": (null|[0-9]+)"))) {
        ADD_FAILURE() << "pxl info: " << r.err;
        return std::nullopt;
    }
    if (m[1] == "null") return std::nullopt;
    return std::stoi(m[1]);
}

class DamagedInput : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedInput, ReportedAndEncodedOrRefused) {
    const DamageCase& c = GetParam();
    ScratchDir dir;
    WriteFile(dir / "in", c.input);
    WriteFile(dir / "out.gif", std::string("old"));
    RunResult r = RunTool({"encode", dir / "in", "-o", dir / "out.gif"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.message.empty() ? "" : "pxl: " + dir / "in" + ": " + c.message + "\n");
    if (c.status != 0) {
        EXPECT_EQ(pxltest::ReadFileBytes(dir / "out.gif"), Bytes({'o', 'l', 'd'}));
        return;
    }
    EXPECT_EQ(GifTransparency(dir / "out.gif"), c.transparent);
    if (c.indices.empty()) return;
    RunResult decoded = RunTool({"decode", dir / "out.gif", "-o", dir / "check.bmp"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    BmpView bmp;
    std::string why;
    ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "check.bmp"), &bmp, &why)) << why;
    EXPECT_EQ(bmp.indices, c.indices);
}

const std::string kDropped = std::string("warning: the tRNS chunk (transparency) at ") + kFirstTrnsAt + " ";
const std::string kNoTransparency = "; it was dropped, so the image is read without transparency";

INSTANTIATE_TEST_SUITE_P(
    Png, DamagedInput,
    testing::Values(
        DamageCase{"SoundTrns", PaletteWith({{"tRNS", kIndex0Clear}}), 0, "", 0},
        DamageCase{"TrnsBadCrc", PaletteWith({{"tRNS", kIndex0Clear, true}}), 0,
                   kDropped + "has a bad CRC" + kNoTransparency, std::nullopt},
        DamageCase{"TrnsLongerThanPalette", PaletteWith({{"tRNS", {0, 0xFF, 0xFF, 0xFF}}}), 0,
                   kDropped + "has 4 entries for a palette of 3 colours" + kNoTransparency, std::nullopt},
        DamageCase{"TrnsEmpty", PaletteWith({{"tRNS", {}}}), 0, kDropped + "is empty" + kNoTransparency,
                   std::nullopt},
        // Before PLTE: right after IHDR, at byte 34.
        DamageCase{"TrnsBeforePalette", Inserted(PalettePng(), 1, {{"tRNS", kIndex0Clear}}), 0,
                   "warning: the tRNS chunk (transparency) at byte 34 comes before the palette" + kNoTransparency,
                   std::nullopt},
        // After IDAT: 29 bytes on from byte 55 (its 12 around a zlib stream
        // of 17, two 3-byte rows stored), at byte 84.
        DamageCase{"TrnsAfterImageData", Inserted(PalettePng(), 3, {{"tRNS", kIndex0Clear}}), 0,
                   "warning: the tRNS chunk (transparency) at byte 84 comes after the image data" + kNoTransparency,
                   std::nullopt},
        DamageCase{"SecondTrns", PaletteWith({{"tRNS", kIndex0Clear}, {"tRNS", kIndex1Clear}}), 0,
                   "warning: the tRNS chunk (transparency) at byte 68 is a second one; it was dropped, and the one "
                   "at byte 55 is used",
                   0},
        DamageCase{"BadTrnsThenSound", PaletteWith({{"tRNS", kIndex0Clear, true}, {"tRNS", kIndex1Clear}}), 0,
                   kDropped + "has a bad CRC; it was dropped, and the one at byte 68 is used", 1},
        DamageCase{"GreyTrnsWrongLength", DirectWithTrns(kPngGrey, {0, 0, 0}), 0,
                   "warning: the tRNS chunk (transparency) at byte 34 is 3 bytes long, where a greyscale image's "
                   "is 2" + kNoTransparency,
                   std::nullopt},
        DamageCase{"RgbTrnsWrongLength", DirectWithTrns(kPngRgb, {0, 0}), 0,
                   "warning: the tRNS chunk (transparency) at byte 34 is 2 bytes long, where an RGB image's is 6" +
                       kNoTransparency,
                   std::nullopt},
        DamageCase{"RgbTrnsBadCrc", Damaged(SplitPng(DirectWithTrns(kPngRgb, {0, 0, 0, 0, 0, 0})), "tRNS"), 0,
                   "warning: the tRNS chunk (transparency) at byte 34 has a bad CRC" + kNoTransparency,
                   std::nullopt},
        // An alpha channel makes tRNS meaningless: libpng drops it, and
        // nothing is lost (pixel 1 and 2 are opaque, 0 and 3 clear).
        DamageCase{"RgbaWithTrns",
                   Inserted(SplitPng(MakePng({2, 2, 8, kPngRgba, RgbaLetters(".RG."), {}, {}})), 1,
                            {{"tRNS", {0, 0}}}),
                   0, "", 0},
        // Damage to a chunk whose contents the GIF never carries drops
        // nothing it would hold.
        DamageCase{"TextBadCrc", PaletteWith({{"tRNS", kIndex0Clear}, {"tEXt", {'a', 0, 'b'}, true}}), 0, "", 0},
        DamageCase{"PaletteBadCrc", Damaged(PalettePng(), "PLTE"), 1, "not a readable PNG: PLTE: CRC error",
                   std::nullopt},
        DamageCase{"DataBadCrc", Damaged(PalettePng(), "IDAT"), 1, "not a readable PNG: IDAT: CRC error",
                   std::nullopt}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// A damaged input read twice (for the quantiser after too many colours, or
// as RGB for --shared-palette) is reported once, whether or not the
// quantiser is built in.
TEST(DamagedInputOnce, QuantisedOrSharedPalette) {
    ScratchDir dir;
    constexpr uint32_t kSide = 17;  // 289 colours
    Bytes rows;
    for (uint32_t i = 0; i < kSide * kSide; ++i) rows.insert(rows.end(), {uint8_t(i), uint8_t(i >> 8), 0});
    std::vector<Chunk> chunks = SplitPng(MakePng({kSide, kSide, 8, kPngRgb, rows, {}, {}}));
    WriteFile(dir / "many.png", Inserted(chunks, 1, {{"tRNS", {0, 0, 0, 0, 0, 0}, true}}));
    WriteFile(dir / "sound.png", MakePng({kSide, kSide, 8, kPngRgb, rows, {}, {}}));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encode", dir / "many.png", "-o", dir / "out.gif"},
          std::vector<std::string>{"encode", dir / "many.png", dir / "sound.png", "--shared-palette", "-o",
                                   dir / "anim.gif"}}) {
        RunResult r = RunTool(args);
        size_t warnings = 0;
        for (size_t at = r.err.find("warning: the tRNS chunk"); at != std::string::npos;
             at = r.err.find("warning: the tRNS chunk", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, 1u) << args[args.size() - 3] << ": " << r.err;
        EXPECT_NE(r.err.find("pxl: " + dir / "many.png" + ": warning: the tRNS chunk (transparency) at byte 34 "
                             "has a bad CRC"),
                  std::string::npos)
            << r.err;
    }
}

// An 8-bit 4 x 2 BMP of four colours, pixels 0 1 2 3 / 3 2 1 0; its pixel
// data starts at byte 71 (14 + 40 + 4 x 4, counted from 1).
Bytes PaletteBmp() {
    BmpFixture fixture;
    fixture.width = 4;
    fixture.height = 2;
    fixture.palette = TestPalette(4);
    fixture.indices = {0, 1, 2, 3, 3, 2, 1, 0};
    return MakeBmp(fixture);
}

Bytes With32(Bytes b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}
constexpr size_t kDataOffsetField = 10, kColorsUsedField = 46;

// A 32-bit 2 x 1 BMP with a 56-byte header whose masks say R, G, B, A in
// byte order; the pixels' bytes as given.
Bytes AlphaBmp(const Bytes& pixels) {
    BmpFixture fixture;
    fixture.width = 2;
    fixture.height = 1;
    fixture.bitCount = 32;
    fixture.compression = 3;
    fixture.palette = {Rgb{0, 0, 0xFF}, Rgb{0, 0xFF, 0}, Rgb{0xFF, 0, 0}};  // the three masks, as table entries
    fixture.indices = pixels;
    Bytes b = MakeBmp(fixture);
    // The 40-byte header and the masks after it become a 56-byte header
    // holding them, with the alpha mask added.
    b = With32(With32(b, 14, 56), kDataOffsetField, 14 + 56);
    const Bytes alphaMask = {0, 0, 0, 0xFF};
    b.insert(b.begin() + 14 + 52, alphaMask.begin(), alphaMask.end());
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Bmp, DamagedInput,
    testing::Values(
        // RLE8, 4 x 2, bottom row first: a run of 6 of index 1 (2 past the
        // row's end), end of line; a run of 5 of index 2 (1 past), end of
        // bitmap.
        DamageCase{"RleRunsPastRowEnds",
                   RleBmp(8, 4, 2, TestPalette(3), pxltest::Hex("06 01 00 00   05 02 00 01")), 0,
                   "warning: the run-length data puts 3 pixels past the ends of their rows (the first in row 2 "
                   "from the top); they were dropped",
                   std::nullopt, {2, 2, 2, 2, 1, 1, 1, 1}},
        DamageCase{"TableCutByPixelData", With32(PaletteBmp(), kColorsUsedField, 0), 0,
                   "warning: the pixel data at byte 71 cuts the colour table short: 4 of its 256 entries are read "
                   "(pixels of the others are black)",
                   std::nullopt, {0, 1, 2, 3, 3, 2, 1, 0}},
        DamageCase{"NoRoomForTable", With32(With32(PaletteBmp(), kColorsUsedField, 0), kDataOffsetField, 54), 1,
                   "the pixel data at byte 55 cuts the colour table short: none of its 256 entries is there",
                   std::nullopt},
        DamageCase{"DataInsideHeaders", With32(PaletteBmp(), kDataOffsetField, 20), 1,
                   "the BMP's pixel data is said to start at byte 21, inside its headers, which take 54 bytes",
                   std::nullopt},
        // An alpha mask keeps its transparency: the second pixel is clear.
        DamageCase{"AlphaMask", AlphaBmp({0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0}), 0, "", 1},
        // Alpha 0 under the mask everywhere: the writer meant none.
        DamageCase{"AlphaMaskAllZero", AlphaBmp({0xFF, 0, 0, 0, 0, 0xFF, 0, 0}), 0, "", std::nullopt}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
