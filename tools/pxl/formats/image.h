// image.h - a palette image in memory: what the PNG and BMP readers produce,
// what the writers take, and how it moves in and out of host bitmaps.
#ifndef PXL_TOOL_IMAGE_H
#define PXL_TOOL_IMAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gifwriter.h"
#include "hostobj.h"
#include "pxlhost.h"

namespace pxl {

enum class PixelLayout {
    kStoredRows,   // the host's bitmap layout: bottom row first, rows padded to
                   // 32 bits, pixels packed from the most significant end
    kByteIndices,  // one palette index per byte, top row first, no padding
};

struct PaletteImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitCount = 8;  // 1, 4 or 8
    PixelLayout layout = PixelLayout::kStoredRows;
    std::vector<uint8_t> pixels;
    // Set when the stored rows are a bitmap's own, borrowed in place of
    // pixels (which is then empty); valid while that bitmap lives.
    const uint8_t* borrowedRows = nullptr;
    std::vector<RGB2> colors;  // at most 256; a bitmap shows missing entries as black
    std::optional<uint8_t> transparent;  // the index drawn see-through, if any

    uint64_t StoredRowBytes() const { return PXL_ROW_BYTES(width, bitCount); }
    const uint8_t* StoredRows() const { return borrowedRows ? borrowedRows : pixels.data(); }
};

// A direct-colour image: red, green, blue and alpha per pixel, top row first.
// Alpha is 0xFF (opaque) or, where an image carries transparency, 0. The
// GIF writer's canvases are such images.
using RgbImage = gifwriter::RgbaImage;

// Palette index of pixel (x, y), y counted from the top.
uint8_t PaletteIndexAt(const PaletteImage& image, uint32_t x, uint32_t y);

// Replaces every pixel's index i by map[i].
void RemapIndices(const uint8_t map[256], PaletteImage* image);

// The palette colour of every pixel (an index past the table shows black);
// the transparent index, if any, gets alpha 0.
bool ExpandToRgb(const PaletteImage& image, RgbImage* out, std::string* error);

// How many distinct colours the image's pixels show.
size_t CountUsedColors(const PaletteImage& image);

// Copies a 1-, 4- or 8-bit bitmap's stored rows and colour table.
bool FetchBitmap(HBITMAP hbm, PaletteImage* image, std::string* error);

// Describes a 1-, 4- or 8-bit bitmap with its colour table and borrows its
// stored rows in place: no copy, valid while the bitmap lives.
bool BorrowBitmap(HBITMAP hbm, PaletteImage* image, std::string* error);

// The highest palette index any pixel uses (0 for an empty image).
unsigned MaxIndexUsed(const PaletteImage& image);

// Keeps only the first `entries` colours of the table (a GIF table's own
// size, below the bitmap's 2^depth), or as many as the pixels reach when
// some use a higher index. entries 0: the table is left as it is.
void TrimColorTable(PaletteImage* image, unsigned entries);

// Gives the image the smallest depth the handler saves (1, 4 or 8 bits)
// whose table holds its colours (and every index its pixels use); a deeper
// image is repacked as one index byte per pixel.
bool FitDepthToColors(PaletteImage* image, std::string* error);

// Creates a host bitmap holding the image. Returns the host's code.
APIRET MakeBitmap(const PaletteImage& image, Bitmap* bitmap);

// The image (at most 65535 x 65535) as an animation frame at the top left
// corner: one index per byte, its colours as the frame's own table, its
// transparent index.
bool ImageToFrame(const PaletteImage& image, gifwriter::Frame* frame, std::string* error);

// A decoded frame as a palette image of one index per byte, drawn with
// `colors`, with the frame's transparent index.
PaletteImage FrameToImage(const gifwriter::Frame& frame, const gifwriter::ColorTable& colors);

// A size check before a reader allocates: false with *error set when the
// image is empty or over the host's pixel cap.
bool CheckImageSize(uint64_t width, uint64_t height, std::string* error);

}  // namespace pxl

#endif  // PXL_TOOL_IMAGE_H
