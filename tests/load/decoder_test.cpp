// LZWDecode: image data (minimum code size, sub-blocks, terminator) into the
// rows of a bitmap. Hand-made fixtures for each rule and fault, and round
// trips through an independent encoder for the table-full cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decodetest.h"
#include "gifpriv.h"
#include "lzwcodes.h"
#include "testsupport.h"

namespace {

using pxltest::BitmapHolder;
using pxltest::Bytes;
using pxltest::FaultStream;
using pxltest::Hex;
using pxltest::MemReader;

// ---- Building image data -------------------------------------------------

using lzwcodes::Full;

// Image data of codes given with the widths they are packed at.
Bytes Codes(uint8_t m, std::initializer_list<lzwcodes::Code> codes) { return lzwcodes::ImageData(m, codes); }

// Image data of `pixels` through the test encoder, with its choice of what
// to do once the table is full.
Bytes Encode(const Bytes& pixels, unsigned m, Full full, size_t cbBlock = 255) {
    return lzwcodes::ImageData(m, lzwcodes::Encode(pixels, m, {full}), cbBlock);
}

// ---- Decoding into a real bitmap -----------------------------------------

using pxltest::Canvas;
using pxltest::Noise;
using pxltest::Patterned;

struct Outcome {
    APIRET rc;
    Bytes pixels;  // top row first
    ULONG pos;     // stream position afterwards
};

Outcome Decode(const Bytes& data, ULONG cx, ULONG cy, USHORT cBitCount, USHORT usInterlace = 0, BYTE bFill = 0) {
    Canvas canvas(cx, cy, cBitCount, bFill);
    MemReader in(data);
    APIRET rc = LZWDecode(in.handle(), canvas.hps(), canvas.pbi2(), usInterlace);
    return {rc, canvas.Indices(), in.pos()};
}

Bytes Masked(Bytes b, unsigned mask) {
    for (uint8_t& v : b) v = static_cast<uint8_t>(v & mask);
    return b;
}

// ---- Hand-made fixtures ----------------------------------------------------

struct DecodeCase {
    const char* name;
    Bytes data;
    ULONG cx, cy;
    USHORT bpp;
    USHORT interlace;
    APIRET rc;
    Bytes pixels;  // top row first; 0xEE marks pels no row wrote
    long pos;      // stream position afterwards; -1: the end of the data, -2: not checked
};

constexpr BYTE kUnwritten = 0xEE;  // the canvas' fill at 8 bits

TEST(LZWDecode, DecodesHandMadeStreams) {
    const DecodeCase cases[] = {
        // 4C = 01 001 100: codes 4 (clear), 1, then 5 (end) from bit 6 on.
        {"one pel", Hex("02  02 4C 01  00"), 1, 1, 1, 0, 0, {1}, -1},
        // Codes 256, 7, 258, 7, 257 at 9 bits. 258 arrives while slot 258 is
        // still free: it is 7 followed by its own first index.
        {"code not yet in the table", Hex("08  06 00 0F 08 3C 10 10  00"), 4, 1, 8, 0, 0, {7, 7, 7, 7}, -1},
        // Codes 16, 1, 2, 3, 4, 17 at 5 bits: two rows, the top one first.
        {"two rows", Hex("04  04 30 88 41 22  00"), 2, 2, 4, 0, 0, {1, 2, 3, 4}, -1},
        // Codes 4, 0, 1, 0 at 3 bits fill slot 7, so the end code 5 comes
        // at 4 bits: 44 = 01 000 100, 50 = 0101 0 000.
        {"width grows before the end code", Hex("02  03 44 50 00  00"), 3, 1, 1, 0, 0, {0, 1, 0}, -1},
        {"a run of clear codes acts as one",
         Codes(2, {{4, 3}, {4, 3}, {4, 3}, {1, 3}, {5, 3}}), 1, 1, 8, 0, 0, {1}, -1},
        {"clear then end at the start writes nothing",
         Codes(2, {{4, 3}, {5, 3}}), 2, 1, 8, 0, 0, {kUnwritten, kUnwritten}, -1},
        // 1, 1 make slot 6; the clear sets the width back to 3 for the end
        // code. The part row's missing pel is what the buffer held: 0.
        {"clear then end hands over the part row",
         Codes(2, {{4, 3}, {1, 3}, {1, 3}, {4, 3}, {5, 3}}), 3, 1, 8, 0, 0, {1, 1, 0}, -1},
        // Four pels for a 3x3 image: the second row gets one new pel and keeps
        // the rest of the row before; the third row is never written.
        {"fewer pels than the image",
         Codes(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {5, 4}}), 3, 3, 8, 0, 0,
         {1, 2, 3, 0, 2, 3, kUnwritten, kUnwritten, kUnwritten}, -1},
        // Rows arrive in passes: stream rows 0, 2, 1 of a 1x3 image.
        {"interlaced rows", Codes(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}), 1, 3, 8, 1, 0, {1, 3, 2}, -1},
        // The end code sits in the first sub-block; two more sub-blocks (with
        // zero bytes in their data) and the terminator are passed over.
        {"sub-blocks after the end code are skipped", Hex("02  02 4C 01  03 00 00 07  02 00 00  00"), 1, 1, 1, 0, 0,
         {1}, -1},
        // Data that opens without a clear code: the first code (1) makes no
        // entry, so 6 is the next free slot, "1 1"; an entry for the first
        // code would have made 6 mean "0 1".
        {"first code without a clear makes no entry", Codes(2, {{1, 3}, {6, 3}, {5, 3}}), 3, 1, 8, 0, 0, {1, 1, 1},
         -1},
        {"end code as the very first code", Codes(2, {{5, 3}}), 1, 1, 8, 0, 0, {kUnwritten}, -1},
        // 7 after a clear is masked to 1 at one bit per pel before it becomes
        // the previous code; 6 then means "1 1". Unmasked, 7 would name an
        // entry that does not exist.
        {"first code after a clear is masked", Codes(2, {{4, 3}, {7, 3}, {6, 3}, {5, 3}}), 3, 1, 1, 0, 0, {1, 1, 1},
         -1},
        // 7 lies above the next free slot 6: expanded as the previous code and
        // its first index, "1 1", then 0 defines slot 7 with prefix 7. The
        // odd entry is never looked up, so the image decodes.
        {"odd entry that is never used", Codes(2, {{4, 3}, {1, 3}, {7, 3}, {0, 3}, {5, 4}}), 4, 1, 8, 0, 0,
         {1, 1, 1, 0}, -1},
        // Data ends (terminator) before the last pixel; the full row stays.
        {"terminator before the last pixel", Hex("02  01 4C  00"), 1, 2, 8, 0, IFH_ERR_END_OF_DATA,
         {1, kUnwritten}, 4},
        // The count byte promises two bytes, one follows: no code at all.
        {"sub-block cut short", Hex("02  02 4C"), 1, 1, 1, 0, IFH_ERR_END_OF_DATA, {0}, -2},
        {"no first code", Hex("02  00"), 1, 1, 8, 0, IFH_ERR_END_OF_DATA, {kUnwritten}, 2},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BYTE bFill = c.bpp == 8 ? kUnwritten : 0;
        Outcome o = Decode(c.data, c.cx, c.cy, c.bpp, c.interlace, bFill);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.pixels, c.pixels);
        if (c.pos == -1) {
            EXPECT_EQ(o.pos, c.data.size()) << "stream stands after the terminator";
        } else if (c.pos >= 0) {
            EXPECT_EQ(o.pos, static_cast<ULONG>(c.pos));
        }
    }
}

