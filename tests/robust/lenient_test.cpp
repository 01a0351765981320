// lenient_test.cpp - images that common decoders show although their data
// breaks a rule: every pixel present but the end code missing, written one
// width too narrow, or followed by more pixels; minimum code size 1; indices
// past the colour table. Each loads pixel for pixel as giflib decodes it
// (giflib, where the build found it, is asked too), and the pass-over after
// the last pixel stays bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gifbuild.h"
#include "loadcheck.h"
#include "piecetuning.h"
#include "testsupport.h"

#ifdef PXL_HAVE_GIFLIB
#include <gif_lib.h>
#endif

using namespace gifbuild;
using pxltest::MemReader;
using pxltest::ObjectCounts;

namespace {

// One image on a global table of 2^bits colours.
Bytes OneImage(unsigned w, unsigned h, unsigned bits, const Bytes& data) {
    GifWriter g(w, h, bits);
    g.Image(w, h, data).Trailer();
    return g.bytes();
}

#ifdef PXL_HAVE_GIFLIB
struct GiflibReader {
    const Bytes* bytes;
    size_t pos = 0;
};

int ReadFromBytes(GifFileType* gif, GifByteType* buf, int n) {
    auto* r = static_cast<GiflibReader*>(gif->UserData);
    const size_t k = std::min(static_cast<size_t>(n), r->bytes->size() - r->pos);
    std::memcpy(buf, r->bytes->data() + r->pos, k);
    r->pos += k;
    return static_cast<int>(k);
}
#endif

// giflib's indices of the first image, top row first; empty without giflib
// or when giflib refuses the file.
std::vector<uint8_t> GiflibIndices(const Bytes& gif) {
    std::vector<uint8_t> out;
#ifdef PXL_HAVE_GIFLIB
    GiflibReader reader{&gif};
    int error = 0;
    GifFileType* g = DGifOpen(&reader, &ReadFromBytes, &error);
    if (!g) return out;
    if (DGifSlurp(g) == GIF_OK && g->ImageCount >= 1) {
        const SavedImage& s = g->SavedImages[0];
        out.assign(s.RasterBits, s.RasterBits + static_cast<size_t>(s.ImageDesc.Width) * s.ImageDesc.Height);
    }
    DGifCloseFile(g, &error);
#else
    (void)gif;
#endif
    return out;
}

bool HaveGiflib() {
#ifdef PXL_HAVE_GIFLIB
    return true;
#else
    return false;
#endif
}

struct LenientCase {
    const char* name;
    Bytes gif;
    unsigned bits;                  // colour table bits
    std::vector<uint8_t> expected;  // our indices, top row first
};

std::vector<LenientCase> Cases() {
    std::vector<LenientCase> cases;
    {
        // Codes for 1 2 3 and no end code: the terminator follows the last
        // pixel's byte.
        std::vector<Code> codes = lzwcodes::Encode({1, 2, 3}, 2);
        codes.pop_back();
        cases.push_back({"end code missing", OneImage(3, 1, 2, ImageData(2, codes)), 2, {1, 2, 3}});
    }
    {
        // 11 pixels whose pairs never repeat: 11 literal codes, the last of
        // which fills slot 15, so a decoder reads the end code at 5 bits. An
        // encoder that missed that width step writes it at 4 bits, and its
        // 48 bits end on a byte boundary: the terminator comes where the
        // fifth bit would be.
        const std::vector<uint8_t> px = {0, 0, 1, 1, 2, 2, 3, 3, 0, 2, 1};
        std::vector<Code> codes = lzwcodes::Encode(px, 2);
        EXPECT_EQ(codes.size(), px.size() + 2) << "every pixel a literal code";
        EXPECT_EQ(codes.back().width, 5u);
        --codes.back().width;
        const Bytes data = ImageData(2, codes);
        EXPECT_EQ(data.size(), 9u) << "size byte, one sub-block of 6 bytes, terminator";
        EXPECT_EQ(data[1], 6u);
        cases.push_back({"end code one width too narrow", OneImage(11, 1, 2, data), 2, px});
    }
    {
        // A 1x1 image whose data holds 100 pixels.
        std::vector<uint8_t> px = Pixels(100, 1, 7);
        px[0] = 1;
        cases.push_back({"100 pixels for a 1x1 image", OneImage(1, 1, 1, EncodePixels(px, 1)), 1, {1}});
    }
    {
        // The last string runs past the last pixel, and an undefined code follows.
        std::vector<Code> codes = WithWidths({4, 1, 1, 6, 15, 5}, 2);
        cases.push_back({"string cut at the last pixel, garbage after it", OneImage(3, 1, 2, ImageData(2, codes)),
                         2, {1, 1, 1}});
    }
    // Minimum code size 1: clear 2, end 3, first slot 4, codes 2 bits wide,
    // 3 bits from the second code on.
    cases.push_back({"minimum code size 1, one pixel", OneImage(1, 1, 1, ImageData(1, lzwcodes::Encode({1}, 1))), 1, {1}});
    {
        const std::vector<uint8_t> px = Pixels(40 * 30, 1, 3, 4);
        cases.push_back({"minimum code size 1, 40x30", OneImage(40, 30, 1, ImageData(1, lzwcodes::Encode(px, 1))), 1, px});
    }
    // Indices past the table: a 128-colour table is stored at 8 bits and
    // keeps 128 and 255; an 8-colour table is stored at 4 bits and keeps 9;
    // a 2-colour table is stored at 1 bit and keeps only the low bit.
    cases.push_back({"index 128 of a 128-colour table",
                     OneImage(2, 2, 7, ImageData(8, lzwcodes::Encode({0, 128, 5, 255}, 8))), 7, {0, 128, 5, 255}});
    cases.push_back({"index 9 of an 8-colour table", OneImage(3, 1, 3, ImageData(4, lzwcodes::Encode({9, 2, 15}, 4))), 3,
                     {9, 2, 15}});
    cases.push_back({"index 3 of a 2-colour table", OneImage(3, 1, 1, ImageData(2, lzwcodes::Encode({3, 2, 1}, 2))), 1,
                     {1, 0, 1}});
    return cases;
}

TEST(Lenient, DecodesAsGiflibDoes) {
    for (const LenientCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        MemReader in(c.gif);
        const ObjectCounts before = ObjectCounts::Now();
        const loadcheck::Loaded r = loadcheck::Load(in.handle(), 1);
        EXPECT_EQ(ObjectCounts::Now(), before);
        EXPECT_EQ(r.rc, 0u) << std::hex << r.rc;
        if (r.rc != 0) continue;
        EXPECT_EQ(r.indices, c.expected);
        EXPECT_EQ(r.pos, c.gif.size() - 1) << "the stream stands after the block terminator";
        if (!HaveGiflib()) continue;
        std::vector<uint8_t> theirs = GiflibIndices(c.gif);
        EXPECT_EQ(theirs.size(), c.expected.size()) << "giflib refused the file";
        const unsigned mask = (1u << PxlStoredBitCount(static_cast<USHORT>(c.bits))) - 1;
        for (uint8_t& v : theirs) v = static_cast<uint8_t>(v & mask);
        EXPECT_EQ(r.indices, theirs) << "giflib's indices, as far as the stored depth carries them";
    }
    if (!HaveGiflib()) GTEST_SKIP() << "built without giflib: checked against our own expectations only";
}

// After the last pixel the sub-block chain may end with the file: the image
// is whole and the stream is left at its end. Before the last pixel a cut
// chain still fails, with the stream service's code when it is the skip
// after an early end code that finds the chain cut.
TEST(Lenient, ChainCutShort) {
    struct Case {
        const char* name;
        unsigned w;
        std::vector<uint16_t> codes;
        APIRET rc;
    };
    const Case cases[] = {
        {"after the last pixel", 2, {4, 1, 2, 5}, 0},
        {"end code before the last pixel", 3, {4, 1, 2, 5}, GSI_ERR_BAD_SEEK},
        {"no end code before the last pixel", 3, {4, 1}, IFH_ERR_END_OF_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image's sub-block, then one that promises 200 bytes and has 3.
        Bytes gif = OneImage(c.w, 1, 2, ImageData(2, WithWidths(c.codes, 2)));
        gif.resize(gif.size() - 2);  // the terminator and the trailer
        for (uint8_t b : {200, 7, 7, 7}) gif.push_back(b);
        MemReader in(gif);
        const loadcheck::Loaded r = loadcheck::Load(in.handle(), 1);
        EXPECT_EQ(r.rc, c.rc) << std::hex << r.rc;
        EXPECT_EQ(r.pos, c.rc == 0 ? gif.size() : 0u);
        if (c.rc == 0) {
            EXPECT_EQ(r.indices, (std::vector<uint8_t>{1, 2}));
        }
    }
}

// A stream of the caller's own: a 1x1 image whose only pixel comes first,
// then a billion bytes of full sub-blocks, the terminator and the trailer,
// produced on demand. Seeks are free; the handler must pass over the rest
// by seeking, reading no more than the first sub-block.
class GeneratedStream {
public:
    static constexpr uint64_t kFiller = 1000000000;  // bytes of sub-blocks after the pixel's
    explicit GeneratedStream(Bytes head) : head_(std::move(head)) {
        blocks_ = (kFiller + 255) / 256;
        size_ = head_.size() + blocks_ * 256 + 2;
        static const PXLSTREAMFUNCS funcs = {&Read, nullptr, &GetByte, &SetPos, &QueryPos, nullptr};
        EXPECT_EQ(PxlRegisterStream(&funcs, this, &hgs_), 0u);
    }
    ~GeneratedStream() { PxlCloseStream(hgs_); }
    GeneratedStream(const GeneratedStream&) = delete;
    GeneratedStream& operator=(const GeneratedStream&) = delete;
    HGSTREAM handle() const { return hgs_; }
    uint64_t size() const { return size_; }
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t blocks() const { return blocks_; }

private:
    uint8_t At(uint64_t p) const {
        if (p < head_.size()) return head_[p];
        p -= head_.size();
        if (p < blocks_ * 256) return p % 256 == 0 ? 255 : 0xAB;
        return p == blocks_ * 256 ? 0 : 0x3B;
    }
    static APIRET Read(void* ctx, void* buf, ULONG wanted, PULONG got) {
        auto* self = static_cast<GeneratedStream*>(ctx);
        ULONG n = 0;
        for (; n < wanted && self->pos_ < self->size_; ++n) static_cast<uint8_t*>(buf)[n] = self->At(self->pos_++);
        self->bytesRead_ += n;
        if (got) *got = n;
        return n == wanted ? 0 : GSI_ERR_END_OF_DATA;
    }
    static APIRET GetByte(void* ctx, PBYTE pb) {
        auto* self = static_cast<GeneratedStream*>(ctx);
        if (self->pos_ >= self->size_) return GSI_ERR_END_OF_DATA;
        if (pb) *pb = self->At(self->pos_);
        ++self->pos_;
        ++self->bytesRead_;
        return 0;
    }
    static APIRET SetPos(void* ctx, LONG off, ULONG mode, PULONG newPos) {
        auto* self = static_cast<GeneratedStream*>(ctx);
        const int64_t base = mode == GSI_SEEK_SET   ? 0
                             : mode == GSI_SEEK_CUR ? static_cast<int64_t>(self->pos_)
                                                    : static_cast<int64_t>(self->size_);
        const int64_t target = mode == GSI_SEEK_SET ? static_cast<int64_t>(static_cast<ULONG>(off)) : base + off;
        if (target < 0 || static_cast<uint64_t>(target) > self->size_) return GSI_ERR_BAD_SEEK;
        self->pos_ = static_cast<uint64_t>(target);
        if (newPos) *newPos = static_cast<ULONG>(self->pos_);
        return 0;
    }
    static APIRET QueryPos(void* ctx, PULONG pos) {
        *pos = static_cast<ULONG>(static_cast<GeneratedStream*>(ctx)->pos_);
        return 0;
    }

    Bytes head_;
    uint64_t blocks_ = 0, size_ = 0, pos_ = 0, bytesRead_ = 0;
    HGSTREAM hgs_ = 0;
};

// From the stream, and in pieces, where the data is read ahead a part at a
// time until the first pass finds that the image's only pixel is made: the
// rest is passed over by seeking all the same.
TEST(Lenient, BillionBytesAfterTheLastPixelArePassedOverBySeeking) {
    // Clear, 1, then 9-bit garbage in the first sub-block; no end code anywhere.
    Bytes head = OneImage(1, 1, 1, ImageData(2, WithWidths({4, 1, 7, 7, 7, 7}, 2)));
    head.resize(head.size() - 2);  // the generated chain goes on instead
    for (bool inPieces : {false, true}) {
        SCOPED_TRACE(inPieces ? "in pieces" : "from the stream");
        std::optional<pxltest::InPieces> cut;
        std::optional<pxltest::FromTheStream> sequential;
        if (inPieces) cut.emplace();
        else sequential.emplace();
        GeneratedStream gs(head);
        const ObjectCounts before = ObjectCounts::Now();
        const loadcheck::Loaded r = loadcheck::Load(gs.handle(), 1);
        EXPECT_EQ(ObjectCounts::Now(), before);
        ASSERT_EQ(r.rc, 0u) << std::hex << r.rc;
        EXPECT_EQ(r.indices, (std::vector<uint8_t>{1}));
        EXPECT_EQ(r.pos, gs.size() - 1) << "the stream stands after the block terminator";
        // Header, table, descriptor and the first sub-block, then one count
        // byte per passed-over sub-block and the terminator: from the stream
        // no data byte is read, in pieces the first part read ahead (64 KiB).
        const uint64_t cbAhead = inPieces ? 64 * 1024 + 255 : 0;
        EXPECT_LE(gs.bytesRead(), head.size() + gs.blocks() + 1 + cbAhead);
    }
}

}  // namespace
