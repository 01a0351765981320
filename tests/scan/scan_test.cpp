// The structure scanner on annotated fixtures, on every cut of a multi-image
// stream, on failing streams and at its limits; the same results from memory
// and from a host stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../robust/gifbuild.h"
#include "gifscan.h"
#include "testsupport.h"

using gifscan::Image;
using gifscan::Scan;
using gifscan::ScanEnd;
using pxltest::Bytes;

namespace {

// Everything a scan reports, compared field by field (the offsets included).
void ExpectSameScan(const Scan& a, const Scan& b, const std::string& what) {
    // Names the case in every failure below, including those inside the loops, which carry no
    // message of their own.
    SCOPED_TRACE(what);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.endOffset, b.endOffset);
    EXPECT_EQ(a.gif89a, b.gif89a);
    EXPECT_EQ(a.screenEnd, b.screenEnd);
    EXPECT_EQ(a.screen.width, b.screen.width);
    EXPECT_EQ(a.screen.globalTable.entries, b.screen.globalTable.entries);
    EXPECT_EQ(a.globalColors, b.globalColors);
    EXPECT_EQ(a.loopCount, b.loopCount);
    EXPECT_EQ(a.commentCount, b.commentCount);
    EXPECT_EQ(a.applicationCount, b.applicationCount);
    EXPECT_EQ(a.plainTextCount, b.plainTextCount);
    EXPECT_EQ(a.otherBlockCount, b.otherBlockCount);
    // Sizes are asserted before each loop because both lists are indexed by the length of the
    // first.
    ASSERT_EQ(a.comments.size(), b.comments.size());
    for (size_t i = 0; i < a.comments.size(); ++i) EXPECT_EQ(a.comments[i].text, b.comments[i].text);
    ASSERT_EQ(a.images.size(), b.images.size());
    for (size_t i = 0; i < a.images.size(); ++i) {
        const Image &x = a.images[i], &y = b.images[i];
        SCOPED_TRACE("image " + std::to_string(i));
        EXPECT_EQ(x.blocksOffset, y.blocksOffset);
        EXPECT_EQ(x.descriptorOffset, y.descriptorOffset);
        EXPECT_EQ(x.dataOffset, y.dataOffset);
        EXPECT_EQ(x.dataEnd, y.dataEnd);
        EXPECT_EQ(x.dataBytes, y.dataBytes);
        EXPECT_EQ(x.complete, y.complete);
        EXPECT_EQ(x.width, y.width);
        EXPECT_EQ(x.localTable.entries, y.localTable.entries);
        EXPECT_EQ(x.control.delayCs, y.control.delayCs);
    }
}

// Scans the same bytes through a host stream and checks that the position is back at the start, so
// callers can go on reading as if no scan had happened.
Scan ScanThroughStream(const Bytes& bytes) {
    pxltest::MemReader reader(bytes);
    Scan s = gifscan::ScanStream(reader.handle());
    EXPECT_EQ(reader.pos(), 0u) << "the stream is set back";
    return s;
}

// An animation with every kind of block, offsets in the comments.
const char* const kAnimation = R"(
    47 49 46 38 39 61                     # 0: GIF89a
    20 00 10 00  A1 07 00                 # 6: screen 32x16, global table 4 entries, colour res 3, bg 7
    00 00 00  FF FF FF  FF 00 00  00 FF 00  # 13: global table
    21 FF 0B 4E 45 54 53 43 41 50 45 32 2E 30  03 01 05 00  00   # 25: NETSCAPE2.0, loop 5
    21 FE 03 61 62 63  02 64 65  00       # 44: comment "abcde" in two sub-blocks
    21 F9 04 0B 0A 00 03 00               # 54: disposal 2, user input, transparent 3, delay 10
    2C 02 00 03 00 04 00 02 00 00         # 62: image 1 at +2+3, 4x2, no local table
    02 02 4C 01 00                        # 72: min code size 2, one sub-block of 2 bytes
    21 F9 04 05 00 00 00 00               # 77: graphic control (disposal 1) for the plain text
    21 01 0C 00 00 00 00 08 00 08 00 08 08 01 00  01 41 00     # 85: plain text "A"
    21 99 01 00 00                        # 103: unknown label
    5A 01 00                              # 108: unknown introducer, label 01, empty chain
    21 FF 0B 58 4D 50 20 44 61 74 61 58 4D 50  01 00  00       # 111: "XMP DataXMP"
    2C 00 00 00 00 01 00 01 00 C0         # 128: image 2, 1x1, interlaced, local table 2 entries
    10 20 30  40 50 60                    # 138: local table
    02 02 44 01 00                        # 144: data
    3B                                    # 149: trailer
)";