TEST(LZWDecode, StopsWithBadDataWhereCodesReachUndefinedEntries) {
    // Codes the standard forbids make entries whose prefix is not below their
    // own slot. A walk that reaches an entry not defined since the last clear,
    // or runs round a loop, stops with IFH_ERR_BAD_DATA; rows stored before
    // it stay. The 2x2 canvas shows what was stored.
    const DecodeCase cases[] = {
        // 7 > slot 6 gives "1 1" and becomes the previous code; the second 7
        // (not yet in the table) then walks from 7, which was never defined.
        {"walk from a code never defined", Codes(2, {{4, 3}, {1, 3}, {7, 3}, {7, 3}, {5, 4}}), 2, 2, 8, 0,
         IFH_ERR_BAD_DATA, {1, 1, kUnwritten, kUnwritten}, -2},
        // As above, then 0 defines slot 7 with prefix 7: looking up 7 loops.
        {"entry that is its own prefix", Codes(2, {{4, 3}, {1, 3}, {7, 3}, {0, 3}, {7, 4}, {5, 4}}), 3, 2, 8, 0,
         IFH_ERR_BAD_DATA, {1, 1, 1, kUnwritten, kUnwritten, kUnwritten}, -2},
        // At 8 bits the mask leaves 7 a string code: after the clear it is
        // stored as pel 7, then 6 walks from 7, not defined yet.
        {"first code after a clear is a string code", Codes(2, {{4, 3}, {7, 3}, {6, 3}, {5, 4}}), 1, 2, 8, 0,
         IFH_ERR_BAD_DATA, {7, kUnwritten}, -2},
        // At m = 3: 15 above the free slot 10 becomes the previous code, so 0
        // defines slot 11 with prefix 15. Walking 11 then reaches 15, which
        // still holds "6 7" from before the clear but is not defined now.
        {"walk from a defined entry to an undefined one",
         Codes(3, {{8, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 5},
                   {1, 4}, {15, 4}, {0, 4}, {11, 4}, {9, 4}}),
         4, 4, 8, 0, IFH_ERR_BAD_DATA,
         {1, 2, 3, 4, 5, 6, 7, 1, kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten,
          kUnwritten, kUnwritten},
         -2},
        // Entries from before a clear do not count: 6 was "1 2" until the
        // clear; after it, 6 is stored as a pel and then walked from.
        {"entries from before the clear", Codes(2, {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {6, 3}, {6, 3}, {5, 4}}), 2, 2,
         8, 0, IFH_ERR_BAD_DATA, {1, 2, kUnwritten, kUnwritten}, -2},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = Decode(c.data, c.cx, c.cy, c.bpp, c.interlace, kUnwritten);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.pixels, c.pixels);
    }
}

