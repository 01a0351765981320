// decodetest.h - what the decoder tests decode from and into: deterministic
// pixels, and a bitmap selected into a presentation space, every pel preset
// to a fill index so that rows never written can be told apart, with the
// header a decoder is handed.
#ifndef PXL_TEST_LOAD_DECODETEST_H
#define PXL_TEST_LOAD_DECODETEST_H

#include <cstring>

#include "gifpriv.h"
#include "testsupport.h"

namespace pxltest {

// Noise from a small linear congruential generator.
inline Bytes Noise(size_t n, unsigned mask, uint32_t seed = 12345) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>((seed >> 16) & mask);
    }
    return b;
}

// Pixels with runs and repeats, so strings get long and KwKwK codes occur.
inline Bytes Patterned(size_t n, unsigned mask) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(((i / 7) ^ (i / 61)) & mask);
    return b;
}

class Canvas {
public:
    // fBitmap false: a presentation space without a bitmap, which refuses rows.
    Canvas(ULONG cx, ULONG cy, USHORT cBitCount, BYTE bFill = 0, bool fBitmap = true) {
        if (fBitmap) {
            const ULONG cxBitmap = cx ? cx : 1;
            Bytes fill(static_cast<size_t>(cxBitmap) * cy, bFill);
            EXPECT_EQ(PxlCreateBitmapFromIndices(static_cast<LONG>(cxBitmap), static_cast<LONG>(cy), cBitCount,
                                                 fill.data(), nullptr, 0, bitmap_.out()),
                      0u);
        }
        EXPECT_EQ(PxlCreatePS(&hps_), 0u);
        if (fBitmap) GpiSetBitmap(hps_, bitmap_.get());
        std::memset(abInfo_, 0, sizeof abInfo_);
        pbi2()->cbFix = 64;
        pbi2()->cx = cx;
        pbi2()->cy = cy;
        pbi2()->cPlanes = 1;
        pbi2()->cBitCount = cBitCount;
        pbi2()->ulIdentifier = 0xA5A5A5A5u;
        for (ULONG i = 0; i < 256; ++i) {
            pbi2()->argbColor[i].bRed = pbi2()->argbColor[i].bGreen = pbi2()->argbColor[i].bBlue =
                static_cast<BYTE>(i);
        }
    }
    ~Canvas() {
        GpiSetBitmap(hps_, 0);
        GpiDestroyPS(hps_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HPS hps() const { return hps_; }
    PBITMAPINFO2 pbi2() { return reinterpret_cast<PBITMAPINFO2>(abInfo_); }
    // One index per pel, top row first.
    Bytes Indices() {
        PXLBITMAPDESC desc{};
        EXPECT_EQ(PxlQueryBitmap(bitmap_.get(), &desc), 0u);
        Bytes b(static_cast<size_t>(desc.cx) * desc.cy);
        EXPECT_EQ(PxlQueryBitmapIndices(bitmap_.get(), b.data(), b.size()), 0u);
        return b;
    }

    // The stored rows as they are, padding included, bottom row first.
    Bytes Rows() {
        PXLBITMAPDESC desc{};
        EXPECT_EQ(PxlQueryBitmap(bitmap_.get(), &desc), 0u);
        Bytes b(static_cast<size_t>(desc.cbLine) * desc.cy);
        EXPECT_EQ(PxlQueryBitmapData(bitmap_.get(), b.data(), b.size()), 0u);
        return b;
    }

private:
    BitmapHolder bitmap_;
    HPS hps_ = 0;
    alignas(4) BYTE abInfo_[LOAD_BITMAPINFO_SIZE];
};

}  // namespace pxltest

#endif  // PXL_TEST_LOAD_DECODETEST_H
