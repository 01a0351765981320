// IfhLoadImage: request fields read and written, image search, colour tables,
// presentation-space hand-over, stream set-back and every result code.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gifpriv.h"
#include "lzwcodes.h"
#include "testsupport.h"

using pxltest::BitmapHolder;
using pxltest::Bytes;
using pxltest::CallKind;
using pxltest::FaultStream;
using pxltest::Hex;
using pxltest::MemReader;
using pxltest::ObjectCounts;

namespace {

// ---- Building GIF streams ---------------------------------------------------

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void AppendU16(Bytes& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// LZW data for the indices: minimum code size m, then "clear, index" for every
// pixel and the end code, all at m + 1 bits. A clear before every index keeps
// the table empty, so the width never grows; every decoder reads this alike.
Bytes Lzw(const std::vector<uint8_t>& indices, unsigned m) {
    const uint16_t clear = static_cast<uint16_t>(1u << m), end = clear + 1;
    std::vector<uint16_t> codes;
    for (uint8_t v : indices) {
        codes.push_back(clear);
        codes.push_back(static_cast<uint16_t>(v & (clear - 1)));
    }
    codes.push_back(end);
    return lzwcodes::ImageData(m, lzwcodes::WithWidths(codes, m));
}

// A colour table of 2^(field+1) entries; entry i is (seed + i, 2 * i, 255 - i).
Bytes Table(unsigned field, uint8_t seed) {
    Bytes t;
    for (unsigned i = 0; i < (2u << field); ++i) {
        t.push_back(static_cast<uint8_t>(seed + i));
        t.push_back(static_cast<uint8_t>(2 * i));
        t.push_back(static_cast<uint8_t>(255 - i));
    }
    return t;
}

// Signature, logical screen descriptor and global table (gctField < 0: none).
Bytes Header(int gctField, uint8_t seed = 0x10, const char* sig = "GIF89a") {
    Bytes out(sig, sig + 6);
    AppendU16(out, 64);
    AppendU16(out, 64);
    out.push_back(gctField >= 0 ? static_cast<uint8_t>(0x80 | 0x70 | gctField) : 0x00);
    out.push_back(0);  // background
    out.push_back(0);  // aspect
    if (gctField >= 0) Append(out, Table(static_cast<unsigned>(gctField), seed));
    return out;
}

struct ImageCase {
    unsigned width = 2, height = 2;
    std::vector<uint8_t> pixels = {0, 1, 1, 0};  // in stream order
    int lctField = -1;                            // < 0: no local table
    uint8_t lctSeed = 0x80;
    uint8_t extraBits = 0;                        // OR'ed into the packed byte
    unsigned m = 2;                               // LZW minimum code size
};

Bytes Image(const ImageCase& s) {
    Bytes out = {0x2C};
    AppendU16(out, 1);  // left
    AppendU16(out, 2);  // top
    AppendU16(out, s.width);
    AppendU16(out, s.height);
    uint8_t packed = s.extraBits;
    if (s.lctField >= 0) packed = static_cast<uint8_t>(packed | 0x80 | s.lctField);
    out.push_back(packed);
    if (s.lctField >= 0) Append(out, Table(static_cast<unsigned>(s.lctField), s.lctSeed));
    Append(out, Lzw(s.pixels, s.m));
    return out;
}

const Bytes kGce = Hex("21 F9 04 05 0A 00 02 00");          // graphic control extension
const Bytes kComment = Hex("21 FE 05 68 65 6C 6C 6F 00");   // comment "hello"
const Bytes kTrailer = Hex("3B");

Bytes Gif(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) Append(out, p);
    return out;
}

// ---- Looking at a loaded bitmap ---------------------------------------------

struct Loaded {
    PXLBITMAPDESC desc = {};
    std::vector<uint8_t> indices;  // top row first
    std::vector<RGB2> colors;
};

Loaded Inspect(HBITMAP hbm) {
    Loaded l;
    EXPECT_EQ(PxlQueryBitmap(hbm, &l.desc), 0u);
    l.indices.resize(size_t{l.desc.cx} * l.desc.cy);
    if (!l.indices.empty()) { EXPECT_EQ(PxlQueryBitmapIndices(hbm, l.indices.data(), l.indices.size()), 0u); }
    l.colors.resize(256);
    ULONG c = 0;
    EXPECT_EQ(PxlQueryBitmapColors(hbm, l.colors.data(), 256, &c), 0u);
    l.colors.resize(c);
    return l;
}

// Colours of Table(field, seed) as RGB2, and a check of the first entries.
void ExpectTable(const Loaded& l, unsigned field, uint8_t seed) {
    const unsigned n = 2u << field;
    ASSERT_GE(l.colors.size(), n);
    for (unsigned i = 0; i < n; ++i) {
        EXPECT_EQ(l.colors[i].bRed, static_cast<uint8_t>(seed + i)) << i;
        EXPECT_EQ(l.colors[i].bGreen, static_cast<uint8_t>(2 * i)) << i;
        EXPECT_EQ(l.colors[i].bBlue, static_cast<uint8_t>(255 - i)) << i;
    }
}

// A request with every pointer set to a variable of the test's.
struct Request {
    LOADIMAGEREQ lir = {};
    USHORT usHandler = 0x5A5A;
    USHORT usFlavor = 0;
    USHORT usSubImage = 0;
    BitmapHolder bitmap;