TEST(LZWDecode, RefusesMinimumCodeSizesOutsideOneToEight) {
    for (BYTE m : {0, 9, 12, 255}) {
        SCOPED_TRACE(testing::Message() << "size " << int(m));
        Bytes data = Hex("02 4C 01 00");
        data.insert(data.begin(), m);
        Canvas canvas(1, 1, 8, kUnwritten);
        MemReader in(data);
        EXPECT_EQ(LZWDecode(in.handle(), canvas.hps(), canvas.pbi2(), 0), IFH_ERR_BAD_CODE_SIZE);
        EXPECT_EQ(in.pos(), 1u) << "exactly the size byte is read";
        EXPECT_EQ(canvas.Indices(), Bytes{kUnwritten});
        EXPECT_EQ(canvas.pbi2()->ulIdentifier, 0xA5A5A5A5u) << "nothing else is done";
    }
}

TEST(LZWDecode, ClearsTheHeaderIdentifier) {
    Canvas canvas(1, 1, 1);
    MemReader in(Hex("02 02 4C 01 00"));
    ASSERT_EQ(LZWDecode(in.handle(), canvas.hps(), canvas.pbi2(), 0), 0u);
    EXPECT_EQ(canvas.pbi2()->ulIdentifier, 0u);
}

TEST(LZWDecode, ReportsStreamFailuresByPhase) {
    // Calls on this data: 1 size byte, 2 count byte, 3 data read (codes 4, 1,
    // 5), then the skip: 4 count byte, 5 seek past 2 bytes, 6 terminator.
    // A failure while reading codes means the data ended; a failure of the
    // size byte or of the skip passes the stream's own code on.
    const Bytes data = Hex("02  02 4C 01  02 AA BB  00");
    const APIRET expected[] = {FaultStream::kInjected, IFH_ERR_END_OF_DATA, IFH_ERR_END_OF_DATA,
                               FaultStream::kInjected, FaultStream::kInjected, FaultStream::kInjected};
    {
        FaultStream clean(data);
        Canvas canvas(1, 1, 1);
        ASSERT_EQ(LZWDecode(clean.handle(), canvas.hps(), canvas.pbi2(), 0), 0u);
        ASSERT_EQ(clean.calls(), 6u);
    }
    for (unsigned n = 1; n <= 6; ++n) {
        SCOPED_TRACE(testing::Message() << "call " << n << " fails");
        FaultStream fs(data);
        fs.FailAt(n, FaultStream::kInjected);
        Canvas canvas(1, 1, 1);
        EXPECT_EQ(LZWDecode(fs.handle(), canvas.hps(), canvas.pbi2(), 0), expected[n - 1]);
        EXPECT_EQ(fs.calls(), n) << "nothing is tried after the failure";
    }
}

