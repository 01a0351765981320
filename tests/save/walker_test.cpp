// The model encoder's pixel walker: stored rows (bottom first, 32-bit
// padded, packed from the most significant end) come out top row first, one
// pixel per call.
#include <gtest/gtest.h>

#include "savehelpers.h"

namespace {

using pxltest::Bytes;
using pxltest::Hex;

struct WalkCase {
    const char* name;
    USHORT bpp, width, height;
    const char* stored;          // stored rows, bottom row first
    std::vector<USHORT> pixels;  // expected, top row first
};

class WalkerTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkerTable, YieldsPixelsTopRowFirstAndFlagsTheLast) {
    const WalkCase& c = GetParam();
    Bytes bits = Hex(c.stored);
    ASSERT_EQ(bits.size(), static_cast<size_t>(savetest::RowBytes(c.width, c.bpp)) * c.height);
    GETPIXEL gp = StartWalk(bits.data(), c.width, c.height, c.bpp);
    std::vector<USHORT> got;
    for (size_t i = 0; i < c.pixels.size(); ++i) {
        ASSERT_FALSE(gp.fDone) << "done early, before pixel " << i;
        got.push_back(NextPixel(&gp));
        // fDone rises with the last pixel, not before.
        EXPECT_EQ(gp.fDone != FALSE, i + 1 == c.pixels.size()) << "after pixel " << i;
    }
    EXPECT_EQ(got, c.pixels);
    EXPECT_EQ(gp.cy, -1);
}

// Padding and unused low bits are filled with set bits (F/E/D...): a walker
// that read them would return wrong values.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WalkerTable,
    ::testing::Values(
        WalkCase{"OneByOne1Bit", 1, 1, 1, "80 FF FF FF", {1}},
        WalkCase{"OneByOne8Bit", 8, 1, 1, "41 EE EE EE", {65}},
        // Stored row 1 is the top of the picture: it comes first.
        WalkCase{"TwoRows8Bit", 8, 2, 2, "03 04 EE EE  01 02 EE EE", {1, 2, 3, 4}},
        // Width 5: cbLine 8, bytes 5-7 of each row never read.
        WalkCase{"Width5Padding8Bit", 8, 5, 2,
                 "0A 0B 0C 0D 0E FF FF FF  01 02 03 04 05 FF FF FF",
                 {1, 2, 3, 4, 5, 10, 11, 12, 13, 14}},
        // Width 3 at 4 bits: byte 0 = pixels 0 (high) and 1 (low), byte 1
        // high nibble = pixel 2; its low nibble and bytes 2-3 are padding.
        WalkCase{"Width3Nibbles4Bit", 4, 3, 1, "5A 3F FF FF", {5, 10, 3}},
        WalkCase{"TwoRows4Bit", 4, 2, 2, "34 EE EE EE  12 EE EE EE", {1, 2, 3, 4}},
        // Width 10 at 1 bit: byte 0 = pixels 0-7 from bit 7 down, byte 1
        // bits 7 and 6 = pixels 8 and 9.
        WalkCase{"Width10Bits1Bit", 1, 10, 1, "B4 7F FF FF", {1, 0, 1, 1, 0, 1, 0, 0, 0, 1}},
        WalkCase{"Width33Crosses32Bits", 1, 33, 1, "00 00 00 01 7F FF FF FF",
                 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        // A row of one pixel at 4 bits reads only the high nibble.
        WalkCase{"Column4Bit", 4, 1, 3, "3F FF FF FF  2F FF FF FF  1F FF FF FF", {1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Walker, FullWalkOfALargeImageVisitsEveryPixelOnce) {
    // Every depth, odd widths: the walk equals the image, and takes exactly
    // width x height calls.
    std::mt19937 rng(7);
    for (USHORT bpp : {1, 4, 8}) {
        for (USHORT width : {1, 7, 31, 33, 255}) {
            savetest::Image img = savetest::RandomImage(rng, width, 5, bpp, 1u << bpp);
            Bytes bits = savetest::StoredBits(img);
            GETPIXEL gp = StartWalk(bits.data(), img.cx, img.cy, bpp);
            Bytes got;
            while (!gp.fDone && got.size() <= img.pixels.size()) got.push_back(static_cast<BYTE>(NextPixel(&gp)));
            EXPECT_EQ(got, img.pixels) << "bpp " << bpp << " width " << width;
        }
    }
}

}  // namespace
