// GifLzwEncodeChoosing (lzw/giflzw.h), the GIF writer's encoder: without
// choices it writes GifLzwEncode's codes with the last sub-block ending at
// the end code's byte; every pixel decodes to its index or, where allowed,
// to the other one; a full table kept in use is never cleared; refusals and
// failed writes as GifLzwEncode's.
#include <gtest/gtest.h>

#include <random>

#include "savehelpers.h"

namespace {

using pxltest::Bytes;
using savetest::Code;
using savetest::Image;
using savetest::SinkCapture;

// GifLzwEncodeChoosing of img stored stride bytes a row, with `either`
// (laid out the same way, or empty) and `other`, in the workspace given (or
// its own).
GifLzwResult EncodeChoosing(const Image& img, const Bytes& either, BYTE other, bool keepFull, SinkCapture* out,
                            size_t stride = 0, GifLzwWorkspace* workspace = nullptr) {
    if (stride == 0) stride = img.cx;
    const Bytes rows = savetest::IndexRows(img, stride);
    Bytes flags;
    if (!either.empty()) {
        Image plane{img.cx, img.cy, img.bpp, either};
        flags = savetest::IndexRows(plane, stride, 1);  // the bytes between rows say "either": never read
    }
    const GifLzwImage image = savetest::LibraryImage(rows, img, stride);
    const GifLzwChoices choices{flags.empty() ? nullptr : flags.data(), other, keepFull ? 1 : 0};
    const GifLzwSink sink = out->sink();
    return GifLzwEncodeChoosing(&image, &choices, workspace, &sink);
}

Image Noise(std::mt19937& rng, USHORT cx, USHORT cy, USHORT k, unsigned colors) {
    Image img{cx, cy, k, Bytes(size_t{cx} * cy)};
    for (BYTE& p : img.pixels) p = static_cast<BYTE>(rng() % colors);
    return img;
}

size_t Clears(const savetest::Decoded& d) {
    return static_cast<size_t>(std::count_if(d.codes.begin(), d.codes.end(),
                                             [&](const Code& c) { return c.code == 1u << d.minCodeSize; }));
}

TEST(GifLzwEncodeChoosing, WithoutChoicesWritesGifLzwEncodesCodes) {
    std::mt19937 rng(11);
    size_t shorter = 0;
    GifLzwWorkspace* const workspace = GifLzwWorkspaceNew();  // lent to every other call
    ASSERT_NE(workspace, nullptr);
    for (USHORT k = 2; k <= 8; ++k) {
        for (const auto& [cx, cy] : {std::pair<USHORT, USHORT>{1, 1}, {7, 3}, {255, 4}, {300, 200}, {500, 500}}) {
            SCOPED_TRACE("code size " + std::to_string(k) + ", " + std::to_string(cx) + " x " + std::to_string(cy));
            const Image img = Noise(rng, cx, cy, k, 1u << k);
            SinkCapture plain, tight;
            ASSERT_EQ(savetest::EncodeIndices(img, &plain, cx + 3).status, GIFLZW_OK);
            ASSERT_EQ(EncodeChoosing(img, {}, 0, false, &tight, cx + 3, k % 2 ? workspace : nullptr).status, GIFLZW_OK);
            const savetest::Decoded a = savetest::DecodeImageData(plain.bytes);
            const savetest::Decoded b = savetest::DecodeImageData(tight.bytes, 0, true);
            ASSERT_TRUE(b.ok) << b.error;
            EXPECT_TRUE(b.codes == a.codes);
            EXPECT_TRUE(b.pixels == img.pixels);
            ASSERT_LE(tight.bytes.size(), plain.bytes.size());
            EXPECT_LE(plain.bytes.size() - tight.bytes.size(), 1u);
            shorter += tight.bytes.size() < plain.bytes.size();
        }
    }
    EXPECT_GT(shorter, 0u) << "no ending was a byte shorter";
    GifLzwWorkspaceFree(workspace);
}

// Pixels of many colours, a third of them (in runs) allowed to be `other`:
// every one decodes to its index or, where allowed, `other`; in one table
// that is full after the clear and one kept full.
TEST(GifLzwEncodeChoosing, EachPixelIsItsIndexOrWhereAllowedTheOther) {
    std::mt19937 rng(12);
    for (USHORT k : {2, 5, 8}) {
        for (bool keepFull : {false, true}) {
            SCOPED_TRACE("code size " + std::to_string(k) + (keepFull ? ", table kept full" : ""));
            const Image img = Noise(rng, 331, 217, k, 1u << k);
            Bytes either(img.pixels.size());
            for (size_t i = 0; i < either.size(); i += 1 + rng() % 9)
                for (size_t n = rng() % 12; n > 0 && i < either.size(); --n) either[i++] = 1;
            const BYTE other = static_cast<BYTE>((1u << k) - 1);
            SinkCapture out, reused;
            ASSERT_EQ(EncodeChoosing(img, either, other, keepFull, &out, 340).status, GIFLZW_OK);
            // A workspace lent after another encoding gives the same bytes.
            GifLzwWorkspace* const workspace = GifLzwWorkspaceNew();
            ASSERT_NE(workspace, nullptr);
            SinkCapture before;
            ASSERT_EQ(EncodeChoosing(img, {}, 0, true, &before, 340, workspace).status, GIFLZW_OK);
            ASSERT_EQ(EncodeChoosing(img, either, other, keepFull, &reused, 340, workspace).status, GIFLZW_OK);
            GifLzwWorkspaceFree(workspace);
            EXPECT_TRUE(reused.bytes == out.bytes);
            const savetest::Decoded d = savetest::DecodeImageData(out.bytes, 0, true);
            ASSERT_TRUE(d.ok) << d.error;
            ASSERT_EQ(d.pixels.size(), img.pixels.size());
            size_t others = 0;
            for (size_t i = 0; i < img.pixels.size(); ++i) {
                if (d.pixels[i] == img.pixels[i]) continue;
                ASSERT_TRUE(either[i] && d.pixels[i] == other) << "pixel " << i;
                ++others;
            }
            EXPECT_GT(others, 0u);
            if (keepFull) EXPECT_EQ(Clears(d), 1u) << "a clear after the opening one";
            else EXPECT_GT(Clears(d), 1u);
            // Every pixel free to be `other`: one long run of it, a few codes.
            SinkCapture all;
            ASSERT_EQ(EncodeChoosing(img, Bytes(img.pixels.size(), 1), other, keepFull, &all).status, GIFLZW_OK);
            const savetest::Decoded flat = savetest::DecodeImageData(all.bytes, 0, true);
            ASSERT_TRUE(flat.ok) << flat.error;
            EXPECT_TRUE(flat.pixels == Bytes(img.pixels.size(), other));
            EXPECT_LT(all.bytes.size(), 1000u);
        }
    }
}

// Without choices a table kept full goes through the row encoder (its run
// parse up to the fill, then the full table's strings): the same bytes as
// the choosing walk, which an `either` plane allowing nothing takes; on
// noise, on runs (the run parse) and with the fill at a row's last pixel.
TEST(GifLzwEncodeChoosing, AFullTableKeptWithoutChoicesIsTheChoosingWalk) {
    std::mt19937 rng(13);
    for (USHORT k : {2, 4, 8}) {
        for (const auto& [cx, cy] : {std::pair<USHORT, USHORT>{331, 217}, {1, 9000}, {2, 6000}, {640, 480}}) {
            SCOPED_TRACE("code size " + std::to_string(k) + ", " + std::to_string(cx) + " x " + std::to_string(cy));
            Image img = Noise(rng, cx, cy, k, 1u << k);
            if (cx == 640)  // runs of one index, of every length up to 300
                for (size_t i = 0; i < img.pixels.size();) {
                    const BYTE v = static_cast<BYTE>(rng() % (1u << k));
                    for (size_t n = 1 + rng() % 300; n > 0 && i < img.pixels.size(); --n) img.pixels[i++] = v;
                }
            SinkCapture rows, walked;
            ASSERT_EQ(EncodeChoosing(img, {}, 0, true, &rows, cx + 5).status, GIFLZW_OK);
            ASSERT_EQ(EncodeChoosing(img, Bytes(img.pixels.size(), 0), 0, true, &walked, cx + 5).status, GIFLZW_OK);
            EXPECT_TRUE(rows.bytes == walked.bytes);
            const savetest::Decoded d = savetest::DecodeImageData(rows.bytes, 0, true);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_TRUE(d.pixels == img.pixels);
            EXPECT_EQ(Clears(d), 1u) << "a clear after the opening one";
        }
    }
}

TEST(GifLzwEncodeChoosing, RefusesAsGifLzwEncodeAndAnOtherIndexAboveTheCodeSize) {
    const Image img{4, 4, 3, Bytes(16, 2)};
    const Bytes either(16, 1);
    for (unsigned other : {8u, 255u}) {
        SinkCapture out;
        EXPECT_EQ(EncodeChoosing(img, either, static_cast<BYTE>(other), false, &out).status, GIFLZW_ERR_INDEX);
        EXPECT_EQ(out.calls, 0u);
    }
    Image high = img;
    high.pixels[5] = 9;
    SinkCapture out;
    EXPECT_EQ(EncodeChoosing(high, either, 1, false, &out).status, GIFLZW_ERR_INDEX);
    const GifLzwImage zero{img.pixels.data(), 0, 4, 4, 3};
    const GifLzwSink sink = out.sink();
    EXPECT_EQ(GifLzwEncodeChoosing(&zero, nullptr, nullptr, &sink).status, GIFLZW_ERR_ARGUMENT);
    EXPECT_EQ(out.calls, 0u);
}

TEST(GifLzwEncodeChoosing, AFailedWriteEndsTheEncoding) {
    std::mt19937 rng(13);
    const Image img = Noise(rng, 200, 150, 6, 64);
    const Bytes either(img.pixels.size(), 1);
    SinkCapture clean;
    ASSERT_EQ(EncodeChoosing(img, either, 3, true, &clean).status, GIFLZW_OK);
    for (unsigned n = 1; n <= clean.calls; ++n) {
        SinkCapture out;
        out.failAt = n;
        const GifLzwResult r = EncodeChoosing(img, either, 3, true, &out);
        EXPECT_EQ(r.status, GIFLZW_ERR_WRITE) << "write " << n;
        EXPECT_EQ(r.writeError, SinkCapture::kRefused);
        EXPECT_EQ(out.calls, n);
    }
}

}  // namespace