TEST(Scanner, ReadsEveryBlockOfAnAnimation) {
    const Bytes gif = pxltest::Hex(kAnimation);
    const Scan s = gifscan::ScanMemory(gif);
    EXPECT_EQ(s.end, ScanEnd::Trailer);
    // The end offset lies one past the trailer, which is at 149.
    EXPECT_EQ(s.endOffset, 150u);
    EXPECT_TRUE(s.gif89a);
    EXPECT_EQ(s.screen.width, 32);
    EXPECT_EQ(s.screen.height, 16);
    EXPECT_EQ(s.screen.background, 7);
    // The packed byte 0xA1 is 1 010 000 1 in bits: table present, resolution field 2 meaning 3
    // bits, size field 1 meaning 2^(1+1) = 4 entries of 2 bits.
    EXPECT_EQ(s.screen.colorResolution, 3);
    EXPECT_EQ(s.screen.globalTable.entries, 4);
    EXPECT_EQ(s.screen.globalTable.bits, 2);
    EXPECT_EQ(s.screen.globalTable.offset, 13u);
    // Byte 3 is the red of entry 1, which is white. The file's four entries fill bytes 0 to 11, so
    // byte 12 is the first one behind them and reads as 0.
    EXPECT_EQ(s.globalColors[3], 0xFF);
    EXPECT_EQ(s.globalColors[12], 0);
    EXPECT_EQ(s.screenEnd, 25u);
    // The loop sub-block is 03 01 05 00: length 3, identifier 1, then the count with its low byte
    // first.
    EXPECT_EQ(s.loopCount, 5);
    EXPECT_EQ(s.commentCount, 1u);
    ASSERT_EQ(s.comments.size(), 1u);
    EXPECT_EQ(s.comments[0].text, "abcde");
    EXPECT_EQ(s.comments[0].offset, 44u);
    // beforeImage is the index of the image that comes next, so 0 places the comment ahead of the
    // first image and 1 places the second application block ahead of the second.
    EXPECT_EQ(s.comments[0].beforeImage, 0u);
    EXPECT_EQ(s.applicationCount, 2u);
    ASSERT_EQ(s.applications.size(), 2u);
    EXPECT_EQ(s.applications[0].name, "NETSCAPE2.0");
    EXPECT_EQ(s.applications[1].name, "XMP DataXMP");
    EXPECT_EQ(s.applications[1].beforeImage, 1u);
    EXPECT_EQ(s.plainTextCount, 1u);
    // The unknown label 99 and the unknown introducer 5A both count here, and the scan carries on
    // behind each by following its sub-block chain.
    EXPECT_EQ(s.otherBlockCount, 2u);

    ASSERT_EQ(s.images.size(), 2u);
    const Image& a = s.images[0];
    // An image's blocks begin where the previous image ended, or at the end of the screen part for
    // the first one. The loop block, the comment and the graphic control from 25 to 61 therefore
    // belong to this image.
    EXPECT_EQ(a.blocksOffset, 25u);
    EXPECT_EQ(a.descriptorOffset, 62u);
    EXPECT_EQ(a.left, 2);
    EXPECT_EQ(a.top, 3);
    EXPECT_EQ(a.width, 4);
    EXPECT_EQ(a.height, 2);
    EXPECT_FALSE(a.interlaced);
    EXPECT_FALSE(a.localTable.present());
    EXPECT_EQ(a.minCodeSize, 2);
    EXPECT_EQ(a.dataOffset, 72u);
    // Only sub-block contents count as data bytes. The whole stretch is 5 bytes long: code size,
    // length, two data bytes and terminator, hence 72 + 5 = 77 for the end.
    EXPECT_EQ(a.dataBytes, 2u);
    EXPECT_EQ(a.dataEnd, 77u);
    EXPECT_TRUE(a.complete);
    EXPECT_TRUE(a.control.present);
    // The control's packed byte 0x0B is 000 010 1 1 in bits: disposal 2, user input set,
    // transparency set.
    EXPECT_EQ(a.control.disposal, gifscan::kDisposalBackground);
    EXPECT_TRUE(a.control.userInput);
    EXPECT_TRUE(a.control.hasTransparent);
    EXPECT_EQ(a.control.transparentIndex, 3);
    EXPECT_EQ(a.control.delayCs, 10);

    const Image& b = s.images[1];
    // Equal to the end of the first image, so no byte between two images goes unassigned, the
    // plain text and the unknown blocks included.
    EXPECT_EQ(b.blocksOffset, 77u);
    EXPECT_EQ(b.descriptorOffset, 128u);
    // The packed byte 0xC0 sets bit 7 for a local table and bit 6 for interlacing; its size field
    // of 0 means 2 entries.
    EXPECT_TRUE(b.interlaced);
    EXPECT_EQ(b.localTable.entries, 2);
    EXPECT_EQ(b.localTable.bits, 1);
    EXPECT_EQ(b.localTable.offset, 138u);
    // The table bytes are 10 20 30 40 50 60, so index 3 is the red of entry 1.
    EXPECT_EQ(gifscan::TableBytes(gif, b.localTable)[3], 0x40);
    EXPECT_EQ(b.dataOffset, 144u);
    EXPECT_EQ(b.dataEnd, 149u);
    EXPECT_FALSE(b.control.present) << "the plain text took the graphic control before it";

    ExpectSameScan(s, ScanThroughStream(gif), "stream");
}

