// alloc_test.cpp - every non-throwing allocation of a load and of a save made
// to fail in turn. The handler and the host allocate their working buffers,
// bitmaps and presentation spaces with new (std::nothrow), which the shared
// harness makes return null on the n-th call of the thread. Each failure must
// come back as a no-memory code, release everything, and set the stream back
// when the decoder was the one that could not allocate.
#include <gtest/gtest.h>

#include <string>

#include "allocfail.h"
#include "gifbuild.h"
#include "piecetuning.h"
#include "testsupport.h"

namespace {

using namespace gifbuild;
using pxltest::Bytes;
using pxltest::MemReader;
using pxltest::ObjectCounts;

bool IsNoMemory(APIRET rc) {
    return rc == IFH_ERR_NO_MEMORY || rc == PXL_ERR_NO_MEMORY || rc == GSI_ERR_NO_MEMORY;
}

struct LoadRun {
    APIRET rc = 0;
    long allocations = 0;
    HBITMAP hbm = 0;
    HPS hps = 0;
};

LoadRun LoadArmed(HGSTREAM hgs, unsigned image, ULONG flLoad, long failAt) {
    LoadRun run;
    USHORT sub = static_cast<USHORT>(image);
    LOADIMAGEREQ req = {};
    req.flLoad = flLoad;
    req.hgs = hgs;
    req.pusSubImage = &sub;
    req.phbm = &run.hbm;
    {
        pxltest::FailNthAllocation armed(failAt);
        run.rc = IfhLoadImage(&req);
        run.allocations = armed.calls();
    }
    run.hps = req.hps;
    return run;
}

void Release(const LoadRun& run) {
    if (run.hps) {
        GpiSetBitmap(run.hps, 0);
        GpiDestroyPS(run.hps);
    }
    if (run.hbm) PxlDeleteBitmap(run.hbm);
}

TEST(AllocationFaults, EveryLoadAllocationFails) {
    pxltest::FromTheStream sequential;  // in pieces: the test below
    const MultiImage mi = MakeMultiImage();
    for (unsigned image = 1; image <= 3; ++image) {
        for (ULONG flLoad : {0u, 1u}) {
            long total = 0;
            {
                MemReader in(mi.gif.bytes());
                const LoadRun clean = LoadArmed(in.handle(), image, flLoad, 0);
                ASSERT_EQ(clean.rc, 0u);
                Release(clean);
                total = clean.allocations;
            }
            ASSERT_GT(total, 0) << "the load made no allocation that could be failed";
            for (long n = 1; n <= total; ++n) {
                SCOPED_TRACE("image " + std::to_string(image) + ", flLoad " + std::to_string(flLoad) +
                             ", allocation " + std::to_string(n) + " of " + std::to_string(total));
                MemReader in(mi.gif.bytes());
                const ObjectCounts before = ObjectCounts::Now();
                const LoadRun run = LoadArmed(in.handle(), image, flLoad, n);
                EXPECT_TRUE(IsNoMemory(run.rc)) << std::hex << run.rc;
                EXPECT_EQ(run.hps, 0u) << "a presentation space was handed back on failure";
                if (run.hbm) {
                    // the bitmap existed, so the failure was at or after its creation
                    EXPECT_EQ(in.pos(), 0u) << "the stream was not set back";
                }
                Release(run);
                EXPECT_EQ(ObjectCounts::Now(), before);
            }
        }
    }
}

// In pieces, a buffer the pieces cannot get makes the load fall back on
// decoding from memory in one go, or from the stream (when the data itself
// finds no room): then it succeeds with every pixel. Otherwise the failure
// is a no-memory code, as above. The buffers are all taken on the calling
// thread, which the harness watches.
TEST(AllocationFaults, EveryLoadAllocationFailsInPieces) {
    const MultiImage mi = MakeMultiImage(4);
    long totalFromStream = 0;
    {
        pxltest::FromTheStream sequential;
        MemReader in(mi.gif.bytes());
        const LoadRun clean = LoadArmed(in.handle(), 2, 0, 0);
        ASSERT_EQ(clean.rc, 0u);
        Release(clean);
        totalFromStream = clean.allocations;
    }
    pxltest::InPieces inPieces;
    ASSERT_EQ(PxlRunTasks([](PVOID, ULONG) {}, nullptr, 4), 0u);  // the workers started, outside the count
    for (unsigned image = 1; image <= 3; ++image) {
        long total = 0;
        {
            MemReader in(mi.gif.bytes());
            const LoadRun clean = LoadArmed(in.handle(), image, 0, 0);
            ASSERT_EQ(clean.rc, 0u);
            Release(clean);
            total = clean.allocations;
        }
        if (image == 2) {
            ASSERT_GT(total, totalFromStream) << "the load did not decode in pieces";
        }
        for (long n = 1; n <= total; ++n) {
            SCOPED_TRACE("image " + std::to_string(image) + ", allocation " + std::to_string(n) + " of " +
                         std::to_string(total));
            MemReader in(mi.gif.bytes());
            const ObjectCounts before = ObjectCounts::Now();
            const LoadRun run = LoadArmed(in.handle(), image, 0, n);
            if (run.rc == 0) {
                Bytes got(mi.pixels[image - 1].size());
                ASSERT_EQ(PxlQueryBitmapIndices(run.hbm, got.data(), got.size()), 0u);
                EXPECT_EQ(got, mi.pixels[image - 1]);
            } else {
                EXPECT_TRUE(IsNoMemory(run.rc)) << std::hex << run.rc;
                EXPECT_EQ(run.hps, 0u);
                if (run.hbm) {
                    EXPECT_EQ(in.pos(), 0u) << "the stream was not set back";
                }
            }
            Release(run);
            EXPECT_EQ(ObjectCounts::Now(), before);
        }
    }
}

TEST(AllocationFaults, EverySaveAllocationFails) {
    const struct {
        LONG cx, cy;
        USHORT bits;
    } shapes[] = {{9, 4, 1}, {40, 30, 4}, {100, 70, 8}};
    for (const auto& s : shapes) {
        const std::vector<uint8_t> px = Pixels(static_cast<size_t>(s.cx) * s.cy, s.bits, 3);
        HBITMAP hbm = 0;
        ASSERT_EQ(PxlCreateBitmapFromIndices(s.cx, s.cy, s.bits, px.data(), nullptr, 0, &hbm), 0u);
        for (bool callerPs : {false, true}) {
            HPS ps = 0;
            if (callerPs) {
                ASSERT_EQ(PxlCreatePS(&ps), 0u);
                ASSERT_NE(GpiSetBitmap(ps, hbm), HBM_ERROR);
            }
            auto save = [&](long failAt, long* allocations) {
                pxltest::MemWriter out;
                SAVEIMAGEREQ sr = {};
                sr.hgs = out.handle();
                sr.hbm = hbm;
                sr.hps = ps;
                sr.usFlavor = IFH_FLAVOR_GIF89A;
                pxltest::FailNthAllocation armed(failAt);
                const APIRET rc = IfhSaveImage(&sr);
                *allocations = armed.calls();
                return rc;
            };
            long total = 0;
            ASSERT_EQ(save(0, &total), 0u);
            ASSERT_GT(total, 0);
            for (long n = 1; n <= total; ++n) {
                SCOPED_TRACE(std::to_string(s.bits) + " bits, allocation " + std::to_string(n) + " of " +
                             std::to_string(total) + (callerPs ? ", caller's PS" : ""));
                const ObjectCounts before = ObjectCounts::Now();
                long ignored = 0;
                const APIRET rc = save(n, &ignored);
                EXPECT_TRUE(IsNoMemory(rc)) << std::hex << rc;
                EXPECT_EQ(ObjectCounts::Now(), before);
            }
            if (ps) {
                HBITMAP selected = 0;
                EXPECT_EQ(PxlQueryPSBitmap(ps, &selected), 0u);
                EXPECT_EQ(selected, hbm);
                GpiSetBitmap(ps, 0);
                GpiDestroyPS(ps);
            }
        }
        PxlDeleteBitmap(hbm);
    }
}

}  // namespace
