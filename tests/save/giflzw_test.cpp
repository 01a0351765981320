// The LZW encoder's library entry point (lzw/giflzw.h): one index per byte at
// every minimum code size 2..8, held byte for byte to the step-by-step model
// and decoded back (independently and through IfhLoadImage); the refusals,
// the failed write, the failed allocation and the memory buffer sink.
#include <gtest/gtest.h>

#include "allocfail.h"
#include "savehelpers.h"

namespace {

using pxltest::BitmapHolder;
using pxltest::Bytes;
using savetest::Code;
using savetest::Image;
using savetest::SinkCapture;

enum class Content { Flat, Noise, TwoColours, Runs, Ramp };

// Indices below 2^k of the given kind, top row first.
Image MakeIndices(std::mt19937& rng, USHORT cx, USHORT cy, USHORT k, Content content) {
    const unsigned cColors = 1u << k;
    Image img{cx, cy, k, Bytes(static_cast<size_t>(cx) * cy)};
    switch (content) {
        case Content::Flat:
            std::fill(img.pixels.begin(), img.pixels.end(), static_cast<BYTE>(cColors - 1));
            break;
        case Content::Noise:
            for (BYTE& p : img.pixels) p = static_cast<BYTE>(rng() % cColors);
            break;
        case Content::TwoColours:
            for (BYTE& p : img.pixels) p = static_cast<BYTE>(rng() % 2 ? cColors - 1 : 1);
            break;
        case Content::Runs:
            // Short and long runs, crossing rows.
            for (size_t i = 0; i < img.pixels.size();) {
                const size_t run = rng() % 4 ? 1 + rng() % 6 : 1 + rng() % 3000;
                const BYTE v = static_cast<BYTE>(rng() % cColors);
                for (size_t n = 0; n < run && i < img.pixels.size(); ++n) img.pixels[i++] = v;
            }
            break;
        case Content::Ramp:
            for (size_t y = 0; y < cy; ++y)
                for (size_t x = 0; x < cx; ++x) img.pixels[y * cx + x] = static_cast<BYTE>((x / 3 + y) % cColors);
            break;
    }
    return img;
}

struct LzwCase {
    const char* name;
    USHORT cx, cy;
    size_t cbGap;  // bytes between rows beyond the width
    Content content;
    bool fFills = false;  // the table fills (a clear at 12 bits) at every code size
};

class LibraryTable : public ::testing::TestWithParam<LzwCase> {};

TEST_P(LibraryTable, MatchesTheModelAtEveryCodeSize) {
    const LzwCase& c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.cx * 131 + c.cy));
    for (USHORT k = 2; k <= 8; ++k) {
        SCOPED_TRACE("code size " + std::to_string(k));
        const Image img = MakeIndices(rng, c.cx, c.cy, k, c.content);
        SinkCapture out;
        const GifLzwResult r = savetest::EncodeIndices(img, &out, img.cx + c.cbGap);
        ASSERT_EQ(r.status, GIFLZW_OK);
        EXPECT_EQ(r.writeError, 0);
        ASSERT_TRUE(out.bytes == savetest::ReferenceEncodeIndices(img, img.cx + c.cbGap)) << "differs from the model";
        const savetest::Decoded d = savetest::DecodeImageData(out.bytes);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.consumed, out.bytes.size());
        EXPECT_EQ(d.minCodeSize, k);
        EXPECT_EQ(d.codes.front(), (Code{static_cast<USHORT>(1u << k), static_cast<USHORT>(k + 1)}));
        EXPECT_EQ(d.codes.back().code, (1u << k) + 1);
        EXPECT_TRUE(d.pixels == img.pixels) << "pixels differ";
        if (c.fFills) {
            EXPECT_TRUE(std::count(d.codes.begin(), d.codes.end(), Code{static_cast<USHORT>(1u << k), 12}) >= 1);
        }
    }
}