TEST(LZWDecode, EveryTruncationEndsWithADefinedResult) {
    // Cut a multi-block stream at every length: while pixels are still due
    // the data ends early (IFH_ERR_END_OF_DATA; the size byte alone missing
    // is the stream's own code). Once the sub-block holding the last pixel
    // is whole, the image is decoded and the stream stands at the end.
    const Bytes pixels = Patterned(20 * 10, 15);
    const Bytes data = Encode(pixels, 4, Full::Clear4096, 16);
    size_t wholeFrom = 0;  // the shortest cut that decodes
    for (size_t cut = 0; cut < data.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        Bytes part(data.begin(), data.begin() + static_cast<long>(cut));
        Outcome o = Decode(part, 20, 10, 4);
        if (o.rc == 0 && wholeFrom == 0) wholeFrom = cut;
        if (wholeFrom == 0) {
            EXPECT_TRUE(o.rc == IFH_ERR_END_OF_DATA || (cut == 0 && o.rc == GSI_ERR_END_OF_DATA)) << std::hex << o.rc;
        } else {
            EXPECT_EQ(o.rc, 0u);
            EXPECT_EQ(o.pixels, pixels);
            EXPECT_EQ(o.pos, cut);
        }
    }
    // The end code shares the last sub-block with the last pixel: only the
    // terminator may be missing.
    EXPECT_EQ(wholeFrom, data.size() - 1);
}

TEST(LZWDecode, WidthZeroStoresNoPel) {
    // No row can hold a pel: the first pel to store ends the decoding.
    struct ZeroCase {
        const char* name;
        Bytes data;
        APIRET rc;
    };
    const ZeroCase cases[] = {
        {"a pel", Codes(2, {{4, 3}, {1, 3}, {5, 3}}), IFH_ERR_SET_BITS},
        {"no pel", Codes(2, {{4, 3}, {5, 3}}), 0},
    };
    for (const ZeroCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = Decode(c.data, 0, 1, 8, 0, kUnwritten);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.pixels, Bytes{kUnwritten});
    }
}

TEST(LZWDecode, HeightsBeyondASignedScanLineAreRefused) {
    // cy - 1 of a 32769-row image does not fit the SHORT scan line: its top
    // row comes out below 0 and is refused.
    Outcome o = Decode(Codes(2, {{4, 3}, {1, 3}, {5, 3}}), 1, 32769, 8, 0, kUnwritten);
    EXPECT_EQ(o.rc, IFH_ERR_SET_BITS);
    EXPECT_EQ(o.pixels, Bytes(32769, kUnwritten));
    // 32768 rows still decode, top row at scan line 32767.
    const Bytes pixels = Patterned(32768, 3);
    o = Decode(Encode(pixels, 2, Full::Clear4096), 1, 32768, 8);
    EXPECT_EQ(o.rc, 0u);
    EXPECT_TRUE(o.pixels == pixels);
}

// ---- Round trips through the test encoder ----------------------------------

TEST(LZWDecode, DecodesEveryWayOfHandlingAFullTable) {
    struct PolicyCase {
        const char* name;
        Full policy;
    };
    const PolicyCase policies[] = {
        {"clear at 4095", Full::Clear4095},
        {"clear at 4096", Full::Clear4096},
        {"never clear", Full::Never},
    };
    struct ImageCase {
        const char* name;
        ULONG cx, cy;
        unsigned m;
        USHORT bpp;
        Bytes pixels;
    };
    const ImageCase images[] = {
        {"noise at 8 bits", 300, 200, 8, 8, Noise(300 * 200, 255)},
        {"patterned at 8 bits", 257, 100, 8, 8, Patterned(257 * 100, 255)},
        {"noise at 4 bits", 123, 150, 4, 4, Noise(123 * 150, 15)},
        {"noise at 1 bit", 333, 70, 2, 1, Noise(333 * 70, 1)},
        {"patterned at 3 bits", 50, 300, 3, 3, Patterned(50 * 300, 7)},
    };
    for (const PolicyCase& p : policies) {
        for (const ImageCase& img : images) {
            SCOPED_TRACE(testing::Message() << img.name << ", " << p.name);
            Bytes data = Encode(img.pixels, img.m, p.policy);
            Outcome o = Decode(data, img.cx, img.cy, img.bpp);
            EXPECT_EQ(o.rc, 0u);
            EXPECT_TRUE(o.pixels == img.pixels) << "pixels differ";
            EXPECT_EQ(o.pos, data.size());
        }
    }
}

