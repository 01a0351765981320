// Bitmaps, presentation spaces and the Gpi* functions: creation shapes,
// depth normalisation, the pixel cap, row storage and conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "hosttest.h"

using hosttest::PSHolder;
using pxltest::BitmapHolder;
using pxltest::Bytes;
using pxltest::Hex;

namespace {

// One bit count as a caller asks for it and the count the bitmap ends up with. The test below
// derives its other expectations from the second field: the result code, the colour count and the
// row size.
struct DepthCase {
    USHORT asked;
    USHORT stored;  // 0: refused
};

// Covers both sides of each step: 2 and 3 widen to 4, 5 to 7 widen to 8, and 24 is kept as it is.
// 0, 9, 16 and 32 are refused, not rounded to a neighbour.
const DepthCase kDepths[] = {{0, 0}, {1, 1}, {2, 4}, {3, 4}, {4, 4}, {5, 8}, {6, 8}, {7, 8},
                             {8, 8}, {9, 0}, {16, 0}, {24, 24}, {32, 0}};

// Runs each depth through PxlStoredBitCount, PxlCreateBitmapFromBits and PxlCreateBitmap, which
// have to agree, then reads the bitmap from PxlCreateBitmap back through both query calls.
TEST(Bitmap, DepthsAreNormalisedInEveryCreator) {
    for (const DepthCase& c : kDepths) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(PxlStoredBitCount(c.asked), c.stored);
        BitmapHolder fromBits;
        APIRET rc = PxlCreateBitmapFromBits(3, 2, c.asked, nullptr, nullptr, 0, fromBits.out());
        EXPECT_EQ(rc, c.stored ? 0u : PXL_ERR_BAD_DEPTH);
        // The load shape of PxlCreateBitmap.
        BITMAPINFOHEADER2 bih = {};
        bih.cbFix = 64;
        bih.cx = 3;
        bih.cy = 2;
        bih.cPlanes = 1;
        bih.cBitCount = c.asked;
        IMAGEINFO ii = {};
        ii.pbih2 = &bih;
        SIZEL size = {3, 2};
        BitmapHolder loaded;
        PSHolder ps;
        rc = PxlCreateBitmap(loaded.out(), &ii, &ps.h, nullptr, &size);
        EXPECT_EQ(rc, c.stored ? 0u : PXL_ERR_BAD_DEPTH);
        // A refused creation must leave both handles at 0, and there is then nothing to query.
        if (!c.stored) {
            EXPECT_EQ(loaded.get(), 0u);
            EXPECT_EQ(ps.h, 0u);
            continue;
        }
        PXLBITMAPDESC d = {};
        ASSERT_EQ(PxlQueryBitmap(loaded.get(), &d), 0u);
        EXPECT_EQ(d.cBitCount, c.stored);
        // 24-bit pixels carry their own colour, so there is no palette; otherwise there is one
        // entry per possible index, 16 when 3 bits were asked for and 4 are stored.
        EXPECT_EQ(d.cColors, c.stored == 24 ? 0u : 1u << c.stored);
        // Rows are padded to 32 bits: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
        // 12 bytes.
        EXPECT_EQ(d.cbLine, (3u * c.stored + 31) / 32 * 4);
        BITMAPINFOHEADER2 q = {};
        q.cbFix = 64;
        ASSERT_TRUE(GpiQueryBitmapInfoHeader(loaded.get(), &q));
        EXPECT_EQ(q.cx, 3u);
        EXPECT_EQ(q.cy, 2u);
        EXPECT_EQ(q.cPlanes, 1u);
        EXPECT_EQ(q.cBitCount, c.stored);
        // Leaves the space with no bitmap selected before the holders go; ps is declared after
        // loaded, so it is destroyed first.
        GpiSetBitmap(ps.h, 0);
    }
}

struct SizeCase {
    const char* name;
    LONG cx, cy;
    // Pixel limit set for the case; 0 stands for the default limit.
    unsigned long long cap;
    APIRET rc;
};

// The cap itself is still allowed: 100 x 100 passes at 10000, 101 x 100 = 10100 does not. In the
// last case a 32-bit product would wrap to 1 and slip under the cap.
const SizeCase kSizes[] = {
    {"zero width", 0, 5, 0, PXL_ERR_BAD_SIZE},
    {"zero height", 5, 0, 0, PXL_ERR_BAD_SIZE},
    {"negative width", -1, 5, 0, PXL_ERR_BAD_SIZE},
    {"negative height", 5, -7, 0, PXL_ERR_BAD_SIZE},
    {"at the cap", 100, 100, 10000, 0},
    {"one over the cap", 101, 100, 10000, PXL_ERR_TOO_LARGE},
    {"65535 square under default cap", 65535, 65535, 0, PXL_ERR_TOO_LARGE},
    {"huge product does not wrap", 0x7FFFFFFF, 0x7FFFFFFF, 0, PXL_ERR_TOO_LARGE},
};

