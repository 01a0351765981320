// The decoder's output side (rows.h): packing a row of 8-bit indices to the
// bitmap's depth, and handing rows, whole or cut short, to SetLine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decodetest.h"
#include "gifpriv.h"
#include "rows.h"
#include "testsupport.h"

namespace {

using pxltest::BitmapHolder;
using pxltest::Bytes;

// A row as the bitmap stores it, built bit by bit: pixel i's low cBits bits
// at bit i * cBits from the most significant bit of the first byte, the
// bits behind the last pixel of the last byte 0.
Bytes PackedModel(const Bytes& indices, unsigned cBits) {
    Bytes row((indices.size() * cBits + 7) / 8, 0);
    for (size_t i = 0; i < indices.size(); ++i)
        for (unsigned b = 0; b < cBits; ++b)
            if ((indices[i] >> (cBits - 1 - b)) & 1) {
                const size_t bit = i * cBits + b;
                row[bit / 8] = static_cast<BYTE>(row[bit / 8] | (0x80 >> (bit % 8)));
            }
    return row;
}

// Every index value appears, so each packer must mask to its depth.
Bytes AllValues(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 37 + 11);
    return b;
}

struct Packer {
    const char* name;
    unsigned cBits;
    void (*pack)(const BYTE* pbFrom, PBYTE pbTo, size_t cx);
};

void PackAny2(const BYTE* f, PBYTE t, size_t cx) { PackRowAny(f, t, cx, 2); }
void PackAny3(const BYTE* f, PBYTE t, size_t cx) { PackRowAny(f, t, cx, 3); }
void PackAny5(const BYTE* f, PBYTE t, size_t cx) { PackRowAny(f, t, cx, 5); }
void PackAny6(const BYTE* f, PBYTE t, size_t cx) { PackRowAny(f, t, cx, 6); }
void PackAny7(const BYTE* f, PBYTE t, size_t cx) { PackRowAny(f, t, cx, 7); }

const Packer kPackers[] = {
    {"PackRow1", 1, PackRow1}, {"PackRow4", 4, PackRow4},  {"PackRowAny 2", 2, PackAny2},
    {"PackRowAny 3", 3, PackAny3}, {"PackRowAny 5", 5, PackAny5}, {"PackRowAny 6", 6, PackAny6},
    {"PackRowAny 7", 7, PackAny7},
};

// Widths that end at every bit of a byte, around the 8-pixel steps of the
// word-wise packers, and long rows.
const size_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 23, 24, 25, 31, 32, 33, 63, 64, 65, 1000, 1001};

TEST(PackRow, PacksEachDepthMostSignificantBitsFirstAndMasked) {
    for (const Packer& p : kPackers) {
        for (size_t cx : kWidths) {
            SCOPED_TRACE(testing::Message() << p.name << ", " << cx << " pixels");
            const Bytes indices = AllValues(cx);
            const Bytes expect = PackedModel(indices, p.cBits);
            // The source row has the decoder's 8 bytes of slack behind it.
            Bytes from = indices;
            from.resize(cx + 8, 0xFF);
            Bytes to(expect.size(), 0);
            p.pack(from.data(), to.data(), cx);
            EXPECT_EQ(to, expect);
        }
    }
}

// The row buffer holds the row before: the bits behind the last pixel come
// out 0 all the same, and nothing is written past the last byte a pixel
// reaches (the padding to 32 bits is the caller's, cleared once).
TEST(PackRow, ClearsTheLastByteBehindTheLastPixelAndWritesNoFurther) {
    for (const Packer& p : kPackers) {
        for (size_t cx : kWidths) {
            SCOPED_TRACE(testing::Message() << p.name << ", " << cx << " pixels");
            const Bytes indices(cx + 8, 0);  // all zero: every bit written must be 0
            const size_t cbRow = (cx * p.cBits + 7) / 8;
            Bytes to(cbRow + 8, 0xA5);
            p.pack(indices.data(), to.data(), cx);
            EXPECT_EQ(Bytes(to.begin(), to.begin() + static_cast<long>(cbRow)), Bytes(cbRow, 0));
            EXPECT_EQ(Bytes(to.begin() + static_cast<long>(cbRow), to.end()), Bytes(8, 0xA5));
        }
    }
}

