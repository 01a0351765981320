// LZW encoder: exact image data (minimum code size, sub-blocks, terminator)
// for small images, the code widths around growth and at the table-full
// clear, and the encoder against the step-by-step model (tests/support).
// GCC 12 at -O3 takes the vectors inside the case aggregates below for
// uninitialised; the warning is reported inside <vector>, so it is turned off
// before the includes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include "savehelpers.h"

namespace {

using pxltest::Bytes;
using pxltest::FaultStream;
using pxltest::Hex;
using savetest::Code;
using savetest::Image;

struct EncodeCase {
    const char* name;
    Image image;
    std::vector<Code> codes;  // as an independent decoder reads them
    const char* expected;     // complete image data; empty: not fixed here
};

class EncoderTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncoderTable, WritesExactImageData) {
    const EncodeCase& c = GetParam();
    APIRET rc = 1;
    const Bytes got = savetest::Encode(c.image, &rc);
    EXPECT_EQ(rc, 0u);
    if (c.expected[0] != '\0') {
        EXPECT_EQ(pxltest::ToHex(got), pxltest::ToHex(Hex(c.expected)));
    }
    const savetest::Decoded d = savetest::DecodeImageData(got);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.consumed, got.size());
    EXPECT_EQ(savetest::ToString(d.codes), savetest::ToString(c.codes));
    EXPECT_EQ(d.pixels, c.image.pixels);
    EXPECT_EQ(pxltest::ToHex(savetest::ReferenceEncode(c.image)), pxltest::ToHex(got));
}

const std::vector<EncodeCase> kEncodeCases = {
        // Minimum code size 2 for 1-bit pixels: clear 4, end 5.
        EncodeCase{"OneBitSinglePixel", {1, 1, 1, {1}}, {{4, 3}, {1, 3}, {5, 3}}, "02 02 4C 01 00"},
        EncodeCase{"EightBitSinglePixel", {1, 1, 8, {65}}, {{256, 9}, {65, 9}, {257, 9}},
                   "08 04 00 83 04 04 00"},
        // Writing 1 assigns code 7, so the size grows to 4; the final 0 still
        // goes out at 3 bits and only the end code takes 4. The 16 bits end
        // on a byte boundary: the count includes a zero byte.
        EncodeCase{"OneBitGrowthBeforeEnd", {3, 1, 1, {0, 1, 0}}, {{4, 3}, {0, 3}, {1, 3}, {0, 3}, {5, 4}},
                   "02 03 44 50 00 00"},
        // Top row 1, 2; bottom row 3, 4.
        EncodeCase{"FourBitTwoRows", {2, 2, 4, {1, 2, 3, 4}},
                   {{16, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {17, 5}}, "04 04 30 88 41 22 00"},
        EncodeCase{"EightBitRunOfFour", {4, 1, 8, {7, 7, 7, 7}},
                   {{256, 9}, {7, 9}, {258, 9}, {7, 9}, {257, 9}}, "08 06 00 0F 08 3C 10 10 00"},
        EncodeCase{"EightBitRunOfFive", {5, 1, 8, {9, 9, 9, 9, 9}},
                   {{256, 9}, {9, 9}, {258, 9}, {258, 9}, {257, 9}}, ""},
        // A run spanning rows: strings continue across the row boundary.
        EncodeCase{"OneBitRunAcrossRows", {2, 3, 1, {1, 1, 1, 1, 1, 1}},
                   {{4, 3}, {1, 3}, {6, 3}, {7, 3}, {5, 4}}, ""}};

INSTANTIATE_TEST_SUITE_P(
    Vectors, EncoderTable, ::testing::ValuesIn(kEncodeCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LZWEncode, DataCodeAfterCode511IsStillNineBits) {
    // Pixels 0..255 then 0, 2, 4, ...: every adjacent pair is new, so each
    // data code is one pixel and assigns the next code. Data code k (from 1)
    // assigns 257 + k: the 254th assigns 511, the 255th still goes out at 9
    // bits, the 256th at 10.
    Image img{300, 1, 8, Bytes(300)};
    for (int i = 0; i < 256; ++i) img.pixels[i] = static_cast<BYTE>(i);
    for (int i = 256; i < 300; ++i) img.pixels[i] = static_cast<BYTE>(2 * (i - 256));
    APIRET rc = 1;
    const Bytes got = savetest::Encode(img, &rc);
    ASSERT_EQ(rc, 0u);
    const savetest::Decoded d = savetest::DecodeImageData(got);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.pixels, img.pixels);
    ASSERT_GT(d.codes.size(), 257u);
    EXPECT_EQ(d.codes[254], (Code{253, 9}));
    EXPECT_EQ(d.codes[255], (Code{254, 9}));
    EXPECT_EQ(d.codes[256], (Code{255, 10}));
    EXPECT_EQ(pxltest::ToHex(savetest::ReferenceEncode(img)), pxltest::ToHex(got));
}

// Single-colour 8-bit images: 256, c, 258, ..., 4093 for runs of 1 .. 3837
// pixels (7,363,203 pixels); writing 4093 assigns 4094, then c and the clear
// go out at 12 bits and the next pixel starts again at 9 bits.
struct FullCase {
    const char* name;
    USHORT cx, cy;
    std::vector<Code> tail;  // the codes from index 3838 on, when short; else checked in part
};

constexpr size_t kBeforeFull = 3838;  // 256, c, 258 .. 4093

TEST(LZWEncode, TableFullClearOnSingleColourImages) {
    const BYTE c = 0x5D;
    const FullCase cases[] = {
        // 7,363,205 pixels: the pixel read after the full table is the last;
        // it and the end code go out at 9 bits.
        {"PixelAfterClearIsTheLast", 13763, 535, {{c, 12}, {256, 12}, {c, 9}, {257, 9}}},
        // 7,363,204 = 1724 rows of 4271: the table fills on a row's last
        // pixel, the next row's first pixel follows the clear.
        {"FullAtRowEnd", 4271, 1726, {}},
        // More than twice the first cycle: the table fills twice, in a row.
        {"FullTwiceInsideRows", 4000, 3700, {}},
    };
    for (const FullCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        const Image img = savetest::FlatImage(fc.cx, fc.cy, 8, c);
        APIRET rc = 1;
        const Bytes got = savetest::Encode(img, &rc);
        ASSERT_EQ(rc, 0u);
        const savetest::Decoded d = savetest::DecodeImageData(got);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.pixels.size(), img.pixels.size());
        EXPECT_EQ(d.pixels, img.pixels);
        ASSERT_GT(d.codes.size(), kBeforeFull + 3);

        // First cycle: the clear, the pixel, then every string code in turn,
        // at the width the decoder expects.
        EXPECT_EQ(d.codes[0], (Code{256, 9}));
        EXPECT_EQ(d.codes[1], (Code{c, 9}));
        for (size_t i = 2; i < kBeforeFull; ++i) ASSERT_EQ(d.codes[i].code, 256 + i) << "code index " << i;
        EXPECT_EQ(d.codes[kBeforeFull - 1], (Code{4093, 12}));
        EXPECT_EQ(d.codes[kBeforeFull], (Code{c, 12}));
        EXPECT_EQ(d.codes[kBeforeFull + 1], (Code{256, 12}));
        EXPECT_EQ(d.codes[kBeforeFull + 2], (Code{c, 9}));
        if (!fc.tail.empty()) {
            const std::vector<Code> tail(d.codes.begin() + kBeforeFull, d.codes.end());
            EXPECT_EQ(savetest::ToString(tail), savetest::ToString(fc.tail));
        } else {
            EXPECT_EQ(d.codes[kBeforeFull + 3], (Code{258, 9}));
        }
        size_t clears = 0;
        for (const Code& code : d.codes) clears += code.code == 256 && code.width == 12;
        // The second cycle starts at pixel 7,363,205 and fills the table
        // again with pixel 14,726,408; one more pixel is needed for the clear.
        EXPECT_EQ(clears, img.pixels.size() >= 14726409u ? 2u : 1u);
    }
}

