// writer_test.cpp - the GIF writer library: compositing by every disposal
// (the reserved ones as Chromium draws them), restore to previous over a
// rectangle, a GIF read and written back byte for byte with every kept
// block, and frames encoded at every code size and decoded again through
// the handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gifscan.h"
#include "gifwriter.h"
#include "lzwcodes.h"
#include "pxlhost.h"
#include "pxlmain.h"

namespace {

using Bytes = std::vector<uint8_t>;
using gifwriter::Rgb;

const gifwriter::Codec kCodec{IfhLoadImage, IfhSaveImage};
const Rgb kRed{0xFF, 0, 0}, kBlue{0, 0, 0xFF}, kGreen{0, 0xFF, 0}, kWhite{0xFF, 0xFF, 0xFF};

gifwriter::Placement At(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t disposal) {
    gifwriter::Placement p;
    p.left = left;
    p.top = top;
    p.width = width;
    p.height = height;
    p.disposal = disposal;
    return p;
}

// RGBA of the canvas pixel (x, y).
std::vector<uint8_t> Pixel(const gifwriter::RgbaImage& c, uint32_t x, uint32_t y) {
    const uint8_t* p = c.rgba.data() + (size_t{y} * c.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A red 4x4 frame, then a blue one with disposal d, then a 1-pixel green
// frame at (0, 0): what shows at (1, 0) under the third frame tells what d
// did. The browsers restore red for 3 and the reserved 4, clear for 2, and
// keep blue for 0, 1 and the reserved 5 to 7.
TEST(Compositor, EveryDisposalAsChromiumDrawsIt) {
    const gifwriter::ColorTable table{{kRed, kBlue, kGreen, kWhite}};
    const std::vector<uint8_t> transparent = {0, 0, 0, 0};
    const std::vector<uint8_t> red = {0xFF, 0, 0, 0xFF}, blue = {0, 0, 0xFF, 0xFF};
    const std::vector<std::vector<uint8_t>> expected = {blue, blue, transparent, red, red, blue, blue, blue};
    for (uint8_t d = 0; d < 8; ++d) {
        SCOPED_TRACE("disposal " + std::to_string(d));
        gifwriter::Compositor c;
        std::string error;
        ASSERT_TRUE(c.Start(4, 4, &error)) << error;
        ASSERT_TRUE(c.Add(At(0, 0, 4, 4, 1), std::vector<uint8_t>(16, 0), table, &error)) << error;
        ASSERT_TRUE(c.Add(At(0, 0, 4, 4, d), std::vector<uint8_t>(16, 1), table, &error)) << error;
        EXPECT_EQ(Pixel(c.canvas(), 1, 0), blue);
        ASSERT_TRUE(c.Add(At(0, 0, 1, 1, 1), Bytes{2}, table, &error)) << error;
        EXPECT_EQ(Pixel(c.canvas(), 1, 0), expected[d]);
        EXPECT_EQ(Pixel(c.canvas(), 0, 0), (std::vector<uint8_t>{0, 0xFF, 0, 0xFF}));
    }
}

// Restore to previous puts back only the frame's own rectangle (clipped to
// the screen), through several restoring frames in a row; transparent
// pixels of a restoring frame leave what was under them.
TEST(Compositor, RestoreToPreviousPutsBackTheRectangle) {
    const gifwriter::ColorTable table{{kRed, kBlue, kGreen, kWhite}};
    gifwriter::Compositor c;
    std::string error;
    ASSERT_TRUE(c.Start(5, 4, &error)) << error;
    std::vector<uint8_t> base(20);
    for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint8_t>(i % 4);
    ASSERT_TRUE(c.Add(At(0, 0, 5, 4, 1), base, table, &error)) << error;
    const std::vector<uint8_t> first = c.canvas().rgba;
    gifwriter::Placement over = At(3, 2, 4, 4, 3);  // reaches past the right and bottom edges
    over.transparent = 3;
    ASSERT_TRUE(c.Add(over, std::vector<uint8_t>(16, 1), table, &error)) << error;
    ASSERT_TRUE(c.Add(At(1, 1, 2, 2, 4), std::vector<uint8_t>(4, 2), table, &error)) << error;
    EXPECT_EQ(Pixel(c.canvas(), 3, 2), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}))
        << "the first restoring frame was put back too soon";
    ASSERT_TRUE(c.Add(At(4, 0, 1, 1, 1), Bytes{3}, table, &error)) << error;
    std::vector<uint8_t> want = first;
    want[4 * 4 + 0] = want[4 * 4 + 1] = want[4 * 4 + 2] = 0xFF;  // (4, 0) white
    want[4 * 4 + 3] = 0xFF;
    EXPECT_EQ(c.canvas().rgba, want) << "both rectangles are back as the first frame left them";
}

// A mark goes back to the state before an add, for every disposal of the
// frame before and every overlap of the two rectangles (inside, around,
// across, apart): the canvas as it was, and the next adds as they would
// have drawn. A restoring frame before the mark must still restore after it.
TEST(Compositor, MarkGoesBackToBeforeAnAdd) {
    const gifwriter::ColorTable table{{kRed, kBlue, kGreen, kWhite}};
    struct Case {
        const char* name;
        gifwriter::Placement next;
    };
    const Case cases[] = {
        {"inside", At(2, 1, 1, 1, 1)},
        {"around", At(0, 0, 6, 5, 2)},
        {"across", At(3, 2, 4, 4, 3)},
        {"apart", At(5, 0, 1, 1, 1)},
        {"empty", At(0, 0, 0, 0, 0)},
    };
    for (uint8_t d : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", disposal " + std::to_string(d));
            std::string error;
            gifwriter::Compositor marked, plain;
            for (gifwriter::Compositor* comp : {&marked, &plain}) {
                ASSERT_TRUE(comp->Start(6, 5, &error)) << error;
                ASSERT_TRUE(comp->Add(At(0, 0, 6, 5, 1), std::vector<uint8_t>(30, 0), table, &error)) << error;
                ASSERT_TRUE(comp->Add(At(1, 1, 3, 2, d), std::vector<uint8_t>(6, 1), table, &error)) << error;
            }
            const gifwriter::Compositor::Mark mark = marked.Save(c.next);
            const size_t area = size_t{c.next.width} * c.next.height;
            ASSERT_TRUE(marked.Add(c.next, std::vector<uint8_t>(area, 2), table, &error)) << error;
            marked.Restore(mark);
            EXPECT_EQ(marked.canvas().rgba, plain.canvas().rgba);
            for (gifwriter::Compositor* comp : {&marked, &plain})
                ASSERT_TRUE(comp->Add(At(4, 3, 2, 2, 1), std::vector<uint8_t>(4, 3), table, &error)) << error;
            EXPECT_EQ(marked.canvas().rgba, plain.canvas().rgba) << "the frame before is disposed of as it was";
        }
    }
}

