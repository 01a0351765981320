// SkipSubBlocks, ReadColorTable and FindNextImage against byte fixtures, with
// the exact stream calls they make and every failure they can meet.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gifpriv.h"
#include "testsupport.h"

using pxltest::Bytes;
using pxltest::CallKind;
using pxltest::FaultStream;
using pxltest::Hex;

namespace {

// One letter per stream call lets an expected log read as a sequence: G, S, G is a size byte read,
// a seek over the data, and the next size byte read.
constexpr CallKind G = CallKind::GetByte;
constexpr CallKind S = CallKind::SetPos;
constexpr CallKind R = CallKind::Read;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The buffer is filled first and byte 0 is then overwritten with the size, so n must be at most
// 255. At 256 the size byte would wrap to 0 and read as a terminator.
Bytes SubBlock(size_t n, uint8_t fill) {
    Bytes b(n + 1, fill);
    b[0] = static_cast<uint8_t>(n);
    return b;
}

// ---- SkipSubBlocks ---------------------------------------------------------

struct SkipCase {
    const char* name;
    Bytes bytes;
    APIRET rc;                  // 0, or nonzero for "the stream's own code"
    ULONG posAfter;             // only checked on success
    std::vector<CallKind> calls;
};

std::vector<SkipCase> SkipCases() {
    // The two truncated cases differ in which call fails. "02 AA BB" lets the seek land exactly on
    // the end at position 3, so the next size byte read fails and the log is G, S, G. "05 AA BB"
    // needs a seek to position 6 in a 3-byte stream, so the seek itself fails and the log stops at
    // G, S. A failed call is logged too.
    return {
        {"terminator_only", Hex("00  AA"), 0, 1, {G}},
        // 255 + 1 + 0: two seeks (255 and 1 bytes) and three size bytes.
        {"sizes_255_1_0", Concat({SubBlock(255, 0x00), Hex("01 00  00  AA")}), 0, 256 + 2 + 1, {G, S, G, S, G}},
        // Data bytes that look like terminators, introducers and trailers are never read.
        {"data_not_read", Hex("04 00 2C 3B 21  02 00 00  00  3B"), 0, 9, {G, S, G, S, G}},
        {"ends_before_size_byte", Hex(""), 1, 0, {G}},
        {"ends_after_sub_block", Hex("02 AA BB"), 1, 0, {G, S, G}},
        {"ends_inside_sub_block", Hex("05 AA BB"), 1, 0, {G, S}},
    };
}

TEST(SkipSubBlocks, Cases) {
    for (const SkipCase& c : SkipCases()) {
        SCOPED_TRACE(c.name);
        FaultStream fs(c.bytes);
        APIRET rc = SkipSubBlocks(fs.handle());
        if (c.rc == 0) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(fs.position(), c.posAfter);
        } else {
            EXPECT_NE(rc, 0u);
        }
        // Compared for failing cases as well, which pins the call at which the walk stops.
        EXPECT_EQ(fs.log(), c.calls);
    }
}

// A failing read or seek at any call ends the walk with that call's code.
TEST(SkipSubBlocks, EveryCallCanFail) {
    // Sub-blocks of 3 and 2 bytes and the terminator take five calls, G, S, G, S, G, so n from 1
    // to 5 hits each of them once.
    const Bytes chain = Hex("03 01 02 03  02 04 05  00");
    for (unsigned n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        FaultStream fs(chain);
        fs.FailAt(n, FaultStream::kInjected);
        EXPECT_EQ(SkipSubBlocks(fs.handle()), FaultStream::kInjected);
        EXPECT_EQ(fs.calls(), n) << "a call was made after the failure";
    }
}

// ---- ReadColorTable --------------------------------------------------------

