// Image saver: the exact stream around the compressed data, the refusals,
// presentation-space ownership and write failures along a whole save.
#include <gtest/gtest.h>

#include <cstring>

#include "savehelpers.h"

namespace {

using pxltest::BitmapHolder;
using pxltest::Bytes;
using pxltest::FaultStream;
using pxltest::Hex;
using pxltest::MemWriter;
using pxltest::ObjectCounts;
using savetest::Image;

// A palette whose every entry differs in all three bytes: entry i is
// blue i, green i ^ 0x55, red 255 - i.
std::vector<RGB2> TestPalette(unsigned n) {
    // The casts to BYTE keep each value in range for the sizes used here, up to 256 entries. Entry
    // 3 comes out as blue 0x03, green 0x56, red 0xFC, so a saver that swapped two channels could
    // not match it.
    std::vector<RGB2> pal(n);
    for (unsigned i = 0; i < n; ++i) {
        pal[i] = RGB2{static_cast<BYTE>(i), static_cast<BYTE>(i ^ 0x55), static_cast<BYTE>(255 - i), 0};
    }
    return pal;
}

// Turns an image of one index per pixel into a host bitmap that the caller owns; the tests hand it
// straight to a BitmapHolder. The check inside is an EXPECT because gtest's ASSERT macros need a
// function returning void.
HBITMAP MakeBitmap(const Image& img, const std::vector<RGB2>& pal) {
    HBITMAP hbm = 0;
    EXPECT_EQ(PxlCreateBitmapFromIndices(img.cx, img.cy, img.bpp, img.pixels.data(), pal.data(),
                                         static_cast<ULONG>(pal.size()), &hbm),
              0u);
    return hbm;
}

// The code and the bytes travel together because a refused save can still leave output behind, and
// the tests check exactly how much.
struct SaveResult {
    APIRET rc;
    Bytes bytes;
};

// Runs one save into a fresh memory stream. With hps left at 0 the saver has to obtain a
// presentation space itself; any other value is used as the caller's.
SaveResult Save(HBITMAP hbm, USHORT usFlavor, HPS hps = 0) {
    MemWriter out;
    SAVEIMAGEREQ sir{};
    sir.hgs = out.handle();
    sir.hbm = hbm;
    sir.usFlavor = usFlavor;
    sir.hps = hps;
    APIRET rc = IfhSaveImage(&sir);
    // The bytes are returned whatever rc says, so a caller sees the partial output of a failed
    // save too.
    return {rc, out.Take()};
}

TEST(IfhSaveImage, SmallestImageByteForByte) {
    // One 1-bit pixel of colour 1; colour 0 is blue 10, green 20, red 30.
    const std::vector<RGB2> pal = {{0x10, 0x20, 0x30, 0x7F}, {0xFF, 0xEE, 0xDD, 0x00}};
    BitmapHolder bm(MakeBitmap({1, 1, 1, {1}}, pal));
    const SaveResult r = Save(bm.get(), IFH_FLAVOR_GIF87A);
    ASSERT_EQ(r.rc, 0u);
    // The three codes are packed from the low bit up: 4 + (1 << 3) + (5 << 6) = 332 = 0x14C,
    // stored low byte first as 4C 01. The 02 before them is the sub-block length and the 00 after
    // them ends the chain.
    EXPECT_EQ(pxltest::ToHex(r.bytes), pxltest::ToHex(Hex(R"(
        47 49 46 38 37 61        # GIF87a
        01 00 01 00              # screen 1 x 1
        B0                       # global table, colour resolution 3, size field 0
        00 00                    # background, aspect ratio
        30 20 10  DD EE FF       # colours as red, green, blue; options dropped
        2C                       # image separator
        00 00 00 00 01 00 01 00  # at 0,0, 1 x 1
        00                       # no local table, not interlaced, size field 0
        02 02 4C 01 00           # minimum code size 2; codes 4, 1, 5 at 3 bits
        3B                       # trailer
    )")));
}

// The values follow from the depth. Both packed bytes hold bpp - 1 in their low three bits, and
// headerBytes is 13 + 3 * 2^bpp + 10, so 4 bits give 13 + 48 + 10 = 71. The minimum code size
// equals the depth except at 1 bit, where GIF requires 2.
struct DepthCase {
    USHORT bpp;
    BYTE screenPacked, imagePacked;
    size_t headerBytes;  // everything before the minimum code size
    BYTE minCodeSize;
};

TEST(IfhSaveImage, LayoutAroundTheImageDataAtEveryDepth) {
    const DepthCase cases[] = {{1, 0xB0, 0x00, 29, 2}, {4, 0xB3, 0x03, 71, 4}, {8, 0xB7, 0x07, 791, 8}};
    std::mt19937 rng(5);
    for (const DepthCase& c : cases) {
        SCOPED_TRACE("bpp " + std::to_string(c.bpp));
        const unsigned n = 1u << c.bpp;
        // 301 pixels take 38 bytes at 1 bit, 151 at 4 bits and 301 at 8 bits, none a multiple of
        // 4, so every depth has padding that must not reach the output. The width is also above
        // 255, which makes both bytes of the extent count: 0x012D is written 2D 01.
        const Image img = savetest::RandomImage(rng, 301, 7, c.bpp, n);  // odd width: padded rows
        const std::vector<RGB2> pal = TestPalette(n);
        BitmapHolder bm(MakeBitmap(img, pal));
        const SaveResult r = Save(bm.get(), IFH_FLAVOR_GIF89A);
        ASSERT_EQ(r.rc, 0u);
        const Bytes& b = r.bytes;
        // Must stop the test on failure, since the checks below index and slice the stream up to
        // and beyond headerBytes.
        ASSERT_GT(b.size(), c.headerBytes + 2);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF89a");
        EXPECT_EQ(pxltest::ToHex(Bytes(b.begin() + 6, b.begin() + 13)),
                  pxltest::ToHex(Bytes{0x2D, 0x01, 0x07, 0x00, c.screenPacked, 0x00, 0x00}));
        // The table starts at offset 13, after 6 signature bytes and 7 screen descriptor bytes,
        // and stores red first while RGB2 stores blue first.
        for (unsigned i = 0; i < n; ++i) {
            ASSERT_EQ(b[13 + 3 * i], pal[i].bRed) << "colour " << i;
            ASSERT_EQ(b[14 + 3 * i], pal[i].bGreen) << "colour " << i;
            ASSERT_EQ(b[15 + 3 * i], pal[i].bBlue) << "colour " << i;
        }
        // The image descriptor starts right behind the colour table: at 19, 61 and 781 for the
        // three depths. Its 10 bytes end where headerBytes says the minimum code size is.
        const size_t gid = 13 + 3 * n;
        EXPECT_EQ(pxltest::ToHex(Bytes(b.begin() + static_cast<long>(gid), b.begin() + static_cast<long>(gid) + 10)),
                  pxltest::ToHex(Bytes{0x2C, 0, 0, 0, 0, 0x2D, 0x01, 0x07, 0x00, c.imagePacked}));
        EXPECT_EQ(b[c.headerBytes], c.minCodeSize);
        // Decoding starts at the minimum code size byte, and d.consumed counts from there through
        // the chain's terminator, which is what lets the next check place the trailer.
        const savetest::Decoded d = savetest::DecodeImageData(b, c.headerBytes);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.pixels, img.pixels);
        // The trailer follows the terminator, and nothing after it.
        EXPECT_EQ(c.headerBytes + d.consumed + 1, b.size());
        EXPECT_EQ(b.back(), 0x3B);
        // The same bytes as encoding the image on its own.
        EXPECT_EQ(Bytes(b.begin() + static_cast<long>(c.headerBytes), b.end() - 1), savetest::Encode(img));
    }
}

TEST(IfhSaveImage, FlavorsDifferOnlyInTheVersionDigit) {
    std::mt19937 rng(8);
    BitmapHolder bm(MakeBitmap(savetest::RandomImage(rng, 40, 30, 4, 16), TestPalette(16)));
    const SaveResult a = Save(bm.get(), IFH_FLAVOR_GIF87A);
    const SaveResult b = Save(bm.get(), IFH_FLAVOR_GIF89A);
    ASSERT_EQ(a.rc, 0u);
    ASSERT_EQ(b.rc, 0u);
    // The loop indexes both streams by the length of the first, so unequal lengths have to end the
    // test here.
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        // Offset 4 is the digit in GIF87a or GIF89a, counting from 0.
        if (i == 4) {
            EXPECT_EQ(a.bytes[i], '7');
            EXPECT_EQ(b.bytes[i], '9');
        } else {
            ASSERT_EQ(a.bytes[i], b.bytes[i]) << "byte " << i;
        }
    }
}

TEST(IfhSaveImage, LeavesTheBitmapUnchanged) {
    std::mt19937 rng(9);
    const Image img = savetest::RandomImage(rng, 13, 11, 8, 256);
    BitmapHolder bm(MakeBitmap(img, TestPalette(256)));
    PXLBITMAPDESC desc{};
    ASSERT_EQ(PxlQueryBitmap(bm.get(), &desc), 0u);
    // The buffers cover whole stored rows, padding included. The order in this declaration
    // matters: before is constructed first, so its size is already known when after is sized from
    // it.
    Bytes before(static_cast<size_t>(desc.cbLine) * desc.cy), after(before.size());
    std::vector<RGB2> colorsBefore(256), colorsAfter(256);
    ULONG n = 0;
    ASSERT_EQ(PxlQueryBitmapData(bm.get(), before.data(), before.size()), 0u);
    ASSERT_EQ(PxlQueryBitmapColors(bm.get(), colorsBefore.data(), 256, &n), 0u);
    ASSERT_EQ(Save(bm.get(), IFH_FLAVOR_GIF89A).rc, 0u);
    ASSERT_EQ(PxlQueryBitmapData(bm.get(), after.data(), after.size()), 0u);
    ASSERT_EQ(PxlQueryBitmapColors(bm.get(), colorsAfter.data(), 256, &n), 0u);
    EXPECT_EQ(before, after);
    // Comparing raw memory covers the fourth byte of each entry as well as the three colours.
    EXPECT_EQ(0, std::memcmp(colorsBefore.data(), colorsAfter.data(), 256 * sizeof(RGB2)));
}

TEST(IfhSaveImage, OtherFlavorsWriteNothing) {
    BitmapHolder bm(MakeBitmap({2, 2, 8, {1, 2, 3, 4}}, TestPalette(256)));
    // Taken once ahead of the loop, so an object left behind by any of the five attempts shows in
    // the final comparison.
    const ObjectCounts before = ObjectCounts::Now();
    for (USHORT usFlavor : {0, 40, 43, 0x2900, 0xFFFF}) {
        const SaveResult r = Save(bm.get(), usFlavor);
        // The flavor is judged before anything is written, unlike an unsuitable bitmap, which is
        // noticed only after the signature has gone out.
        EXPECT_EQ(r.rc, IFH_ERR_UNSUPPORTED) << usFlavor;
        EXPECT_TRUE(r.bytes.empty()) << usFlavor;
    }
    EXPECT_EQ(ObjectCounts::Now(), before);
}

struct RefuseCase {
    const char* name;
    LONG cx, cy;
    USHORT bpp;
    APIRET rc;
};

TEST(IfhSaveImage, BitmapsThatCannotBeSavedLeaveOnlyTheSignature) {
    const RefuseCase cases[] = {
        {"24 bits", 4, 4, 24, IFH_ERR_UNSUPPORTED},
        {"wider than 16 bits", 65536, 1, 1, IFH_ERR_UNSUPPORTED},
        {"more rows than the walker counts", 1, 32769, 1, IFH_ERR_UNSUPPORTED},
        {"taller than 16 bits", 1, 70000, 8, IFH_ERR_UNSUPPORTED},
    };
    for (const RefuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapHolder bm;
        // Null bits and colours are enough here, because the refusal depends on extents and depth
        // alone. 65536 is one more than a 16-bit field holds, and 32769 is one row more than the
        // largest height that LargestSavableExtents saves.
        ASSERT_EQ(PxlCreateBitmapFromBits(c.cx, c.cy, c.bpp, nullptr, nullptr, 0, bm.out()), 0u);
        const ObjectCounts before = ObjectCounts::Now();
        const SaveResult r = Save(bm.get(), IFH_FLAVOR_GIF87A);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "GIF87a");
        EXPECT_EQ(ObjectCounts::Now(), before);
    }
}

