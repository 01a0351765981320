// SetLine: where each arriving row lands in a bottom-up bitmap, top to bottom
// or in the four interlaced passes, and how the position moves on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gifpriv.h"
#include "testsupport.h"

namespace {

using pxltest::BitmapHolder;

// A 1-pel-wide 8-bit bitmap of the given height selected into a presentation
// space, and the SETLINE that places rows into it.
class RowSink {
public:
    explicit RowSink(USHORT cHeight, UCHAR usInterlace = 0, LONG cyBitmap = -1) {
        LONG cy = cyBitmap >= 0 ? cyBitmap : cHeight;
        EXPECT_EQ(PxlCreateBitmapFromBits(1, cy, 8, nullptr, nullptr, 0, bitmap_.out()), 0u);
        EXPECT_EQ(PxlCreatePS(&hps_), 0u);
        GpiSetBitmap(hps_, bitmap_.get());
        std::memset(abInfo_, 0, sizeof abInfo_);
        pbi2()->cbFix = 64;
        pbi2()->cx = 1;
        pbi2()->cy = static_cast<ULONG>(cy);
        pbi2()->cPlanes = 1;
        pbi2()->cBitCount = 8;
        sl.cHeight = cHeight;
        sl.cWidth = 1;
        sl.cy = static_cast<SHORT>(cHeight - 1);
        sl.cInterlacePass = 1;
        sl.hps = hps_;
        sl.pbi2 = pbi2();
        sl.usInterlace = usInterlace;
    }
    ~RowSink() {
        GpiSetBitmap(hps_, 0);
        GpiDestroyPS(hps_);
    }
    PBITMAPINFO2 pbi2() { return reinterpret_cast<PBITMAPINFO2>(abInfo_); }

    // Hands over a row whose only pel is v; returns SetLine's result.
    LONG Put(BYTE v) {
        BYTE abRow[4] = {v, 0, 0, 0};
        return SetLine(abRow, &sl);
    }
    // The pel of every scan line, indexed by scan line (0 = bottom).
    std::vector<BYTE> ScanLines() {
        PXLBITMAPDESC desc{};
        EXPECT_EQ(PxlQueryBitmap(bitmap_.get(), &desc), 0u);
        std::vector<BYTE> data(static_cast<size_t>(desc.cbLine) * desc.cy);
        EXPECT_EQ(PxlQueryBitmapData(bitmap_.get(), data.data(), data.size()), 0u);
        std::vector<BYTE> pels(desc.cy);
        for (ULONG y = 0; y < desc.cy; ++y) pels[y] = data[static_cast<size_t>(y) * desc.cbLine];
        return pels;
    }