// The bytes between rows are 0xFF, above every code size's indices: a walk
// that read them would be refused or differ from the model.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LibraryTable,
    ::testing::Values(
        LzwCase{"OneByOne", 1, 1, 0, Content::Noise},
        LzwCase{"OneByOneWithGap", 1, 1, 7, Content::Flat},
        LzwCase{"OneRow", 3, 1, 0, Content::Noise},
        LzwCase{"OneColumn", 1, 7, 1, Content::Noise},
        LzwCase{"TinyNoise", 3, 3, 2, Content::Noise},
        LzwCase{"RowOfSubBlockWidth", 255, 4, 0, Content::Noise},  // codes cross sub-blocks inside rows
        LzwCase{"WideNoiseStrided", 1021, 31, 13, Content::Noise},
        LzwCase{"RunsStrided", 640, 480, 3, Content::Runs},
        LzwCase{"TwoColours", 257, 129, 0, Content::TwoColours},
        LzwCase{"Ramp", 300, 200, 0, Content::Ramp},
        LzwCase{"NoiseFillsTheTableOften", 500, 500, 0, Content::Noise, true},
        LzwCase{"TallerThanTheHandlersLimit", 2, 40000, 2, Content::Noise},
        // Flat: runs of 1 .. 4093 - 2^k pixels make every code, so 9,000,000
        // pixels fill the table at every code size (with pixel 8,362,006 at
        // code size 2, 7,363,204 at 8).
        LzwCase{"FlatFillsTheTable", 3000, 3000, 0, Content::Flat, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GifLzwEncode, ThirtyTwoColoursStartAtSixBits) {
    // Code size 5: clear 32 and end 33, first codes 6 bits wide; pixels
    // 31, 0, 31: 32@6 31@6 0@6 31@6 33@6 (the first assignment, 34, keeps 6 bits).
    const Image img{3, 1, 5, {31, 0, 31}};
    SinkCapture out;
    ASSERT_EQ(savetest::EncodeIndices(img, &out).status, GIFLZW_OK);
    // 32 | 31 << 6 | 0 << 12 | 31 << 18 | 33 << 24 = 0x217C07E0: 30 bits in
    // four bytes, least significant first.
    EXPECT_EQ(pxltest::ToHex(out.bytes), pxltest::ToHex(pxltest::Hex("05 04 E0 07 7C 21 00")));
}

TEST(GifLzwEncode, RefusesBadArgumentsWithoutWriting) {
    const Bytes rows(64, 1);
    SinkCapture out;
    const GifLzwSink good = out.sink();
    const GifLzwImage valid{rows.data(), 4, 4, 4, 2};
    struct ArgCase {
        const char* name;
        void (*change)(GifLzwImage&, GifLzwSink&);
    };
    const ArgCase cases[] = {
        {"null indices", [](GifLzwImage& i, GifLzwSink&) { i.indices = nullptr; }},
        {"null write", [](GifLzwImage&, GifLzwSink& s) { s.write = nullptr; }},
        {"width 0", [](GifLzwImage& i, GifLzwSink&) { i.width = 0; }},
        {"width 65536", [](GifLzwImage& i, GifLzwSink&) { i.width = 65536; i.stride = 65536; }},
        {"height 0", [](GifLzwImage& i, GifLzwSink&) { i.height = 0; }},
        {"height 65536", [](GifLzwImage& i, GifLzwSink&) { i.height = 65536; }},
        {"stride below width", [](GifLzwImage& i, GifLzwSink&) { i.stride = 3; }},
        {"stride past ptrdiff_t", [](GifLzwImage& i, GifLzwSink&) { i.stride = SIZE_MAX / 2; }},
        {"code size 1", [](GifLzwImage& i, GifLzwSink&) { i.minCodeSize = 1; }},
        {"code size 9", [](GifLzwImage& i, GifLzwSink&) { i.minCodeSize = 9; }},
    };
    for (const ArgCase& c : cases) {
        GifLzwImage image = valid;
        GifLzwSink sink = good;
        c.change(image, sink);
        const GifLzwResult r = GifLzwEncode(&image, &sink);
        EXPECT_EQ(r.status, GIFLZW_ERR_ARGUMENT) << c.name;
        EXPECT_EQ(out.calls, 0u) << c.name;
    }
    EXPECT_EQ(GifLzwEncode(nullptr, &good).status, GIFLZW_ERR_ARGUMENT);
    EXPECT_EQ(GifLzwEncode(&valid, nullptr).status, GIFLZW_ERR_ARGUMENT);
    EXPECT_EQ(out.calls, 0u);
    EXPECT_EQ(GifLzwEncode(&valid, &good).status, GIFLZW_OK);
}

TEST(GifLzwEncode, RefusesAnIndexAboveTheCodeSizeWithoutWriting) {
    // 37 x 5 of the largest index 2^k - 1, then one index of 2^k (and of
    // 255) at the first, a middle and the last position.
    for (USHORT k = 2; k < 8; ++k) {
        Image img{37, 5, k, Bytes(37 * 5, static_cast<BYTE>((1u << k) - 1))};
        SinkCapture fine;
        EXPECT_EQ(savetest::EncodeIndices(img, &fine, 40).status, GIFLZW_OK) << k;
        for (size_t at : {size_t{0}, size_t{92}, img.pixels.size() - 1}) {
            for (unsigned bad : {1u << k, 255u}) {
                Image wrong = img;
                wrong.pixels[at] = static_cast<BYTE>(bad);
                SinkCapture out;
                const GifLzwResult r = savetest::EncodeIndices(wrong, &out, 40);
                EXPECT_EQ(r.status, GIFLZW_ERR_INDEX) << "code size " << k << ", index " << bad << " at " << at;
                EXPECT_EQ(out.calls, 0u);
            }
        }
    }
}

TEST(GifLzwEncode, EveryFailedWriteEndsTheEncodingWithItsCode) {
    std::mt19937 rng(5);
    for (USHORT k : {2, 5, 8}) {
        const Image img = MakeIndices(rng, 200, 120, k, Content::Noise);
        SinkCapture clean;
        ASSERT_EQ(savetest::EncodeIndices(img, &clean).status, GIFLZW_OK);
        ASSERT_GT(clean.calls, 3u);
        for (unsigned n = 1; n <= clean.calls; ++n) {
            SinkCapture out;
            out.failAt = n;
            const GifLzwResult r = savetest::EncodeIndices(img, &out);
            EXPECT_EQ(r.status, GIFLZW_ERR_WRITE) << "write " << n;
            EXPECT_EQ(r.writeError, SinkCapture::kRefused);
            EXPECT_EQ(out.calls, n) << "wrote on after write " << n << " failed";
            // What was taken before is the clean run's beginning.
            EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), clean.bytes.begin()));
        }
    }
}

