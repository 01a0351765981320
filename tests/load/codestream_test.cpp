// ReadCode (codestream.h), the decoder's fast code reader: codes straight
// from the current sub-block while three of its bytes are left, and through
// GetNextCode near its end and across sub-blocks. Tested directly, against
// codes packed by the test model and against GetNextCode on the same stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codestream.h"
#include "gifpriv.h"
#include "lzwcodes.h"
#include "testsupport.h"

namespace {

using pxltest::Bytes;
using pxltest::Hex;
using pxltest::MemReader;

// A record as the decoder starts one: nothing read yet. bFill stands for the
// bytes behind a short sub-block that an earlier, longer one left there (the
// decoder clears abBuffer once, then reuses it).
void StartRecord(READCODEBUFF& rcb, BYTE bFill) {
    rcb.sBytesLeft = 0;
    rcb.usBitsLeft = 0;
    rcb.pbNext = rcb.abBuffer;
    rcb.bCur = 0;
    std::memset(rcb.abBuffer, bFill, sizeof rcb.abBuffer);
}

struct Read {
    std::vector<USHORT> codes;  // the codes read before the first failure
    bool fFailed = false;       // a read failed (the data ended)
    ULONG ulPos = 0;            // stream position afterwards
};

// Reads one code per width with ReadCode, stopping at the first failure.
Read ReadFast(const Bytes& stream, const std::vector<USHORT>& widths, BYTE bFill = 0) {
    MemReader in(stream);
    READCODEBUFF rcb;
    StartRecord(rcb, bFill);
    CODESOURCE src = StreamCodes(in.handle(), &rcb);
    CODEPOS pos = src.pos;
    Read r;
    for (USHORT cBits : widths) {
        USHORT usCode = 0xBEEF;
        if (!ReadCode(&src, pos, cBits, (1u << cBits) - 1, usCode)) {
            r.fFailed = true;
            break;
        }
        r.codes.push_back(usCode);
    }
    r.ulPos = in.pos();
    return r;
}

// The same through GetNextCode alone.
Read ReadSlow(const Bytes& stream, const std::vector<USHORT>& widths) {
    MemReader in(stream);
    READCODEBUFF rcb;
    StartRecord(rcb, 0);
    Read r;
    for (USHORT cBits : widths) {
        USHORT usCode = 0xBEEF;
        if (GetNextCode(in.handle(), &usCode, cBits, &rcb) < 0) {
            r.fFailed = true;
            break;
        }
        r.codes.push_back(usCode);
    }
    r.ulPos = in.pos();
    return r;
}

// Codes packed least significant bit first into sub-blocks of cbBlock bytes,
// with the terminator (the test model's image data without its size byte).
Bytes Packed(const std::vector<lzwcodes::Code>& codes, size_t cbBlock) {
    Bytes b = lzwcodes::ImageData(2, codes, cbBlock);
    b.erase(b.begin());
    return b;
}

// n codes of one width, values spread over the whole range.
std::vector<lzwcodes::Code> Spread(size_t n, USHORT cBits) {
    std::vector<lzwcodes::Code> codes;
    uint32_t seed = 2463534242u ^ cBits;
    for (size_t i = 0; i < n; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        codes.push_back({static_cast<uint16_t>(seed & ((1u << cBits) - 1)), cBits});
    }
    return codes;
}

std::vector<USHORT> WidthsOf(const std::vector<lzwcodes::Code>& codes) {
    std::vector<USHORT> w;
    for (const lzwcodes::Code& c : codes) w.push_back(c.width);
    return w;
}

std::vector<USHORT> ValuesOf(const std::vector<lzwcodes::Code>& codes) {
    std::vector<USHORT> v;
    for (const lzwcodes::Code& c : codes) v.push_back(c.value);
    return v;
}

struct CodeCase {
    const char* name;
    Bytes stream;                // count bytes and data, as the stream holds them
    std::vector<USHORT> widths;  // one read per width
    std::vector<USHORT> codes;   // what the reads return
    ULONG ulPos;                 // stream position afterwards
};

TEST(ReadCode, ReadsCodesAcrossBytesAndSubBlocks) {
    const CodeCase cases[] = {
        // 8C = 100 011 00, 0B = 0000 101 1: 4, 1, then 00 + 1 -> 6, then 5.
        {"three-bit codes in a short sub-block", Hex("02 8C 0B"), {3, 3, 3, 3}, {4, 1, 6, 5}, 3},
        {"nine-bit codes", Hex("06 00 83 08 11 18 10"), {9, 9, 9, 9, 9}, {256, 65, 66, 258, 257}, 7},
        {"nine-bit codes in one-byte sub-blocks", Hex("01 00 01 83 01 08 01 11 01 18 01 10"),
         {9, 9, 9, 9, 9}, {256, 65, 66, 258, 257}, 12},
        // 85 = 1 0000101: 5 in bits 0-6; the 12-bit code takes bit 7, all of
        // AB and the low three bits of 0C: 1 | AB << 1 | 4 << 9 = 0x957.
        {"twelve-bit code from bit 7 over three bytes", Hex("04 85 AB 0C 00"), {7, 12}, {5, 0x957}, 5},
        {"twelve-bit code from bit 7 over three sub-blocks", Hex("01 85 01 AB 01 0C"), {7, 12}, {5, 0x957}, 6},
        // F5's high nibble and the low nibble of the next sub-block make AF.
        {"code split over a count byte", Hex("01 F5 01 0A"), {4, 8}, {5, 0xAF}, 4},
        // The second code ends on the sub-block's last bit: the next count
        // byte (01) is still unread.
        {"code ending at a sub-block end", Hex("02 34 12 01 56"), {8, 8}, {0x34, 0x12}, 3},
        {"widths that change from read to read", Hex("05 FF FF FF 0F 00"), {3, 4, 5, 12, 4, 2, 1, 1},
         {7, 15, 31, 0xFFF, 0xF, 0, 0, 0}, 6},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = ReadFast(c.stream, c.widths);
        EXPECT_FALSE(r.fFailed);
        EXPECT_EQ(r.codes, c.codes);
        EXPECT_EQ(r.ulPos, c.ulPos);
    }
}

// Every width from 1 to 12 bits in sub-blocks of every kind of size: codes
// that start in the fast part, in the last three bytes, and across one or
// more count bytes. The codes are the packed ones, and the stream stands
// where GetNextCode leaves it (a sub-block is read only once a bit of it is
// needed).
TEST(ReadCode, AgreesWithTheModelAndGetNextCodeForEveryWidthAndSubBlockSize) {
    for (USHORT cBits = 1; cBits <= LZW_MAX_CODE_BITS; ++cBits) {
        for (size_t cbBlock : {1, 2, 3, 4, 5, 7, 64, 253, 254, 255}) {
            SCOPED_TRACE(testing::Message() << cBits << "-bit codes, sub-blocks of " << cbBlock);
            const std::vector<lzwcodes::Code> codes = Spread(800, cBits);
            const Bytes stream = Packed(codes, cbBlock);
            const Read fast = ReadFast(stream, WidthsOf(codes));
            EXPECT_FALSE(fast.fFailed);
            EXPECT_EQ(fast.codes, ValuesOf(codes));
            EXPECT_EQ(fast.ulPos, ReadSlow(stream, WidthsOf(codes)).ulPos);
        }
    }
}

TEST(ReadCode, FollowsTheWidthsOfAGrowingTable) {
    // The widths a decoder reads at, 3 bits up to 12 and on: every width
    // change falls at some offset of the 255- and 7-byte sub-blocks.
    std::vector<uint16_t> values = {4};
    for (unsigned i = 0; i < 5000; ++i) values.push_back(static_cast<uint16_t>(i % 4));
    const std::vector<lzwcodes::Code> codes = lzwcodes::WithWidths(values, 2);
    for (size_t cbBlock : {255, 7}) {
        SCOPED_TRACE(cbBlock);
        const Read r = ReadFast(Packed(codes, cbBlock), WidthsOf(codes));
        EXPECT_FALSE(r.fFailed);
        EXPECT_EQ(r.codes, ValuesOf(codes));
    }
}

TEST(ReadCode, MasksTheBytesBehindAShortSubBlock) {
    // 255 bytes of FF, then a sub-block of four zero bytes: abBuffer still
    // holds FF behind them, and the fast path loads whole words there.
    Bytes stream = {255};
    stream.insert(stream.end(), 255, 0xFF);
    stream.insert(stream.end(), {4, 0, 0, 0, 0, 0});
    std::vector<USHORT> widths(170 + 2, 12);  // 2040 bits of FF, then 32 bits of 0
    std::vector<USHORT> expect(170, 0xFFF);
    expect.insert(expect.end(), {0, 0});
    for (BYTE bFill : {0x00, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "abBuffer preset to " << int(bFill));
        const Read r = ReadFast(stream, widths, bFill);
        EXPECT_FALSE(r.fFailed);
        EXPECT_EQ(r.codes, expect);
    }
    // A sub-block of three bytes straight away: nothing of the preset shows.
    const Read r = ReadFast(Hex("03 01 00 00 00"), {12, 12}, 0xFF);
    EXPECT_EQ(r.codes, (std::vector<USHORT>{1, 0}));
}

struct EndCase {
    const char* name;
    Bytes stream;
    std::vector<USHORT> widths;  // the last read is the one that fails
    ULONG ulPos;                 // stream position afterwards
};

Bytes LongBlockThenTerminator() {
    Bytes b = {255};
    b.insert(b.end(), 255, 0x5A);
    b.push_back(0);
    return b;
}

Bytes ShortSubBlock() {
    Bytes b = {200};  // promises 200 bytes, holds 150
    b.resize(151, 0x5A);
    return b;
}

TEST(ReadCode, FailsWhereTheDataEnds) {
    const EndCase cases[] = {
        {"terminator where a code starts", Hex("01 AB 00"), {8, 8}, 3},
        {"terminator inside a code", Hex("01 AB 00"), {4, 8}, 3},
        // 255 bytes hold 170 codes of 12 bits; the 171st needs 4 more bits.
        {"terminator after a full sub-block", LongBlockThenTerminator(), std::vector<USHORT>(171, 12), 257},
        {"stream ends where a count byte is due", Hex("01 AB"), {8, 8}, 2},
        {"empty stream", Bytes{}, {3}, 0},
        {"sub-block shorter than its count", ShortSubBlock(), {8}, 151},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = ReadFast(c.stream, c.widths);
        EXPECT_TRUE(r.fFailed);
        EXPECT_EQ(r.codes.size(), c.widths.size() - 1) << "every read before the last succeeds";
        EXPECT_EQ(r.ulPos, c.ulPos);
    }
}

}  // namespace
