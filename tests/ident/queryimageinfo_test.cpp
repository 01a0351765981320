// IfhQueryImageInfo, ReadSignature and GetImageInfo: signature classification,
// the seek back, and every failure outcome, proven with the fault stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gifpriv.h"
#include "testsupport.h"

using pxltest::Bytes;
using pxltest::CallKind;
using pxltest::FaultStream;
using pxltest::MemReader;

namespace {

constexpr USHORT kUntouched = 0x5A5A;
constexpr ULONG kEntry = 3;  // queries start mid-stream, so "set back" is visible

Bytes WithPrefix(const std::string& body) {
    Bytes b;  // kEntry bytes before the data
    b.reserve(kEntry + body.size());
    b.assign({'x', 'y', 'z'});
    for (char c : body) b.push_back(static_cast<BYTE>(c));
    return b;
}

IMAGEINFO Untouched() {
    IMAGEINFO ii;
    std::memset(&ii, 0x5A, sizeof ii);
    return ii;
}

struct SignatureCase {
    const char* name;
    std::string bytes;
    APIRET rc;
    USHORT flavor;  // kUntouched when none may be written
};

// Anything but the two exact signatures is refused: a different digit, last
// letter or letter case is enough.
const SignatureCase kSignatures[] = {
    {"gif87a", "GIF87a", 0, IFH_FLAVOR_GIF87A},
    {"gif89a", "GIF89a", 0, IFH_FLAVOR_GIF89A},
    {"gif89a_with_data", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14), 0, IFH_FLAVOR_GIF89A},
    {"version_digit", "GIF88a", IFH_ERR_UNSUPPORTED, kUntouched},
    {"version_86", "GIF86a", IFH_ERR_UNSUPPORTED, kUntouched},
    {"last_letter", "GIF89b", IFH_ERR_UNSUPPORTED, kUntouched},
    {"upper_case_a", "GIF89A", IFH_ERR_UNSUPPORTED, kUntouched},
    {"lower_case_gif", "gif89a", IFH_ERR_UNSUPPORTED, kUntouched},
    {"png", "\x89PNG\r\n\x1a\n", IFH_ERR_UNSUPPORTED, kUntouched},
    {"zeros", std::string(6, '\0'), IFH_ERR_UNSUPPORTED, kUntouched},
};

class Signature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(Signature, ClassifiedAndSetBack) {
    const SignatureCase& c = GetParam();
    for (USHORT usSubImage : {USHORT{0}, USHORT{1}, USHORT{2}, USHORT{65535}}) {
        SCOPED_TRACE(usSubImage);
        MemReader in(WithPrefix(c.bytes));
        ASSERT_EQ(GsiSetPos(in.handle(), kEntry, GSI_SEEK_SET, nullptr), 0u);

        COLORTABLE clrtbl;
        BITMAPINFOHEADER2 bih2;
        std::memset(&clrtbl, 0xCD, sizeof clrtbl);
        std::memset(&bih2, 0xCD, sizeof bih2);
        IMAGEINFO ii = Untouched();
        ii.pclrtbl = &clrtbl;
        ii.pbih2 = &bih2;
        IMAGEINFO want = ii;
        if (c.rc == 0) {
            want.usFlavor = c.flavor;
            want.usHandler = IFH_HANDLER_GIF;
        }

        EXPECT_EQ(IfhQueryImageInfo(in.handle(), usSubImage, &ii), c.rc);
        EXPECT_EQ(in.pos(), kEntry);
        EXPECT_EQ(std::memcmp(&ii, &want, sizeof ii), 0) << "only usFlavor and usHandler may change";
        COLORTABLE clrWant;
        BITMAPINFOHEADER2 bihWant;
        std::memset(&clrWant, 0xCD, sizeof clrWant);
        std::memset(&bihWant, 0xCD, sizeof bihWant);
        EXPECT_EQ(std::memcmp(&clrtbl, &clrWant, sizeof clrtbl), 0) << "colour table written";
        EXPECT_EQ(std::memcmp(&bih2, &bihWant, sizeof bih2), 0) << "header written";

        // Without a record: same result, same position.
        MemReader in2(WithPrefix(c.bytes));
        ASSERT_EQ(GsiSetPos(in2.handle(), kEntry, GSI_SEEK_SET, nullptr), 0u);
        EXPECT_EQ(IfhQueryImageInfo(in2.handle(), usSubImage, nullptr), c.rc);
        EXPECT_EQ(in2.pos(), kEntry);
    }
}

