// Allocation failure along a save: each allocation that cannot throw is made
// to fail in turn; the save reports a no-memory code and leaves nothing alive.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "savehelpers.h"

namespace {

std::atomic<unsigned> g_failAt{0};   // 0: allocations succeed
std::atomic<unsigned> g_count{0};    // nothrow allocations since armed

bool ShouldFail() {
    const unsigned failAt = g_failAt.load();
    return failAt != 0 && ++g_count == failAt;
}

}  // namespace

// The handler and the host allocate with new (std::nothrow); these stand in
// for the library's versions in this test program only.
void* operator new(std::size_t cb, const std::nothrow_t&) noexcept {
    if (ShouldFail()) return nullptr;
    try {
        return ::operator new(cb);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept {
    if (ShouldFail()) return nullptr;
    try {
        return ::operator new[](cb);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using pxltest::BitmapHolder;
using pxltest::MemWriter;
using pxltest::ObjectCounts;

TEST(IfhSaveImage, EveryFailedAllocationIsReportedAndReleasesEverything) {
    std::mt19937 rng(3);
    const savetest::Image img = savetest::RandomImage(rng, 50, 40, 8, 256);
    std::vector<RGB2> pal(256);
    BitmapHolder bm;
    ASSERT_EQ(PxlCreateBitmapFromIndices(img.cx, img.cy, 8, img.pixels.data(), pal.data(), 256, bm.out()), 0u);

    for (HPS hpsGiven : {0u, 1u}) {
        HPS hps = 0;
        if (hpsGiven) {
            ASSERT_EQ(PxlCreatePS(&hps), 0u);
        }
        unsigned cFailures = 0;
        for (unsigned n = 1;; ++n) {
            MemWriter out;
            SAVEIMAGEREQ sir{};
            sir.hgs = out.handle();
            sir.hbm = bm.get();
            sir.usFlavor = IFH_FLAVOR_GIF89A;
            sir.hps = hps;
            const ObjectCounts before = ObjectCounts::Now();
            g_count = 0;
            g_failAt = n;
            const APIRET rc = IfhSaveImage(&sir);
            g_failAt = 0;
            EXPECT_EQ(ObjectCounts::Now(), before) << "allocation " << n;
            if (g_count < n) {
                EXPECT_EQ(rc, 0u) << "no allocation failed, yet the save did";
                break;
            }
            ++cFailures;
            EXPECT_TRUE(rc == IFH_ERR_NO_MEMORY || rc == PXL_ERR_NO_MEMORY)
                << "allocation " << n << ": " << PxlResultName(rc);
            ASSERT_LT(n, 100u);
        }
        // At least the pixel buffer and the string table, plus a
        // presentation space when the request brings none.
        EXPECT_GE(cFailures, hpsGiven ? 2u : 3u);
        if (hps) {
            EXPECT_TRUE(GpiDestroyPS(hps));
        }
    }
}

}  // namespace
