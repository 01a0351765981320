// Allocation failure during a load: every non-throwing allocation a load makes
// is failed in turn. Each run must return a no-memory code, leave no
// presentation space or buffer behind, and put the stream back once a bitmap
// was made.
#include <gtest/gtest.h>

#include "allocfail.h"
#include "gifpriv.h"
#include "piecetuning.h"
#include "testsupport.h"

namespace {

using pxltest::BitmapHolder;
using pxltest::Bytes;
using pxltest::FaultStream;
using pxltest::Hex;
using pxltest::ObjectCounts;

// From the stream: in pieces a buffer that cannot be had is done without
// (AllocationFaults.EveryLoadAllocationFailsInPieces).
TEST(LoadNoMemory, EveryAllocationCanFail) {
    pxltest::FromTheStream sequential;
    // An extension, then a 2x2 interlaced image with a 16-entry local table:
    // the data holds codes 16, 1, 2, 3, 4, 17 at 5 bits.
    Bytes gif = Hex(R"(
        47 49 46 38 39 61  02 00 02 00  00 00 00   # GIF89a, 2x2 screen, no global table
        21 FE 02 68 69 00                          # comment "hi"
        2C 00 00 00 00 02 00 02 00  C3             # 2x2, interlaced, 16-entry local table
    )");
    for (int i = 0; i < 16; ++i) {
        gif.push_back(static_cast<uint8_t>(i * 16));
        gif.push_back(static_cast<uint8_t>(255 - i));
        gif.push_back(static_cast<uint8_t>(i));
    }
    const Bytes data = Hex("04 04 30 88 41 22 00  3B");
    gif.insert(gif.end(), data.begin(), data.end());

    bool succeeded = false;
    for (long n = 1; n < 1000 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        FaultStream fs(gif);
        USHORT usSubImage = 1;
        BitmapHolder bitmap;
        LOADIMAGEREQ lir = {};
        lir.hgs = fs.handle();
        lir.pusSubImage = &usSubImage;
        lir.phbm = bitmap.out();
        const ObjectCounts before = ObjectCounts::Now();
        APIRET rc;
        bool failed;
        {
            pxltest::FailNthAllocation armed(n);
            rc = IfhLoadImage(&lir);
            failed = armed.failed();
        }
        if (!failed) {
            EXPECT_EQ(rc, 0u);
            succeeded = rc == 0;
        } else {
            EXPECT_TRUE(rc == IFH_ERR_NO_MEMORY || rc == PXL_ERR_NO_MEMORY || rc == GSI_ERR_NO_MEMORY)
                << std::hex << rc;
            if (n == 1) {
                // The load's working header is on the stack: the first
                // allocation is the bitmap's, after the descriptors were
                // read, and the stream is set back.
                EXPECT_EQ(rc, PXL_ERR_NO_MEMORY);
                EXPECT_NE(fs.calls(), 0u);
                EXPECT_EQ(fs.position(), 0u);
            }
            if (bitmap.get() != 0) { EXPECT_EQ(fs.position(), 0u) << "stream not set back"; }
        }
        EXPECT_EQ(lir.hps, 0u);
        bitmap.reset();
        EXPECT_EQ(ObjectCounts::Now(), before);
    }
    EXPECT_TRUE(succeeded) << "the load never got through";
}

}  // namespace
