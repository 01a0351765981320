// The model encoder's code packer: codes least significant bit first,
// 255-byte sub-blocks as they fill, then a last sub-block that counts the
// byte being filled, and the terminator. A failed write is kept and stops all later writes.
#include <gtest/gtest.h>

#include "savehelpers.h"

namespace {

using pxltest::Bytes;
using pxltest::FaultStream;
using pxltest::Hex;
using savetest::Code;

struct PackCase {
    const char* name;
    std::vector<Code> codes;
    const char* expected;  // everything written, closing included
};

class PackerTable : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackerTable, PacksAndCloses) {
    const PackCase& c = GetParam();
    FaultStream out;
    SAVEIMAGEREQ sir{};
    sir.hgs = out.handle();
    OUTCODE oc{};
    for (const Code& code : c.codes) OutputCode(code.code, code.width, &oc, &sir);
    CloseOutput(&oc, &sir);
    EXPECT_EQ(oc.rc, 0u);
    EXPECT_EQ(pxltest::ToHex(out.output()), pxltest::ToHex(Hex(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, PackerTable,
    ::testing::Values(
        // 256 = 1 0000 0000, 65 = 0 0100 0001, 257 = 1 0000 0001 (9 bits each):
        // byte 0 = 00, byte 1 = 1|0000011 -> 83, byte 2 = 01|000001 -> 04,
        // byte 3 = 0000 0100 -> 04 (three bits of 257 and zeros).
        PackCase{"NineBitCodes", {{256, 9}, {65, 9}, {257, 9}}, "04 00 83 04 04 00"},
        // 4 = 100, 1 = 001, 5 = 101: 01 001 100 -> 4C, then 1 -> 01.
        PackCase{"ThreeBitCodes", {{4, 3}, {1, 3}, {5, 3}}, "02 4C 01 00"},
        // 16 bits exactly: the count includes one whole zero byte.
        PackCase{"EndsOnByteBoundary", {{4, 3}, {0, 3}, {1, 3}, {0, 3}, {5, 4}}, "03 44 50 00 00"},
        // Nothing packed: a single zero byte, as for an image of no codes.
        PackCase{"NothingPacked", {}, "01 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputCode, TwelveBitCodeAtBitSevenSpansThreeBytes) {
    FaultStream out;
    SAVEIMAGEREQ sir{};
    sir.hgs = out.handle();
    OUTCODE oc{};
    OutputCode(0, 7, &oc, &sir);      // bits 0-6 of byte 0, all zero
    OutputCode(0xFFF, 12, &oc, &sir);  // 1 + 8 + 3 bits
    EXPECT_EQ(oc.cCurIndex, 2);
    EXPECT_EQ(oc.cOffSet, 3);
    EXPECT_EQ(oc.abBuffer[0], 0x80);
    EXPECT_EQ(oc.abBuffer[1], 0xFF);
    EXPECT_EQ(oc.abBuffer[2], 0x07);
    EXPECT_TRUE(out.output().empty());  // nothing leaves before a sub-block fills
}

TEST(OutputCode, FullSubBlockLeavesAsSoonAsItFills) {
    // 170 codes of 12 bits fill exactly 255 bytes.
    FaultStream out;
    SAVEIMAGEREQ sir{};
    sir.hgs = out.handle();
    OUTCODE oc{};
    Bytes expected{0xFF};
    for (int i = 0; i < 170; ++i) {
        const USHORT code = static_cast<USHORT>((i * 37 + 5) & 0xFFF);
        if (i == 169) {
            EXPECT_TRUE(out.output().empty()) << "block written before its last byte";
        }
        OutputCode(code, 12, &oc, &sir);
        if (i % 2 == 1) {
            const USHORT prev = static_cast<USHORT>(((i - 1) * 37 + 5) & 0xFFF);
            expected.push_back(static_cast<BYTE>(prev));
            expected.push_back(static_cast<BYTE>((prev >> 8) | ((code & 0xF) << 4)));
            expected.push_back(static_cast<BYTE>(code >> 4));
        }
    }
    EXPECT_EQ(pxltest::ToHex(out.output()), pxltest::ToHex(expected));
    EXPECT_EQ(oc.cCurIndex, 0);
    EXPECT_EQ(oc.cOffSet, 0);
    CloseOutput(&oc, &sir);
    expected.insert(expected.end(), {0x01, 0x00, 0x00});
    EXPECT_EQ(pxltest::ToHex(out.output()), pxltest::ToHex(expected));
}

TEST(OutputCode, FirstFailedWriteIsKeptAndLaterWritesAreSkipped) {
    // Two full sub-blocks and a close make 2 + 2 + 3 writes; fail each in turn.
    const unsigned cWrites = 7;
    for (unsigned n = 1; n <= cWrites; ++n) {
        FaultStream out;
        out.FailAt(n, FaultStream::kInjected);
        SAVEIMAGEREQ sir{};
        sir.hgs = out.handle();
        OUTCODE oc{};
        for (int i = 0; i < 340; ++i) OutputCode(0xABC, 12, &oc, &sir);
        CloseOutput(&oc, &sir);
        EXPECT_EQ(oc.rc, FaultStream::kInjected) << "write " << n;
        EXPECT_EQ(out.callsOf(pxltest::CallKind::Write), n) << "writes went on after write " << n << " failed";
    }
    FaultStream out;
    SAVEIMAGEREQ sir{};
    sir.hgs = out.handle();
    OUTCODE oc{};
    for (int i = 0; i < 340; ++i) OutputCode(0xABC, 12, &oc, &sir);
    CloseOutput(&oc, &sir);
    EXPECT_EQ(oc.rc, 0u);
    EXPECT_EQ(out.callsOf(pxltest::CallKind::Write), cWrites);
}

}  // namespace
