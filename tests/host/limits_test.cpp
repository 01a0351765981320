// Full handle tables and impossible allocations: each is a code, and a
// failing PxlCreateBitmap takes back what it had made.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "hosttest.h"

using pxltest::ObjectCounts;

namespace {

TEST(Limits, StreamTableFullIsACode) {
    ObjectCounts before = ObjectCounts::Now();
    const BYTE byte = 0;
    std::vector<HGSTREAM> open;
    APIRET rc = 0;
    while (open.size() < 200000) {
        HGSTREAM h = 0;
        rc = PxlOpenMemoryStream(&byte, 1, &h);
        if (rc != 0) break;
        open.push_back(h);
    }
    EXPECT_EQ(rc, GSI_ERR_TOO_MANY);
    EXPECT_EQ(open.size() + before.streams, 65536u);
    HGSTREAM h = 0;
    EXPECT_EQ(PxlCreateMemoryStream(&h), GSI_ERR_TOO_MANY);
    const PXLSTREAMFUNCS funcs = {};
    EXPECT_EQ(PxlRegisterStream(&funcs, nullptr, &h), GSI_ERR_TOO_MANY);
    EXPECT_EQ(PxlOpenFileStream("/dev/null", PXL_STREAM_READ, &h), GSI_ERR_TOO_MANY);
    EXPECT_EQ(h, 0u);
    // Every handle is distinct and works; after one close there is room again.
    ASSERT_EQ(PxlCloseStream(open.back()), 0u);
    open.pop_back();
    ASSERT_EQ(PxlOpenMemoryStream(&byte, 1, &h), 0u);
    open.push_back(h);
    for (HGSTREAM s : open) ASSERT_EQ(PxlCloseStream(s), 0u);
    EXPECT_EQ(ObjectCounts::Now(), before);
}

TEST(Limits, BitmapAndSpaceTablesFullAreCodes) {
    ObjectCounts before = ObjectCounts::Now();
    std::vector<HBITMAP> bitmaps;
    APIRET rc = 0;
    while (bitmaps.size() < 200000) {
        HBITMAP h = 0;
        rc = PxlCreateBitmapFromBits(1, 1, 1, nullptr, nullptr, 0, &h);
        if (rc != 0) break;
        bitmaps.push_back(h);
    }
    EXPECT_EQ(rc, PXL_ERR_TOO_MANY);
    EXPECT_EQ(bitmaps.size() + before.bitmaps, 65536u);

    BITMAPINFOHEADER2 bih = {};
    bih.cbFix = 64;
    bih.cBitCount = 8;
    IMAGEINFO ii = {};
    ii.pbih2 = &bih;
    SIZEL size = {2, 2};
    HBITMAP hbm = 0;
    HPS hps = 0;
    EXPECT_EQ(PxlCreateBitmap(&hbm, &ii, &hps, nullptr, &size), PXL_ERR_TOO_MANY);
    EXPECT_EQ(hps, 0u);  // no space made for a bitmap that could not be

    // Room for one bitmap, none for a space: the new bitmap is taken back.
    ASSERT_EQ(PxlDeleteBitmap(bitmaps.back()), 0u);
    bitmaps.pop_back();
    std::vector<HPS> spaces;
    while (spaces.size() < 200000) {
        HPS h = 0;
        rc = PxlCreatePS(&h);
        if (rc != 0) break;
        spaces.push_back(h);
    }
    EXPECT_EQ(rc, PXL_ERR_TOO_MANY);
    ObjectCounts full = ObjectCounts::Now();
    hbm = 0;
    hps = 0;
    EXPECT_EQ(PxlCreateBitmap(&hbm, &ii, &hps, nullptr, &size), PXL_ERR_TOO_MANY);
    EXPECT_EQ(hbm, 0u);
    EXPECT_EQ(hps, 0u);
    EXPECT_EQ(ObjectCounts::Now(), full);
    // The save shape needs a space too.
    hbm = bitmaps.front();
    EXPECT_EQ(PxlCreateBitmap(&hbm, nullptr, &hps, nullptr, nullptr), PXL_ERR_TOO_MANY);
    EXPECT_EQ(hps, 0u);

    for (HPS h : spaces) ASSERT_TRUE(GpiDestroyPS(h));
    for (HBITMAP h : bitmaps) ASSERT_EQ(PxlDeleteBitmap(h), 0u);
    EXPECT_EQ(ObjectCounts::Now(), before);
}

// A closed handle's value comes back only when its slot's 14-bit generation
// wraps. With the table free, slots are taken round robin: a whole round of
// creations repeats no value. With all but one slot taken, every creation
// reuses the one free slot, and the value returns at the 16,384th, not sooner.
TEST(Limits, ClosedHandleComesBackOnlyWhenItsSlotWraps) {
    const ObjectCounts before = ObjectCounts::Now();
    const BYTE byte = 0;
    auto openClose = [&]() {
        HGSTREAM h = 0;
        EXPECT_EQ(PxlOpenMemoryStream(&byte, 1, &h), 0u);
        EXPECT_EQ(PxlCloseStream(h), 0u);
        return h;
    };
    std::set<HGSTREAM> seen;
    for (int i = 0; i < 65536; ++i) seen.insert(openClose());
    EXPECT_EQ(seen.size(), 65536u) << "a free table handed the same value out twice in one round";

    std::vector<HGSTREAM> open;
    for (HGSTREAM h = 0; PxlOpenMemoryStream(&byte, 1, &h) == 0;) open.push_back(h);
    const HGSTREAM closed = open.back();
    open.pop_back();
    ASSERT_EQ(PxlCloseStream(closed), 0u);
    for (int i = 1; i < 16384; ++i) {
        const HGSTREAM h = openClose();
        ASSERT_EQ(h & 0xFFFFu, closed & 0xFFFFu) << "the one free slot was not the one reused";
        ASSERT_NE(h, closed) << "the closed handle came back after " << i << " creations";
    }
    EXPECT_EQ(openClose(), closed);
    for (HGSTREAM s : open) ASSERT_EQ(PxlCloseStream(s), 0u);
    EXPECT_EQ(ObjectCounts::Now(), before);
}

TEST(Limits, ImpossibleBitmapIsNoMemoryNotAnAbort) {
    PxlSetMaxPixels(~0ull);
    hosttest::PSHolder ps;
    for (USHORT bits : {USHORT(1), USHORT(8), USHORT(24)}) {
        SCOPED_TRACE(bits);
        HBITMAP h = 0;
        EXPECT_EQ(PxlCreateBitmapFromBits(0x7FFFFFFF, 0x7FFFFFFF, bits, nullptr, nullptr, 0, &h),
                  PXL_ERR_NO_MEMORY);
        EXPECT_EQ(h, 0u);
    }
    PxlSetMaxPixels(PXL_DEFAULT_MAX_PIXELS);
}

// Positions are ULONGs: a memory stream beyond 4 GiB refuses to report or
// reach a position past 2^32 - 1.
TEST(Limits, PositionsBeyondThirtyTwoBits) {
    const size_t size = (size_t{5} << 30);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) GTEST_SKIP() << "no 5 GiB of address space";
    hosttest::StreamHolder s;
    ASSERT_EQ(PxlOpenMemoryStream(p, size, &s.h), 0u);
    ULONG pos = 0;
    EXPECT_EQ(GsiSetPos(s.h, -1, GSI_SEEK_END, &pos), GSI_ERR_TOO_LARGE);
    EXPECT_EQ(GsiQueryPos(s.h, &pos), 0u);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(GsiSetPos(s.h, 0x7FFFFFFF, GSI_SEEK_SET, &pos), 0u);
    EXPECT_EQ(GsiSetPos(s.h, 0x7FFFFFFF, GSI_SEEK_CUR, &pos), 0u);
    EXPECT_EQ(pos, 0xFFFFFFFEu);
    EXPECT_EQ(GsiSetPos(s.h, 2, GSI_SEEK_CUR, &pos), GSI_ERR_TOO_LARGE);
    BYTE b;
    EXPECT_EQ(GsiGetByte(s.h, &b), 0u);
    EXPECT_EQ(GsiGetByte(s.h, &b), 0u);  // now at 2^32
    EXPECT_EQ(GsiQueryPos(s.h, &pos), GSI_ERR_TOO_LARGE);
    s.Close();
    ::munmap(p, size);
}

}  // namespace