TEST(IfhSaveImage, LargestSavableExtents) {
    // 65535 x 1 and 1 x 32768 are carried; flat content keeps them small.
    struct Extent { LONG cx, cy; };
    for (const Extent e : {Extent{65535, 1}, Extent{1, 32768}}) {
        BitmapHolder bm;
        ASSERT_EQ(PxlCreateBitmapFromBits(e.cx, e.cy, 1, nullptr, nullptr, 0, bm.out()), 0u);
        const SaveResult r = Save(bm.get(), IFH_FLAVOR_GIF87A);
        ASSERT_EQ(r.rc, 0u) << e.cx << "x" << e.cy;
        // Extents are stored low byte first: 32768 is 00 80, and 0x00 | 0x80 << 8 gives it back.
        // The bytes are joined as int, so 65535 does not turn negative.
        EXPECT_EQ(r.bytes[6] | r.bytes[7] << 8, e.cx);
        EXPECT_EQ(r.bytes[8] | r.bytes[9] << 8, e.cy);
        // At 1 bit the image data starts at 29: 13 bytes of signature and screen descriptor, 6 of
        // colours and 10 of image descriptor.
        const savetest::Decoded d = savetest::DecodeImageData(r.bytes, 29);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.pixels.size(), static_cast<size_t>(e.cx) * e.cy);
    }
}