TEST(LZWEncode, RandomContentMatchesTheModel) {
    // Random and near-flat content at every depth, widths around the 32-bit
    // padding and sizes that fill the table several times.
    struct Shape { USHORT cx, cy; };
    const Shape shapes[] = {{1, 1}, {1, 300}, {3, 5}, {31, 17}, {33, 9}, {257, 64}, {640, 480}, {1001, 97}};
    std::mt19937 rng(1234);
    for (USHORT bpp : {1, 4, 8}) {
        for (const Shape& s : shapes) {
            for (unsigned colours : {1u << bpp, 2u, 1u}) {
                if (colours > (1u << bpp)) continue;
                const Image img = savetest::RandomImage(rng, s.cx, s.cy, bpp, colours);
                APIRET rc = 1;
                const Bytes got = savetest::Encode(img, &rc);
                ASSERT_EQ(rc, 0u);
                EXPECT_EQ(got, savetest::ReferenceEncode(img))
                    << "bpp " << bpp << " " << s.cx << "x" << s.cy << " colours " << colours;
                const savetest::Decoded d = savetest::DecodeImageData(got);
                ASSERT_TRUE(d.ok) << d.error;
                EXPECT_EQ(d.pixels, img.pixels);
            }
        }
    }
}

// Pixels in runs: mostly short, now and then up to maxRun long, so runs
// cross rows, grow their strings across table clears and end at every
// position relative to the row and to the clear.
savetest::Image RunImage(std::mt19937& rng, USHORT cx, USHORT cy, USHORT bpp, unsigned colours, unsigned maxRun) {
    Image img{cx, cy, bpp, Bytes(static_cast<size_t>(cx) * cy)};
    std::uniform_int_distribution<unsigned> pick(0, colours - 1);
    std::uniform_int_distribution<unsigned> shortRun(1, 6);
    std::uniform_int_distribution<unsigned> longRun(1, maxRun);
    std::bernoulli_distribution isLong(0.3);
    size_t n = 0;
    while (n < img.pixels.size()) {
        const BYTE colour = static_cast<BYTE>(pick(rng));
        const size_t len = std::min<size_t>(isLong(rng) ? longRun(rng) : shortRun(rng), img.pixels.size() - n);
        std::fill_n(img.pixels.begin() + static_cast<ptrdiff_t>(n), len, colour);
        n += len;
    }
    return img;
}