    SETLINE sl{};

private:
    BitmapHolder bitmap_;
    HPS hps_ = 0;
    alignas(4) BYTE abInfo_[LOAD_BITMAPINFO_SIZE];
};

// The scan lines of the rows, in arrival order, by the GIF standard's pass
// table: rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ... from the top.
std::vector<SHORT> InterlaceOrder(int cHeight, bool fInterlaced) {
    std::vector<SHORT> order;
    if (!fInterlaced) {
        for (int r = 0; r < cHeight; ++r) order.push_back(static_cast<SHORT>(cHeight - 1 - r));
        return order;
    }
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
        for (int r = start[p]; r < cHeight; r += step[p]) order.push_back(static_cast<SHORT>(cHeight - 1 - r));
    return order;
}

struct OrderCase {
    USHORT height;
    bool interlaced;
    std::vector<SHORT> scanLines;
};

TEST(SetLine, PlacesRowsAtTheirScanLines) {
    const OrderCase cases[] = {
        {3, false, {2, 1, 0}},
        {1, true, {0}},
        {2, true, {1, 0}},
        {3, true, {2, 0, 1}},
        {4, true, {3, 1, 2, 0}},
        {5, true, {4, 0, 2, 3, 1}},
        {8, true, {7, 3, 5, 1, 6, 4, 2, 0}},
        {9, true, {8, 0, 4, 6, 2, 7, 5, 3, 1}},
        {10, true, {9, 1, 5, 7, 3, 8, 6, 4, 2, 0}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << (c.interlaced ? " interlaced" : ""));
        ASSERT_EQ(InterlaceOrder(c.height, c.interlaced), c.scanLines) << "the model itself";
        RowSink sink(c.height, c.interlaced ? 1 : 0);
        std::vector<BYTE> expected(c.height);
        for (size_t i = 0; i < c.scanLines.size(); ++i) {
            EXPECT_EQ(sink.sl.cy, c.scanLines[i]) << "row " << i;
            EXPECT_GT(sink.Put(static_cast<BYTE>(i + 1)), 0) << "row " << i;
            expected[static_cast<size_t>(c.scanLines[i])] = static_cast<BYTE>(i + 1);
        }
        EXPECT_EQ(sink.ScanLines(), expected);
        EXPECT_LT(sink.sl.cy, 0);
    }
}

TEST(SetLine, MatchesTheStandardOrderForEveryHeight) {
    // Every small height (each remainder mod 8 several times over) and the
    // largest height whose rows a SHORT scan line can reach.
    std::vector<USHORT> heights;
    for (USHORT h = 1; h <= 40; ++h) heights.push_back(h);
    heights.push_back(32767);
    heights.push_back(32768);
    for (bool fInterlaced : {false, true}) {
        for (USHORT h : heights) {
            SCOPED_TRACE(testing::Message() << "height " << h << (fInterlaced ? " interlaced" : ""));
            const std::vector<SHORT> order = InterlaceOrder(h, fInterlaced);
            RowSink sink(h, fInterlaced ? 1 : 0);
            std::vector<SHORT> seen;
            for (size_t i = 0; i < order.size(); ++i) {
                seen.push_back(sink.sl.cy);
                ASSERT_GT(sink.Put(static_cast<BYTE>(i % 251 + 1)), 0) << "row " << i;
            }
            EXPECT_EQ(seen, order);
            EXPECT_LT(sink.sl.cy, 0);
            if (fInterlaced) {
                EXPECT_EQ(sink.sl.cInterlacePass, 5);
            }
            std::vector<BYTE> pels = sink.ScanLines();
            std::vector<BYTE> expected(h);
            for (size_t i = 0; i < order.size(); ++i)
                expected[static_cast<size_t>(order[i])] = static_cast<BYTE>(i % 251 + 1);
            EXPECT_TRUE(pels == expected) << "some row landed elsewhere";
        }
    }
}

TEST(SetLine, TracksThePassOfEachRow) {
    struct PassCase {
        USHORT height;
        std::vector<USHORT> passes;  // cInterlacePass before each row
        SHORT cyAfter;
    };
    const PassCase cases[] = {
        {10, {1, 1, 2, 3, 3, 4, 4, 4, 4, 4}, -2},
        {9, {1, 1, 2, 3, 3, 4, 4, 4, 4}, -1},
        {4, {1, 3, 4, 4}, -2},  // pass 2 has no rows
        {2, {1, 4}, -2},
        {1, {1}, -1},  // passes 2 to 4 are empty; cy stays where pass 4's start fell
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height);
        RowSink sink(c.height, 1);
        for (size_t i = 0; i < c.passes.size(); ++i) {
            EXPECT_EQ(sink.sl.cInterlacePass, c.passes[i]) << "row " << i;
            sink.Put(1);
        }
        EXPECT_EQ(sink.sl.cInterlacePass, 5);
        EXPECT_EQ(sink.sl.cy, c.cyAfter);
    }
}

TEST(SetLine, AdvancesEvenWhenTheRowIsRefused) {
    // Sequential image of height 3: the fourth row goes to scan line -1 and
    // is refused; the position still moves on.
    RowSink sink(3);
    for (int i = 0; i < 3; ++i) ASSERT_GT(sink.Put(9), 0);
    EXPECT_EQ(sink.sl.cy, -1);
    EXPECT_LE(sink.Put(9), 0);
    EXPECT_EQ(sink.sl.cy, -2);

    // A SETLINE that names more rows than the bitmap has: the first row's
    // scan line lies outside it, is refused, and the next row still goes on
    // to the next pass.
    RowSink tall(10, 1, /*cyBitmap=*/5);
    EXPECT_LE(tall.Put(1), 0);
    EXPECT_EQ(tall.sl.cy, 1);
    EXPECT_EQ(tall.sl.cInterlacePass, 1);
    EXPECT_GT(tall.Put(2), 0);
    EXPECT_EQ(tall.sl.cy, 5);
    EXPECT_EQ(tall.sl.cInterlacePass, 2);
    EXPECT_LE(tall.Put(3), 0);
    EXPECT_EQ(tall.sl.cInterlacePass, 3);
}

TEST(SetLine, AnyNonZeroInterlaceValueMeansInterlaced) {
    RowSink sink(3, 0x80);
    std::vector<SHORT> seen;
    for (int i = 0; i < 3; ++i) {
        seen.push_back(sink.sl.cy);
        sink.Put(1);
    }
    EXPECT_EQ(seen, (std::vector<SHORT>{2, 0, 1}));
}

}  // namespace