// Sub-blocks of the data, each a length byte and its bytes, then 0.
Bytes Chain(const std::string& data) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + n));
    }
    out.push_back(0);
    return out;
}

void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

Bytes Data(const std::vector<uint8_t>& pixels, unsigned codeSize) {
    return lzwcodes::ImageData(codeSize, lzwcodes::Encode(pixels, codeSize));
}

// A GIF89a with every kind of block the writer keeps: a looping extension
// first, then an XMP and an unknown application extension, a comment of 300
// bytes (two sub-blocks), a plain-text block with a graphic control of its
// own, a frame with a control; an interlaced frame with a local table and
// no control; and a comment and an ICC profile after the last frame.
// Background index 5 and aspect byte 49.
struct KeptBlocksGif {
    Bytes bytes;
    Bytes xmp, unknown, comment, plainTextControl, plainText, trailingComment, icc;
};

KeptBlocksGif MakeKeptBlocksGif() {
    KeptBlocksGif g;
    Bytes& b = g.bytes;
    b = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0xF1, 5, 49};  // 4x2, a 4-entry global table, resolution 8
    Append(&b, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    Append(&b, {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 7, 0, 0});
    g.xmp = {0x21, 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P'};
    Append(&g.xmp, Chain("<x:xmpmeta>kept</x:xmpmeta>"));
    g.unknown = {0x21, 0xFF, 11, 'P', 'X', 'L', 'T', 'E', 'S', 'T', '1', '0', '0', '0'};
    Append(&g.unknown, Chain("opaque"));
    g.comment = {0x21, 0xFE};
    Append(&g.comment, Chain(std::string(300, 'c')));
    g.plainTextControl = {0x21, 0xF9, 4, 0x04, 9, 0, 0, 0};
    g.plainText = {0x21, 0x01, 12, 0, 0, 0, 0, 4, 0, 2, 0, 4, 2, 1, 0};
    Append(&g.plainText, Chain("hi"));
    for (const Bytes* x : {&g.xmp, &g.unknown, &g.comment, &g.plainTextControl, &g.plainText}) Append(&b, *x);
    Append(&b, {0x21, 0xF9, 4, 0x09, 10, 0, 2, 0});  // disposal 2, transparent 2, delay 10
    Append(&b, {0x2C, 0, 0, 0, 0, 4, 0, 2, 0, 0});
    Append(&b, Data({0, 1, 2, 3, 3, 2, 1, 0}, 2));
    Append(&b, {0x2C, 1, 0, 0, 0, 2, 0, 2, 0, 0x40 | 0x80});  // interlaced, a 2-entry local table
    Append(&b, {9, 9, 9, 200, 100, 50});
    Append(&b, Data({1, 0, 0, 1}, 2));
    g.trailingComment = {0x21, 0xFE};
    Append(&g.trailingComment, Chain("after"));
    g.icc = {0x21, 0xFF, 11, 'I', 'C', 'C', 'R', 'G', 'B', 'G', '1', '0', '1', '2'};
    Append(&g.icc, Chain(std::string(40, 'p')));
    Append(&b, g.trailingComment);
    Append(&b, g.icc);
    b.push_back(0x3B);
    return g;
}

Bytes Written(const gifwriter::Animation& a) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(gifwriter::WriteAnimation(
        a, [&](std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); return true; }, &error))
        << error;
    EXPECT_EQ(out.size(), gifwriter::AnimationSize(a));
    return out;
}

