// Decoding in pieces (DecodeImage reading ahead, pieces.cpp) against the
// decode from the stream (LZWDecode): the same result, the same pixels (the
// rows stored before a failure included) and, on success, the same stream
// position, for valid data of every shape and for data cut or damaged
// anywhere. The piece thresholds are set so low that every clear code cuts,
// buffers overflow and groups hold one piece.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decodetest.h"
#include "gifpriv.h"
#include "lzwcodes.h"
#include "piecetuning.h"
#include "testsupport.h"

namespace {

using pxltest::Bytes;
using pxltest::Canvas;
using pxltest::CallKind;
using pxltest::FaultStream;
using pxltest::InPieces;
using pxltest::MemReader;
using pxltest::Noise;
using pxltest::Patterned;

struct Shape {
    ULONG cx, cy;
    USHORT cBitCount;
    USHORT usInterlace;
};

struct Outcome {
    APIRET rc;
    Bytes rows;  // as stored, the padding bits behind each row included
    ULONG pos;
};

Outcome FromStream(const Bytes& data, const Shape& s) {
    Canvas canvas(s.cx, s.cy, s.cBitCount, 0xEE);
    MemReader in(data);
    const APIRET rc = LZWDecode(in.handle(), canvas.hps(), canvas.pbi2(), s.usInterlace);
    return {rc, canvas.Rows(), in.pos()};
}

Outcome ReadAhead(const Bytes& data, const Shape& s) {
    Canvas canvas(s.cx, s.cy, s.cBitCount, 0xEE);
    MemReader in(data);
    const APIRET rc = DecodeImage(in.handle(), canvas.hps(), canvas.pbi2(), s.usInterlace, TRUE);
    return {rc, canvas.Rows(), in.pos()};
}

// Both decodes of data; the result, the stored rows (every pixel and the
// padding behind each row) and, after a success (the loader sets the stream
// back after a failure), the position agree.
void ExpectSame(const Bytes& data, const Shape& s) {
    const Outcome want = FromStream(data, s);
    const Outcome got = ReadAhead(data, s);
    EXPECT_EQ(got.rc, want.rc) << std::hex << got.rc << " in pieces, " << want.rc << " from the stream";
    EXPECT_EQ(got.rows, want.rows);
    if (want.rc == 0) {
        EXPECT_EQ(got.pos, want.pos);
    }
}

Bytes Encoded(const Bytes& pixels, unsigned m, const lzwcodes::EncodeOptions& o, size_t cbBlock = 255) {
    return lzwcodes::ImageData(m, lzwcodes::Encode(pixels, m, o), cbBlock);
}

TEST(DecodeInPieces, ValidDataOfEveryShape) {
    InPieces cut;
    const struct {
        const char* name;
        Shape shape;
        unsigned m;
        bool noise;
        lzwcodes::EncodeOptions o;
        size_t cbBlock;
    } cases[] = {
        {"8 bits, noise, clear at 4096", {97, 61, 8, 0}, 8, true, {lzwcodes::Full::Clear4096}, 255},
        {"8 bits, noise, clear at 4095", {97, 61, 8, 0}, 8, true, {lzwcodes::Full::Clear4095}, 255},
        {"8 bits, noise, never clears", {97, 61, 8, 0}, 8, true, {lzwcodes::Full::Never}, 255},
        {"8 bits, runs, a clear every 50 codes", {200, 90, 8, 0}, 8, false, {lzwcodes::Full::Clear4096, true, 50}, 255},
        {"8 bits, interlaced, clear every 20", {61, 37, 8, 1}, 8, true, {lzwcodes::Full::Clear4096, true, 20}, 255},
        {"4 bits, interlaced, one-byte sub-blocks", {33, 29, 4, 1}, 4, false, {lzwcodes::Full::Clear4096, true, 9}, 1},
        {"4 bits, matches cut short", {50, 40, 4, 0}, 4, true, {lzwcodes::Full::Clear4096, true, 30, 3}, 7},
        {"2 bits stored at 4", {45, 31, 2, 0}, 2, true, {lzwcodes::Full::Clear4096, true, 40}, 255},
        {"1 bit at minimum code size 1", {77, 19, 1, 0}, 1, true, {lzwcodes::Full::Clear4096, true, 25}, 255},
        {"1 bit at minimum code size 2", {77, 19, 1, 1}, 2, false, {lzwcodes::Full::Clear4096, true, 25}, 3},
        {"no clear code at the start", {60, 50, 8, 0}, 8, true, {lzwcodes::Full::Clear4096, false, 70}, 255},
        {"one row", {4000, 1, 8, 0}, 8, true, {lzwcodes::Full::Clear4096, true, 100}, 255},
        {"one column", {1, 3000, 4, 1}, 4, true, {lzwcodes::Full::Clear4096, true, 100}, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = size_t{c.shape.cx} * c.shape.cy;
        const unsigned mask = (1u << std::min(c.m, 8u)) - 1;
        const Bytes pixels = c.noise ? Noise(n, mask, 7) : Patterned(n, mask);
        ExpectSame(Encoded(pixels, c.m, c.o, c.cbBlock), c.shape);
    }
}

// The first pass tests a word of codes at a time for clear and end codes:
// a clear after every count of codes up to past two words' worth puts one
// at every place of a word, at narrow codes and wide ones; an end code
// early, in the middle of a word, too.
TEST(DecodeInPieces, ClearCodesAtEveryPlaceOfAWord) {
    InPieces cut;
    for (unsigned m : {1u, 2u, 5u, 8u}) {
        const Shape shape{64, 40, static_cast<USHORT>(m), 0};
        const Bytes pixels = Noise(64 * 40, (1u << m) - 1, m);
        for (unsigned every = 1; every <= 60; ++every) {
            SCOPED_TRACE("minimum code size " + std::to_string(m) + ", a clear every " + std::to_string(every));
            ExpectSame(Encoded(pixels, m, {lzwcodes::Full::Clear4096, true, every}), shape);
        }
        const Bytes few = Noise(64 * 20 + 7, (1u << m) - 1, m + 1);
        ExpectSame(Encoded(few, m, {lzwcodes::Full::Clear4096, true, 0}), shape);
    }
}

// Buffers of a few pixels overflow, and those pieces decode again into the
// rows; groups of one piece and of many.
TEST(DecodeInPieces, BuffersThatOverflowAndGroupsOfAnySize) {
    const Shape shape{120, 70, 8, 1};
    const Bytes data = Encoded(Patterned(120 * 70, 255), 8, {lzwcodes::Full::Clear4096, true, 40});
    for (ULONG cMaxBuffer : {1u, 17u, 1000u, 0u}) {
        for (ULONG cPerGroup : {1u, 2u, 64u}) {
            SCOPED_TRACE(std::to_string(cMaxBuffer) + " pixels a buffer, " + std::to_string(cPerGroup) +
                         " pieces a group");
            InPieces cut(cMaxBuffer, cPerGroup);
            ExpectSame(data, shape);
        }
    }
}

// Fewer pixels than the image, more, the end code missing, clears before
// the end, data after the end code: the rows and results the stream gives.
TEST(DecodeInPieces, EndsAsTheStreamDecodeEnds) {
    InPieces cut;
    const Shape shape{40, 30, 8, 0};
    const lzwcodes::EncodeOptions o{lzwcodes::Full::Clear4096, true, 25};
    const Bytes pixels = Noise(40 * 30, 255, 99);
    auto codes = [&](size_t cPixels) {
        return lzwcodes::Encode(Bytes(pixels.begin(), pixels.begin() + static_cast<long>(cPixels)), 8, o);
    };
    struct Case {
        const char* name;
        std::vector<lzwcodes::Code> codes;
    };
    std::vector<Case> cases;
    cases.push_back({"whole", codes(1200)});
    cases.push_back({"half a row short", codes(1180)});
    cases.push_back({"two and a half rows short", codes(1100)});
    {
        // Past the last pixel: the first codes of another image's data.
        auto more = codes(1200);
        more.pop_back();
        auto next = codes(300);
        more.insert(more.end(), next.begin() + 1, next.end());
        cases.push_back({"pixels past the last", more});
    }
    {
        auto none = codes(1200);
        none.pop_back();
        cases.push_back({"no end code", none});
        auto shortNone = codes(1000);
        shortNone.pop_back();
        cases.push_back({"no end code, short", shortNone});
    }
    {
        // A clear code, then another and the end code, in the middle.
        auto c = codes(700);
        c.pop_back();
        lzwcodes::Widths w(8);
        for (const auto& x : c) w.Take(x.value);
        c.push_back({256, w.width()});
        c.push_back({256, 9});
        c.push_back({257, 9});
        cases.push_back({"clear, clear, end", c});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSame(lzwcodes::ImageData(8, c.codes), shape);
        // Sub-blocks after the terminator's place: data after the end code.
        Bytes extra = lzwcodes::ImageData(8, c.codes);
        extra.pop_back();
        extra.insert(extra.end(), {3, 0xFF, 0x00, 0x81, 2, 0x00, 0x00, 0});
        ExpectSame(extra, shape);
    }
}

// Every cut of the data, and a byte changed at every offset (codes beyond
// the table, strings that reach undefined entries, clears and end codes
// where none were): the first failure in the data's order decides, with the
// rows stored before it.
TEST(DecodeInPieces, CutOrDamagedAnywhere) {
    InPieces cut(0, 2);
    const Shape shape{23, 17, 8, 1};
    const Bytes data = Encoded(Noise(23 * 17, 31, 5), 5, {lzwcodes::Full::Clear4096, true, 12}, 17);
    for (size_t len = 1; len < data.size(); ++len) {
        SCOPED_TRACE("cut to " + std::to_string(len) + " bytes");
        ExpectSame(Bytes(data.begin(), data.begin() + static_cast<long>(len)), shape);
    }
    for (size_t at = 2; at + 1 < data.size(); ++at) {
        for (uint8_t x : {0x01, 0x10, 0xFF}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " changed");
            Bytes bad = data;
            bad[at] ^= x;
            ExpectSame(bad, shape);
        }
    }
}

// The pieces read the data ahead, all of it, once: sub-blocks after the end
// code are read, where the decode from the stream passes over them.
TEST(DecodeInPieces, ReadsTheDataAheadOnce) {
    InPieces cut;
    const Shape shape{30, 20, 8, 0};
    Bytes data = Encoded(Noise(600, 255, 3), 8, {lzwcodes::Full::Clear4096, true, 30});
    data.pop_back();
    for (int i = 0; i < 4; ++i) data.insert(data.end(), {5, 1, 2, 3, 4, 5});
    data.push_back(0);
    auto calls = [&](bool fReadAhead) {
        Canvas canvas(shape.cx, shape.cy, shape.cBitCount, 0xEE);
        FaultStream fs(data);
        const APIRET rc = fReadAhead ? DecodeImage(fs.handle(), canvas.hps(), canvas.pbi2(), 0, TRUE)
                                     : LZWDecode(fs.handle(), canvas.hps(), canvas.pbi2(), 0);
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(fs.position(), data.size());
        return std::pair<unsigned, unsigned>{fs.callsOf(CallKind::Read), fs.callsOf(CallKind::SetPos)};
    };
    const auto stream = calls(false);
    const auto ahead = calls(true);
    EXPECT_EQ(stream.second, 4u) << "the decode from the stream seeks over the four sub-blocks";
    EXPECT_EQ(ahead.second, 0u);
    EXPECT_EQ(ahead.first, stream.first + 4);
}

// Data larger than the first part read ahead: the rest is read while the
// groups decode (and its pages are touched ahead of the read), whole, cut
// off, or damaged far in.
TEST(DecodeInPieces, DataReadWhileItDecodes) {
    InPieces cut(0, 8);
    const Shape shape{1500, 1400, 8, 0};
    const Bytes data = Encoded(Noise(1500 * 1400, 255, 21), 8, {lzwcodes::Full::Clear4096});
    ASSERT_GT(data.size(), size_t{2} << 20) << "less data than the read ahead and the touched pages reach";
    ExpectSame(data, shape);
    ExpectSame(Bytes(data.begin(), data.begin() + static_cast<long>(data.size() * 2 / 3)), shape);
    Bytes bad = data;
    bad[bad.size() * 3 / 4] ^= 0x5A;
    ExpectSame(bad, shape);
}

// What follows the codes the decode needs (after the end code, or after as
// many codes as the image has pixels) is passed over by seeking, not read,
// however long the chain goes on: the first part read ahead excepted.
TEST(DecodeInPieces, WhatFollowsTheCodesIsPassedOverBySeeking) {
    InPieces cut;
    const Shape shape{40, 30, 8, 0};
    const Bytes pixels = Noise(40 * 30, 255, 8);
    const auto codes = lzwcodes::Encode(pixels, 8, {lzwcodes::Full::Clear4096, true, 25});
    auto noEnd = codes;
    noEnd.pop_back();
    for (const auto& c : {codes, noEnd}) {
        Bytes data = lzwcodes::ImageData(8, c);
        data.pop_back();
        constexpr int kJunkBlocks = 8000;  // 2 MB of sub-blocks
        for (int i = 0; i < kJunkBlocks; ++i) {
            data.push_back(255);
            data.insert(data.end(), 255, static_cast<uint8_t>(i * 7));
        }
        data.push_back(0);
        ExpectSame(data, shape);
        Canvas canvas(shape.cx, shape.cy, shape.cBitCount, 0xEE);
        FaultStream fs(data);
        ASSERT_EQ(DecodeImage(fs.handle(), canvas.hps(), canvas.pbi2(), 0, TRUE), 0u);
        EXPECT_EQ(fs.position(), data.size());
        EXPECT_LT(fs.callsOf(CallKind::Read), 1000u) << "the sub-blocks after the codes were read";
        EXPECT_GT(fs.callsOf(CallKind::SetPos), kJunkBlocks - 1000u);
    }
}

}  // namespace
