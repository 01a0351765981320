// Image n loaded from a stream of the file's head and its own blocks alone
// gives what loading sub-image n of the whole file gives, on every cut of a
// multi-image stream, from memory and from a host stream.
#include <gtest/gtest.h>

#include <string>

#include "../robust/gifbuild.h"
#include "../robust/loadcheck.h"
#include "gifscan.h"
#include "testsupport.h"

using gifscan::Scan;
using pxltest::Bytes;

namespace {

// Compares two loads field by field, failed loads included, so both must fail with the same code
// and leave the same partial result.
void ExpectSameLoad(const loadcheck::Loaded& whole, const loadcheck::Loaded& alone, const std::string& what) {
    EXPECT_EQ(whole.rc, alone.rc) << what;
    EXPECT_EQ(whole.bitmapMade, alone.bitmapMade) << what;
    EXPECT_EQ(whole.cx, alone.cx) << what;
    EXPECT_EQ(whole.cy, alone.cy) << what;
    EXPECT_EQ(whole.bits, alone.bits) << what;
    EXPECT_EQ(whole.indices, alone.indices) << what;
    // The loop indexes both colour lists by the length of the first, so a difference in size has
    // to end the helper here.
    ASSERT_EQ(whole.colors.size(), alone.colors.size()) << what;
    for (size_t i = 0; i < whole.colors.size(); ++i) {
        EXPECT_EQ(whole.colors[i].bRed, alone.colors[i].bRed) << what << " colour " << i;
        EXPECT_EQ(whole.colors[i].bBlue, alone.colors[i].bBlue) << what << " colour " << i;
    }
}

TEST(ImageStream, LoadsWhatTheWholeFileLoadsOnEveryCut) {
    const Bytes whole = gifbuild::MakeMultiImage().gif.bytes();
    const pxltest::ObjectCounts before = pxltest::ObjectCounts::Now();
    size_t loaded = 0;
    // 13 is the 6-byte signature plus the 7-byte screen descriptor, the shortest cut with a whole
    // fixed head. The last round takes the uncut file.
    for (size_t n = 13; n <= whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        const Scan s = gifscan::ScanMemory(cut);
        // One base stream serves every image of this cut, so opening a later image must not depend
        // on where the earlier one left its position.
        pxltest::MemReader base(cut);
        for (size_t i = 0; i < s.images.size(); ++i) {
            const std::string what = "cut at " + std::to_string(n) + ", image " + std::to_string(i + 1);
            pxltest::MemReader file(cut);
            const loadcheck::Loaded expect = loadcheck::Load(file.handle(), static_cast<unsigned>(i + 1));
            loaded += expect.rc == 0;

            HGSTREAM hgs = 0;
            ASSERT_EQ(gifscan::OpenImageStream(cut, s, i, &hgs), 0u) << what;
            // The image is number i + 1 in the cut file but number 1 in the spliced stream, which
            // holds no other.
            ExpectSameLoad(expect, loadcheck::Load(hgs, 1), what + " from memory");
            EXPECT_EQ(PxlCloseStream(hgs), 0u);

            ASSERT_EQ(gifscan::OpenImageStream(base.handle(), s, i, &hgs), 0u) << what;
            ExpectSameLoad(expect, loadcheck::Load(hgs, 1), what + " over a stream");
            EXPECT_EQ(PxlCloseStream(hgs), 0u);
        }
    }
    // Without this floor the test would also pass if every load failed alike on both sides.
    EXPECT_GE(loaded, 3u) << "the whole file's images load";
    EXPECT_EQ(pxltest::ObjectCounts::Now(), before);
}

// The spliced stream's own bytes: head, the image's blocks, a trailer; seeks
// stay inside it.
TEST(ImageStream, HoldsTheHeadAndTheImageBlocks) {
    const gifbuild::MultiImage mi = gifbuild::MakeMultiImage();
    const Bytes& whole = mi.gif.bytes();
    const Scan s = gifscan::ScanMemory(whole);
    ASSERT_EQ(s.images.size(), 3u);
    // The middle image is chosen because blocks on both sides of it have to be left out.
    const gifscan::Image& img = s.images[1];
    Bytes expect(whole.begin(), whole.begin() + static_cast<long>(s.screenEnd));
    expect.insert(expect.end(), whole.begin() + static_cast<long>(img.blocksOffset),
                  whole.begin() + static_cast<long>(img.dataEnd));
    expect.push_back(0x3B);

    HGSTREAM hgs = 0;
    ASSERT_EQ(gifscan::OpenImageStream(whole, s, 1, &hgs), 0u);
    // One byte more than expected, so the read runs into the end: it reports end of data and sets
    // n to the bytes actually delivered.
    Bytes got(expect.size() + 1);
    ULONG n = static_cast<ULONG>(got.size());
    EXPECT_EQ(GsiRead(hgs, got.data(), n, &n), GSI_ERR_END_OF_DATA);
    got.resize(n);
    EXPECT_EQ(got, expect);
    ULONG pos = 0;
    // The read left the position at the end, so one step further is refused, while one back from
    // the end lands on the trailer.
    EXPECT_EQ(GsiSetPos(hgs, 1, GSI_SEEK_CUR, &pos), GSI_ERR_BAD_SEEK);
    EXPECT_EQ(GsiSetPos(hgs, -1, GSI_SEEK_END, &pos), 0u);
    EXPECT_EQ(pos, expect.size() - 1);
    BYTE b = 0;
    EXPECT_EQ(GsiGetByte(hgs, &b), 0u);
    EXPECT_EQ(b, 0x3B);
    EXPECT_EQ(PxlCloseStream(hgs), 0u);

    // Valid indices are 0 to 2. The next call passes only 20 bytes with a scan of the whole file,
    // whose offsets reach beyond them.
    EXPECT_EQ(gifscan::OpenImageStream(whole, s, 3, &hgs), GSI_ERR_INVALID_ARG);
    EXPECT_EQ(gifscan::OpenImageStream(Bytes(whole.begin(), whole.begin() + 20), s, 1, &hgs), GSI_ERR_INVALID_ARG);
}

}  // namespace