// A bitmap in a presentation space and a ROWOUT that hands rows to it, set
// up as LZWDecode sets them up.
class RowTarget {
public:
    RowTarget(USHORT cx, USHORT cy, USHORT cBitCount, bool fBitmap = true)
        : canvas_(cx, cy, cBitCount, 0xEE, fBitmap) {
        const size_t cbIndices = cx + size_t{8};
        rows_.assign(2 * cbIndices + PXL_ROW_BYTES(cx, cBitCount), 0);
        ro.sl = SETLINE{cy, cx, static_cast<SHORT>(cy - 1), 1, canvas_.hps(), canvas_.pbi2(), 0};
        ro.pbIndices = rows_.data();
        ro.pbPrevious = rows_.data() + cbIndices;
        ro.pbLastRow = ro.pbPrevious;
        ro.pbPacked = rows_.data() + 2 * cbIndices;
        ro.cWidth = cx;
        ro.cBitCount = cBitCount;
        ro.cRowsLeft = cy;
        ro.rrEnd = ROWRESULT::Stored;
    }
    // Writes the indices into the row being filled.
    void Fill(const Bytes& indices) { std::memcpy(ro.pbIndices, indices.data(), indices.size()); }
    // One index per pixel, top row first; 0xEE (masked) where no row went.
    Bytes Indices() { return canvas_.Indices(); }

    ROWOUT ro{};

private:
    pxltest::Canvas canvas_;
    Bytes rows_;
};

Bytes Masked(Bytes b, unsigned cBits) {
    for (BYTE& v : b) v = static_cast<BYTE>(v & ((1u << cBits) - 1));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FinishRow, StoresEachRowAtTheDepthUntilTheLastCompletesTheImage) {
    // 8 bits goes out unpacked; 2 bits is packed by PackRowAny and stored at 4.
    for (USHORT cBits : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << cBits << " bits");
        RowTarget t(13, 3, cBits);
        const Bytes rows[3] = {AllValues(13), Bytes(13, 0xFF), Bytes(13, 0x5A)};
        for (int r = 0; r < 3; ++r) {
            t.Fill(rows[r]);
            const ROWRESULT rr = FinishRow(t.ro);
            EXPECT_EQ(rr, r < 2 ? ROWRESULT::Stored : ROWRESULT::Last) << "row " << r;
            EXPECT_EQ(t.ro.rrEnd, rr) << "row " << r;
        }
        EXPECT_EQ(t.Indices(), Masked(Cat({rows[0], rows[1], rows[2]}), cBits));
    }
}

TEST(FinishRow, ARefusedRowStopsTheDecodeWithoutCompletingTheImage) {
    RowTarget t(4, 2, 8, false);  // a presentation space without a bitmap
    t.Fill({1, 2, 3, 4});
    EXPECT_EQ(FinishRow(t.ro), ROWRESULT::Refused);
    EXPECT_EQ(t.ro.rrEnd, ROWRESULT::Refused);
}

TEST(FinishPartRow, KeepsTheRowBeforeBehindThePixelsItGot) {
    for (USHORT cBits : {1, 4, 8}) {
        SCOPED_TRACE(testing::Message() << cBits << " bits");
        // The first row cut short: the rest is 0, the cleared buffer's.
        RowTarget first(5, 2, cBits);
        first.Fill({1, 1});
        EXPECT_EQ(FinishPartRow(first.ro, 2), ROWRESULT::Stored);
        EXPECT_EQ(first.Indices(), Masked({1, 1, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, cBits));

        // A later row cut short: the rest is the row before's.
        RowTarget t(5, 3, cBits);
        t.Fill({1, 2, 3, 4, 5});
        ASSERT_EQ(FinishRow(t.ro), ROWRESULT::Stored);
        t.Fill({6, 7});
        ASSERT_EQ(FinishPartRow(t.ro, 2), ROWRESULT::Stored);
        EXPECT_EQ(t.Indices(), Masked({1, 2, 3, 4, 5, 6, 7, 3, 4, 5, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, cBits));
    }
}

}  // namespace