TEST(GifLzwEncode, EveryFailedAllocationIsReportedBeforeAnyWrite) {
    std::mt19937 rng(6);
    const Image img = MakeIndices(rng, 64, 64, 6, Content::Noise);
    unsigned cFailures = 0;
    for (long n = 1;; ++n) {
        SinkCapture out;
        GifLzwResult r;
        bool failed;
        {
            pxltest::FailNthAllocation armed(n);
            r = savetest::EncodeIndices(img, &out);
            failed = armed.failed();
        }
        if (!failed) {
            EXPECT_EQ(r.status, GIFLZW_OK);
            break;
        }
        ++cFailures;
        EXPECT_EQ(r.status, GIFLZW_ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(out.calls, 0u);
        ASSERT_LT(n, 10);
    }
    EXPECT_EQ(cFailures, 2u);  // the string table and the run chains
}

TEST(GifLzwBuffer, CollectsTheImageDataAndReportsAFailedGrowth) {
    std::mt19937 rng(8);
    const Image img = MakeIndices(rng, 300, 300, 7, Content::Noise);  // about 300 kB: the buffer grows often
    const Bytes rows = savetest::IndexRows(img, img.cx);
    const GifLzwImage image = savetest::LibraryImage(rows, img, img.cx);

    GifLzwBuffer buf{};
    const GifLzwSink sink{GifLzwBufferWrite, &buf};
    ASSERT_EQ(GifLzwEncode(&image, &sink).status, GIFLZW_OK);
    const Bytes expected(buf.data, buf.data + buf.size);
    EXPECT_TRUE(expected == savetest::ReferenceEncodeIndices(img));
    EXPECT_GE(buf.capacity, buf.size);
    GifLzwBufferFree(&buf);
    EXPECT_EQ(buf.data, nullptr);
    EXPECT_EQ(buf.size, 0u);
    EXPECT_EQ(buf.capacity, 0u);

    // Allocations 1 and 2 are the encoder's tables; 3 is the buffer's first
    // block, 4 and 5 its growths. A failed one leaves what it held before.
    for (long n = 3; n <= 5; ++n) {
        GifLzwBuffer failing{};
        const GifLzwSink s{GifLzwBufferWrite, &failing};
        GifLzwResult r;
        {
            pxltest::FailNthAllocation armed(n);
            r = GifLzwEncode(&image, &s);
        }
        EXPECT_EQ(r.status, GIFLZW_ERR_WRITE) << "allocation " << n;
        EXPECT_EQ(r.writeError, GIFLZW_ERR_NO_MEMORY);
        if (n == 3) {
            EXPECT_EQ(failing.size, 0u);
        } else {
            EXPECT_GT(failing.size + 257, failing.capacity) << "the buffer was not full";
            EXPECT_TRUE(std::equal(failing.data, failing.data + failing.size, expected.begin()));
        }
        GifLzwBufferFree(&failing);
    }
    EXPECT_EQ(GifLzwBufferWrite(&buf, nullptr, 0), 0);  // nothing to take: nothing allocated
    EXPECT_EQ(buf.data, nullptr);
    GifLzwBufferFree(nullptr);  // no-op
}

TEST(GifLzwMinCodeSize, SmallestCodeSizeForTheLargestIndex) {
    const std::pair<unsigned, unsigned> cases[] = {{0, 2}, {1, 2}, {3, 2},  {4, 3},   {7, 3},   {8, 4},
                                                   {31, 5}, {32, 6}, {127, 7}, {128, 8}, {255, 8}, {1000, 8}};
    for (const auto& [maxIndex, k] : cases) EXPECT_EQ(GifLzwMinCodeSize(maxIndex), k) << maxIndex;
}

TEST(GifLzwEncode, GifsAtEveryCodeSizeLoadBackThroughTheHandler) {
    std::mt19937 rng(9);
    for (USHORT k = 2; k <= 8; ++k) {
        for (Content content : {Content::Noise, Content::Runs}) {
            SCOPED_TRACE("code size " + std::to_string(k));
            const Image img = MakeIndices(rng, 333, 97, k, content);
            const std::vector<RGB2> pal = savetest::RandomPalette(rng, 1u << k);
            BitmapHolder bm;
            USHORT usFlavor = 0;
            ASSERT_EQ(savetest::LoadGif(savetest::GifOfIndices(img, pal), &bm, &usFlavor), 0u);
            Bytes indices(img.pixels.size());
            ASSERT_EQ(PxlQueryBitmapIndices(bm.get(), indices.data(), indices.size()), 0u);
            EXPECT_TRUE(indices == img.pixels) << "pixels differ";
            std::vector<RGB2> colors(256);
            ULONG cColors = 0;
            ASSERT_EQ(PxlQueryBitmapColors(bm.get(), colors.data(), 256, &cColors), 0u);
            ASSERT_GE(cColors, pal.size());
            for (size_t i = 0; i < pal.size(); ++i) {
                EXPECT_EQ(colors[i].bRed, pal[i].bRed);
                EXPECT_EQ(colors[i].bGreen, pal[i].bGreen);
                EXPECT_EQ(colors[i].bBlue, pal[i].bBlue);
            }
        }
    }
}

}  // namespace