// A stream that does not start at 0: offsets count from the signature and
// the stream goes back to where the scan began.
TEST(Scanner, StreamOffsetsCountFromTheSignature) {
    Bytes data = {1, 2, 3};
    const Bytes gif = pxltest::Hex(kAnimation);
    data.insert(data.end(), gif.begin(), gif.end());
    pxltest::MemReader reader(data);
    // The scan begins wherever the stream stands, so the position must be moved past the three
    // leading bytes first.
    ASSERT_EQ(GsiSetPos(reader.handle(), 3, GSI_SEEK_SET, nullptr), 0u);
    const Scan s = gifscan::ScanStream(reader.handle());
    EXPECT_EQ(s.origin, 3u);
    EXPECT_EQ(reader.pos(), 3u);
    // The helper does not compare origin, the one value that has to differ between these two
    // scans.
    ExpectSameScan(gifscan::ScanMemory(gif), s, "from offset 3");
}

// Cut at every length: memory and stream agree; the images listed are those
// whose descriptor is whole, with the same fields as in the whole stream.
TEST(Scanner, EveryCutOfAMultiImageStream) {
    const gifbuild::MultiImage mi = gifbuild::MakeMultiImage();
    const Bytes& whole = mi.gif.bytes();
    const Scan full = gifscan::ScanMemory(whole);
    ASSERT_EQ(full.end, ScanEnd::Trailer);
    ASSERT_EQ(full.images.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The builder noted these positions while writing the stream, so they check the scanner
        // against a source other than itself. The loops below then rely on this full scan as their
        // reference.
        EXPECT_EQ(full.images[i].dataOffset, mi.gif.images()[i].dataPos);
        EXPECT_EQ(full.images[i].dataEnd, mi.gif.images()[i].chainEnd);
        EXPECT_EQ(full.images[i].width, mi.dims[i].w);
        EXPECT_EQ(full.images[i].height, mi.dims[i].h);
    }
    EXPECT_TRUE(full.images[2].interlaced);
    for (size_t n = 0; n < whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        const Scan s = gifscan::ScanMemory(cut);
        const std::string what = "cut at " + std::to_string(n);
        ExpectSameScan(s, ScanThroughStream(cut), what);
        // With fewer than 6 bytes the signature is incomplete, which counts as not being a GIF and
        // not as a truncated one.
        if (n < 6) {
            EXPECT_EQ(s.end, ScanEnd::NotGif) << what;
            continue;
        }
        EXPECT_TRUE(s.end == ScanEnd::Truncated || s.end == ScanEnd::NoTrailer) << what;
        size_t listed = 0;
        // A descriptor takes 10 bytes, introducer included, so one at offset 62 is listed from a
        // cut of 72 bytes onward.
        for (const Image& img : full.images) listed += img.descriptorOffset + 10 <= n;
        ASSERT_EQ(s.images.size(), listed) << what;
        for (size_t i = 0; i < listed; ++i) {
            EXPECT_EQ(s.images[i].width, full.images[i].width) << what;
            // An image is complete once the cut includes its chain's terminator, even if nothing
            // follows.
            EXPECT_EQ(s.images[i].complete, full.images[i].dataEnd <= n) << what;
            // For an unfinished image the end of the data is the end of the cut, so its range
            // never points beyond the bytes that exist.
            if (!s.images[i].complete) {
                EXPECT_EQ(s.images[i].dataEnd, n) << what;
            }
        }
        // A truncated scan may report an earlier offset than the cut, while one that merely lacks
        // a trailer has used up every byte.
        if (s.end == ScanEnd::Truncated) {
            EXPECT_LE(s.endOffset, n) << what;
        } else {
            EXPECT_EQ(s.endOffset, n) << what;
        }
    }
}