class PixelCap : public ::testing::Test {
protected:
    // The cap is set without any handle and outlives a test, so it is put back here even when an
    // assertion ends the test early.
    void TearDown() override { PxlSetMaxPixels(PXL_DEFAULT_MAX_PIXELS); }
};

TEST_F(PixelCap, SizesAndCapAreChecked) {
    EXPECT_EQ(PxlQueryMaxPixels(), PXL_DEFAULT_MAX_PIXELS);
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        PxlSetMaxPixels(c.cap ? c.cap : PXL_DEFAULT_MAX_PIXELS);
        BitmapHolder a;
        EXPECT_EQ(PxlCreateBitmapFromBits(c.cx, c.cy, 8, nullptr, nullptr, 0, a.out()), c.rc);
        BitmapHolder b;
        // Only an accepted size gets a full buffer. For the others the product may be negative or
        // huge, so one byte is passed and the call must refuse before reading indices.
        Bytes idx(c.rc == 0 ? static_cast<size_t>(c.cx) * c.cy : 1);
        EXPECT_EQ(PxlCreateBitmapFromIndices(c.cx, c.cy, 8, idx.data(), nullptr, 0, b.out()), c.rc);
        // The header's cx and cy stay 0, so the size under test reaches PxlCreateBitmap through
        // the SIZEL alone.
        BITMAPINFOHEADER2 bih = {};
        bih.cbFix = 64;
        bih.cBitCount = 1;
        IMAGEINFO ii = {};
        ii.pbih2 = &bih;
        SIZEL size = {c.cx, c.cy};
        BitmapHolder l;
        HPS hps = 0;
        EXPECT_EQ(PxlCreateBitmap(l.out(), &ii, &hps, nullptr, &size), c.rc);
        if (hps) GpiDestroyPS(hps);
    }
    PxlSetMaxPixels(0);  // back to the default
    EXPECT_EQ(PxlQueryMaxPixels(), PXL_DEFAULT_MAX_PIXELS);
}

TEST(Bitmap, NewBitmapsAreZeroedAndKeepColours) {
    const RGB2 colors[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    BitmapHolder bm;
    ASSERT_EQ(PxlCreateBitmapFromBits(33, 3, 4, nullptr, colors, 3, bm.out()), 0u);
    PXLBITMAPDESC d = {};
    ASSERT_EQ(PxlQueryBitmap(bm.get(), &d), 0u);
    EXPECT_EQ(d.cbLine, 20u);  // 33 pels * 4 bits = 132 bits -> 5 words
    // Filled with a non-zero pattern so that the zeros compared below can only come from the
    // query.
    Bytes data(d.cbLine * d.cy, 0xCC);
    ASSERT_EQ(PxlQueryBitmapData(bm.get(), data.data(), data.size()), 0u);
    EXPECT_EQ(data, Bytes(data.size(), 0));
    RGB2 got[16];
    std::memset(got, 0xEE, sizeof got);
    ULONG n = 0;
    ASSERT_EQ(PxlQueryBitmapColors(bm.get(), got, 16, &n), 0u);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(std::memcmp(got, colors, sizeof colors), 0);
    for (int i = 3; i < 16; ++i) {
        EXPECT_EQ(got[i].bBlue | got[i].bGreen | got[i].bRed, 0) << i;  // the rest black
    }
}

TEST(Bitmap, IndicesRoundTripTopRowFirst) {
    // 3x2 at 2 bits (stored at 4): indices are masked to 2 bits.
    const Bytes idx = {0, 1, 2,    // top row
                       3, 7, 0xFD};  // bottom row; 7 -> 3, 0xFD -> 1
    BitmapHolder bm;
    ASSERT_EQ(PxlCreateBitmapFromIndices(3, 2, 2, idx.data(), nullptr, 0, bm.out()), 0u);
    Bytes data(8);
    ASSERT_EQ(PxlQueryBitmapData(bm.get(), data.data(), data.size()), 0u);
    // Bottom row first, nibbles from the high end, rows padded to 4 bytes.
    EXPECT_EQ(data, Hex("33 10 00 00   01 20 00 00"));
    Bytes back(6);
    ASSERT_EQ(PxlQueryBitmapIndices(bm.get(), back.data(), back.size()), 0u);
    EXPECT_EQ(back, Bytes({0, 1, 2, 3, 3, 1}));
    // Each buffer is one byte short: 6 indices and 2 rows of 4 bytes are needed.
    EXPECT_EQ(PxlQueryBitmapIndices(bm.get(), back.data(), 5), PXL_ERR_INVALID_ARG);
    EXPECT_EQ(PxlQueryBitmapData(bm.get(), data.data(), 7), PXL_ERR_INVALID_ARG);
    // The rows in place are the same bytes.
    const BYTE* rows = nullptr;
    ASSERT_EQ(PxlQueryBitmapRows(bm.get(), &rows), 0u);
    EXPECT_EQ(Bytes(rows, rows + data.size()), data);
    EXPECT_EQ(PxlQueryBitmapRows(bm.get(), nullptr), PXL_ERR_INVALID_ARG);
}

TEST(Bitmap, DeletedAndForeignHandlesAreRefused) {
    HBITMAP hbm = 0;
    ASSERT_EQ(PxlCreateBitmapFromBits(2, 2, 1, nullptr, nullptr, 0, &hbm), 0u);
    ASSERT_EQ(PxlDeleteBitmap(hbm), 0u);
    HGSTREAM hgs = 0;
    ASSERT_EQ(PxlCreateMemoryStream(&hgs), 0u);
    HPS hps = 0;
    ASSERT_EQ(PxlCreatePS(&hps), 0u);
    // The stream and the space are still open here, so their handles must be refused for being the
    // wrong kind, not for being dead.
    for (HBITMAP h : {HBITMAP(0), hbm, HBITMAP(hgs), HBITMAP(hps), HBM_ERROR}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(PxlDeleteBitmap(h), PXL_ERR_BAD_HANDLE);
        PXLBITMAPDESC d;
        EXPECT_EQ(PxlQueryBitmap(h, &d), PXL_ERR_BAD_HANDLE);
        BYTE b[16];
        EXPECT_EQ(PxlQueryBitmapData(h, b, sizeof b), PXL_ERR_BAD_HANDLE);
        EXPECT_EQ(PxlQueryBitmapIndices(h, b, sizeof b), PXL_ERR_BAD_HANDLE);
        const BYTE* rows = nullptr;
        EXPECT_EQ(PxlQueryBitmapRows(h, &rows), PXL_ERR_BAD_HANDLE);
        ULONG n;
        EXPECT_EQ(PxlQueryBitmapColors(h, nullptr, 0, &n), PXL_ERR_BAD_HANDLE);
        BITMAPINFOHEADER2 bih = {};
        bih.cbFix = 64;
        EXPECT_FALSE(GpiQueryBitmapInfoHeader(h, &bih));
        // 0 is left out because it is a valid argument here: it deselects the current bitmap.
        if (h != HBITMAP(0)) {
            EXPECT_EQ(GpiSetBitmap(hps, h), HBM_ERROR);
        }
        // Save shape of PxlCreateBitmap with a dead bitmap: nothing made.
        HBITMAP in = h;
        HPS none = 0;
        EXPECT_EQ(PxlCreateBitmap(&in, nullptr, &none, nullptr, nullptr), PXL_ERR_BAD_HANDLE);
        EXPECT_EQ(none, 0u);
    }
    EXPECT_TRUE(GpiDestroyPS(hps));
    EXPECT_FALSE(GpiDestroyPS(hps));
    // Even deselecting fails once the space is destroyed.
    EXPECT_EQ(GpiSetBitmap(hps, 0), HBM_ERROR);
    HBITMAP q;
    EXPECT_EQ(PxlQueryPSBitmap(hps, &q), PXL_ERR_BAD_HANDLE);
    EXPECT_EQ(PxlCloseStream(hgs), 0u);
}

}  // namespace