Bytes Ramp(size_t cEntries) {
    Bytes b(3 * cEntries);
    // Values step by 7 modulo 256 (1, 8, 15, 22, ...), so the three channels of an entry always
    // differ and a swapped channel shows up.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

TEST(ReadColorTable, EntriesAreReorderedAndTheRestIsWhite) {
    for (ULONG cEntries : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u}) {
        SCOPED_TRACE(cEntries);
        const Bytes table = Ramp(cEntries);
        // The extra byte after the table makes an over-long read visible in the position check,
        // which expects exactly 3 * cEntries.
        FaultStream fs(Concat({table, Hex("3B")}));
        COLORTABLE clrtbl;
        // A fill that is neither white nor zero proves that the unused entries and fcOptions are
        // written by the call and were not right beforehand.
        std::memset(&clrtbl, 0x11, sizeof clrtbl);
        // cclrUsed is an input, telling the reader how many entries to take from the stream, so it
        // has to be set after the memset and before the call.
        clrtbl.cclrUsed = cEntries;
        ASSERT_EQ(ReadColorTable(fs.handle(), &clrtbl), 0u);
        EXPECT_EQ(clrtbl.cclrUsed, cEntries);
        EXPECT_EQ(fs.position(), 3 * cEntries);
        EXPECT_EQ(fs.log(), std::vector<CallKind>{R}) << "one read for the whole table";
        // All 256 slots are checked: with 4 entries, slots 4 to 255 must be white, and with 256
        // entries no white slot is left.
        for (ULONG i = 0; i < 256; ++i) {
            const RGB2& e = clrtbl.argb2Color[i];
            if (i < cEntries) {
                ASSERT_EQ(e.bRed, table[3 * i]) << i;
                ASSERT_EQ(e.bGreen, table[3 * i + 1]) << i;
                ASSERT_EQ(e.bBlue, table[3 * i + 2]) << i;
            } else {
                ASSERT_EQ(e.bRed, 255) << i;
                ASSERT_EQ(e.bGreen, 255) << i;
                ASSERT_EQ(e.bBlue, 255) << i;
            }
            ASSERT_EQ(e.fcOptions, 0) << i;
        }
    }
}

TEST(ReadColorTable, StreamOrderIsRedGreenBlue) {
    // Literal bytes spell out the mapping: 10 20 30 must give red 0x10, green 0x20 and blue 0x30.
    FaultStream fs(Hex("10 20 30  40 50 60"));
    COLORTABLE clrtbl = {};
    clrtbl.cclrUsed = 2;
    ASSERT_EQ(ReadColorTable(fs.handle(), &clrtbl), 0u);
    EXPECT_EQ(clrtbl.argb2Color[0].bBlue, 0x30);
    EXPECT_EQ(clrtbl.argb2Color[0].bGreen, 0x20);
    EXPECT_EQ(clrtbl.argb2Color[0].bRed, 0x10);
    EXPECT_EQ(clrtbl.argb2Color[1].bBlue, 0x60);
    EXPECT_EQ(clrtbl.argb2Color[1].bRed, 0x40);
}

// A failed or short read leaves every byte of the table as it was.
TEST(ReadColorTable, FailedReadLeavesTableUntouched) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool inject;
    };
    const Case cases[] = {
        {"stream_too_short", Ramp(3), false},  // 9 of 12 bytes
        {"read_fails", Ramp(4), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultStream fs(c.bytes);
        // The first call delivers 6 of the 12 bytes and then fails. Two whole entries have arrived
        // by then, yet none of them may show in the table.
        if (c.inject) fs.ShortReadAt(1, 6, FaultStream::kInjected);
        COLORTABLE clrtbl, before;
        std::memset(&clrtbl, 0x11, sizeof clrtbl);
        clrtbl.cclrUsed = 4;
        // Copied after cclrUsed is set, so the comparison also covers the count.
        before = clrtbl;
        APIRET rc = ReadColorTable(fs.handle(), &clrtbl);
        EXPECT_NE(rc, 0u);
        if (c.inject) { EXPECT_EQ(rc, FaultStream::kInjected); }
        EXPECT_EQ(std::memcmp(&clrtbl, &before, sizeof clrtbl), 0);
    }
}

// ---- FindNextImage ---------------------------------------------------------