TEST(LZWDecode, StoresEveryBitCountThroughTheSameRows) {
    // The same image at each depth: indices wider than the depth are masked
    // before they are stored, and each row is packed for its bit count.
    const Bytes pixels = Patterned(37 * 9, 255);
    for (USHORT bpp = 1; bpp <= 8; ++bpp) {
        for (unsigned m : {2u, 8u}) {
            SCOPED_TRACE(testing::Message() << bpp << " bits per pel, minimum code size " << m);
            const Bytes input = Masked(pixels, (1u << m) - 1);
            Outcome o = Decode(Encode(input, m, Full::Clear4096), 37, 9, bpp);
            EXPECT_EQ(o.rc, 0u);
            EXPECT_TRUE(o.pixels == Masked(input, (1u << bpp) - 1)) << "pixels differ";
        }
    }
}

// Long runs of one index broken by short bursts, as in a text page: strings
// start and end at every bit of a byte and often span several bytes.
Bytes Runs(size_t n, unsigned mask, uint32_t seed = 3) {
    Bytes b(n);
    uint8_t v = 0;
    size_t left = 0;
    for (size_t i = 0; i < n; ++i) {
        if (left == 0) {
            seed = seed * 1103515245u + 12345u;
            left = 1 + ((seed >> 16) % 23);
            v = static_cast<uint8_t>(((seed >> 8) & 1) ? (seed >> 24) & mask : 0);
        }
        b[i] = v;
        --left;
    }
    return b;
}

TEST(LZWDecode, PacksRunsAtEveryBitOffset) {
    // At 1 and 4 bits a string is stored byte by byte: a first byte it only
    // partly fills, whole bytes, a last byte it partly fills, or all within
    // one byte. Widths that are and are not whole bytes, and strings that
    // cross row ends, put each of these at every offset.
    struct Content {
        const char* name;
        Bytes (*make)(size_t, unsigned, uint32_t);
    };
    const Content contents[] = {{"noise", Noise}, {"runs", Runs}};
    for (USHORT bpp : {USHORT(1), USHORT(4)}) {
        const unsigned m = bpp == 1 ? 2 : 4;
        for (ULONG cx : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 13u, 16u, 17u, 31u, 33u, 64u, 100u}) {
            for (const Content& c : contents) {
                SCOPED_TRACE(testing::Message() << bpp << " bits, width " << cx << ", " << c.name);
                const ULONG cy = 7;
                const Bytes pixels = c.make(cx * cy, (1u << bpp) - 1, cx);
                Outcome o = Decode(Encode(pixels, m, Full::Clear4096), cx, cy, bpp, 0, 0);
                EXPECT_EQ(o.rc, 0u);
                EXPECT_EQ(pxltest::ToHex(o.pixels), pxltest::ToHex(pixels));
            }
        }
    }
}