namespace {

// The header is filled up to the caller's cbFix and no further.
TEST(Bitmap, InfoHeaderHonoursCbFix) {
    // Asked for at 5 bits and stored at 8, which is the count the header must report below.
    BitmapHolder bm;
    ASSERT_EQ(PxlCreateBitmapFromBits(10, 3, 5, nullptr, nullptr, 0, bm.out()), 0u);
    struct Case {
        ULONG cbFix;
        bool ok;
        size_t written;  // bytes of the header that may change
    };
    // 12 bytes cannot hold the fields up to cBitCount, which end at byte 16, and is refused. A
    // cbFix of 80 is accepted, but only the 64 bytes of the structure may be written.
    const Case cases[] = {{0, false, 0}, {12, false, 0}, {16, true, 16}, {40, true, 40}, {64, true, 64}, {80, true, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cbFix);
        alignas(4) BYTE raw[96];
        std::memset(raw, 0xEE, sizeof raw);
        auto* h = reinterpret_cast<PBITMAPINFOHEADER2>(raw);
        h->cbFix = c.cbFix;
        EXPECT_EQ(GpiQueryBitmapInfoHeader(bm.get(), h) != FALSE, c.ok);
        if (c.ok) {
            EXPECT_EQ(h->cbFix, c.cbFix);
            EXPECT_EQ(h->cx, 10u);
            EXPECT_EQ(h->cy, 3u);
            EXPECT_EQ(h->cPlanes, 1u);
            EXPECT_EQ(h->cBitCount, 8u);
        }
        // Starts at 4 at the earliest because the test itself wrote cbFix there. After a refusal,
        // the rest of the buffer must still hold the fill pattern.
        for (size_t i = std::max<size_t>(c.written, 4); i < sizeof raw; ++i) ASSERT_EQ(raw[i], 0xEE) << i;
    }
    EXPECT_FALSE(GpiQueryBitmapInfoHeader(bm.get(), nullptr));
}

}  // namespace
