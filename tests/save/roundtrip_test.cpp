// Save then load: every pixel and every colour comes back, for random and
// flat bitmaps at 1, 4 and 8 bits per pixel, from 1 x 1 to 3000 x 2000.
#include <gtest/gtest.h>

#include <cstring>

#include "savehelpers.h"

namespace {

using pxltest::BitmapHolder;
using pxltest::Bytes;
using pxltest::MemWriter;
using pxltest::ObjectCounts;
using savetest::Image;

// Kinds of pixel content a round trip can be given. They range from noise, where strings seldom
// repeat, to one colour throughout, where each string extends the last.
enum class Content { Random, Flat, FewColours, Runs };

const char* ContentName(Content c) {
    switch (c) {
        case Content::Random: return "random";
        case Content::Flat: return "flat";
        case Content::FewColours: return "few colours";
        case Content::Runs: return "runs";
    }
    // Reached only for a value outside the enum, since every enumerator returns above.
    return "?";
}

// Builds pixels that are all below 2^bpp, so each one has an entry in the palette RoundTrip makes.
// Apart from the size, everything comes from rng, so a failing image depends on the seed and on
// all the draws made before it.
Image MakeImage(std::mt19937& rng, USHORT cx, USHORT cy, USHORT bpp, Content content) {
    const unsigned cColors = 1u << bpp;
    switch (content) {
        case Content::Random:
            return savetest::RandomImage(rng, cx, cy, bpp, cColors);
        case Content::Flat:
            return savetest::FlatImage(cx, cy, bpp, static_cast<BYTE>(rng() % cColors));
        case Content::FewColours: {
            // At 1 bit there are only 2 colours, so the limit of 3 drops to 2.
            Image img = savetest::RandomImage(rng, cx, cy, bpp, 3 < cColors ? 3 : cColors);
            const BYTE base = static_cast<BYTE>(rng() % cColors);
            // Moves the few colours to a random place in the palette, wrapping at its end: at 4
            // bits with base 15, indices 0, 1, 2 become 15, 0, 1.
            for (auto& p : img.pixels) p = static_cast<BYTE>((p + base) % cColors);
            return img;
        }
        case Content::Runs: {
            // Runs of random length and colour, crossing row ends: long strings.
            Image img{cx, cy, bpp, Bytes(static_cast<size_t>(cx) * cy)};
            size_t i = 0;
            while (i < img.pixels.size()) {
                const size_t run = 1 + rng() % 400;
                const BYTE v = static_cast<BYTE>(rng() % cColors);
                // The second condition cuts the last run off at the end of the image.
                for (size_t k = 0; k < run && i < img.pixels.size(); ++k) img.pixels[i++] = v;
            }
            return img;
        }
    }
    return {};
}

// Saves the image, loads it back and compares pixels and colours.
void RoundTrip(std::mt19937& rng, USHORT cx, USHORT cy, USHORT bpp, Content content, USHORT usFlavor) {
    SCOPED_TRACE(std::to_string(cx) + "x" + std::to_string(cy) + " at " + std::to_string(bpp) + " bits, " +
                 ContentName(content));
    const Image img = MakeImage(rng, cx, cy, bpp, content);
    const std::vector<RGB2> pal = savetest::RandomPalette(rng, 1u << bpp);
    BitmapHolder bmIn;
    ASSERT_EQ(PxlCreateBitmapFromIndices(cx, cy, bpp, img.pixels.data(), pal.data(),
                                         static_cast<ULONG>(pal.size()), bmIn.out()),
              0u);
    // Taken once bmIn exists, so the input bitmap counts on both sides of the final comparison and
    // only what saving and loading leave behind can differ.
    const ObjectCounts before = ObjectCounts::Now();

    Bytes gif;
    {
        MemWriter out;
        SAVEIMAGEREQ sir{};
        sir.hgs = out.handle();
        sir.hbm = bmIn.get();
        sir.usFlavor = usFlavor;
        ASSERT_EQ(IfhSaveImage(&sir), 0u);
        gif = out.Take();
    }

    BitmapHolder bmOut;
    USHORT usFlavorFound = 0;
    ASSERT_EQ(savetest::LoadGif(gif, &bmOut, &usFlavorFound), 0u);
    EXPECT_EQ(usFlavorFound, usFlavor);
    PXLBITMAPDESC desc{};
    ASSERT_EQ(PxlQueryBitmap(bmOut.get(), &desc), 0u);
    EXPECT_EQ(desc.cx, cx);
    EXPECT_EQ(desc.cy, cy);
    EXPECT_EQ(desc.cBitCount, bpp);

    Bytes indices(static_cast<size_t>(cx) * cy);
    ASSERT_EQ(PxlQueryBitmapIndices(bmOut.get(), indices.data(), indices.size()), 0u);
    // Both vectors hold cx * cy bytes, so when they differ the search below must stop at a
    // mismatch and needs no bound.
    if (indices != img.pixels) {
        size_t k = 0;
        while (indices[k] == img.pixels[k]) ++k;
        FAIL() << "first differing pixel " << k << ": " << int(indices[k]) << " instead of " << int(img.pixels[k]);
    }

    std::vector<RGB2> colors(256);
    ULONG cColors = 0;
    ASSERT_EQ(PxlQueryBitmapColors(bmOut.get(), colors.data(), 256, &cColors), 0u);
    // The bitmap may report more colours than were saved; only the entries the palette supplied
    // are compared.
    ASSERT_GE(cColors, pal.size());
    for (size_t i = 0; i < pal.size(); ++i) {
        ASSERT_EQ(colors[i].bRed, pal[i].bRed) << "colour " << i;
        ASSERT_EQ(colors[i].bGreen, pal[i].bGreen) << "colour " << i;
        ASSERT_EQ(colors[i].bBlue, pal[i].bBlue) << "colour " << i;
    }
    // The loaded bitmap has to go before the counts are taken, or it would itself show up as left
    // over.
    bmOut.reset();
    EXPECT_EQ(ObjectCounts::Now(), before);
}

TEST(RoundTrip, FixedShapesAtEveryDepth) {
    struct Shape { USHORT cx, cy; };
    // Widths around the 32-bit row padding at each depth, single rows and
    // columns, and sizes that fill the string table many times.
    const Shape shapes[] = {{1, 1}, {1, 2}, {2, 1}, {3, 5}, {7, 3}, {8, 8}, {9, 4}, {31, 2}, {33, 17},
                            {255, 3}, {257, 129}, {1, 500}, {1001, 7}, {640, 480}};
    std::mt19937 rng(2024);
    // 14 shapes, 3 depths and 4 contents make 168 round trips, all drawing on one generator.
    for (USHORT bpp : {1, 4, 8}) {
        for (const Shape& s : shapes) {
            for (Content c : {Content::Random, Content::Flat, Content::FewColours, Content::Runs}) {
                RoundTrip(rng, s.cx, s.cy, bpp, c, IFH_FLAVOR_GIF89A);
                // A failed ASSERT leaves only RoundTrip, so the loop has to stop itself here.
                // EXPECT failures are not fatal and let it go on.
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(RoundTrip, RandomShapesAndContent) {
    std::mt19937 rng(77);
    const USHORT depths[] = {1, 4, 8};
    const Content contents[] = {Content::Random, Content::Flat, Content::FewColours, Content::Runs};
    for (int n = 0; n < 40; ++n) {
        const USHORT cx = static_cast<USHORT>(1 + rng() % 700);
        const USHORT cy = static_cast<USHORT>(1 + rng() % 300);
        const USHORT bpp = depths[rng() % 3];
        const Content c = contents[rng() % 4];
        // Odd rounds save as 87a and even ones as 89a, so both flavors get 20 of the 40 images.
        RoundTrip(rng, cx, cy, bpp, c, n % 2 ? IFH_FLAVOR_GIF87A : IFH_FLAVOR_GIF89A);
        if (HasFatalFailure()) return;
    }
}

TEST(RoundTrip, LargestImages) {
    // 3000 x 2000: noise clears the table hundreds of times; flat content
    // makes the longest strings.
    std::mt19937 rng(3000);
    RoundTrip(rng, 3000, 2000, 8, Content::Random, IFH_FLAVOR_GIF89A);
    RoundTrip(rng, 3000, 2000, 8, Content::Flat, IFH_FLAVOR_GIF89A);
    // An odd width leaves unused bits in the stored row: 2999 pixels take 11996 bits at 4 bits
    // each, in a row of 12000, and 2999 bits at 1 bit each, in a row of 3008.
    RoundTrip(rng, 2999, 2000, 4, Content::Runs, IFH_FLAVOR_GIF87A);
    RoundTrip(rng, 2999, 1999, 1, Content::Random, IFH_FLAVOR_GIF87A);
}

}  // namespace