TEST(IfhSaveImage, UnreadableBitmapIsReportedAfterTheSignature) {
    HBITMAP hbmStale = 0;
    ASSERT_EQ(PxlCreateBitmapFromBits(2, 2, 8, nullptr, nullptr, 0, &hbmStale), 0u);
    ASSERT_EQ(PxlDeleteBitmap(hbmStale), 0u);
    // Covers both a null handle and one that was valid until it was deleted; the saver answers
    // both with the same code.
    for (HBITMAP hbm : {HBITMAP{0}, hbmStale}) {
        const ObjectCounts before = ObjectCounts::Now();
        const SaveResult r = Save(hbm, IFH_FLAVOR_GIF89A);
        EXPECT_EQ(r.rc, IFH_ERR_GET_BITS);
        EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "GIF89a");
        EXPECT_EQ(ObjectCounts::Now(), before);
    }
}

TEST(IfhSaveImage, FailedBitmapSelectionReturnsTheHostCodeAfterTheScreenDescriptor) {
    // A presentation space that no longer exists: the host refuses to select.
    HPS hpsStale = 0;
    // The handle has to come from a real space that is then destroyed. Passing 0 would instead ask
    // the saver to obtain its own space, and the selection would not fail.
    ASSERT_EQ(PxlCreatePS(&hpsStale), 0u);
    ASSERT_TRUE(GpiDestroyPS(hpsStale));
    BitmapHolder bm(MakeBitmap({2, 2, 4, {1, 2, 3, 4}}, TestPalette(16)));
    const ObjectCounts before = ObjectCounts::Now();
    const SaveResult r = Save(bm.get(), IFH_FLAVOR_GIF87A, hpsStale);
    // The host's own code is passed through here, not translated into one of the IFH_ERR codes.
    EXPECT_EQ(r.rc, PXL_ERR_BAD_HANDLE);
    // These are the 6 signature bytes and the 7 of the screen descriptor for 2 x 2 at 16 colours
    // (0xB3). No colour table follows, so the selection comes between the two writes.
    EXPECT_EQ(pxltest::ToHex(r.bytes), pxltest::ToHex(Hex("47 49 46 38 37 61  02 00 02 00 B3 00 00")));
    EXPECT_EQ(ObjectCounts::Now(), before);
}