TEST_P(Signature, ReadSignatureLeavesStreamPastSixBytes) {
    const SignatureCase& c = GetParam();
    MemReader in(WithPrefix(c.bytes));
    ASSERT_EQ(GsiSetPos(in.handle(), kEntry, GSI_SEEK_SET, nullptr), 0u);
    USHORT usFlavor = kUntouched;
    EXPECT_EQ(ReadSignature(in.handle(), &usFlavor), c.rc);
    EXPECT_EQ(usFlavor, c.flavor);
    EXPECT_EQ(in.pos(), kEntry + 6);

    // The same without a flavor variable.
    MemReader in2(WithPrefix(c.bytes));
    ASSERT_EQ(GsiSetPos(in2.handle(), kEntry, GSI_SEEK_SET, nullptr), 0u);
    EXPECT_EQ(ReadSignature(in2.handle(), nullptr), c.rc);
    EXPECT_EQ(in2.pos(), kEntry + 6);
}

INSTANTIATE_TEST_SUITE_P(All, Signature, ::testing::ValuesIn(kSignatures),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream that cannot deliver 6 bytes: the stream's own code, no seek back.
TEST(QueryImageInfo, ShortStreamGivesStreamCodeAndNoSeekBack) {
    for (size_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        const Bytes full = {'G', 'I', 'F', '8', '9', 'a'};
        FaultStream fs(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
        IMAGEINFO ii = Untouched();
        IMAGEINFO want = ii;
        APIRET rc = IfhQueryImageInfo(fs.handle(), 0, &ii);
        EXPECT_NE(rc, 0u);
        EXPECT_NE(rc, IFH_ERR_UNSUPPORTED);
        EXPECT_EQ(fs.callsOf(CallKind::SetPos), 0u);
        EXPECT_EQ(std::memcmp(&ii, &want, sizeof ii), 0);
    }
}

struct FaultCase {
    const char* name;
    std::string bytes;
    unsigned failCall;  // 1 = GsiQueryPos, 2 = GsiRead, 3 = GsiSetPos
    bool shortRead;     // the read delivers 3 bytes and fails
    bool infoWritten;
    ULONG posAfter;     // where the failing service left the fault stream
};

// Every outcome of the query, in the order in which they are decided.
const FaultCase kFaults[] = {
    {"query_pos_fails", "GIF89a", 1, false, false, kEntry},
    {"read_fails", "GIF89a", 2, false, false, kEntry},
    {"read_short", "GIF89a", 2, true, false, kEntry + 3},
    {"known_seek_back_fails", "GIF87a", 3, false, true, kEntry + 6},
    {"unknown_seek_back_fails", "JFIF00", 3, false, false, kEntry + 6},
};

class QueryFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(QueryFault, ReturnsTheFailingServiceCode) {
    const FaultCase& c = GetParam();
    FaultStream fs(WithPrefix(c.bytes));
    fs.SetPosition(kEntry);
    if (c.shortRead)
        fs.ShortReadAt(c.failCall, 3, FaultStream::kInjected);
    else
        fs.FailAt(c.failCall, FaultStream::kInjected);

    IMAGEINFO ii = Untouched();
    IMAGEINFO want = ii;
    if (c.infoWritten) {
        want.usFlavor = IFH_FLAVOR_GIF87A;
        want.usHandler = IFH_HANDLER_GIF;
    }
    EXPECT_EQ(IfhQueryImageInfo(fs.handle(), 0, &ii), FaultStream::kInjected);
    EXPECT_EQ(std::memcmp(&ii, &want, sizeof ii), 0);
    // The failing call is the last one made: nothing runs after a failure.
    EXPECT_EQ(fs.calls(), c.failCall);
    EXPECT_EQ(fs.position(), c.posAfter);
}

INSTANTIATE_TEST_SUITE_P(All, QueryFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The exact call sequence of a good query: one position query, one read, one seek.
TEST(QueryImageInfo, CallSequence) {
    FaultStream fs(WithPrefix("GIF89a"));
    fs.SetPosition(kEntry);
    IMAGEINFO ii = {};
    ASSERT_EQ(IfhQueryImageInfo(fs.handle(), 0, &ii), 0u);
    const std::vector<CallKind> want = {CallKind::QueryPos, CallKind::Read, CallKind::SetPos};
    EXPECT_EQ(fs.log(), want);
    EXPECT_EQ(fs.position(), kEntry);
    EXPECT_EQ(ii.usFlavor, IFH_FLAVOR_GIF89A);
    EXPECT_EQ(ii.usHandler, IFH_HANDLER_GIF);
}

// A stale handle gets the host's code, not a crash.
TEST(QueryImageInfo, BadHandle) {
    IMAGEINFO ii = Untouched();
    IMAGEINFO want = ii;
    EXPECT_NE(IfhQueryImageInfo(0, 0, &ii), 0u);
    EXPECT_EQ(std::memcmp(&ii, &want, sizeof ii), 0);
}

}  // namespace
