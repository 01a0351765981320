// The LZW library's own steps (lzw/*.h), called as the encoding loop calls
// them: the packer against the model's OutputCode and CloseOutput, the run
// finders against a pixel-by-pixel count, the string table full to its
// largest.
#include <gtest/gtest.h>

#include <set>

#include "lzwencoder.h"
#include "savehelpers.h"

namespace {

using pxltest::Bytes;
using savetest::Code;
using savetest::SinkCapture;

TEST(LzwPacker, WritesWhatTheModelPackerWrites) {
    // Code counts around the sub-block and word boundaries, widths 3..12
    // mixed and constant.
    std::mt19937 rng(12);
    for (size_t cCodes : {size_t{0}, size_t{1}, size_t{2}, size_t{169}, size_t{170}, size_t{171}, size_t{680},
                          size_t{5000}}) {
        for (int widths : {0, 3, 12}) {
            std::vector<Code> codes;
            for (size_t i = 0; i < cCodes; ++i) {
                const USHORT w = static_cast<USHORT>(widths ? widths : 3 + rng() % 10);
                codes.push_back({static_cast<USHORT>(rng() & ((1u << w) - 1)), w});
            }
            SinkCapture out;
            SUBBLOCK sb{};
            sb.sink = out.sink();
            CODEBITS bits{};
            for (const Code& c : codes) PutCode(&sb, bits, c.code, c.width);
            CloseBlocks(&sb, bits);

            pxltest::FaultStream model;
            SAVEIMAGEREQ sir{};
            sir.hgs = model.handle();
            OUTCODE oc{};
            for (const Code& c : codes) OutputCode(c.code, c.width, &oc, &sir);
            CloseOutput(&oc, &sir);
            EXPECT_EQ(sb.rc, 0);
            EXPECT_EQ(pxltest::ToHex(out.bytes), pxltest::ToHex(model.output())) << cCodes << " codes, width " << widths;
        }
    }
}

TEST(LzwPacker, AFailedWriteIsKeptAndNothingMoreIsWritten) {
    for (unsigned n = 1; n <= 4; ++n) {
        SinkCapture out;
        out.failAt = n;
        SUBBLOCK sb{};
        sb.sink = out.sink();
        CODEBITS bits{};
        for (int i = 0; i < 600; ++i) PutCode(&sb, bits, 0x5A5, 12);  // 900 bytes: three full sub-blocks
        CloseBlocks(&sb, bits);
        EXPECT_EQ(sb.rc, SinkCapture::kRefused) << n;
        EXPECT_EQ(out.calls, n);
    }
}

// A row with runs of every length at every start, in the stored packing.
template <int BPP>
void CheckRunFinders(std::mt19937& rng) {
    constexpr unsigned kValues = 1u << BPP;
    for (int trial = 0; trial < 60; ++trial) {
        const USHORT cx = static_cast<USHORT>(1 + rng() % 300);
        savetest::Image img{cx, 1, BPP, Bytes(cx)};
        const BYTE v = static_cast<BYTE>(rng() % kValues);
        for (size_t x = 0; x < cx;) {
            const size_t run = rng() % 2 ? 1 + rng() % 90 : 1;
            const BYTE p = rng() % 3 ? v : static_cast<BYTE>(rng() % kValues);
            for (size_t n = 0; n < run && x < cx; ++n) img.pixels[x++] = p;
        }
        const Bytes row = savetest::StoredBits(img, static_cast<BYTE>(rng()));
        const size_t cbWhole = static_cast<size_t>(cx) * BPP / 8;
        for (size_t x = 0; x < cx; ++x) {
            ASSERT_EQ(PixelAt<BPP>(row.data(), x), img.pixels[x]);
            size_t n = 0;
            while (x + n < cx && img.pixels[x + n] == v) ++n;
            ASSERT_EQ(RunLength<BPP>(row.data(), x, cx, v), n) << BPP << " bits, width " << cx << ", column " << x;
            // RunAhead: the four bytes from the one holding x are all v, and
            // lie within the row's whole bytes.
            const size_t iByte = x * BPP / 8;
            bool fAll = iByte + 4 <= cbWhole;
            for (size_t b = iByte; fAll && b < iByte + 4; ++b) fAll = row[b] == FillByte<BPP>(v);
            ASSERT_EQ(RunAhead<BPP>(row.data(), x, cbWhole, v), fAll) << BPP << " bits, column " << x;
        }
    }
}

TEST(LzwWalker, RunFindersAgreeWithAPixelCount) {
    std::mt19937 rng(13);
    CheckRunFinders<1>(rng);
    CheckRunFinders<4>(rng);
    CheckRunFinders<8>(rng);
}

TEST(LzwTable, HoldsTheMostStringsAnEncoderMakes) {
    // 4089 strings (code size 2: codes 6..4094), dense keys over few pixels.
    std::vector<ULONG> table(ENCODER_TABLE_SLOTS, ENTRY_EMPTY);
    std::mt19937 rng(14);
    std::set<std::pair<ULONG, ULONG>> keys;
    std::vector<std::pair<std::pair<ULONG, ULONG>, ULONG>> entered;
    for (ULONG next = 6; next <= 4094;) {
        const ULONG p = rng() % next, c = rng() % 4;
        if (!keys.insert({p, c}).second) continue;
        ULONG ulEntry;
        const size_t iSlot = FindSlot(table.data(), p, c, &ulEntry);
        ASSERT_LT(iSlot, static_cast<size_t>(ENCODER_TABLE_SLOTS));
        ASSERT_EQ(ulEntry, ENTRY_EMPTY);
        table[iSlot] = (next << ENTRY_CODE_SHIFT) | EntryKey(p, c);
        entered.push_back({{p, c}, next});
        ++next;
    }
    for (const auto& [key, code] : entered) {
        ULONG ulEntry;
        FindSlot(table.data(), key.first, key.second, &ulEntry);
        ASSERT_EQ(ulEntry >> ENTRY_CODE_SHIFT, code);
    }
    for (ULONG p = 4000; p < 4095; ++p) {
        ULONG ulEntry;
        ASSERT_LT(FindSlot(table.data(), p, 200, &ulEntry), static_cast<size_t>(ENCODER_TABLE_SLOTS));
        EXPECT_EQ(ulEntry, ENTRY_EMPTY);
    }
}

TEST(LzwTable, CodeWidthsGrowWhenTheNextCodeNeedsThem) {
    // From a clear at code size k, SlotsFrom gives the first width k + 1 and
    // the assignments until code 2^(k+1) is defined; the table is full at 4095.
    struct SlotCase { ULONG cNextSlot, cOutWidth, cToEvent; };
    const SlotCase cases[] = {{6, 3, 3},     {9, 4, 8},       {34, 6, 31},    {258, 9, 255},
                              {513, 10, 512}, {2049, 12, 2046}, {4094, 12, 1}};
    for (const SlotCase& c : cases) {
        const SLOTS s = SlotsFrom(c.cNextSlot);
        EXPECT_EQ(NextSlot(s), c.cNextSlot);
        EXPECT_EQ(s.cOutWidth, c.cOutWidth) << c.cNextSlot;
        EXPECT_EQ(s.cToEvent, c.cToEvent) << c.cNextSlot;
    }
}

}  // namespace