TEST(LZWEncode, RunsMatchTheModel) {
    struct RunCase {
        USHORT bpp, cx, cy;
        unsigned colours, maxRun;
    };
    const RunCase cases[] = {
        {8, 1000, 400, 3, 3000},   // long runs across rows, several clears
        {8, 4096, 300, 2, 20000},  // runs longer than a row
        {8, 5, 3000, 4, 40},       // rows barely longer than the look-ahead
        {8, 7, 2000, 1, 1},        // single colour, narrow rows
        {8, 640, 480, 256, 60},    // every value with run strings of its own
        {4, 333, 777, 16, 500},
        {4, 2000, 300, 2, 5000},
        {1, 640, 480, 2, 5000},
        {1, 4000, 200, 2, 300},
        {1, 9, 999, 2, 30},
    };
    std::mt19937 rng(4321);
    for (const RunCase& rc : cases) {
        for (int seed = 0; seed < 3; ++seed) {
            const Image img = RunImage(rng, rc.cx, rc.cy, rc.bpp, rc.colours, rc.maxRun);
            APIRET r = 1;
            const Bytes got = savetest::Encode(img, &r);
            ASSERT_EQ(r, 0u);
            EXPECT_EQ(got, savetest::ReferenceEncode(img))
                << "bpp " << rc.bpp << " " << rc.cx << "x" << rc.cy << " colours " << rc.colours << " seed " << seed;
            const savetest::Decoded d = savetest::DecodeImageData(got);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(d.pixels, img.pixels);
        }
    }
}

TEST(LZWEncode, RefusesSizesTheWalkerCannotWalk) {
    struct SizeCase { USHORT cx, cy; };
    const SizeCase cases[] = {{0, 1}, {1, 0}, {0, 0}, {1, 32769}, {1, 65535}};
    Bytes bits(4 * 65535, 0);
    for (const SizeCase& s : cases) {
        FaultStream out;
        SAVEIMAGEREQ sir{};
        sir.hgs = out.handle();
        GID gid{};
        gid.cWidth = s.cx;
        gid.cHeight = s.cy;
        gid.cLColorTableSize = 7;
        EXPECT_EQ(LZWEncode(&sir, &gid, bits.data()), IFH_ERR_UNSUPPORTED) << s.cx << "x" << s.cy;
        EXPECT_TRUE(out.output().empty());
    }
}

TEST(LZWEncode, TallestImageOf32768Rows) {
    const Image img = savetest::FlatImage(3, 32768, 4, 9);
    APIRET rc = 1;
    const Bytes got = savetest::Encode(img, &rc);
    ASSERT_EQ(rc, 0u);
    const savetest::Decoded d = savetest::DecodeImageData(got);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.pixels, img.pixels);
}

TEST(LZWEncode, EveryFailedWriteEndsTheEncodingWithItsCode) {
    // A 1-bit noise image: several sub-blocks and a table-full clear.
    std::mt19937 rng(99);
    const Image img = savetest::RandomImage(rng, 200, 120, 1, 2);
    pxltest::Bytes stored = savetest::StoredBits(img);
    GID gid{};
    gid.cWidth = img.cx;
    gid.cHeight = img.cy;
    gid.cLColorTableSize = 0;

    FaultStream clean;
    SAVEIMAGEREQ sir{};
    sir.hgs = clean.handle();
    ASSERT_EQ(LZWEncode(&sir, &gid, stored.data()), 0u);
    const unsigned cWrites = clean.callsOf(pxltest::CallKind::Write);
    ASSERT_GT(clean.output().size(), 3u * 256);

    for (unsigned n = 1; n <= cWrites; ++n) {
        FaultStream out;
        out.FailAt(n, FaultStream::kInjected);
        sir.hgs = out.handle();
        EXPECT_EQ(LZWEncode(&sir, &gid, stored.data()), FaultStream::kInjected) << "write " << n;
        EXPECT_EQ(out.callsOf(pxltest::CallKind::Write), n) << "wrote on after write " << n << " failed";
    }
}

}  // namespace