TEST(Animation, ReadAndWrittenBackByteForByte) {
    const KeptBlocksGif g = MakeKeptBlocksGif();
    gifwriter::Animation a;
    ASSERT_EQ(gifwriter::ReadAnimation(g.bytes, &a), gifwriter::ReadStatus::kOk);
    EXPECT_EQ(a.screen.background, 5);
    EXPECT_EQ(a.screen.aspect, 49);
    EXPECT_EQ(a.screen.colorResolution, 8);
    EXPECT_EQ(a.loop, 7);
    ASSERT_EQ(a.frames.size(), 2u);
    ASSERT_EQ(a.frames[0].before.size(), 5u) << "the looping extension is Animation::loop, the control the frame's";
    EXPECT_EQ(a.frames[0].before[0].bytes, g.xmp);
    EXPECT_EQ(gifwriter::ApplicationName(a.frames[0].before[0]), "XMP DataXMP");
    EXPECT_EQ(a.frames[0].before[1].bytes, g.unknown);
    EXPECT_EQ(gifwriter::ExtensionData(a.frames[0].before[2]), std::string(300, 'c'));
    EXPECT_EQ(a.frames[0].before[3].bytes, g.plainTextControl) << "a control before plain text is its own";
    EXPECT_TRUE(a.frames[0].before[4].IsPlainText());
    const gifwriter::Placement& p0 = a.frames[0].placement;
    EXPECT_TRUE(p0.graphicControl);
    EXPECT_EQ(p0.disposal, 2);
    EXPECT_EQ(p0.delayCs, 10);
    EXPECT_EQ(p0.transparent, 2);
    const gifwriter::Placement& p1 = a.frames[1].placement;
    EXPECT_FALSE(p1.graphicControl);
    EXPECT_TRUE(p1.interlaced);
    EXPECT_EQ(p1.left, 1);
    EXPECT_EQ(p1.localTable.colors, (std::vector<Rgb>{{9, 9, 9}, {200, 100, 50}}));
    ASSERT_EQ(a.after.size(), 2u);
    EXPECT_EQ(a.after[0].bytes, g.trailingComment);
    EXPECT_EQ(a.after[1].bytes, g.icc);
    EXPECT_TRUE(a.frames[1].data.borrowed());

    EXPECT_EQ(Written(a), g.bytes);
    gifwriter::OwnImageData(&a);
    EXPECT_FALSE(a.frames[0].data.borrowed());
    EXPECT_EQ(Written(a), g.bytes);
}

