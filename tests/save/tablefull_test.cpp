// Where the string table fills decides what the close writes: the last codes
// of an image whose table fills on its very last pixel go out at 12 bits with
// no clear, and a fill on a row's last pixel puts the clear before the next
// row's first pixel. Both against the codes the model encoder
// produces and a decode of the result.
#include <gtest/gtest.h>

#include <random>

#include "savehelpers.h"

namespace {

using savetest::Image;

// Returns how many times the table filled (clear codes sent at 12 bits).
size_t ExpectSameAsModelAndDecodable(const Image& img) {
    APIRET rc = 1;
    const pxltest::Bytes got = savetest::Encode(img, &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(got, savetest::ReferenceEncode(img));
    const savetest::Decoded d = savetest::DecodeImageData(got);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.pixels, img.pixels);
    const USHORT usClear = static_cast<USHORT>(1u << (img.bpp == 1 ? 2 : img.bpp));
    size_t cFills = 0;
    for (const savetest::Code& code : d.codes) cFills += code.code == usClear && code.width == 12;
    return cFills;
}

TEST(LZWEncode, TableFullOnTheVeryLastPixel) {
    // A flat 8-bit image fills the table with its 7,363,204th pixel.
    EXPECT_EQ(ExpectSameAsModelAndDecodable(savetest::FlatImage(4271, 1724, 8, 0x5D)), 0u);
}

TEST(LZWEncode, TableFullAtRowEndsOfOnePixelColumns) {
    // One pixel a row: every fill lands on a row's last pixel. Noise fills
    // the table within the 32768 rows at 4 and 8 bits (1-bit strings grow too
    // long for that).
    std::mt19937 rng(20261231);
    for (USHORT bpp : {4, 8}) {
        SCOPED_TRACE(bpp);
        EXPECT_GE(ExpectSameAsModelAndDecodable(savetest::RandomImage(rng, 1, 32768, bpp, 1u << bpp)), 1u);
    }
}

}  // namespace