TEST(LZWDecode, RowPaddingStaysZeroWhereStringsCrossRowEnds) {
    // Strings of every length end at and run past every row end of narrow
    // rows; the bytes behind a row's last pixel, up to its 32 bits, must
    // reach the bitmap as 0 (a string's last chunk is stored whole into the
    // row's slack, which follows the pixels the padding is handed out from).
    for (ULONG cx = 1; cx <= 9; ++cx) {
        for (USHORT bpp : {1, 4, 8}) {
            SCOPED_TRACE(testing::Message() << cx << " pixels wide, " << bpp << " bits");
            const ULONG cy = 40;
            const Bytes pixels = Runs(cx * cy, (1u << bpp) - 1, 7 + cx);
            Canvas canvas(cx, cy, bpp);
            MemReader in(Encode(pixels, bpp == 1 ? 2 : bpp, Full::Clear4096));
            ASSERT_EQ(LZWDecode(in.handle(), canvas.hps(), canvas.pbi2(), 0), 0u);
            EXPECT_TRUE(canvas.Indices() == pixels) << "pixels differ";
            const Bytes rows = canvas.Rows();
            const size_t cbLine = PXL_ROW_BYTES(cx, bpp);
            const size_t cbUsed = (cx * bpp + 7) / 8;
            for (ULONG y = 0; y < cy; ++y) {
                for (size_t i = cbUsed; i < cbLine; ++i) EXPECT_EQ(rows[y * cbLine + i], 0) << "scan line " << y;
                if ((cx * bpp) % 8 != 0) {
                    const BYTE bTail = static_cast<BYTE>(0xFF >> ((cx * bpp) % 8));
                    EXPECT_EQ(rows[y * cbLine + cbUsed - 1] & bTail, 0) << "scan line " << y;
                }
            }
        }
    }
}

TEST(LZWDecode, PartRowKeepsThePixelsOfTheRowBeforeAtEveryDepth) {
    // The last, partly filled row keeps, from its first missing column on,
    // what the row before left in the buffer, bit for bit inside a shared
    // byte. Rows after it are never written (the canvas' fill shows).
    const ULONG cx = 21, cy = 3;
    for (USHORT bpp : {USHORT(1), USHORT(4), USHORT(8)}) {
        const unsigned m = bpp == 1 ? 2 : bpp;
        const unsigned mask = (1u << bpp) - 1;
        const BYTE bFill = static_cast<BYTE>(0xEE & mask);
        for (size_t cPart : {1u, 3u, 5u, 8u, 9u, 12u, 20u}) {
            for (const Bytes& first : {Runs(cx + cPart, mask, 5), Noise(cx + cPart, mask, 6)}) {
                SCOPED_TRACE(testing::Message() << bpp << " bits, " << cPart << " pixels in the part row");
                Bytes expected(cx * cy, bFill);
                std::copy(first.begin(), first.end(), expected.begin());
                std::copy(first.begin() + cPart, first.begin() + cx, expected.begin() + cx + cPart);
                Outcome o = Decode(Encode(first, m, Full::Clear4096), cx, cy, bpp, 0, bFill);
                EXPECT_EQ(o.rc, 0u);
                EXPECT_EQ(pxltest::ToHex(o.pixels), pxltest::ToHex(expected));
            }
        }
    }
}

TEST(LZWDecode, PixelsPastTheLastArePassedOver) {
    // One pixel too many, and a whole image more, at every fixed depth: the
    // image is complete at its last pixel, the string holding it is cut
    // there, and the rest of the data is skipped to the terminator.
    for (USHORT bpp : {USHORT(1), USHORT(4), USHORT(8)}) {
        for (ULONG cExtra : {1ul, 26ul}) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, " << cExtra << " more");
            const ULONG cx = 13, cy = 2;
            const Bytes pixels = Runs(cx * cy + cExtra, (1u << bpp) - 1, 9);
            const Bytes data = Encode(pixels, bpp == 1 ? 2 : bpp, Full::Clear4096);
            Outcome o = Decode(data, cx, cy, bpp);
            EXPECT_EQ(o.rc, 0u);
            EXPECT_EQ(pxltest::ToHex(o.pixels), pxltest::ToHex(Bytes(pixels.begin(), pixels.begin() + cx * cy)));
            EXPECT_EQ(o.pos, data.size());
        }
    }
}