TEST(IfhSaveImage, CallersPresentationSpaceStaysAndOwnIsReleased) {
    BitmapHolder bm(MakeBitmap({3, 1, 8, {1, 2, 3}}, TestPalette(256)));
    // Without one: the space the save obtains is gone afterwards.
    {
        const ObjectCounts before = ObjectCounts::Now();
        ASSERT_EQ(Save(bm.get(), IFH_FLAVOR_GIF89A).rc, 0u);
        EXPECT_EQ(ObjectCounts::Now(), before);
    }
    // With the caller's: it stays, holding the bitmap, and the output is the same.
    HPS hps = 0;
    ASSERT_EQ(PxlCreatePS(&hps), 0u);
    // Counted after the caller's space exists, so equality later means the save neither destroyed
    // that space nor left one of its own.
    const ObjectCounts before = ObjectCounts::Now();
    const SaveResult r = Save(bm.get(), IFH_FLAVOR_GIF89A, hps);
    ASSERT_EQ(r.rc, 0u);
    // The second save passes no space while the bitmap is still selected into the caller's, so it
    // also shows that this selection does not get in the way.
    EXPECT_EQ(r.bytes, Save(bm.get(), IFH_FLAVOR_GIF89A).bytes);
    EXPECT_EQ(ObjectCounts::Now(), before);
    HBITMAP hbmSelected = 0;
    EXPECT_EQ(PxlQueryPSBitmap(hps, &hbmSelected), 0u);
    EXPECT_EQ(hbmSelected, bm.get());
    // Destroyed before bm goes out of scope, so the bitmap is no longer held by a space when its
    // holder lets go of it.
    EXPECT_TRUE(GpiDestroyPS(hps));
}

