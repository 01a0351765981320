// hostile_test.cpp - loads of damaged and hostile GIF streams made here:
// every one returns a documented code, leaves no host object behind and, when
// bitmap creation or decoding failed, puts the stream back where the load
// began. Bounds come from the pixel cap and from limits in the code; nothing
// here measures time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_support.h"
#include "gifbuild.h"
#include "loadcheck.h"
#include "testsupport.h"

using namespace gifbuild;
using loadcheck::IsDefinedLoadCode;
using loadcheck::Load;
using loadcheck::Loaded;
using pxltest::Bytes;
using pxltest::MemReader;
using pxltest::ObjectCounts;

namespace {

constexpr size_t kStart = 5;  // junk before the GIF, so "set back" is not just "rewound to 0"

bool IsStreamEnd(APIRET rc) { return rc == GSI_ERR_END_OF_DATA || rc == GSI_ERR_BAD_SEEK; }

// Loads `image` from `gif` placed kStart bytes into a memory stream.
Loaded LoadAt(const Bytes& gif, unsigned image, ULONG flLoad = 0) {
    Bytes buf(kStart + gif.size(), 0xEE);
    std::copy(gif.begin(), gif.end(), buf.begin() + kStart);
    MemReader in(buf);
    EXPECT_EQ(GsiSetPos(in.handle(), kStart, GSI_SEEK_SET, nullptr), 0u);
    return Load(in.handle(), image, flLoad);
}

class PixelCap {
public:
    explicit PixelCap(unsigned long long cap) : saved_(PxlQueryMaxPixels()) { PxlSetMaxPixels(cap); }
    ~PixelCap() { PxlSetMaxPixels(saved_); }

private:
    unsigned long long saved_;
};

// A single-image stream around hand-made image data; the global table sets
// the bitmap's depth.
Bytes OneImage(unsigned w, unsigned h, unsigned bits, const Bytes& data, bool interlace = false) {
    GifWriter g(w, h, bits);
    g.Image(w, h, data, 0, interlace).Trailer();
    return g.bytes();
}

// One pixel of index 1 at minimum code size m: clear, 1, end.
Bytes OnePixel(unsigned m) {
    const uint16_t clear = static_cast<uint16_t>(1u << m);
    return ImageData(m, WithWidths({clear, 1, static_cast<uint16_t>(clear + 1)}, m));
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override { before_ = ObjectCounts::Now(); }
    void TearDown() override { EXPECT_EQ(ObjectCounts::Now(), before_) << "host objects left behind"; }
    ObjectCounts before_;
};

// ---- Truncation ------------------------------------------------------------

// Cut the three-image stream after every byte. Before an image's data the
// cut shows as the stream's own end-of-data code and nothing is created;
// inside the data, until the sub-block holding the last pixel is whole, the
// bitmap exists, decoding fails and the stream goes back to where the load
// began; from there on the image loads, and the stream stands at the end of
// the cut data, or after the terminator once the chain is whole.
TEST_F(Hostile, TruncatedAtEveryOffset) {
    const MultiImage mi = MakeMultiImage();
    const Bytes& full = mi.gif.bytes();
    for (unsigned image = 1; image <= 3; ++image) {
        const ImageAt at = mi.gif.images()[image - 1];
        size_t wholeFrom = 0;  // the shortest cut that loads
        for (size_t cut = 0; cut < full.size(); ++cut) {
            SCOPED_TRACE("image " + std::to_string(image) + " cut at " + std::to_string(cut));
            const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
            const ObjectCounts before = ObjectCounts::Now();
            const Loaded r = LoadAt(part, image);
            ASSERT_EQ(ObjectCounts::Now(), before);
            ASSERT_TRUE(IsDefinedLoadCode(r.rc)) << std::hex << r.rc;
            if (cut < at.dataPos) {
                ASSERT_TRUE(IsStreamEnd(r.rc)) << std::hex << r.rc;
                ASSERT_FALSE(r.bitmapMade);
            } else if (cut < at.chainEnd && wholeFrom == 0 && r.rc != 0) {
                ASSERT_TRUE(r.rc == IFH_ERR_END_OF_DATA || IsStreamEnd(r.rc)) << std::hex << r.rc;
                ASSERT_EQ(r.pos, kStart) << "a failed decode must set the stream back";
            } else {
                if (wholeFrom == 0) wholeFrom = cut;
                ASSERT_EQ(r.rc, 0u) << "a longer cut than " << wholeFrom << " failed";
                ASSERT_EQ(r.indices, mi.pixels[image - 1]);
                ASSERT_EQ(r.pos, kStart + std::min(cut, at.chainEnd));
            }
        }
        // The last sub-block holds the last pixel: only the terminator may be missing.
        EXPECT_EQ(wholeFrom, at.chainEnd - 1);
    }
}

// ---- Declared sizes --------------------------------------------------------

struct SizeCase {
    const char* name;
    unsigned w, h;
    unsigned long long cap;  // 0: the host's default
    APIRET rc;
};

// A descriptor may claim any size with a handful of bytes behind it. Sizes
// over the cap fail at bitmap creation with the host's code, before any
// decoding; a size exactly at the cap is created and decoded.
TEST_F(Hostile, DeclaredSizes) {
    const SizeCase cases[] = {
        {"65535x65535, default cap", 65535, 65535, 0, PXL_ERR_TOO_LARGE},
        {"65535x65535, 4M cap", 65535, 65535, 4u << 20, PXL_ERR_TOO_LARGE},
        {"one pixel over a 4M cap", 4097, 1024, 4u << 20, PXL_ERR_TOO_LARGE},
        {"exactly a 4M cap", 4096, 1024, 4u << 20, 0},
        {"65535 wide, 1 high", 65535, 1, 0, 0},
        {"zero width", 0, 7, 0, PXL_ERR_BAD_SIZE},
        {"zero height", 7, 0, 0, PXL_ERR_BAD_SIZE},
        // scan lines are 16-bit signed: 32768 rows is the most that can be placed
        {"32768 rows", 1, 32768, 0, 0},
        {"32769 rows", 1, 32769, 0, IFH_ERR_SET_BITS},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PixelCap cap(c.cap ? c.cap : PxlQueryMaxPixels());
        const Loaded r = LoadAt(OneImage(c.w, c.h, 1, OnePixel(2)), 1);
        EXPECT_EQ(r.rc, c.rc) << std::hex << r.rc;
        if (r.rc == 0) {
            ASSERT_EQ(r.cx, c.w);
            EXPECT_EQ(r.indices[0], 1) << "the one pixel goes to the top left";
        } else {
            EXPECT_EQ(r.pos, kStart);
            if (c.rc != IFH_ERR_SET_BITS) {
                EXPECT_FALSE(r.bitmapMade);
            }
        }
    }
}

// ---- Minimum code size -----------------------------------------------------

TEST_F(Hostile, MinimumCodeSizes) {
    struct Case {
        unsigned m;
        APIRET rc;
    };
    const Case cases[] = {{0, IFH_ERR_BAD_CODE_SIZE}, {1, 0}, {2, 0}, {3, 0}, {7, 0}, {8, 0},
                          {9, IFH_ERR_BAD_CODE_SIZE}, {12, IFH_ERR_BAD_CODE_SIZE}, {255, IFH_ERR_BAD_CODE_SIZE}};
    for (const Case& c : cases) {
        SCOPED_TRACE("m = " + std::to_string(c.m));
        // sizes above 8 get a valid-looking chain of 9-bit codes behind them
        Bytes data = c.m >= 1 && c.m <= 8 ? OnePixel(c.m) : OnePixel(8);
        data[0] = static_cast<uint8_t>(c.m);
        const Loaded r = LoadAt(OneImage(2, 1, 8, data), 1);
        EXPECT_EQ(r.rc, c.rc) << std::hex << r.rc;
        if (c.rc) {
            EXPECT_EQ(r.pos, kStart);
        } else {
            EXPECT_EQ(r.indices.at(0), 1);  // the rest of a lone partial row is the decoder's choice
        }
    }
}

// ---- Code streams ----------------------------------------------------------

struct CodeCase {
    const char* name;
    unsigned w, h, bits;    // bitmap; bits from the global table
    unsigned m;
    std::vector<uint16_t> codes;
    std::vector<APIRET> allowed;   // first entry: the expected code when pixels are given
    std::vector<uint8_t> pixels;   // top row first; empty: not checked
};

std::vector<uint16_t> Range(uint16_t from, uint16_t to) {
    std::vector<uint16_t> v;
    for (unsigned c = from; c <= to; ++c) v.push_back(static_cast<uint16_t>(c));
    return v;
}

std::vector<uint16_t> Cat(std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Codes the table does not define (beyond the next free slot, or a string
// code straight after a clear) may make no entry reachable that was never
// written, and no walk longer than the stack: a documented code comes back
// and nothing outside the arrays is touched (the sanitizer build checks).
const std::vector<APIRET> kAnyFailure = {IFH_ERR_BAD_DATA, 0, IFH_ERR_END_OF_DATA, IFH_ERR_SET_BITS};

TEST_F(Hostile, CodeStreams) {
    const std::vector<CodeCase> cases = {
        {"code beyond the next free slot", 4, 1, 2, 2, {4, 1, 7, 5}, kAnyFailure, {}},
        {"9-bit code far beyond the table", 8, 8, 8, 8, {256, 65, 511, 300, 257}, kAnyFailure, {}},
        // m 2 on an 8-bit table: 6 survives the mask, becomes the previous
        // code, and the next 6 defines slot 6 with itself as prefix
        {"string code after a clear defines a cycle", 8, 8, 8, 2, {4, 6, 6, 6, 6, 6, 5}, kAnyFailure, {}},
        {"string codes after a clear, m 3", 8, 8, 8, 3, {8, 12, 12, 13, 14, 15, 9}, kAnyFailure, {}},
        // slots 6..40 defined, cleared, then looked up again without being redefined
        {"stale entries after a clear", 64, 64, 1, 2, Cat({{4, 0}, Range(6, 40), {4, 0, 40, 40, 5}}), kAnyFailure,
         {}},
        // a table of all-zero strings, each one pixel longer than the last
        {"run of clear codes", 3, 1, 2, 2, {4, 4, 4, 1, 2, 3, 5}, {0}, {1, 2, 3}},
        {"clear then end", 3, 1, 2, 2, {4, 5}, {0}, {0, 0, 0}},
        {"end code alone", 3, 1, 2, 2, {5}, {0}, {0, 0, 0}},
        {"data ends before the last pixel", 3, 1, 2, 2, {4, 1}, {IFH_ERR_END_OF_DATA}, {}},
        {"data ends after the last pixel", 3, 1, 2, 2, {4, 1, 2, 3}, {0}, {1, 2, 3}},
        // 3 x 3 with four pixels: row 2 keeps the row buffer's tail from row 1,
        // the bottom row is never written
        {"fewer pixels than the image", 3, 3, 2, 2, {4, 1, 2, 3, 1, 5}, {0}, {1, 2, 3, 1, 2, 3, 0, 0, 0}},
        // the image is complete at its last pixel: the rest is passed over
        {"one pixel more than the image", 2, 2, 2, 2, {4, 1, 2, 3, 1, 2, 5}, {0}, {1, 2, 3, 1}},
        {"a whole row more than the image", 2, 1, 2, 2, {4, 1, 2, 3, 1, 5}, {0}, {1, 2}},
        {"undefined code after the last pixel", 2, 1, 2, 2, {4, 1, 2, 15, 5}, {0}, {1, 2}},
        // data that does not open with a clear starts as if it did: 2 makes no
        // entry, so 6 is the code not yet in the table, 2 2 (the handler's
        // choice; wuffs/muybridge.gif opens that way)
        {"no clear before the first code", 3, 1, 2, 2, {2, 6, 5}, {0}, {2, 2, 2}},
        // first code after a clear above the bitmap's mask is masked: a 2-bit
        // table is stored at 4 bits, so 7 stays 7 there; at 1 bit 7 & 1 = 1
        {"first code after a clear masked", 2, 1, 2, 3, {8, 7, 1, 9}, {0}, {7, 1}},
        {"first code after a clear masked, 1 bit", 2, 1, 1, 3, {8, 7, 0, 9}, {0}, {1, 0}},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = ImageData(c.m, WithWidths(c.codes, c.m));
        const Loaded r = LoadAt(OneImage(c.w, c.h, c.bits, data), 1);
        bool allowed = false;
        for (APIRET a : c.allowed) allowed = allowed || r.rc == a;
        EXPECT_TRUE(allowed) << "rc 0x" << std::hex << r.rc;
        if (r.rc != 0) {
            EXPECT_EQ(r.pos, kStart) << "a failed decode must set the stream back";
        }
        if (!c.pixels.empty() && r.rc == 0) {
            EXPECT_EQ(r.indices, c.pixels);
        }
    }
}

// The deepest strings a valid stream can have: all-zero pixels make every
// new code the code not yet in the table, one pixel longer than the one
// before, until slot 4095 holds 4091 zeros; then that code is sent again
// with the table full. Nothing may overflow the stack or the row.
TEST_F(Hostile, DeepestStringChain) {
    std::vector<uint16_t> codes = Cat({{4, 0}, Range(6, 4095), std::vector<uint16_t>(40, 4095), {5}});
    size_t pixels = 1;
    for (unsigned c = 6; c <= 4095; ++c) pixels += c - 4;
    pixels += 40 * (4095 - 4);
    const unsigned w = 4091, h = static_cast<unsigned>(pixels / w);
    ASSERT_EQ(pixels % w, 0u) << "pick a width that divides the pixel count";
    const Bytes data = ImageData(2, WithWidths(codes, 2));
    const Loaded r = LoadAt(OneImage(w, h, 1, data), 1);
    ASSERT_EQ(r.rc, 0u) << std::hex << r.rc;
    EXPECT_EQ(r.indices, std::vector<uint8_t>(pixels, 0));
}

struct FullCase {
    const char* name;
    Full full;
    unsigned bits;
};

// Encoders that clear at 4095, at 4096, or never (12-bit codes on a full
// table) all decode exactly; noise fills the table several times over.
TEST_F(Hostile, FullTable) {
    const FullCase cases[] = {{"clear at 4096", Full::Clear4096, 8},
                              {"clear at 4095", Full::Clear4095, 8},
                              {"never clear, 8 bits", Full::Never, 8},
                              {"never clear, 1 bit", Full::Never, 1}};
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned w = 300, h = 200;
        const std::vector<uint8_t> px = Pixels(w * h, c.bits, 77, c.bits == 1 ? 3 : 1);
        const Loaded r = LoadAt(OneImage(w, h, c.bits, EncodePixels(px, c.bits, c.full)), 1);
        ASSERT_EQ(r.rc, 0u) << std::hex << r.rc;
        EXPECT_EQ(r.indices, px);
    }
}

// ---- Sub-block framing -----------------------------------------------------

struct FramingCase {
    const char* name;
    Bytes gif;
    unsigned image;
    bool decoding;   // the failure comes after bitmap creation: stream set back
    APIRET rc;       // 0: any stream end code
};

TEST_F(Hostile, SubBlockLengthsPastTheEnd) {
    const Bytes valid = OnePixel(2);
    GifWriter inData(4, 4, 1);
    inData.Image(4, 4, {0x02, 0xC8, 0x4C, 0x01}, 0);  // 200 promised, 2 there
    GifWriter inExtension(4, 4, 1);
    inExtension.Raw({0x21, 0xFE, 0xC8, 'a', 'b'});
    GifWriter inSkippedImage(4, 4, 1);
    inSkippedImage.Image(4, 4, {0x02, 0x02, 0x4C, 0x01, 0xF0, 0x01});  // image 1's chain runs off the end
    GifWriter afterEndCode(4, 4, 1);
    afterEndCode.Image(4, 4, {0x02, 0x02, 0x4C, 0x01, 0xF0, 0x01, 0x02});  // end code read, then a cut chain
    const FramingCase cases[] = {
        {"in the image data", inData.bytes(), 1, true, IFH_ERR_END_OF_DATA},
        {"in an extension before the image", inExtension.bytes(), 1, false, 0},
        {"in an image passed over", inSkippedImage.bytes(), 2, false, 0},
        {"after the end code", afterEndCode.bytes(), 1, true, 0},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded r = LoadAt(c.gif, c.image);
        if (c.rc) {
            EXPECT_EQ(r.rc, c.rc) << std::hex << r.rc;
        } else {
            EXPECT_TRUE(IsStreamEnd(r.rc)) << std::hex << r.rc;
        }
        if (c.decoding) {
            EXPECT_EQ(r.pos, kStart);
        }
        if (!c.decoding) {
            EXPECT_FALSE(r.bitmapMade);
        }
    }
}

// ---- Blocks ----------------------------------------------------------------

TEST_F(Hostile, ManyExtensionBlocks) {
    GifWriter many(2, 1, 1);
    for (int i = 0; i < 10000; ++i) many.Comment();
    for (int i = 0; i < 10000; ++i) many.Raw({0x00, 0x00, 0x00});  // unknown introducer, empty chain
    many.Image(2, 1, OnePixel(2)).Trailer();
    GifWriter longChain(2, 1, 1);
    longChain.Raw({0x21, 0xFE});
    for (int i = 0; i < 20000; ++i) longChain.Raw({0x01, 0x00});
    longChain.Byte(0).Image(2, 1, OnePixel(2)).Trailer();
    for (const Bytes* gif : {&many.bytes(), &longChain.bytes()}) {
        const Loaded r = LoadAt(*gif, 1);
        ASSERT_EQ(r.rc, 0u) << std::hex << r.rc;
        EXPECT_EQ(r.indices.at(0), 1);
    }
}

// Any introducer other than an image and the trailer is passed over as an
// extension: one label byte and a chain of sub-blocks.
TEST_F(Hostile, UnknownIntroducers) {
    for (uint8_t intro : {0x00, 0x01, 0x20, 0x2B, 0x2D, 0x3A, 0x3C, 0x80, 0xF9, 0xFF}) {
        SCOPED_TRACE("introducer " + std::to_string(intro));
        GifWriter g(2, 1, 1);
        g.Raw({intro, 0x2C, 0x03, 0x3B, 0x2C, 0x21, 0x00});  // label and data that look like blocks
        g.Image(2, 1, OnePixel(2)).Trailer();
        const Loaded r = LoadAt(g.bytes(), 1);
        ASSERT_EQ(r.rc, 0u) << std::hex << r.rc;
        EXPECT_EQ(r.indices.at(0), 1);

        GifWriter cut(2, 1, 1);
        cut.Byte(intro);  // the label is missing
        const Loaded rc = LoadAt(cut.bytes(), 1);
        EXPECT_TRUE(IsStreamEnd(rc.rc)) << std::hex << rc.rc;
    }
}

// 10,000 one-pixel images, the last one different: asking for it passes over
// the rest by seeking; asking past it meets the trailer.
TEST_F(Hostile, TenThousandImages) {
    GifWriter g(2, 1, 1);
    for (int i = 0; i < 9999; ++i) g.Image(1, 1, ImageData(2, WithWidths({4, 0, 5}, 2)));
    g.Image(2, 1, ImageData(2, WithWidths({4, 1, 0, 5}, 2))).Trailer();
    const struct {
        unsigned image;
        APIRET rc;
    } cases[] = {{10000, 0}, {9999, 0}, {10001, IFH_ERR_END_OF_DATA}, {65535, IFH_ERR_END_OF_DATA}};
    for (const auto& c : cases) {
        SCOPED_TRACE("image " + std::to_string(c.image));
        const Loaded r = LoadAt(g.bytes(), c.image);
        ASSERT_EQ(r.rc, c.rc) << std::hex << r.rc;
        if (c.image == 10000) {
            EXPECT_EQ(r.indices, (std::vector<uint8_t>{1, 0}));
        }
        if (c.rc == IFH_ERR_END_OF_DATA) {
            EXPECT_FALSE(r.bitmapMade);
            EXPECT_EQ(r.pos, kStart + g.bytes().size()) << "the search stops just past the trailer";
        }
    }
}

// ---- Saving odd bitmaps ----------------------------------------------------

struct SaveCase {
    const char* name;
    LONG cx, cy;
    USHORT bits;  // 0: no bitmap (a handle that names nothing)
    bool deleted; // the handle named a bitmap that is gone
    std::vector<APIRET> allowed;
};

// Bitmaps a GIF cannot describe, and handles that name nothing: a documented
// code, no object of the save's own left alive, and a stream that, if the
// save reports success, loads back as the low 16 bits of the size say.
TEST_F(Hostile, SavesOfOddBitmaps) {
    const std::vector<APIRET> any = {0, IFH_ERR_UNSUPPORTED, IFH_ERR_GET_BITS, IFH_ERR_NO_MEMORY, PXL_ERR_BAD_HANDLE};
    const SaveCase cases[] = {
        {"24 bits", 5, 5, 24, false, {IFH_ERR_UNSUPPORTED}},
        {"70000 wide", 70000, 1, 1, false, any},
        {"70000 high", 1, 70000, 1, false, any},
        {"65536 wide", 65536, 2, 8, false, any},
        {"handle 0", 0, 0, 0, false, any},
        {"deleted bitmap", 4, 4, 4, true, any},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        HBITMAP hbm = 0;
        if (c.bits) {
            ASSERT_EQ(PxlCreateBitmapFromBits(c.cx, c.cy, c.bits, nullptr, nullptr, 0, &hbm), 0u);
        }
        if (c.deleted) {
            ASSERT_EQ(PxlDeleteBitmap(hbm), 0u);
        }
        pxltest::MemWriter out;
        const ObjectCounts before = ObjectCounts::Now();
        SAVEIMAGEREQ sr = {};
        sr.hgs = out.handle();
        sr.hbm = hbm;
        sr.usFlavor = IFH_FLAVOR_GIF87A;
        const APIRET rc = IfhSaveImage(&sr);
        bool allowed = false;
        for (APIRET a : c.allowed) allowed = allowed || rc == a;
        EXPECT_TRUE(allowed) << "rc 0x" << std::hex << rc;
        const Bytes file = out.Take();
        if (rc == 0) {
            MemReader in(file);
            const Loaded r = Load(in.handle(), 1);
            EXPECT_EQ(r.rc, 0u) << std::hex << r.rc;
            EXPECT_EQ(r.cx, static_cast<ULONG>(c.cx) & 0xFFFF);
            EXPECT_EQ(r.cy, static_cast<ULONG>(c.cy) & 0xFFFF);
        }
        if (c.bits == 24) {
            EXPECT_EQ(file, (Bytes{'G', 'I', 'F', '8', '7', 'a'}));
        }
        EXPECT_EQ(ObjectCounts::Now(), before);
        if (c.bits && !c.deleted) {
            PxlDeleteBitmap(hbm);
        }
    }
}

// ---- Requests with bad handles ---------------------------------------------

// A zero, closed or wrong-mode stream, a presentation space that is gone, no
// place for the bitmap handle: the host's code comes back and the handler
// leaves nothing of its own behind.
TEST_F(Hostile, BadHandlesInRequests) {
    const Bytes gif = OneImage(2, 1, 1, OnePixel(2));
    HGSTREAM closed = 0;
    ASSERT_EQ(PxlOpenMemoryStream(gif.data(), gif.size(), &closed), 0u);
    ASSERT_EQ(PxlCloseStream(closed), 0u);
    HPS gonePs = 0;
    ASSERT_EQ(PxlCreatePS(&gonePs), 0u);
    ASSERT_TRUE(GpiDestroyPS(gonePs));
    HBITMAP src = 0;
    ASSERT_EQ(PxlCreateBitmapFromBits(3, 3, 4, nullptr, nullptr, 0, &src), 0u);

    struct LoadCase {
        const char* name;
        bool useStream;     // a good stream over gif, else `hgs`
        HGSTREAM hgs;
        HPS hps;
        bool nullPhbm;
        APIRET rc;          // 0: any non-zero code
    };
    const LoadCase loads[] = {
        {"stream 0", false, 0, 0, false, GSI_ERR_BAD_HANDLE},
        {"closed stream", false, closed, 0, false, GSI_ERR_BAD_HANDLE},
        {"unknown stream", false, 0x7FFF1234u, 0, false, GSI_ERR_BAD_HANDLE},
        {"destroyed presentation space", true, 0, gonePs, false, PXL_ERR_BAD_HANDLE},
        {"no place for the bitmap handle", true, 0, 0, true, 0},
    };
    for (const LoadCase& c : loads) {
        SCOPED_TRACE(c.name);
        MemReader in(gif);
        const ObjectCounts before = ObjectCounts::Now();
        HBITMAP hbm = 0;
        LOADIMAGEREQ req = {};
        req.hgs = c.useStream ? in.handle() : c.hgs;
        req.phbm = c.nullPhbm ? nullptr : &hbm;
        req.hps = c.hps;
        const APIRET rc = IfhLoadImage(&req);
        if (c.rc) {
            EXPECT_EQ(rc, c.rc) << std::hex << rc;
        } else {
            EXPECT_NE(rc, 0u);
        }
        EXPECT_EQ(hbm, 0u);
        EXPECT_EQ(ObjectCounts::Now(), before);
    }

    HGSTREAM readOnly = 0;
    ASSERT_EQ(PxlOpenMemoryStream(gif.data(), gif.size(), &readOnly), 0u);
    struct SaveCase {
        const char* name;
        HGSTREAM hgs;
        HPS hps;
        APIRET rc;
    };
    const SaveCase saves[] = {
        {"stream 0", 0, 0, GSI_ERR_BAD_HANDLE},
        {"closed stream", closed, 0, GSI_ERR_BAD_HANDLE},
        {"read-only stream", readOnly, 0, GSI_ERR_WRONG_MODE},
        {"destroyed presentation space", 0, gonePs, PXL_ERR_BAD_HANDLE},
    };
    for (const SaveCase& c : saves) {
        SCOPED_TRACE(c.name);
        pxltest::MemWriter out;
        const ObjectCounts before = ObjectCounts::Now();
        SAVEIMAGEREQ sr = {};
        sr.hgs = c.hgs ? c.hgs : c.hps ? out.handle() : 0;
        sr.hbm = src;
        sr.hps = c.hps;
        sr.usFlavor = IFH_FLAVOR_GIF89A;
        const APIRET rc = IfhSaveImage(&sr);
        EXPECT_EQ(rc, c.rc) << std::hex << rc;
        EXPECT_EQ(ObjectCounts::Now(), before);
    }
    PxlCloseStream(readOnly);
    PxlDeleteBitmap(src);

    IMAGEINFO ii = {};
    EXPECT_EQ(IfhQueryImageInfo(0, 0, &ii), GSI_ERR_BAD_HANDLE);
    EXPECT_EQ(IfhQueryImageInfo(closed, 0, nullptr), GSI_ERR_BAD_HANDLE);
}

// ---- Real files ------------------------------------------------------------

// Every corpus file, every image up to one past the last: a documented code,
// nothing left behind, and the stream set back exactly when the failure came
// after the wanted image's data was reached.
TEST_F(Hostile, CorpusFiles) {
    const std::string dir = pxltest::CorpusDir();
    if (!pxltest::PathExists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
    PixelCap cap(64ull << 20);
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".gif") continue;
        ++files;
        const Bytes gif = pxltest::ReadFileBytes(entry.path().string());
        for (unsigned image = 1; image <= 60; ++image) {
            SCOPED_TRACE(entry.path().string() + " image " + std::to_string(image));
            const ObjectCounts before = ObjectCounts::Now();
            const Loaded r = LoadAt(gif, image);
            ASSERT_EQ(ObjectCounts::Now(), before);
            ASSERT_TRUE(IsDefinedLoadCode(r.rc)) << std::hex << r.rc;
            const pxlfuzz::GifWalk w = pxlfuzz::WalkToImage(gif.data(), gif.size(), image);
            if (w.end == pxlfuzz::WalkEnd::Reached && r.rc != 0) {
                EXPECT_EQ(r.pos, kStart);
            }
            if (w.end == pxlfuzz::WalkEnd::Reached && r.rc == 0) {
                // A whole image whose chain the file's end cuts short leaves
                // the stream at the end.
                EXPECT_EQ(r.pos, kStart + (w.chainComplete ? w.chainEnd : gif.size()));
            }
            if (w.end != pxlfuzz::WalkEnd::Reached) {
                EXPECT_NE(r.rc, 0u);
                EXPECT_FALSE(r.bitmapMade);
            }
            if (r.rc != 0 && w.end != pxlfuzz::WalkEnd::Reached) break;
        }
    }
    EXPECT_GT(files, 0u) << "no .gif files under " << dir;
}

}  // namespace
