// GetNextCode: codes of 3 to 12 bits, least significant bit first, across
// sub-block boundaries, and the ways a chain of sub-blocks can end too early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gifpriv.h"
#include "testsupport.h"

namespace {

using pxltest::Bytes;
using pxltest::CallKind;
using pxltest::FaultStream;
using pxltest::Hex;
using pxltest::MemReader;

void StartReader(READCODEBUFF& rcb) {
    rcb.sBytesLeft = 0;
    rcb.usBitsLeft = 0;
    rcb.pbNext = rcb.abBuffer;
}

struct CodeCase {
    const char* name;
    const char* stream;          // hex: count bytes and data, as the stream holds them
    std::vector<USHORT> widths;  // one read per width
    std::vector<USHORT> codes;   // what each read returns
    USHORT bitsLeft;             // usBitsLeft afterwards
    ULONG posAfter;              // stream position afterwards
};

const CodeCase kCodeCases[] = {
    // 8C = 100 011 00, 0B = 0000 101 1: 4, 1, then 00 + 1 -> 6, then 5.
    {"three-bit codes", "02 8C 0B", {3, 3, 3, 3}, {4, 1, 6, 5}, 4, 3},
    {"nine-bit codes", "06 00 83 08 11 18 10", {9, 9, 9, 9, 9}, {256, 65, 66, 258, 257}, 3, 7},
    {"nine-bit codes in one-byte sub-blocks", "01 00 01 83 01 08 01 11 01 18 01 10",
     {9, 9, 9, 9, 9}, {256, 65, 66, 258, 257}, 3, 12},
    // 85 = 1 0000101: code 5 in bits 0-6, bit 7 starts the 12-bit code, which
    // takes all of AB and the low three bits of 0C: 1 | AB<<1 | 4<<9 = 0x957.
    {"twelve-bit code from bit 7 over three bytes", "03 85 AB 0C", {7, 12}, {5, 0x957}, 5, 4},
    {"twelve-bit code from bit 7 over three sub-blocks", "01 85 01 AB 01 0C", {7, 12}, {5, 0x957}, 5, 6},
    // The low nibble of F5 is the first code; its high nibble F and the low
    // nibble A of the next sub-block make AF, across the count byte 01.
    {"code split over a count byte", "01 F5 01 0A", {4, 8}, {5, 0xAF}, 4, 4},
    // The second code ends on the last bit of the sub-block: the next count
    // byte (01) must still be unread.
    {"code ending at a sub-block end", "02 34 12 01 56", {8, 8}, {0x34, 0x12}, 0, 3},
    // Widths change from read to read, as they do after a table grows.
    {"growing widths", "03 FF FF FF", {3, 4, 5, 12}, {7, 15, 31, 0xFFF}, 0, 4},
};

TEST(GetNextCode, ReadsCodesLeastSignificantBitFirst) {
    for (const CodeCase& c : kCodeCases) {
        SCOPED_TRACE(c.name);
        MemReader in(Hex(c.stream));
        READCODEBUFF rcb;
        StartReader(rcb);
        for (size_t i = 0; i < c.widths.size(); ++i) {
            USHORT usCode = 0xBEEF;
            ASSERT_EQ(GetNextCode(in.handle(), &usCode, c.widths[i], &rcb), static_cast<SHORT>(c.widths[i]))
                << "read " << i;
            EXPECT_EQ(usCode, c.codes[i]) << "read " << i;
        }
        EXPECT_EQ(rcb.usBitsLeft, c.bitsLeft);
        EXPECT_EQ(rcb.sBytesLeft, 0);
        EXPECT_EQ(in.pos(), c.posAfter);
    }
}

TEST(GetNextCode, KeepsUnusedBytesOfASubBlockBuffered) {
    // Three bytes in one sub-block, one 8-bit code read: two bytes wait.
    MemReader in(Hex("03 11 22 33 00"));
    READCODEBUFF rcb;
    StartReader(rcb);
    USHORT usCode = 0;
    ASSERT_EQ(GetNextCode(in.handle(), &usCode, 8, &rcb), 8);
    EXPECT_EQ(usCode, 0x11);
    EXPECT_EQ(rcb.sBytesLeft, 2);
    EXPECT_EQ(rcb.pbNext, rcb.abBuffer + 1);
    EXPECT_EQ(in.pos(), 4u);  // the whole sub-block was read at once
}

struct EndCase {
    const char* name;
    Bytes stream;
    std::vector<USHORT> widths;  // the last read is the one that fails
    ULONG posAfter;
};

Bytes ShortSubBlock() {
    Bytes b = {200};  // promises 200 bytes, holds 150
    b.resize(151, 0x5A);
    return b;
}

TEST(GetNextCode, FailsWhenTheDataEndsEarly) {
    const EndCase cases[] = {
        {"terminator where a code starts", Hex("01 AB 00"), {8, 8}, 3},
        {"terminator inside a code", Hex("01 AB 00"), {4, 8}, 3},
        {"stream ends where a count byte is due", Hex("01 AB"), {8, 8}, 2},
        {"empty stream", Bytes{}, {3}, 0},
        {"sub-block shorter than its count", ShortSubBlock(), {8}, 151},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemReader in(c.stream);
        READCODEBUFF rcb;
        StartReader(rcb);
        USHORT usCode = 0;
        for (size_t i = 0; i + 1 < c.widths.size(); ++i)
            ASSERT_EQ(GetNextCode(in.handle(), &usCode, c.widths[i], &rcb), static_cast<SHORT>(c.widths[i]));
        usCode = 0xBEEF;
        EXPECT_EQ(GetNextCode(in.handle(), &usCode, c.widths.back(), &rcb), -1);
        EXPECT_EQ(usCode, 0xBEEF) << "nothing is stored on failure";
        EXPECT_EQ(in.pos(), c.posAfter);
    }
}

TEST(GetNextCode, RefusesWidthsAUshortCannotHold) {
    MemReader in(Hex("04 FF FF FF FF"));
    READCODEBUFF rcb;
    StartReader(rcb);
    USHORT usCode = 0xBEEF;
    EXPECT_EQ(GetNextCode(in.handle(), &usCode, 17, &rcb), -1);
    EXPECT_EQ(usCode, 0xBEEF);
    EXPECT_EQ(GetNextCode(in.handle(), &usCode, 16, &rcb), 16);
    EXPECT_EQ(usCode, 0xFFFF);
}

TEST(GetNextCode, TrustsTheCountDeliveredNotTheReadResult) {
    const Bytes stream = Hex("02 34 12");
    struct FaultCase {
        const char* name;
        unsigned call;  // 1: count byte, 2: data read
        long delivered; // < 0: plain failure
        SHORT result;
    };
    const FaultCase cases[] = {
        {"count byte unreadable", 1, -1, -1},
        {"data read fails outright", 2, -1, -1},
        {"data read short", 2, 1, -1},
        {"data read complete despite an error code", 2, 2, 16},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        FaultStream fs(stream);
        if (c.delivered < 0)
            fs.FailAt(c.call, FaultStream::kInjected);
        else
            fs.ShortReadAt(c.call, static_cast<ULONG>(c.delivered), FaultStream::kInjected);
        READCODEBUFF rcb;
        StartReader(rcb);
        USHORT usCode = 0;
        EXPECT_EQ(GetNextCode(fs.handle(), &usCode, 16, &rcb), c.result);
        if (c.result > 0) {
            EXPECT_EQ(usCode, 0x1234);
        }
    }
}

TEST(GetNextCode, ReadsEachSubBlockWithOneByteAndOneReadWhenFirstNeeded) {
    FaultStream fs(Hex("03 00 83 08  03 11 18 10  00"));
    READCODEBUFF rcb;
    StartReader(rcb);
    USHORT usCode = 0;
    const std::vector<CallKind> kOneBlock = {CallKind::GetByte, CallKind::Read};
    const std::vector<CallKind> kTwoBlocks = {CallKind::GetByte, CallKind::Read, CallKind::GetByte,
                                              CallKind::Read};
    ASSERT_EQ(GetNextCode(fs.handle(), &usCode, 9, &rcb), 9);
    ASSERT_EQ(GetNextCode(fs.handle(), &usCode, 9, &rcb), 9);
    EXPECT_EQ(fs.log(), kOneBlock) << "18 bits lie in the first sub-block";
    ASSERT_EQ(GetNextCode(fs.handle(), &usCode, 9, &rcb), 9);
    EXPECT_EQ(usCode, 66);
    EXPECT_EQ(fs.log(), kTwoBlocks);
    ASSERT_EQ(GetNextCode(fs.handle(), &usCode, 9, &rcb), 9);
    ASSERT_EQ(GetNextCode(fs.handle(), &usCode, 9, &rcb), 9);
    EXPECT_EQ(usCode, 257);
    EXPECT_EQ(fs.log(), kTwoBlocks) << "the terminator is not read before a bit behind it is needed";
}

}  // namespace
