// Allocation failure along a save: each allocation that cannot throw is made
// to fail in turn; the save reports a no-memory code and leaves nothing alive.
#include <gtest/gtest.h>

#include "allocfail.h"
#include "savehelpers.h"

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
            APIRET rc;
            bool failed;
            {
                pxltest::FailNthAllocation armed(static_cast<long>(n));
                rc = IfhSaveImage(&sir);
                failed = armed.failed();
            }
            EXPECT_EQ(ObjectCounts::Now(), before) << "allocation " << n;
            if (!failed) {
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