TEST(LZWDecode, ExpandsTheLongestStrings) {
    // One colour, no clear code after the first: each code is one index
    // longer than the one before until slot 4095 is filled (a string of 4091
    // indices), then that code repeats with the table full. Literal codes
    // then complete the row of 1s and add one row of 0s, so a pel lost or
    // added anywhere shifts the last row.
    const unsigned first = 6;
    const ULONG cx = 4091;
    std::vector<lzwcodes::Code> codes;
    lzwcodes::Widths widths(2);
    auto put = [&](unsigned code) {
        codes.push_back({static_cast<uint16_t>(code), widths.width()});
        widths.Take(static_cast<uint16_t>(code));
    };
    put(4);
    put(1);
    size_t cOnes = 1;
    for (unsigned code = first; code < 4096; ++code) {
        put(code);
        cOnes += code - first + 2;
    }
    for (int i = 0; i < 40; ++i) {
        put(4095);
        cOnes += 4095 - first + 2;
    }
    while (cOnes % cx != 0) {
        put(1);
        ++cOnes;
    }
    for (ULONG i = 0; i < cx; ++i) put(0);
    put(5);
    const ULONG cy = static_cast<ULONG>(cOnes / cx + 1);
    Outcome o = Decode(lzwcodes::ImageData(2, codes), cx, cy, 1);
    EXPECT_EQ(o.rc, 0u);
    Bytes expected(static_cast<size_t>(cx) * cy, 1);
    std::fill(expected.end() - cx, expected.end(), 0);
    EXPECT_TRUE(o.pixels == expected) << "pixels differ";
}

TEST(LZWDecode, DecodesStringsEitherSideOfEightIndicesWhateverTheRowsBefore) {
    // Bands of rows whose strings average well under 8 indices (noise), and
    // bands of an ordered dither whose strings mostly run 5 to 20 indices:
    // the decoder stores 9 to 16 indices as two chunks while the rows
    // before averaged 6 or more, and one chunk otherwise, and changes at
    // every band. Widths that end strings at every offset of a chunk.
    static const BYTE kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (ULONG cx : {61u, 64u, 203u}) {
        for (USHORT bpp : {4, 8}) {
            SCOPED_TRACE(testing::Message() << cx << " pixels wide, " << bpp << " bits");
            const ULONG cy = 48;
            const unsigned mask = (1u << bpp) - 1;
            Bytes pixels(static_cast<size_t>(cx) * cy);
            const Bytes noise = Noise(pixels.size(), mask, 77);
            for (ULONG y = 0; y < cy; ++y) {
                for (ULONG x = 0; x < cx; ++x) {
                    const size_t i = static_cast<size_t>(y) * cx + x;
                    const unsigned level = (x * 16 / cx + kBayer[y % 4][x % 4]) / 2;
                    pixels[i] = (y / 6) % 2 ? noise[i] : static_cast<BYTE>(level & mask);
                }
            }
            for (Full full : {Full::Clear4096, Full::Never}) {
                Outcome o = Decode(Encode(pixels, bpp, full), cx, cy, bpp);
                EXPECT_EQ(o.rc, 0u);
                EXPECT_TRUE(o.pixels == pixels) << "pixels differ";
            }
        }
    }
}

TEST(LZWDecode, InterlacedRowsLandInPassOrder) {
    // The stream holds rows 0, 8, 16, 4, 12, 20, 2, 6, ... (strings cross
    // row ends); the bitmap must show them top to bottom.
    const ULONG cx = 13, cy = 21;
    const Bytes picture = Noise(cx * cy, 15, 99);
    Bytes streamOrder;
    const unsigned start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
        for (unsigned r = start[p]; r < cy; r += step[p])
            streamOrder.insert(streamOrder.end(), picture.begin() + r * cx, picture.begin() + (r + 1) * cx);
    Outcome o = Decode(Encode(streamOrder, 4, Full::Clear4096), cx, cy, 4, 1);
    EXPECT_EQ(o.rc, 0u);
    EXPECT_TRUE(o.pixels == picture) << "rows misplaced";
}

TEST(LZWDecode, SubBlockSizesDoNotMatter) {
    const Bytes pixels = Noise(64 * 64, 255, 7);
    for (size_t cbBlock : {1u, 2u, 3u, 4u, 5u, 7u, 254u, 255u}) {
        SCOPED_TRACE(testing::Message() << "sub-blocks of " << cbBlock);
        Bytes data = Encode(pixels, 8, Full::Clear4096, cbBlock);
        Outcome o = Decode(data, 64, 64, 8);
        EXPECT_EQ(o.rc, 0u);
        EXPECT_TRUE(o.pixels == pixels) << "pixels differ";
        EXPECT_EQ(o.pos, data.size());
    }
}

}  // namespace
