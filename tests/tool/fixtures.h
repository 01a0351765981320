// fixtures.h - small image files built byte by byte for the tool tests: GIFs
// (with a plain literal-code LZW stream), PNGs (stored deflate blocks, no
// compression library needed) and BMPs, plus an independent BMP reader for
// checking what pxl writes.
#ifndef PXL_TOOL_TEST_FIXTURES_H
#define PXL_TOOL_TEST_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport.h"

namespace tooltest {

using pxltest::Bytes;

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
    uint32_t Packed() const { return uint32_t{r} << 16 | uint32_t{g} << 8 | b; }
};

// A palette of n distinct, easily told apart colours.
std::vector<Rgb> TestPalette(size_t n);
// Indices of a w x h test pattern over n colours, top row first.
Bytes TestPattern(uint32_t width, uint32_t height, unsigned colors);

class GifBuilder {
public:
    GifBuilder(const std::string& signature, uint16_t width, uint16_t height);
    // A global table; its size must be a power of two from 2 to 256.
    GifBuilder& GlobalTable(const std::vector<Rgb>& colors);
    // An extension block with one data sub-block.
    GifBuilder& Extension(uint8_t label, const Bytes& data);
    // An image at (0, 0). minCodeSize 0: the smallest that holds the indices.
    GifBuilder& Image(uint16_t width, uint16_t height, const Bytes& indices,
                      const std::vector<Rgb>& localTable = {}, int minCodeSize = 0);
    // The same at an offset on the screen.
    GifBuilder& ImageAt(uint16_t left, uint16_t top, uint16_t width, uint16_t height, const Bytes& indices,
                        const std::vector<Rgb>& localTable = {}, int minCodeSize = 0);
    // A graphic control: disposal 0-7, delay in 1/100 s, a transparent index (< 0: none).
    GifBuilder& Control(uint8_t disposal, uint16_t delayCs, int transparent = -1);
    // A looping extension (NETSCAPE2.0) with the count (0: for ever).
    GifBuilder& Loop(uint16_t count);
    GifBuilder& Raw(const Bytes& bytes);
    Bytes Finish(bool trailer = true) const;
private:
    Bytes bytes_;
};

// A 6 x 5 animation of six frames looping twice: every disposal (and the
// undefined 5), transparency in several frames, offsets, a local table.
Bytes EveryDisposalGif();

// LZW data for the indices: the code size byte, the sub-blocks, the terminator.
Bytes LiteralLzw(const Bytes& indices, int minCodeSize);

constexpr uint8_t kPngGrey = 0, kPngRgb = 2, kPngPalette = 3, kPngGreyAlpha = 4, kPngRgba = 6;

struct PngFixture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 8;
    uint8_t colorType = kPngPalette;
    Bytes rows;                // unfiltered rows, each packed to whole bytes
    std::vector<Rgb> palette;  // PLTE, for palette images
    Bytes trns;                // tRNS chunk data, if any
    bool interlaced = false;   // store the rows in the seven Adam7 passes
};
Bytes MakePng(const PngFixture& fixture);
// 8-bit RGBA rows from a picture in letters: R, G, B, K (black), W opaque,
// '.' transparent (alpha 0 over an arbitrary colour).
Bytes RgbaLetters(const std::string& pixels);
// Packs one sample per value at depth bits (MSB first), each row to whole bytes.
Bytes PackRows(uint32_t width, uint32_t height, unsigned depth, const Bytes& values);

struct BmpFixture {
    int32_t width = 0;
    int32_t height = 0;     // the image's row count; see topDown
    uint16_t bitCount = 8;
    bool topDown = false;   // stored with a negative height
    bool coreHeader = false;  // the 12-byte OS/2 header
    uint32_t compression = 0;
    std::vector<Rgb> palette;
    Bytes indices;          // top row first; above 8 bits, the raw pixel bytes
};
Bytes MakeBmp(const BmpFixture& fixture);
// A run-length BMP (RLE8 at 8 bits, else RLE4): the headers and table of a
// plain one, then the runs as given.
Bytes RleBmp(uint16_t bits, int32_t w, int32_t h, const std::vector<Rgb>& palette, const Bytes& runs,
             bool topDown = false);

// What a BMP holds, read independently of pxl's own reader.
struct BmpView {
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    std::vector<Rgb> palette;
    Bytes indices;  // top row first
};
bool ParseBmp(const Bytes& file, BmpView* view, std::string* why);

}  // namespace tooltest

#endif  // PXL_TOOL_TEST_FIXTURES_H