TEST(IfhSaveImage, EveryFailedWriteEndsTheSaveWithItsCode) {
    // Enough noise for several sub-blocks at each depth.
    std::mt19937 rng(21);
    for (USHORT bpp : {1, 4, 8}) {
        SCOPED_TRACE("bpp " + std::to_string(bpp));
        BitmapHolder bm(MakeBitmap(savetest::RandomImage(rng, 97, 61, bpp, 1u << bpp), TestPalette(1u << bpp)));
        // hpsCaller is only a switch, not a handle: 0 lets the saver obtain a space, 1 makes the
        // test create one and pass it in. The cleanup after a failed write differs between the
        // two.
        for (HPS hpsCaller : {0u, 1u}) {
            HPS hps = 0;
            if (hpsCaller) {
                ASSERT_EQ(PxlCreatePS(&hps), 0u);
            }
            // A run without an injected fault supplies both the reference bytes and the number of
            // writes to fail one by one.
            FaultStream clean;
            SAVEIMAGEREQ sir{};
            sir.hgs = clean.handle();
            sir.hbm = bm.get();
            sir.usFlavor = IFH_FLAVOR_GIF89A;
            sir.hps = hps;
            ASSERT_EQ(IfhSaveImage(&sir), 0u);
            EXPECT_EQ(clean.output(), Save(bm.get(), IFH_FLAVOR_GIF89A).bytes);
            const unsigned cWrites = clean.callsOf(pxltest::CallKind::Write);
            // A floor on the count keeps the loop below from passing with next to nothing to do.
            ASSERT_GE(cWrites, 6u);

            // Writes are numbered from 1, and the loop includes the last one, so a failure at the
            // very end of the stream must be reported too.
            for (unsigned n = 1; n <= cWrites; ++n) {
                FaultStream out;
                out.FailAt(n, FaultStream::kInjected);
                const ObjectCounts before = ObjectCounts::Now();
                sir.hgs = out.handle();
                EXPECT_EQ(IfhSaveImage(&sir), FaultStream::kInjected) << "write " << n;
                // The failing write is itself counted, so exactly n calls means that none came
                // after it.
                EXPECT_EQ(out.callsOf(pxltest::CallKind::Write), n) << "wrote on after write " << n << " failed";
                EXPECT_EQ(ObjectCounts::Now(), before) << "write " << n;
                // What was written before the failure is the start of the good stream.
                const Bytes& partial = out.output();
                // Has to hold before the comparison below, because std::equal with three iterators
                // reads as many bytes from the good stream as the partial one holds.
                ASSERT_LE(partial.size(), clean.output().size());
                EXPECT_TRUE(std::equal(partial.begin(), partial.end(), clean.output().begin()));
            }
            if (hps) {
                EXPECT_TRUE(GpiDestroyPS(hps));
            }
        }
    }
}

TEST(IfhSaveImage, NullRequestIsRefused) {
    // There is no stream to inspect in this case, so the return code is the whole contract.
    EXPECT_EQ(IfhSaveImage(nullptr), IFH_ERR_UNSUPPORTED);
}

}  // namespace