    explicit Request(HGSTREAM hgs) {
        lir.hgs = hgs;
        lir.pusHandler = &usHandler;
        lir.pusFlavor = &usFlavor;
        lir.pusSubImage = &usSubImage;
        lir.phbm = bitmap.out();
    }
    APIRET Load() { return IfhLoadImage(&lir); }
};

// ---- Tests ------------------------------------------------------------------

TEST(LoadImage, SingleImageWithGlobalTable) {
    ImageCase img;
    img.width = 3;
    img.height = 2;
    img.pixels = {0, 1, 2, 3, 2, 1};
    const Bytes gif = Gif({Header(1), Image(img), kTrailer});
    MemReader in(gif);
    Request r(in.handle());
    r.lir.hdc = 1234;
    const ObjectCounts before = ObjectCounts::Now();

    ASSERT_EQ(r.Load(), 0u);
    EXPECT_EQ(r.usHandler, IFH_HANDLER_GIF);
    EXPECT_EQ(r.usFlavor, IFH_FLAVOR_GIF89A);
    EXPECT_EQ(r.usSubImage, 1);
    EXPECT_EQ(r.lir.hps, 0u);
    EXPECT_EQ(r.lir.hdc, 1234u);
    ASSERT_NE(r.bitmap.get(), 0u);
    // Left just past the image's block terminator, at the trailer.
    EXPECT_EQ(in.pos(), gif.size() - 1);

    Loaded l = Inspect(r.bitmap.get());
    EXPECT_EQ(l.desc.cx, 3u);
    EXPECT_EQ(l.desc.cy, 2u);
    EXPECT_EQ(l.indices, img.pixels);
    ExpectTable(l, 1, 0x10);

    ObjectCounts after = ObjectCounts::Now();
    EXPECT_EQ(after.pses, before.pses) << "presentation space of a flLoad 0 load not destroyed";
    EXPECT_EQ(after.bitmaps, before.bitmaps + 1);
}

struct FlavorCase {
    const char* name;
    bool hasFlavor;
    USHORT asked;
    const char* sig;
    APIRET rc;
    USHORT flavorAfter;
};

// The flavor asked for is checked first, and need not match the one found.
const FlavorCase kFlavors[] = {
    {"any_89a", true, 0, "GIF89a", 0, IFH_FLAVOR_GIF89A},
    {"any_87a", true, 0, "GIF87a", 0, IFH_FLAVOR_GIF87A},
    {"asked_87a_found_89a", true, IFH_FLAVOR_GIF87A, "GIF89a", 0, IFH_FLAVOR_GIF89A},
    {"asked_89a_found_87a", true, IFH_FLAVOR_GIF89A, "GIF87a", 0, IFH_FLAVOR_GIF87A},
    {"no_flavor_pointer", false, 0, "GIF89a", 0, 0},
    {"handler_code_40", true, 40, "GIF89a", IFH_ERR_BAD_FLAVOR, 40},
    {"flavor_43", true, 43, "GIF89a", IFH_ERR_BAD_FLAVOR, 43},
    {"flavor_ffff", true, 0xFFFF, "GIF89a", IFH_ERR_BAD_FLAVOR, 0xFFFF},
    {"not_gif", true, 0, "GIF88a", IFH_ERR_UNSUPPORTED, 0},
    {"not_gif_asked_42", true, 42, "\x89PNG\r\n", IFH_ERR_UNSUPPORTED, 42},
};

class LoadFlavor : public ::testing::TestWithParam<FlavorCase> {};

TEST_P(LoadFlavor, CheckedAndReported) {
    const FlavorCase& c = GetParam();
    FaultStream fs(Gif({Header(1, 0x10, c.sig), Image({}), kTrailer}));
    Request r(fs.handle());
    r.usFlavor = c.asked;
    if (!c.hasFlavor) r.lir.pusFlavor = nullptr;
    const ObjectCounts before = ObjectCounts::Now();

    EXPECT_EQ(r.Load(), c.rc);
    EXPECT_EQ(r.usFlavor, c.flavorAfter);
    EXPECT_EQ(r.usHandler, c.rc == 0 ? IFH_HANDLER_GIF : 0x5A5A);
    if (c.rc == IFH_ERR_BAD_FLAVOR) { EXPECT_EQ(fs.calls(), 0u) << "the stream was used"; }
    if (c.rc != 0) {
        EXPECT_EQ(r.bitmap.get(), 0u);
        EXPECT_EQ(ObjectCounts::Now(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(All, LoadFlavor, ::testing::ValuesIn(kFlavors),
                         [](const auto& info) { return std::string(info.param.name); });

// Three images: the first with a local table, an extension before the second,
// which uses the global table, and a third interlaced one with its own table.
Bytes ThreeImages() {
    ImageCase a, b, c;
    a.pixels = {3, 3, 3, 3};
    a.lctField = 1;
    a.lctSeed = 0x40;
    b.width = 1;
    b.height = 3;
    b.pixels = {1, 0, 1};
    c.width = 1;
    c.height = 3;
    c.pixels = {5, 6, 7};
    c.m = 3;
    c.lctField = 2;
    c.lctSeed = 0x90;
    c.extraBits = 0x40;
    return Gif({Header(1), kGce, Image(a), kComment, kGce, Image(b), Image(c), kTrailer});
}

struct SubImageCase {
    const char* name;
    bool hasPointer;
    USHORT wanted;
    APIRET rc;
    USHORT wantedAfter;
    unsigned cx, cy;
    std::vector<uint8_t> indices;  // top row first
    int tableField;
    uint8_t tableSeed;
};

const SubImageCase kSubImages[] = {
    {"null_pointer_loads_first", false, 0, 0, 0, 2, 2, {3, 3, 3, 3}, 1, 0x40},
    {"zero_becomes_one", true, 0, 0, 1, 2, 2, {3, 3, 3, 3}, 1, 0x40},
    {"first", true, 1, 0, 1, 2, 2, {3, 3, 3, 3}, 1, 0x40},
    {"second_uses_global_table", true, 2, 0, 2, 1, 3, {1, 0, 1}, 1, 0x10},
    // Interlaced, height 3: stream rows 0, 1, 2 are display rows 0, 2, 1.
    {"third_interlaced", true, 3, 0, 3, 1, 3, {5, 7, 6}, 2, 0x90},
    {"past_the_last", true, 4, IFH_ERR_END_OF_DATA, 4, 0, 0, {}, -1, 0},
    {"far_past_the_last", true, 65535, IFH_ERR_END_OF_DATA, 65535, 0, 0, {}, -1, 0},
};

class LoadSubImage : public ::testing::TestWithParam<SubImageCase> {};

TEST_P(LoadSubImage, FindsTheWantedImage) {
    const SubImageCase& c = GetParam();
    MemReader in(ThreeImages());
    Request r(in.handle());
    r.usSubImage = c.wanted;
    if (!c.hasPointer) r.lir.pusSubImage = nullptr;
    const ObjectCounts before = ObjectCounts::Now();

    ASSERT_EQ(r.Load(), c.rc);
    EXPECT_EQ(r.usSubImage, c.wantedAfter);
    if (c.rc != 0) {
        EXPECT_EQ(r.bitmap.get(), 0u) << "a bitmap was made for a missing image";
        EXPECT_EQ(ObjectCounts::Now(), before);
        return;
    }
    Loaded l = Inspect(r.bitmap.get());
    EXPECT_EQ(l.desc.cx, c.cx);
    EXPECT_EQ(l.desc.cy, c.cy);
    EXPECT_EQ(l.indices, c.indices);
    ExpectTable(l, static_cast<unsigned>(c.tableField), c.tableSeed);
}

INSTANTIATE_TEST_SUITE_P(All, LoadSubImage, ::testing::ValuesIn(kSubImages),
                         [](const auto& info) { return std::string(info.param.name); });

struct DepthCase {
    const char* name;
    int gctField, lctField;
    uint8_t pixel;    // in the stream
    uint8_t stored;   // masked to the bits the bitmap stores
    USHORT minDepth;  // the host may store more bits, never fewer
};

// The bit count comes from the table that applies. The host stores 2 and 3
// bits at 4, 5 to 7 at 8; an index past the table is kept as far as the
// stored depth carries it (a 128-colour table keeps index 128).
const DepthCase kDepths[] = {
    {"global_1_bit", 0, -1, 0xFF, 0x01, 1},
    {"global_2_bits", 1, -1, 0xFF, 0x0F, 2},
    {"global_3_bits", 2, -1, 0xFF, 0x0F, 3},
    {"global_5_bits", 4, -1, 0xFF, 0xFF, 5},
    {"global_7_bits_index_128", 6, -1, 0x80, 0x80, 7},
    {"global_8_bits", 7, -1, 0xFF, 0xFF, 8},
    {"local_4_over_global_8", 7, 3, 0x1F, 0x0F, 4},
    {"local_1_over_global_8", 7, 0, 0x03, 0x01, 1},
    {"local_7_no_global", -1, 6, 0xFF, 0xFF, 7},
    {"no_table_8_bits", -1, -1, 0xC8, 0xC8, 8},
};

class LoadDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(LoadDepth, BitCountAndColours) {
    const DepthCase& c = GetParam();
    ImageCase img;
    img.width = 2;
    img.height = 1;
    img.pixels = {c.pixel, 0};
    img.m = 8;
    img.lctField = c.lctField;
    MemReader in(Gif({Header(c.gctField, 0x10), Image(img), kTrailer}));
    Request r(in.handle());
    ASSERT_EQ(r.Load(), 0u);
    Loaded l = Inspect(r.bitmap.get());
    EXPECT_GE(l.desc.cBitCount, c.minDepth);
    EXPECT_EQ(l.indices, (std::vector<uint8_t>{c.stored, 0}));
    if (c.lctField >= 0) {
        ExpectTable(l, static_cast<unsigned>(c.lctField), 0x80);
    } else if (c.gctField >= 0) {
        ExpectTable(l, static_cast<unsigned>(c.gctField), 0x10);
    } else {
        // No table anywhere: a grey ramp, so every index shows as its own level.
        ASSERT_EQ(l.colors.size(), 256u);
        for (unsigned i = 0; i < 256; ++i) {
            EXPECT_EQ(l.colors[i].bRed, i);
            EXPECT_EQ(l.colors[i].bGreen, i);
            EXPECT_EQ(l.colors[i].bBlue, i);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, LoadDepth, ::testing::ValuesIn(kDepths),
                         [](const auto& info) { return std::string(info.param.name); });

// Only bit 6 of the packed byte selects interlacing; sort and reserved bits
// change nothing.
TEST(LoadImage, OnlyTheInterlaceBitInterlaces) {
    struct Case {
        uint8_t extraBits;
        std::vector<uint8_t> indices;
    };
    const Case cases[] = {
        {0x00, {1, 2, 3}},
        {0x20 | 0x18, {1, 2, 3}},
        {0x40, {1, 3, 2}},
        {0x40 | 0x20 | 0x18, {1, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.extraBits));
        ImageCase img;
        img.width = 1;
        img.height = 3;
        img.pixels = {1, 2, 3};
        img.extraBits = c.extraBits;
        MemReader in(Gif({Header(1), Image(img), kTrailer}));
        Request r(in.handle());
        ASSERT_EQ(r.Load(), 0u);
        EXPECT_EQ(Inspect(r.bitmap.get()).indices, c.indices);
    }
}

// ---- Presentation space hand-over and set-back --------------------------------

enum class Outcome { Success, DecodeFails, CreateFails };

struct PsCase {
    const char* name;
    bool ownPs;     // the request carries the caller's presentation space
    ULONG flLoad;
    Outcome outcome;
    APIRET rc;
};

const PsCase kPsCases[] = {
    {"new_ps_kept", false, 1, Outcome::Success, 0},
    {"new_ps_destroyed", false, 0, Outcome::Success, 0},
    {"new_ps_decode_fails_flload_1", false, 1, Outcome::DecodeFails, IFH_ERR_BAD_CODE_SIZE},
    {"new_ps_decode_fails_flload_0", false, 0, Outcome::DecodeFails, IFH_ERR_BAD_CODE_SIZE},
    {"new_ps_create_fails", false, 1, Outcome::CreateFails, PXL_ERR_BAD_SIZE},
    {"own_ps_success_flload_0", true, 0, Outcome::Success, 0},
    {"own_ps_success_flload_1", true, 1, Outcome::Success, 0},
    {"own_ps_decode_fails", true, 0, Outcome::DecodeFails, IFH_ERR_BAD_CODE_SIZE},
    {"own_ps_create_fails", true, 1, Outcome::CreateFails, PXL_ERR_BAD_SIZE},
};

class LoadPresentationSpace : public ::testing::TestWithParam<PsCase> {};

TEST_P(LoadPresentationSpace, HandOverRules) {
    const PsCase& c = GetParam();
    ImageCase img;
    if (c.outcome == Outcome::DecodeFails) img.m = 12;  // a size byte the decoder refuses
    if (c.outcome == Outcome::CreateFails) img.width = 0;
    // Junk before the GIF data: the load starts mid-stream.
    const Bytes gif = Gif({Hex("00 11 22 33"), Header(1), Image(img), kTrailer});
    MemReader in(gif);
    ASSERT_EQ(GsiSetPos(in.handle(), 4, GSI_SEEK_SET, nullptr), 0u);

    HPS hpsOwn = 0;
    if (c.ownPs) { ASSERT_EQ(PxlCreatePS(&hpsOwn), 0u); }
    const ObjectCounts before = ObjectCounts::Now();

    Request r(in.handle());
    r.lir.flLoad = c.flLoad;
    r.lir.hps = hpsOwn;
    EXPECT_EQ(r.Load(), c.rc);
    const ObjectCounts after = ObjectCounts::Now();
    const bool made = c.outcome != Outcome::CreateFails;

    // The bitmap is the host's from creation on, also after a failure.
    EXPECT_EQ(r.bitmap.get() != 0, made);
    EXPECT_EQ(after.bitmaps, before.bitmaps + (made ? 1 : 0));
    // The stream goes back to the entry position only after a failure.
    if (c.rc != 0) { EXPECT_EQ(in.pos(), 4u); }
    if (c.rc == 0) { EXPECT_EQ(in.pos(), gif.size() - 1); }

    if (c.ownPs) {
        EXPECT_EQ(r.lir.hps, hpsOwn);
        EXPECT_EQ(after.pses, before.pses);
        HBITMAP hbmSelected = 0xFFFF;
        EXPECT_EQ(PxlQueryPSBitmap(hpsOwn, &hbmSelected), 0u) << "the caller's space was destroyed";
        if (made) { EXPECT_EQ(hbmSelected, r.bitmap.get()); }
        GpiSetBitmap(hpsOwn, 0);
        GpiDestroyPS(hpsOwn);
    } else if (c.rc == 0 && c.flLoad != 0) {
        ASSERT_NE(r.lir.hps, 0u);
        EXPECT_EQ(after.pses, before.pses + 1);
        HBITMAP hbmSelected = 0;
        EXPECT_EQ(PxlQueryPSBitmap(r.lir.hps, &hbmSelected), 0u);
        EXPECT_EQ(hbmSelected, r.bitmap.get()) << "the bitmap is not selected in the handed-over space";
        GpiSetBitmap(r.lir.hps, 0);
        GpiDestroyPS(r.lir.hps);
    } else {
        EXPECT_EQ(r.lir.hps, 0u);
        EXPECT_EQ(after.pses, before.pses) << "the load's presentation space was not destroyed";
    }
}

INSTANTIATE_TEST_SUITE_P(All, LoadPresentationSpace, ::testing::ValuesIn(kPsCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DecodeFailCase {
    const char* name;
    Bytes data;  // minimum code size, sub-blocks, terminator
    APIRET rc;   // 1: any host code
};

// Each failure after the bitmap is made sets the stream back to the entry.
std::vector<DecodeFailCase> DecodeFailCases() {
    return {
        {"code_size_0", Hex("00 01 00 00"), IFH_ERR_BAD_CODE_SIZE},
        {"code_size_9", Hex("09 01 00 00"), IFH_ERR_BAD_CODE_SIZE},
        // Two clear codes, then the terminator before the one pixel.
        {"terminator_before_the_pixel", Hex("02 01 24 00"), IFH_ERR_END_OF_DATA},
        {"stream_ends_in_data", Hex("02 05 04"), IFH_ERR_END_OF_DATA},
    };
}

TEST(LoadImage, DecoderFailureSetsStreamBack) {
    for (const DecodeFailCase& c : DecodeFailCases()) {
        SCOPED_TRACE(c.name);
        Bytes gif = Gif({Hex("AA BB"), Header(0)});
        Append(gif, Hex("2C 00 00 00 00 01 00 01 00 00"));  // 1x1 image, no local table
        Append(gif, c.data);
        MemReader in(gif);
        ASSERT_EQ(GsiSetPos(in.handle(), 2, GSI_SEEK_SET, nullptr), 0u);
        const ObjectCounts before = ObjectCounts::Now();
        Request r(in.handle());
        EXPECT_EQ(r.Load(), c.rc);
        EXPECT_EQ(in.pos(), 2u);
        EXPECT_NE(r.bitmap.get(), 0u);
        r.bitmap.reset();
        EXPECT_EQ(ObjectCounts::Now(), before);
    }
}

// Failures before the bitmap is made leave the stream where they happened.
TEST(LoadImage, EarlyFailureDoesNotSetBack) {
    const Bytes full = Gif({Header(1), Image({}), kTrailer});
    struct Case {
        const char* name;
        size_t cut;
    };
    const Case cases[] = {
        {"in_screen_descriptor", 6 + 3},
        {"in_global_table", 13 + 5},
        {"in_image_descriptor", 13 + 12 + 1 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemReader in(Bytes(full.begin(), full.begin() + static_cast<long>(c.cut)));
        Request r(in.handle());
        APIRET rc = r.Load();
        EXPECT_NE(rc, 0u);
        EXPECT_EQ(r.bitmap.get(), 0u);
        EXPECT_NE(in.pos(), 0u) << "set back to the entry position";
    }
}

// A stream without a position still loads; a later failure is not set back.
TEST(LoadImage, PositionQueryFailure) {
    ImageCase good;
    {
        FaultStream fs(Gif({Header(1), Image(good), kTrailer}));
        fs.FailKindFrom(CallKind::QueryPos, 1, FaultStream::kInjected);
        Request r(fs.handle());
        EXPECT_EQ(r.Load(), 0u);
        EXPECT_EQ(Inspect(r.bitmap.get()).indices, good.pixels);
    }
    {
        ImageCase bad;
        bad.m = 0;
        const Bytes gif = Gif({Header(1), Image(bad), kTrailer});
        FaultStream fs(gif);
        fs.FailKindFrom(CallKind::QueryPos, 1, FaultStream::kInjected);
        Request r(fs.handle());
        EXPECT_EQ(r.Load(), IFH_ERR_BAD_CODE_SIZE);
        EXPECT_EQ(fs.position(), 13u + 12 + 10 + 1) << "just past the size byte";
        EXPECT_EQ(fs.callsOf(CallKind::SetPos), 0u);
    }
}

// A failing set-back does not replace the decoder's code.
TEST(LoadImage, FailedSetBackKeepsTheResult) {
    ImageCase bad;
    bad.m = 0;
    FaultStream fs(Gif({Header(1), Image(bad), kTrailer}));
    fs.FailKindFrom(CallKind::SetPos, 1, FaultStream::kInjected);
    Request r(fs.handle());
    EXPECT_EQ(r.Load(), IFH_ERR_BAD_CODE_SIZE);
    EXPECT_TRUE(fs.failed()) << "no set-back was tried";
}

// pbi2, pil and pclrtbl of the request are never touched, whatever they hold.
TEST(LoadImage, UnusedRequestPointersAreNotTouched) {
    MemReader in(Gif({Header(1), Image({}), kTrailer}));
    Request r(in.handle());
    r.lir.pbi2 = reinterpret_cast<PBITMAPINFO2>(static_cast<uintptr_t>(0x10));
    r.lir.pil = reinterpret_cast<PIMAGELOCATIONS>(static_cast<uintptr_t>(0x20));
    r.lir.pclrtbl = reinterpret_cast<PCOLORTABLE>(static_cast<uintptr_t>(0x30));
    r.lir.pusHandler = nullptr;
    EXPECT_EQ(r.Load(), 0u);
}

// A null request is refused as IfhSaveImage refuses one, before anything is read.
TEST(LoadImage, NullRequestIsRefused) {
    EXPECT_EQ(IfhLoadImage(nullptr), IFH_ERR_UNSUPPORTED);
}

// ---- Faults and truncation ----------------------------------------------------

// Every stream call of a load of image 2 (past extensions and a local table)
// can fail; each run returns a defined code, leaves no presentation space, and
// a failure after the bitmap was made puts the stream back.
TEST(LoadImage, EveryStreamCallCanFail) {
    const Bytes gif = Gif({Hex("55"), ThreeImages()});
    unsigned cCalls = 0;
    {
        FaultStream probe(gif);
        probe.SetPosition(1);
        Request r(probe.handle());
        r.usSubImage = 2;
        ASSERT_EQ(r.Load(), 0u);
        cCalls = probe.calls();
    }
    for (int mode = 0; mode < 2; ++mode) {
        for (unsigned n = 1; n <= cCalls; ++n) {
            SCOPED_TRACE(testing::Message() << (mode ? "short read at " : "fail at ") << n);
            FaultStream fs(gif);
            fs.SetPosition(1);
            if (mode == 0)
                fs.FailAt(n, FaultStream::kInjected);
            else
                fs.ShortReadAt(n, 1, FaultStream::kInjected);
            const ObjectCounts before = ObjectCounts::Now();
            Request r(fs.handle());
            r.usSubImage = 2;
            APIRET rc = r.Load();
            if (!fs.failed() || fs.log()[n - 1] == CallKind::QueryPos) {
                EXPECT_EQ(rc, 0u);
            } else {
                // The code reader trusts only the count it gets back.
                EXPECT_TRUE(rc == FaultStream::kInjected || rc == IFH_ERR_END_OF_DATA) << rc;
            }
            if (rc != 0 && r.bitmap.get() != 0) { EXPECT_EQ(fs.position(), 1u); }
            r.bitmap.reset();
            EXPECT_EQ(ObjectCounts::Now(), before);
        }
    }
}

// A stream cut at every length fails with a defined code, except when only the
// block terminator and the trailer are missing: the last sub-block holds the
// last pixel, and a load never reads the trailer.
TEST(LoadImage, TruncatedAtEveryLength) {
    ImageCase img;
    img.lctField = 0;
    img.extraBits = 0x40;
    const Bytes full = Gif({Header(2), kGce, Image(img), kTrailer});
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        MemReader in(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        const ObjectCounts before = ObjectCounts::Now();
        Request r(in.handle());
        APIRET rc = r.Load();
        if (cut >= full.size() - 2) {
            EXPECT_EQ(rc, 0u);
        } else {
            EXPECT_NE(rc, 0u);
            if (r.bitmap.get() != 0) { EXPECT_EQ(in.pos(), 0u); }
        }
        r.bitmap.reset();
        EXPECT_EQ(ObjectCounts::Now(), before);
    }
}

// Passing over earlier images seeks over their data and never decodes it:
// the only reads are the signature, the screen descriptor, the global table,
// one descriptor per image and the wanted image's data sub-block.
TEST(LoadImage, ManyImagesArePassedOverBySeeking) {
    constexpr unsigned kImages = 10000;
    ImageCase tiny;
    tiny.width = 1;
    tiny.height = 1;
    tiny.pixels = {0};
    ImageCase last = tiny;
    last.pixels = {1};
    Bytes gif = Header(0);
    const Bytes tinyBytes = Image(tiny);
    for (unsigned i = 1; i < kImages; ++i) {
        if (i % 100 == 0) Append(gif, kGce);
        Append(gif, tinyBytes);
    }
    Append(gif, Image(last));
    Append(gif, kTrailer);

    FaultStream fs(gif);
    Request r(fs.handle());
    r.usSubImage = kImages;
    ASSERT_EQ(r.Load(), 0u);
    EXPECT_EQ(Inspect(r.bitmap.get()).indices, std::vector<uint8_t>{1});
    EXPECT_EQ(fs.callsOf(CallKind::Read), 3u + kImages + 1);

    r.bitmap.reset();
    FaultStream fs2(gif);
    Request r2(fs2.handle());
    r2.usSubImage = kImages + 1;
    EXPECT_EQ(r2.Load(), IFH_ERR_END_OF_DATA);
    EXPECT_EQ(fs2.callsOf(CallKind::Read), 3u + kImages);
}

// Loads on different streams share nothing: run side by side, each gets its
// own image right.
TEST(LoadImage, ConcurrentLoadsOnDifferentStreams) {
    const Bytes gif = ThreeImages();
    constexpr int kThreads = 4, kLoads = 50;
    std::vector<std::thread> threads;
    std::atomic<int> cBad{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const USHORT usWanted = static_cast<USHORT>(1 + t % 3);
            const std::vector<uint8_t> want = usWanted == 1 ? std::vector<uint8_t>{3, 3, 3, 3}
                                              : usWanted == 2 ? std::vector<uint8_t>{1, 0, 1}
                                                              : std::vector<uint8_t>{5, 7, 6};
            for (int i = 0; i < kLoads; ++i) {
                MemReader in(gif);
                Request r(in.handle());
                r.usSubImage = usWanted;
                r.lir.flLoad = static_cast<ULONG>(i & 1);
                if (r.Load() != 0) {
                    ++cBad;
                    continue;
                }
                std::vector<uint8_t> got(want.size());
                if (PxlQueryBitmapIndices(r.bitmap.get(), got.data(), got.size()) != 0 || got != want) ++cBad;
                if (r.lir.hps != 0) {
                    GpiSetBitmap(r.lir.hps, 0);
                    GpiDestroyPS(r.lir.hps);
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(cBad.load(), 0);
}

}  // namespace