struct FindCase {
    const char* name;
    Bytes bytes;
    APIRET rc;       // 0, IFH_ERR_END_OF_DATA, or 1 for "the stream's own code"
    ULONG posAfter;  // checked unless rc is 1
};

std::vector<FindCase> FindCases() {
    // Positions count through the introducer that ends the search. In "00 00 00 2C" the zeros are
    // an introducer, a label and a terminator, and the image introducer leaves the stream at 4.
    return {
        {"image_at_once", Hex("2C  00 00"), 0, 1},
        {"trailer_at_once", Hex("3B  2C"), IFH_ERR_END_OF_DATA, 1},
        // Application extension, graphic control extension, then the image.
        {"extensions_then_image", Hex(R"(
            21 FF                          # application extension
            0B 4E 45 54 53 43 41 50 45 32 2E 30   # "NETSCAPE2.0"
            03 01 00 00  00
            21 F9  04 05 0A 00 02  00      # graphic control extension
            2C                             # image introducer; the GID follows
            01 02)"),
         0, 28},
        {"comment_holding_introducers", Hex("21 FE  03 2C 3B 21  00  2C"), 0, 8},
        // Any other byte where an introducer belongs is an extension's start.
        {"zero_introducer", Hex("00 00 00  2C"), 0, 4},
        {"unknown_introducer", Hex("99 01 02 AA BB 00  3B"), IFH_ERR_END_OF_DATA, 7},
        {"extension_then_trailer", Hex("21 01 00  3B"), IFH_ERR_END_OF_DATA, 4},
        {"empty_stream", Hex(""), 1, 0},
        {"ends_after_introducer", Hex("21"), 1, 0},
        {"ends_inside_extension", Hex("21 FE 05 01 02"), 1, 0},
        {"ends_after_extension", Hex("21 FE 00"), 1, 0},
    };
}

TEST(FindNextImage, Cases) {
    for (const FindCase& c : FindCases()) {
        SCOPED_TRACE(c.name);
        FaultStream fs(c.bytes);
        APIRET rc = FindNextImage(fs.handle());
        // The code itself is not pinned, but it must differ from IFH_ERR_END_OF_DATA, so that a
        // truncated stream can be told from one that ends with a trailer.
        if (c.rc == 1) {
            EXPECT_NE(rc, 0u);
            EXPECT_NE(rc, IFH_ERR_END_OF_DATA);
        } else {
            EXPECT_EQ(rc, c.rc);
            EXPECT_EQ(fs.position(), c.posAfter);
        }
    }
}

// An extension is passed over with its label consumed and its sub-blocks
// skipped by seeking: never a read of data bytes.
TEST(FindNextImage, SkipsByGetByteAndSeekOnly) {
    FaultStream fs(Hex("21 FE  03 41 42 43  02 44 45  00  2C"));
    ASSERT_EQ(FindNextImage(fs.handle()), 0u);
    // Traced: introducer, label, size 3, seek, size 2, seek, terminator, then the image
    // introducer.
    const std::vector<CallKind> want = {G, G, G, S, G, S, G, G};
    EXPECT_EQ(fs.log(), want);
}

TEST(FindNextImage, EveryCallCanFail) {
    const Bytes blocks = Hex("21 F9 04 00 00 00 00 00  21 FE 01 41 00  2C");
    // A run without faults counts the calls, so the loop below covers every one even if the
    // fixture changes. These blocks take 11: five for each extension and one for the image
    // introducer.
    FaultStream probe(blocks);
    ASSERT_EQ(FindNextImage(probe.handle()), 0u);
    for (unsigned n = 1; n <= probe.calls(); ++n) {
        SCOPED_TRACE(n);
        FaultStream fs(blocks);
        fs.FailAt(n, FaultStream::kInjected);
        // This holds at an introducer as well: a failed read there must give the stream's code,
        // not IFH_ERR_END_OF_DATA.
        EXPECT_EQ(FindNextImage(fs.handle()), FaultStream::kInjected);
        EXPECT_EQ(fs.calls(), n);
    }
}

}  // namespace