TEST(Scanner, RefusesWhatIsNotAGif) {
    // Among these are the first three signature bytes alone, a version of 88a followed by a full
    // screen descriptor's worth of bytes, and the PNG signature.
    for (const char* text : {"", "47 49 46", "47 49 46 38 38 61 00 00 00 00 00 00 00", "89 50 4E 47 0D 0A 1A 0A"}) {
        EXPECT_EQ(gifscan::ScanMemory(pxltest::Hex(text)).end, ScanEnd::NotGif) << text;
        EXPECT_EQ(ScanThroughStream(pxltest::Hex(text)).end, ScanEnd::NotGif) << text;
    }
}

// Limits: images past maxImages end the scan; comments past the cap are
// counted, not kept, and their text is cut at maxCommentBytes.
TEST(Scanner, StopsAtItsLimits) {
    gifbuild::GifWriter w(4, 4, 1);
    // Each round writes a comment and then an image, so comment i stands directly before image i.
    for (int i = 0; i < 5; ++i) w.Comment().Image(1, 1, gifbuild::EncodePixels({0}, 1));
    w.Trailer();
    gifscan::ScanLimits limits;
    limits.maxImages = 3;
    limits.maxComments = 2;
    limits.maxCommentBytes = 3;
    const Scan s = gifscan::ScanMemory(w.bytes(), limits);
    EXPECT_EQ(s.end, ScanEnd::TooManyImages);
    EXPECT_EQ(s.images.size(), 3u);
    // The images have no local table, so the descriptor begins exactly 10 bytes before the data.
    EXPECT_EQ(s.endOffset, w.images()[3].dataPos - 10) << "at the fourth image's descriptor";
    // The comment before the fourth image is read before that image exceeds the limit, so four are
    // counted although only three images are kept.
    EXPECT_EQ(s.commentCount, 4u);
    ASSERT_EQ(s.comments.size(), 2u);
    EXPECT_EQ(s.comments[1].text, "hel");
    // The byte count is the comment's full length, not that of the three characters kept.
    EXPECT_EQ(s.comments[1].bytes, 5u);
    EXPECT_EQ(s.comments[1].beforeImage, 1u);

    // The text cap is met across sub-blocks: "a" then "bcdef" keeps "abc".
    const Scan split = gifscan::ScanMemory(
        pxltest::Hex("47 49 46 38 39 61 01 00 01 00 00 00 00  21 FE 01 61 05 62 63 64 65 66 00  3B"), limits);
    ASSERT_EQ(split.comments.size(), 1u);
    EXPECT_EQ(split.comments[0].text, "abc");
    EXPECT_EQ(split.comments[0].bytes, 6u);
}

// A failing stream call ends the scan with the stream's code, whichever call
// it is; running out of data is not a stream error.
TEST(Scanner, ReportsTheFailingStreamCall) {
    const Bytes gif = pxltest::Hex(kAnimation);
    unsigned calls = 0;
    {
        // A first run without a fault counts the stream calls of a whole scan, so the loop can
        // fail each of them in turn.
        pxltest::FaultStream probe(gif);
        ASSERT_EQ(gifscan::ScanStream(probe.handle()).end, ScanEnd::Trailer);
        calls = probe.calls();
    }
    // Keeps the loop from passing on a handful of calls if the counting stopped working.
    ASSERT_GT(calls, 20u);
    for (unsigned n = 1; n <= calls; ++n) {
        // A new stream each round means that exactly one call fails, with no state carried over
        // from the round before.
        pxltest::FaultStream fs(gif);
        fs.FailAt(n, pxltest::FaultStream::kInjected);
        const Scan s = gifscan::ScanStream(fs.handle());
        // This must hold for the last calls too, when the scan may already have reached the
        // trailer: a late failure takes precedence over the normal ending.
        EXPECT_EQ(s.end, ScanEnd::StreamError) << "call " << n;
        EXPECT_EQ(s.streamCode, pxltest::FaultStream::kInjected) << "call " << n;
    }
}

}  // namespace