TEST(Animation, CutShortAndNotGif) {
    const KeptBlocksGif g = MakeKeptBlocksGif();
    gifwriter::Animation a;
    EXPECT_EQ(gifwriter::ReadAnimation(std::span<const uint8_t>(g.bytes).first(20), &a),
              gifwriter::ReadStatus::kNotGif) << "cut inside the global table";
    const Bytes text = {'G', 'I', 'F', '9', '0', 'a', 1, 0};
    EXPECT_EQ(gifwriter::ReadAnimation(text, &a), gifwriter::ReadStatus::kNotGif);
    // Cut inside the second frame's data: both frames are listed, the second
    // is not complete, and decoding it reports the cut.
    const size_t cut = g.bytes.size() - g.trailingComment.size() - g.icc.size() - 3;
    ASSERT_EQ(gifwriter::ReadAnimation(std::span<const uint8_t>(g.bytes).first(cut), &a),
              gifwriter::ReadStatus::kCutShort);
    ASSERT_EQ(a.frames.size(), 2u);
    EXPECT_TRUE(a.frames[0].complete);
    EXPECT_FALSE(a.frames[1].complete);
    std::vector<uint8_t> pixels;
    bool loaded = false;
    EXPECT_EQ(gifwriter::DecodeFrame(kCodec, a, 0, &pixels, &loaded), 0u);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 1, 2, 3, 3, 2, 1, 0}));
    EXPECT_NE(gifwriter::DecodeFrame(kCodec, a, 1, &pixels, &loaded), 0u);
}

// A frame of n colours is encoded at the code size that holds index n - 1,
// with its own table cut to n entries (written as 2^k for code size k), and
// decodes through the handler to the same indices, interlaced or not.
TEST(EncodeFrame, EveryCodeSizeRoundTripsThroughTheHandler) {
    struct Case {
        unsigned colors;
        unsigned codeSize;
        unsigned tableBits;
    };
    const Case cases[] = {{1, 2, 1}, {2, 2, 1}, {3, 2, 2}, {5, 3, 3}, {16, 4, 4}, {32, 5, 5}, {33, 6, 6},
                          {100, 7, 7}, {129, 8, 8}, {256, 8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colors) + " colours");
        gifwriter::Animation a;
        a.screen.width = 37;
        a.screen.height = 9;
        gifwriter::Frame f;
        f.placement = At(0, 0, 37, 9, 1);
        f.placement.interlaced = true;
        for (unsigned i = 0; i < 256; ++i)
            f.placement.localTable.colors.push_back(Rgb{static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i)});
        for (size_t i = 0; i < 37 * 9; ++i) f.pixels.push_back(static_cast<uint8_t>((i * 7 + i / 37) % c.colors));
        f.pixels[5] = static_cast<uint8_t>(c.colors - 1);
        std::string error;
        ASSERT_TRUE(gifwriter::EncodeFrame(kCodec, &f, f.placement.localTable, &error)) << error;
        EXPECT_FALSE(f.placement.interlaced);
        EXPECT_EQ(f.placement.localTable.colors.size(), c.colors);
        ASSERT_FALSE(f.data.empty());
        EXPECT_EQ(f.data.bytes()[0], c.codeSize);
        const std::vector<uint8_t> want = f.pixels;
        a.frames.push_back(std::move(f));
        const Bytes gif = Written(a);
        const gifscan::Scan scan = gifscan::ScanMemory(gif);
        ASSERT_EQ(scan.images.size(), 1u);
        EXPECT_EQ(scan.images[0].localTable.bits, c.tableBits);
        gifwriter::Animation back;
        ASSERT_EQ(gifwriter::ReadAnimation(gif, &back), gifwriter::ReadStatus::kOk);
        std::vector<uint8_t> pixels;
        ASSERT_EQ(gifwriter::DecodeFrame(kCodec, back, 0, &pixels), 0u);
        EXPECT_EQ(pixels, want);
    }
}

// One table for all when each frame's is the start of the longest.
TEST(ShareOneTable, WhenEveryTableStartsTheLongest) {
    gifwriter::Animation a;
    a.frames.resize(3);
    a.frames[0].placement.localTable.colors = {kRed, kBlue};
    a.frames[1].placement.localTable.colors = {kRed, kBlue, kGreen};
    a.frames[2].placement.localTable.colors = {kRed};
    gifwriter::Animation b = a;
    gifwriter::ShareOneTable(&a);
    EXPECT_EQ(a.globalTable.colors, (std::vector<Rgb>{kRed, kBlue, kGreen}));
    for (const gifwriter::Frame& f : a.frames) EXPECT_FALSE(f.placement.localTable.present());
    b.frames[2].placement.localTable.colors = {kWhite};
    gifwriter::ShareOneTable(&b);
    EXPECT_FALSE(b.globalTable.present()) << "a frame's table that is not a start of the longest";
}

}  // namespace
