// Pixel packing (AlignPixel), row storage and fetching (GpiSetBitmapBits,
// GpiQueryBitmapBits) and presentation spaces in both PxlCreateBitmap shapes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hosttest.h"

using hosttest::PSHolder;
using pxltest::BitmapHolder;
using pxltest::Bytes;
using pxltest::Hex;
using pxltest::ObjectCounts;

namespace {

// Zeroed storage for a 64-byte bitmap header followed directly by 256 colours of 4 bytes. Header
// fields the constructor does not set, such as ulCompression, stay 0, and so does each colour
// until a test or a query writes it.
struct Info {
    // The byte array is read through header and colour pointers, so it is aligned to 4 to suit
    // their 32-bit fields.
    alignas(4) BYTE bytes[64 + 4 * 256] = {};
    PBITMAPINFO2 get() { return reinterpret_cast<PBITMAPINFO2>(bytes); }
    // Colours begin right after the header, so 64 here has to agree with the cbFix value set in
    // the constructor.
    RGB2* colors() { return reinterpret_cast<RGB2*>(bytes + 64); }
    explicit Info(ULONG cx = 0, ULONG cy = 0, USHORT bits = 8) {
        get()->cbFix = 64;
        get()->cx = cx;
        get()->cy = cy;
        get()->cPlanes = 1;
        get()->cBitCount = bits;
    }
};

// Reference packer: one bit at a time, most significant first, 32-bit rows.
Bytes PackRow(const Bytes& idx, unsigned bits, BYTE fill = 0) {
    // Rows are rounded up to whole 32-bit units: nine 1-bit pixels take 4 bytes. Bits behind the
    // last pixel keep the fill value, because the loop below only touches bits that belong to an
    // index.
    Bytes row(PXL_ROW_BYTES(idx.size(), bits), fill);
    size_t bit = 0;
    for (BYTE v : idx) {
        // The bit counter runs on across pixels without realigning, so odd depths cross byte
        // borders. At 3 bits, pixel 2 covers row bits 6 to 8: two bits in byte 0 and one in byte
        // 1.
        for (int k = static_cast<int>(bits) - 1; k >= 0; --k, ++bit) {
            BYTE mask = static_cast<BYTE>(0x80u >> (bit & 7));
            // Zero bits are cleared as well as one bits set; otherwise a fill of 0xFF would show
            // through the indices.
            if ((v >> k) & 1) row[bit / 8] |= mask;
            else row[bit / 8] &= static_cast<BYTE>(~mask);
        }
    }
    return row;
}

// Repeatable indices that fit the depth. The mask keeps the low bits and i / 3 breaks up the plain
// step of 7: with 3 bits and seed 1 the row starts 5, 4, 3, 3.
Bytes Indices(size_t n, unsigned bits, unsigned seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>((i * 7 + seed * 13 + i / 3) & ((1u << bits) - 1));
    return v;
}

// Packs a row with AlignPixel, feeding each returned position back.
Bytes AlignRow(const Bytes& idx, unsigned bits, BYTE fill, PBYTE* end = nullptr) {
    // The fill plays the part of an earlier row's bytes, so a caller can check both that pixel
    // bits are replaced and that the padding is left alone.
    Bytes row(PXL_ROW_BYTES(idx.size(), bits), fill);
    PBYTE p = row.data();
    for (size_t x = 0; x < idx.size(); ++x)
        p = AlignPixel(idx[x], static_cast<USHORT>(x), p, static_cast<USHORT>(bits));
    // The caller subtracts the start of the returned row from this pointer, which relies on the
    // row keeping its storage when it is returned.
    if (end) *end = p;
    return row;
}

TEST(AlignPixel, PacksEveryDepthOverAnyOldBuffer) {
    // The widths sit around byte and 32-bit borders. At 1 bit, 7, 8 and 9 end before, on and after
    // a byte border, while 31 and 33 fall on either side of a full 4-byte unit.
    for (unsigned bits = 1; bits <= 8; ++bits) {
        for (size_t width : {1u, 2u, 3u, 7u, 8u, 9u, 31u, 33u, 100u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
            Bytes idx = Indices(width, bits, static_cast<unsigned>(width));
            // The buffer is never cleared between rows: stale bits must not leak.
            for (BYTE fill : {BYTE(0x00), BYTE(0xFF), BYTE(0xA5)}) {
                PBYTE end = nullptr;
                Bytes got = AlignRow(idx, bits, fill, &end);
                // The reference row gets the same fill, so the comparison covers the padding bits
                // too, not just the pixels.
                Bytes want = PackRow(idx, bits, fill);
                EXPECT_EQ(pxltest::ToHex(got), pxltest::ToHex(want)) << "fill " << int(fill);
                // The position returned after the last pixel is the byte of the next column.
                EXPECT_EQ(static_cast<size_t>(end - got.data()), width * bits / 8);
            }
        }
    }
}

TEST(AlignPixel, FixturesShowTheLayout) {
    struct Case {
        unsigned bits;
        Bytes idx;
        BYTE fill;
        Bytes row;
    };
    // Expected rows are worked out by hand rather than by PackRow, so a mistake shared by the
    // packer and the reference would still show here.
    const Case cases[] = {
        // 1 bit: 1 0 1 1 0 0 0 1 | 1 -> 1011 0001, 1000 0000
        {1, {1, 0, 1, 1, 0, 0, 0, 1, 1}, 0x00, Hex("B1 80 00 00")},
        // 2 bits: 3 0 2 1 | 3 -> 11 00 10 01, 11 then the old 111111
        {2, {3, 0, 2, 1, 3}, 0xFF, Hex("C9 FF FF FF")},
        // 3 bits: 001 010 01|1 100 101 1|10 111 -> 29 CB B8; pixels cross bytes
        {3, {1, 2, 3, 4, 5, 6, 7}, 0x00, Hex("29 CB B8 00")},
        // 4 bits: high nibble first
        {4, {0xA, 0x5, 0xF}, 0x00, Hex("A5 F0 00 00")},
        // 5 bits: 11111 000|00 10101 0 -> over 0xFF: F8 2B FF FF (last bit kept)
        {5, {31, 0, 21}, 0xFF, Hex("F8 2B FF FF")},
        // 7 bits: 1000001 1|111111 00 -> 83 FC
        {7, {0x41, 0x7F}, 0x00, Hex("83 FC 00 00")},
        // 8 bits: a byte each; only the low 8 bits of the index count
        {8, {0x12, 0xFE}, 0x00, Hex("12 FE 00 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(pxltest::ToHex(AlignRow(c.idx, c.bits, c.fill)), pxltest::ToHex(c.row));
    }
}

TEST(AlignPixel, MasksTheIndexAndExportsTheSymbol) {
    // An index wider than the depth must not spill into its neighbours.
    BYTE row[4] = {0, 0, 0, 0};
    // Column 1 at 1 bit is the second highest bit of the first byte. Only the lowest bit of 0xFFFF
    // may land there, giving 0x40 and leaving the bits for columns 0 and 2 at zero.
    AlignPixel(0xFFFF, 1, row, 1);
    EXPECT_EQ(pxltest::ToHex(Bytes(row, row + 4)), "40 00 00 00");
    // C callers and dlsym reach the library's copy.
    using Fn = PBYTE (*)(USHORT, USHORT, PBYTE, USHORT);
    // The lookup uses the plain name, so it finds the function only if it is exported with C
    // linkage; a C++ mangled name would give null.
    auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "AlignPixel"));
    ASSERT_NE(fn, nullptr);
    BYTE r2[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Column 1 at 3 bits fills bits 3 to 5, and column 2 starts at bit 6 of the same byte, so the
    // returned position has not moved.
    EXPECT_EQ(fn(2, 1, r2, 3), r2);
    EXPECT_EQ(pxltest::ToHex(Bytes(r2, r2 + 4)), "EB FF FF FF");  // 111 010 11: column 1 only
}

// The compile-time form must store exactly what AlignPixel stores, at every
// column, over any old bits, with indices wider than the depth.
template <unsigned kBits>
void ExpectFixedMatchesAlignPixel() {
    SCOPED_TRACE(testing::Message() << kBits << " bits");
    for (BYTE fill : {BYTE(0x00), BYTE(0xFF), BYTE(0xA5)}) {
        for (USHORT usIndex : {USHORT(0), USHORT(1), USHORT(0x5A), USHORT(0xFFFF)}) {
            // Each call gets the start of a fresh two-byte buffer, whatever the column: the column
            // picks the bits inside the current byte and is not an offset into the row. Seventeen
            // columns go through the eight 1-bit positions twice and start a third round.
            for (USHORT usColumn = 0; usColumn < 17; ++usColumn) {
                BYTE want[2] = {fill, fill};
                BYTE got[2] = {fill, fill};
                PBYTE pWant = AlignPixel(usIndex, usColumn, want, static_cast<USHORT>(kBits));
                PBYTE pGot = AlignPixelFixed<kBits>(usIndex, usColumn, got);
                EXPECT_EQ(pxltest::ToHex(Bytes(got, got + 2)), pxltest::ToHex(Bytes(want, want + 2)))
                    << "index " << usIndex << ", column " << usColumn << ", fill " << int(fill);
                // The two results point into different arrays, so their distances from the start
                // are compared rather than the pointers.
                EXPECT_EQ(pGot - got, pWant - want) << "column " << usColumn;
            }
        }
    }
}

// These four depths divide 8 evenly, so a pixel at any of them lies within a single byte.
TEST(AlignPixel, FixedBitCountFormStoresTheSame) {
    ExpectFixedMatchesAlignPixel<1>();
    ExpectFixedMatchesAlignPixel<2>();
    ExpectFixedMatchesAlignPixel<4>();
    ExpectFixedMatchesAlignPixel<8>();
}

// Rows at every source depth into the depth the bitmap stores them at.
TEST(GpiSetBitmapBits, ConvertsEveryDepthAndCopiesTheStoredOne) {
    for (unsigned bits = 1; bits <= 8; ++bits) {
        for (LONG width : {1, 5, 9, 33}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
            const LONG height = 3;
            BitmapHolder bm;
            // No bits and no colours are passed; the rows are supplied afterwards through the
            // presentation space.
            ASSERT_EQ(PxlCreateBitmapFromBits(width, height, static_cast<USHORT>(bits), nullptr, nullptr, 0,
                                              bm.out()),
                      0u);
            PSHolder ps;
            ASSERT_EQ(PxlCreatePS(&ps.h), 0u);
            ASSERT_EQ(GpiSetBitmap(ps.h, bm.get()), 0u);
            Info info(static_cast<ULONG>(width), height, static_cast<USHORT>(bits));
            std::vector<Bytes> rows;  // by scan line
            for (LONG y = 0; y < height; ++y) {
                rows.push_back(Indices(static_cast<size_t>(width), bits, static_cast<unsigned>(y)));
                // Set padding bits make the two storage paths tell themselves apart in the
                // comparison further down.
                Bytes packed = PackRow(rows.back(), bits, 0xFF);  // padding bits set on purpose
                EXPECT_EQ(GpiSetBitmapBits(ps.h, y, 1, packed.data(), info.get()), 1);
            }
            // The stored depth can be larger than the source depth: a 3-bit bitmap is kept at 4
            // bits, for instance. The expected rows must be packed at this depth.
            unsigned stored = PxlStoredBitCount(static_cast<USHORT>(bits));
            PXLBITMAPDESC d = {};
            ASSERT_EQ(PxlQueryBitmap(bm.get(), &d), 0u);
            Bytes data(d.cbLine * d.cy);
            ASSERT_EQ(PxlQueryBitmapData(bm.get(), data.data(), data.size()), 0u);
            for (LONG y = 0; y < height; ++y) {
                // A row already at the stored depth is copied whole, so its 0xFF padding arrives
                // too; a converted row is padded with zeros. Five pixels at 8 bits end in three FF
                // bytes, while five 3-bit pixels stored at 4 bits leave 12 zero bits.
                Bytes want = PackRow(rows[static_cast<size_t>(y)], stored, stored == bits ? 0xFF : 0x00);
                Bytes got(data.begin() + y * d.cbLine, data.begin() + (y + 1) * d.cbLine);
                EXPECT_EQ(pxltest::ToHex(got), pxltest::ToHex(want)) << "scan line " << y;
            }
        }
    }
}

TEST(GpiSetBitmapBits, ManyRowsAtOnceAndClipping) {
    BitmapHolder bm;
    ASSERT_EQ(PxlCreateBitmapFromBits(4, 3, 8, nullptr, nullptr, 0, bm.out()), 0u);
    PSHolder ps;
    ASSERT_EQ(PxlCreatePS(&ps.h), 0u);
    GpiSetBitmap(ps.h, bm.get());
    Info info(4, 3, 8);
    Bytes rows = Hex("01 02 03 04  05 06 07 08  09 0A 0B 0C");
    EXPECT_EQ(GpiSetBitmapBits(ps.h, 0, 3, rows.data(), info.get()), 3);
    // Two rows asked from the top scan line: one fits.
    Bytes two = Hex("F1 F2 F3 F4  E1 E2 E3 E4");
    EXPECT_EQ(GpiSetBitmapBits(ps.h, 2, 2, two.data(), info.get()), 1);
    Bytes got(12);
    // The query writes colours behind the header it is given, so it gets its own header instead of
    // the one used for storing.
    Info q(4, 3, 8);
    EXPECT_EQ(GpiQueryBitmapBits(ps.h, 0, 3, got.data(), q.get()), 3);
    EXPECT_EQ(got, Hex("01 02 03 04  05 06 07 08  F1 F2 F3 F4"));
    Bytes top(4);
    // The buffer has room for one row only, so clipping the five requested rows must happen before
    // anything is copied.
    EXPECT_EQ(GpiQueryBitmapBits(ps.h, 2, 5, top.data(), q.get()), 1);
    EXPECT_EQ(top, Hex("F1 F2 F3 F4"));
}

TEST(GpiSetBitmapBits, ToTwentyFourBitsThroughTheRowsColours) {
    BitmapHolder bm;
    ASSERT_EQ(PxlCreateBitmapFromBits(3, 1, 24, nullptr, nullptr, 0, bm.out()), 0u);
    PSHolder ps;
    ASSERT_EQ(PxlCreatePS(&ps.h), 0u);
    GpiSetBitmap(ps.h, bm.get());
    Info info(3, 1, 2);
    // Entry 2 is left at zero because the row uses only indices 3, 0 and 1.
    info.colors()[0] = {0x10, 0x20, 0x30, 0};
    info.colors()[1] = {0x11, 0x21, 0x31, 0};
    info.colors()[3] = {0x13, 0x23, 0x33, 0};
    Bytes row = PackRow({3, 0, 1}, 2);
    EXPECT_EQ(GpiSetBitmapBits(ps.h, 0, 1, row.data(), info.get()), 1);
    Bytes got(12);
    ASSERT_EQ(PxlQueryBitmapData(bm.get(), got.data(), got.size()), 0u);
    // Each index is replaced by the first three bytes of its colour entry, in the entry's own
    // order. Three pixels take 9 bytes, and three zero bytes pad the line to 12.
    EXPECT_EQ(got, Hex("13 23 33  10 20 30  11 21 31  00 00 00"));
}

TEST(GpiSetBitmapBits, RefusesWhatItCannotStore) {
    BitmapHolder bm;
    ASSERT_EQ(PxlCreateBitmapFromBits(8, 4, 8, nullptr, nullptr, 0, bm.out()), 0u);
    PSHolder ps, empty;
    ASSERT_EQ(PxlCreatePS(&ps.h), 0u);
    ASSERT_EQ(PxlCreatePS(&empty.h), 0u);
    GpiSetBitmap(ps.h, bm.get());
    // A raw handle is kept rather than a holder, because the test needs its value after the space
    // has been destroyed.
    HPS destroyed = 0;
    ASSERT_EQ(PxlCreatePS(&destroyed), 0u);
    ASSERT_TRUE(GpiDestroyPS(destroyed));
    // Nonzero bytes, so that a row stored by mistake would stand out against the zero-filled
    // bitmap checked at the end.
    Bytes row(64, 0x11);

    // Each case changes one thing about a call that would otherwise store a row. The edit hook is
    // a plain function pointer, so the lambdas in the table cannot capture anything.
    struct Case {
        const char* name;
        HPS hps;
        LONG start, scans;
        bool nullRow;
        void (*edit)(PBITMAPINFO2);
    };
    const Case cases[] = {
        {"scan line below 0", ps.h, -1, 1, false, nullptr},
        {"scan line at the height", ps.h, 4, 1, false, nullptr},
        {"far above", ps.h, 32767, 1, false, nullptr},
        {"no rows", ps.h, 0, 0, false, nullptr},
        {"negative count", ps.h, 0, -1, false, nullptr},
        {"no bitmap selected", empty.h, 0, 1, false, nullptr},
        {"destroyed space", destroyed, 0, 1, false, nullptr},
        {"zero space", 0, 0, 1, false, nullptr},
        {"null row", ps.h, 0, 1, true, nullptr},
        {"depth 0", ps.h, 0, 1, false, [](PBITMAPINFO2 p) { p->cBitCount = 0; }},
        {"depth 9", ps.h, 0, 1, false, [](PBITMAPINFO2 p) { p->cBitCount = 9; }},
        {"depth 24 into 8", ps.h, 0, 1, false, [](PBITMAPINFO2 p) { p->cBitCount = 24; }},
        {"old 12-byte header", ps.h, 0, 1, false, [](PBITMAPINFO2 p) { p->cbFix = 12; }},
        {"compressed", ps.h, 0, 1, false, [](PBITMAPINFO2 p) { p->ulCompression = 1; }},
        {"two planes", ps.h, 0, 1, false, [](PBITMAPINFO2 p) { p->cPlanes = 2; }},
        {"another width", ps.h, 0, 1, false, [](PBITMAPINFO2 p) { p->cx = 9; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new header for each case keeps one case's edit from being the reason the next one is
        // refused.
        Info info(8, 4, 8);
        if (c.edit) c.edit(info.get());
        // Zero and negative results both count as a refusal here; the test does not tie a case to
        // a particular error value.
        EXPECT_LE(GpiSetBitmapBits(c.hps, c.start, c.scans, c.nullRow ? nullptr : row.data(), info.get()), 0);
    }
    EXPECT_LE(GpiSetBitmapBits(ps.h, 0, 1, row.data(), nullptr), 0);
    // Nothing was stored by any refused call.
    Bytes data(32);
    // Four lines of 8 bytes make 32. A bitmap created without bits reads as zeros, so all-zero
    // data shows that no refused call stored a row.
    ASSERT_EQ(PxlQueryBitmapData(bm.get(), data.data(), data.size()), 0u);
    EXPECT_EQ(data, Bytes(32, 0));
    // A deleted bitmap leaves its space with nothing to store into.
    bm.reset();
    Info info(8, 4, 8);
    EXPECT_LE(GpiSetBitmapBits(ps.h, 0, 1, row.data(), info.get()), 0);
    // Starts at 1 so that the 0 checked below must have been written by the query.
    HBITMAP sel = 1;
    EXPECT_EQ(PxlQueryPSBitmap(ps.h, &sel), 0u);
    EXPECT_EQ(sel, 0u);
}

TEST(GpiQueryBitmapBits, ReturnsRowsAndColoursInTheStoredDepth) {
    RGB2 colors[16];
    for (int i = 0; i < 16; ++i) colors[i] = {BYTE(i), BYTE(i + 16), BYTE(i + 32), 0};
    // The bits are given in the stored 4-bit layout even though the bitmap is asked for at 3 bits.
    // Four pixels fill 2 bytes, and each line is padded to 4.
    const Bytes bits = Hex("12 34 00 00  56 78 00 00");  // 4x2 at 4 bits
    BitmapHolder bm;
    // Asked at 3 bits, stored at 4: the query must name 4.
    ASSERT_EQ(PxlCreateBitmapFromBits(4, 2, 3, bits.data(), colors, 16, bm.out()), 0u);
    PSHolder ps;
    ASSERT_EQ(PxlCreatePS(&ps.h), 0u);
    GpiSetBitmap(ps.h, bm.get());
    Info wrong(4, 2, 3);
    Bytes got(8);
    EXPECT_EQ(GpiQueryBitmapBits(ps.h, 0, 2, got.data(), wrong.get()), GPI_ALTERROR);
    Info info(4, 2, 4);
    EXPECT_EQ(GpiQueryBitmapBits(ps.h, 0, 2, got.data(), info.get()), 2);
    EXPECT_EQ(got, bits);
    EXPECT_EQ(std::memcmp(info.colors(), colors, sizeof colors), 0);
    EXPECT_EQ(info.colors()[16].bRed, 0);  // only 2^4 entries written
    // A start at or beyond the height is an error, not a request clipped to zero rows.
    EXPECT_EQ(GpiQueryBitmapBits(ps.h, 2, 1, got.data(), info.get()), GPI_ALTERROR);
    EXPECT_EQ(GpiQueryBitmapBits(ps.h, -1, 1, got.data(), info.get()), GPI_ALTERROR);
    EXPECT_EQ(GpiQueryBitmapBits(0, 0, 1, got.data(), info.get()), GPI_ALTERROR);
}

// ---- PxlCreateBitmap ---------------------------------------------------------

struct LoadArgs {
    // The header, table and size live together with the IMAGEINFO that refers to them, so one
    // object supplies the arguments for a load-shaped PxlCreateBitmap call.
    BITMAPINFOHEADER2 bih = {};
    COLORTABLE table = {};
    IMAGEINFO ii = {};
    SIZEL size = {};
    LoadArgs(LONG cx, LONG cy, USHORT bits) {
        bih.cbFix = 64;
        bih.cx = static_cast<ULONG>(cx);
        bih.cy = static_cast<ULONG>(cy);
        bih.cPlanes = 1;
        bih.cBitCount = bits;
        // These pointers refer to members of this same object. A copy would still point at the
        // original, so instances are used in place and must outlive the call.
        ii.pbih2 = &bih;
        ii.pclrtbl = &table;
        size = {cx, cy};
    }
};

TEST(PxlCreateBitmap, LoadShapeMakesAPresentationSpaceWhenGivenNone) {
    LoadArgs a(5, 4, 2);
    a.table.cclrUsed = 4;
    // White in the entries past cclrUsed would show up in the bitmap's colours if the whole table
    // were copied; the check on entry 4 expects black.
    for (int i = 0; i < 256; ++i) a.table.argb2Color[i] = {0xFF, 0xFF, 0xFF, 0};  // unused entries white
    a.table.argb2Color[1] = {1, 2, 3, 0};
    // Taken before the bitmap and the space exist, so the comparison at the end holds only once
    // both have been released.
    ObjectCounts before = ObjectCounts::Now();
    BitmapHolder bm;
    HPS hps = 0;
    HDC hdc = 0xD00Du;
    ASSERT_EQ(PxlCreateBitmap(bm.out(), &a.ii, &hps, &hdc, &a.size), 0u);
    EXPECT_EQ(hdc, 0xD00Du);  // the device context is never written
    ASSERT_NE(hps, 0u);
    ASSERT_NE(bm.get(), 0u);
    HBITMAP sel = 0;
    ASSERT_EQ(PxlQueryPSBitmap(hps, &sel), 0u);
    EXPECT_EQ(sel, bm.get());
    PXLBITMAPDESC d = {};
    ASSERT_EQ(PxlQueryBitmap(bm.get(), &d), 0u);
    EXPECT_EQ(d.cx, 5u);
    EXPECT_EQ(d.cy, 4u);
    EXPECT_EQ(d.cBitCount, 4u);
    RGB2 got[16];
    ULONG n = 0;
    ASSERT_EQ(PxlQueryBitmapColors(bm.get(), got, 16, &n), 0u);
    // The count follows the stored depth of 4 bits, 2^4 = 16 colours, not the 2-bit header or the
    // 4 entries in use.
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(got[0].bBlue, 0xFF);  // cclrUsed entries come from the table
    EXPECT_EQ(got[1].bGreen, 2);
    EXPECT_EQ(got[4].bBlue | got[4].bGreen | got[4].bRed, 0);  // the rest black
    // Rows stored at the header's depth through the new space.
    Info info(5, 4, 2);
    Bytes row = PackRow({3, 2, 1, 0, 3}, 2);
    EXPECT_EQ(GpiSetBitmapBits(hps, 3, 1, row.data(), info.get()), 1);
    Bytes idx(20);
    ASSERT_EQ(PxlQueryBitmapIndices(bm.get(), idx.data(), idx.size()), 0u);
    EXPECT_EQ(Bytes(idx.begin(), idx.begin() + 5), Bytes({3, 2, 1, 0, 3}));
    // Selecting 0 takes the bitmap out of the space and returns the one it held. The space came
    // from the call as a raw handle, so the test has to destroy it itself.
    EXPECT_EQ(GpiSetBitmap(hps, 0), bm.get());
    EXPECT_TRUE(GpiDestroyPS(hps));
    bm.reset();
    EXPECT_EQ(ObjectCounts::Now(), before);
}

TEST(PxlCreateBitmap, LoadShapeUsesTheCallersPresentationSpace) {
    PSHolder ps;
    ASSERT_EQ(PxlCreatePS(&ps.h), 0u);
    BitmapHolder old;
    ASSERT_EQ(PxlCreateBitmapFromBits(1, 1, 1, nullptr, nullptr, 0, old.out()), 0u);
    GpiSetBitmap(ps.h, old.get());
    LoadArgs a(2, 2, 8);
    // A copy is passed, so a call that replaced the handle would differ from ps.h in the check
    // below.
    HPS hps = ps.h;
    BitmapHolder bm;
    ASSERT_EQ(PxlCreateBitmap(bm.out(), &a.ii, &hps, nullptr, &a.size), 0u);
    EXPECT_EQ(hps, ps.h);
    HBITMAP sel = 0;
    ASSERT_EQ(PxlQueryPSBitmap(ps.h, &sel), 0u);
    EXPECT_EQ(sel, bm.get());
    // Left uninitialised because only the return code matters: it shows that the old handle still
    // names a live bitmap.
    PXLBITMAPDESC d;
    EXPECT_EQ(PxlQueryBitmap(old.get(), &d), 0u);  // the bitmap it held is not deleted
}

TEST(PxlCreateBitmap, SaveShapeSelectsTheGivenBitmap) {
    BitmapHolder bm;
    ASSERT_EQ(PxlCreateBitmapFromBits(3, 3, 4, nullptr, nullptr, 0, bm.out()), 0u);
    // No space given: a new one.
    HBITMAP hbm = bm.get();
    HPS hps = 0;
    // A null image info is what selects this shape: the bitmap variable is then read as input
    // instead of receiving a new handle.
    ASSERT_EQ(PxlCreateBitmap(&hbm, nullptr, &hps, nullptr, nullptr), 0u);
    EXPECT_EQ(hbm, bm.get());
    ASSERT_NE(hps, 0u);
    HBITMAP sel = 0;
    ASSERT_EQ(PxlQueryPSBitmap(hps, &sel), 0u);
    EXPECT_EQ(sel, bm.get());
    // A second space over the same bitmap while the first still holds it:
    // a loaded bitmap kept in its load's space can still be saved.
    HPS second = 0;
    SIZEL size = {3, 3};
    ASSERT_EQ(PxlCreateBitmap(&hbm, nullptr, &second, nullptr, &size), 0u);
    EXPECT_NE(second, hps);
    // Deselecting from the second space must not disturb the first, which still has the bitmap
    // selected.
    GpiSetBitmap(second, 0);
    EXPECT_TRUE(GpiDestroyPS(second));
    // The caller's space is used as given.
    PSHolder mine;
    ASSERT_EQ(PxlCreatePS(&mine.h), 0u);
    HPS in = mine.h;
    ASSERT_EQ(PxlCreateBitmap(&hbm, nullptr, &in, nullptr, nullptr), 0u);
    EXPECT_EQ(in, mine.h);
    ASSERT_EQ(PxlQueryPSBitmap(mine.h, &sel), 0u);
    EXPECT_EQ(sel, bm.get());
    GpiSetBitmap(hps, 0);
    EXPECT_TRUE(GpiDestroyPS(hps));
}

TEST(PxlCreateBitmap, FailuresLeaveNothingBehind) {
    // Created and destroyed at once to get a handle value that was once real but no longer names a
    // space.
    HPS dead = 0;
    ASSERT_EQ(PxlCreatePS(&dead), 0u);
    GpiDestroyPS(dead);
    struct Case {
        const char* name;
        LONG cx, cy;
        USHORT bits;
        bool noHeader, noSize, noPhbm, noPhps;
        HPS hps;
        APIRET rc;
    };
    // The size over the cap still fits 32 unsigned bits: lines of 65535 pixels pad to 65536 bytes,
    // and 65535 of them make 4,294,901,760. It has to be refused by a limit, not by noticing an
    // overflow.
    const Case cases[] = {
        {"zero width", 0, 2, 8, false, false, false, false, 0, PXL_ERR_BAD_SIZE},
        {"bad depth", 2, 2, 12, false, false, false, false, 0, PXL_ERR_BAD_DEPTH},
        {"over the cap", 65535, 65535, 8, false, false, false, false, 0, PXL_ERR_TOO_LARGE},
        {"stale space", 2, 2, 8, false, false, false, false, dead, PXL_ERR_BAD_HANDLE},
        {"no header", 2, 2, 8, true, false, false, false, 0, PXL_ERR_INVALID_ARG},
        {"no size", 2, 2, 8, false, true, false, false, 0, PXL_ERR_INVALID_ARG},
        {"no bitmap variable", 2, 2, 8, false, false, true, false, 0, PXL_ERR_INVALID_ARG},
        {"no space variable", 2, 2, 8, false, false, false, true, 0, PXL_ERR_INVALID_ARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted anew for each case, so a leaked bitmap or space is reported under the case that
        // caused it.
        ObjectCounts before = ObjectCounts::Now();
        LoadArgs a(c.cx, c.cy, c.bits);
        if (c.noHeader) a.ii.pbih2 = nullptr;
        // A recognisable value, so a failed call that writes or zeroes the bitmap variable is
        // noticed. The space variable must likewise keep the value it came in with, whether 0 or
        // the stale handle.
        HBITMAP hbm = 0x77u;
        HPS hps = c.hps;
        APIRET rc = PxlCreateBitmap(c.noPhbm ? nullptr : &hbm, &a.ii, c.noPhps ? nullptr : &hps, nullptr,
                                    c.noSize ? nullptr : &a.size);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(hbm, 0x77u);
        EXPECT_EQ(hps, c.hps);
        EXPECT_EQ(ObjectCounts::Now(), before);
    }
}

}  // namespace
