// png_io.cpp - PNG reading and writing with libpng.
//
// libpng reports errors by longjmp. Each function that calls into libpng and
// may jump back sets its own jump point and holds only trivial locals, so no
// destructor is ever skipped; buffers are owned by the callers.
#include "png_io.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "deflate.h"
#include "messages.h"
#include "palette_map.h"

namespace pxl {

namespace {

// zlib level for palette PNGs (rows compressed in parallel pieces). Measured
// on 4000 x 3000 8-bit images: level 6 takes 0.02-0.03 s longer than level 3
// and makes a dithered photo 37% smaller (443 KB against 702 KB).
constexpr int kPngCompressionLevel = 6;
constexpr size_t kIdatChunk = 256 * 1024;

struct PngContext {
    const uint8_t* data = nullptr;  // reading: the file
    size_t size = 0;
    size_t pos = 0;
    OutputSink* sink = nullptr;     // writing
    char message[200] = "";
    char trnsWarning[100] = "";     // libpng's first warning about a tRNS chunk
};

void OnError(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
    if (ctx->message[0] == 0) std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
    png_longjmp(png, 1);
}

// Warnings are libpng's words for what it dropped; only the tRNS chunk's
// are kept (DroppedTransparency says what was lost), as no other ancillary
// chunk reaches the output.
void OnWarning(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
    if (ctx->trnsWarning[0] == 0 && std::strncmp(msg, "tRNS", 4) == 0)
        std::snprintf(ctx->trnsWarning, sizeof ctx->trnsWarning, "%s", msg);
}

void ReadBytes(png_structp png, png_bytep out, size_t n) {
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
    if (n > ctx->size - ctx->pos) png_error(png, "the file ends early");
    std::memcpy(out, ctx->data + ctx->pos, n);
    ctx->pos += n;
}

void WriteBytes(png_structp png, png_bytep data, size_t n) {
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
    if (!ctx->sink->Write(data, n)) png_error(png, "write failed");
}

void FlushBytes(png_structp) {}

struct ReadHandle {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadHandle() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct WriteHandle {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteHandle() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    bool interlaced = false;
};

bool ReadHeader(png_structp png, png_infop info, Header* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colorType,
                 &interlace, nullptr, nullptr);
    header->interlaced = interlace != PNG_INTERLACE_NONE;
    // 16-bit samples are reduced to 8 (rounded, v * 255 / 65535) as they are
    // read; from here on the image is read as any 8-bit one.
    if (header->bitDepth == 16) {
        png_set_scale_16(png);
        header->bitDepth = 8;
    }
    return true;
}

enum class MapResult { kOk, kPngError, kTooManyColors };

// Reads direct-colour rows (RGB, or RGB and one more byte) and maps them to
// indices, one byte per pel, top row first. Rows of a plain image are mapped
// as they arrive, so the image never exists whole in RGB; an interlaced one
// is read whole into buffer first.
MapResult ReadMapped(png_structp png, png_infop info, const Header& hd, unsigned channels,
                     uint8_t* buffer, ExactColorMap* map, uint8_t* indices) {
    if (setjmp(png_jmpbuf(png))) return MapResult::kPngError;
    const bool grey = hd.colorType == PNG_COLOR_TYPE_GRAY || hd.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    if (grey) png_set_gray_to_rgb(png);
    if (channels == 4 && hd.colorType != PNG_COLOR_TYPE_RGB_ALPHA && hd.colorType != PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_tRNS_to_alpha(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = size_t{hd.width} * channels;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < hd.height; ++y) {
            png_read_row(png, hd.interlaced ? buffer + y * stride : buffer, nullptr);
            if (!hd.interlaced && !map->MapRow(buffer, hd.width, channels, indices + size_t{y} * hd.width))
                return MapResult::kTooManyColors;
        }
    }
    if (hd.interlaced) {
        for (png_uint_32 y = 0; y < hd.height; ++y)
            if (!map->MapRow(buffer + y * stride, hd.width, channels, indices + size_t{y} * hd.width))
                return MapResult::kTooManyColors;
    }
    png_read_end(png, nullptr);
    return MapResult::kOk;
}

// Reads every row (every pass, when interlaced) into base. Row y of the image
// goes to base + y * stride, or counted from the bottom when bottomUp.
bool ReadRows(png_structp png, png_infop info, bool unpack, uint8_t* base, size_t stride,
              png_uint_32 height, bool bottomUp) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (unpack) png_set_packing(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_uint_32 line = bottomUp ? height - 1 - y : y;
            png_read_row(png, base + size_t{line} * stride, nullptr);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

std::string Failed(const PngContext& ctx) {
    return std::string("not a readable PNG: ") + (ctx.message[0] ? ctx.message : "libpng failed");
}

// Starts reading bytes as a PNG, up to the image data: the header must
// describe 8-bit samples at most and a size the tool accepts. The caller owns
// ctx and h, as libpng keeps pointing at ctx until h is destroyed.
bool OpenReader(std::span<const uint8_t> bytes, PngContext* ctx, ReadHandle* h, Header* hd,
                std::string* error) {
    if (!LooksLikePng(bytes)) {
        *error = "not a PNG file";
        return false;
    }
    ctx->data = bytes.data();
    ctx->size = bytes.size();
    h->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx, OnError, OnWarning);
    if (h->png) h->info = png_create_info_struct(h->png);
    if (!h->png || !h->info) {
        *error = "not enough memory to read the PNG";
        return false;
    }
    png_set_read_fn(h->png, ctx, ReadBytes);
    if (!ReadHeader(h->png, h->info, hd)) {
        *error = Failed(*ctx);
        return false;
    }
    return CheckImageSize(hd->width, hd->height, error);
}

uint32_t Big32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// One tRNS chunk as the file stores it.
struct StoredTrns {
    uint64_t offset = 0;       // its length field
    uint32_t length = 0;
    bool crcOk = false;
    bool beforePalette = false;  // no PLTE chunk before it
    bool afterData = false;      // an IDAT chunk before it
};

// The file's tRNS chunks, in order, from a walk over its chunks (at most
// one step per 12 bytes; it stops at IEND or where a chunk runs past the end).
std::vector<StoredTrns> StoredTrnsChunks(std::span<const uint8_t> bytes) {
    std::vector<StoredTrns> found;
    bool palette = false, data = false;
    for (size_t pos = 8; bytes.size() - pos >= 12;) {
        const uint32_t length = Big32(bytes.data() + pos);
        if (length > bytes.size() - pos - 12) break;
        const uint8_t* type = bytes.data() + pos + 4;
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "PLTE", 4) == 0) palette = true;
        if (std::memcmp(type, "IDAT", 4) == 0) data = true;
        if (std::memcmp(type, "tRNS", 4) == 0) {
            StoredTrns t;
            t.offset = pos;
            t.length = length;
            const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, length + 4);
            t.crcOk = crc == Big32(type + 4 + length);
            t.beforePalette = !palette;
            t.afterData = data;
            found.push_back(t);
        }
        pos += size_t{length} + 12;
    }
    return found;
}

// Says, for each tRNS chunk libpng dropped, why, and what the image is read
// with instead. Called once libpng has read the chunks before the image data
// (those after it it drops, and must). An image with an alpha channel loses
// nothing: its tRNS chunks are never used.
void DroppedTransparency(std::span<const uint8_t> bytes, png_structp png, png_infop info, const Header& hd,
                         const PngContext& ctx, std::vector<std::string>* warnings) {
    if (hd.colorType & PNG_COLOR_MASK_ALPHA) return;
    const std::vector<StoredTrns> stored = StoredTrnsChunks(bytes);
    if (stored.empty()) return;
    const bool palette = hd.colorType == PNG_COLOR_TYPE_PALETTE;
    png_colorp entries = nullptr;
    int paletteCount = 0;
    if (palette) png_get_PLTE(png, info, &entries, &paletteCount);
    const uint32_t wanted = hd.colorType == PNG_COLOR_TYPE_GRAY ? 2 : 6;

    std::vector<DroppedTrns> dropped;
    std::optional<uint64_t> taken;  // the chunk libpng should have kept
    for (const StoredTrns& t : stored) {
        DroppedTrns d;
        d.offset = t.offset;
        d.length = t.length;
        if (!t.crcOk) d.problem = TrnsProblem::kBadCrc;
        else if (t.afterData) d.problem = TrnsProblem::kAfterImageData;
        else if (palette && t.beforePalette) d.problem = TrnsProblem::kBeforePalette;
        else if (palette && t.length == 0) d.problem = TrnsProblem::kEmpty;
        else if (palette && t.length > static_cast<uint32_t>(paletteCount)) {
            d.problem = TrnsProblem::kLongerThanPalette;
            d.expected = static_cast<uint32_t>(paletteCount);
        } else if (!palette && t.length != wanted) {
            d.problem = TrnsProblem::kWrongLength;
            d.expected = wanted;
            d.grey = hd.colorType == PNG_COLOR_TYPE_GRAY;
        } else if (taken) {
            d.problem = TrnsProblem::kSecond;
        } else {
            taken = t.offset;
            continue;
        }
        dropped.push_back(d);
    }
    // libpng has the last word: a chunk that looked sound but is not there
    // was refused for a reason of its own.
    const bool kept = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (taken && !kept) {
        DroppedTrns d;
        d.offset = *taken;
        d.libpngWords = ctx.trnsWarning[0] ? ctx.trnsWarning : "no reason given";
        dropped.push_back(d);
        taken.reset();
    }
    for (DroppedTrns& d : dropped) {
        if (kept) d.used = taken;
        warnings->push_back(DroppedTrnsText(d));
    }
}

}  // namespace

bool LooksLikePng(std::span<const uint8_t> bytes) {
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

namespace {

// A palette or greyscale PNG's tRNS as a transparent index: the first palette
// entry of alpha 0 (pixels of any later such entry are moved to it; partial
// alpha counts as opaque), or the grey level tRNS names.
void TakeTransparency(png_structp png, png_infop info, const Header& hd, PaletteImage* image) {
    png_bytep alpha = nullptr;
    int count = 0;
    png_color_16p key = nullptr;
    if (!png_get_tRNS(png, info, &alpha, &count, &key)) return;
    if (hd.colorType == PNG_COLOR_TYPE_GRAY) {
        if (key && key->gray < image->colors.size()) image->transparent = static_cast<uint8_t>(key->gray);
        return;
    }
    uint8_t map[256];
    bool moved = false;
    for (int i = 0; i < 256; ++i) {
        map[i] = static_cast<uint8_t>(i);
        if (!alpha || i >= count || i >= static_cast<int>(image->colors.size()) || alpha[i] != 0) continue;
        if (!image->transparent) image->transparent = static_cast<uint8_t>(i);
        map[i] = *image->transparent;
        moved = moved || map[i] != i;
    }
    if (moved) RemapIndices(map, image);
}

}  // namespace

bool ReadPng(std::span<const uint8_t> bytes, PaletteImage* image, std::string* error,
             bool* tooManyColors, std::vector<std::string>* warnings) {
    if (tooManyColors) *tooManyColors = false;
    PngContext ctx;
    ReadHandle h;
    Header hd;
    if (!OpenReader(bytes, &ctx, &h, &hd, error)) return false;
    if (warnings) DroppedTransparency(bytes, h.png, h.info, hd, ctx, warnings);

    image->width = hd.width;
    image->height = hd.height;
    image->colors.clear();
    image->transparent.reset();

    // Greys of 1, 2 and 4 bits become a ramp of 2^depth entries; 8-bit greys
    // (16-bit ones included) are mapped like colours below, so the table
    // holds only the levels used.
    if (hd.colorType == PNG_COLOR_TYPE_PALETTE || (hd.colorType == PNG_COLOR_TYPE_GRAY && hd.bitDepth < 8)) {
        const unsigned entries = 1u << hd.bitDepth;
        if (hd.colorType == PNG_COLOR_TYPE_PALETTE) {
            png_colorp palette = nullptr;
            int count = 0;
            if (!png_get_PLTE(h.png, h.info, &palette, &count) || count <= 0) {
                *error = "not a readable PNG: the palette is missing";
                return false;
            }
            for (int i = 0; i < count && i < 256; ++i)
                image->colors.push_back(RGB2{palette[i].blue, palette[i].green, palette[i].red, 0});
        } else {
            for (unsigned i = 0; i < entries; ++i) {
                auto v = static_cast<BYTE>(i * 255 / (entries - 1));
                image->colors.push_back(RGB2{v, v, v, 0});
            }
        }
        // 1, 4 and 8 bits are the bitmap's own layouts; 2 bits are unpacked
        // to one byte per pel and stored at 4.
        const bool unpack = hd.bitDepth == 2;
        image->bitCount = static_cast<uint16_t>(unpack ? 4 : hd.bitDepth);
        image->layout = unpack ? PixelLayout::kByteIndices : PixelLayout::kStoredRows;
        const size_t stride = unpack ? hd.width : static_cast<size_t>(image->StoredRowBytes());
        try {
            image->pixels.assign(stride * hd.height, 0);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for the image";
            return false;
        }
        if (!ReadRows(h.png, h.info, unpack, image->pixels.data(), stride, hd.height, !unpack)) {
            *error = Failed(ctx);
            return false;
        }
        TakeTransparency(h.png, h.info, hd, image);
        return true;
    }

    // Direct colour and 8-bit grey (widened to RGB): pixels of alpha 0 (in
    // RGBA, grey + alpha, or RGB or grey whose tRNS names a colour or level)
    // share a transparent index.
    const bool keyed = hd.colorType == PNG_COLOR_TYPE_RGB || hd.colorType == PNG_COLOR_TYPE_GRAY;
    const bool colorKey = keyed && png_get_valid(h.png, h.info, PNG_INFO_tRNS);
    const unsigned channels = keyed && !colorKey ? 3 : 4;
    const size_t stride = size_t{hd.width} * channels;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(hd.interlaced ? stride * hd.height : stride);
        image->pixels.assign(size_t{hd.width} * hd.height, 0);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the image";
        return false;
    }
    ExactColorMap map;
    switch (ReadMapped(h.png, h.info, hd, channels, buffer.data(), &map, image->pixels.data())) {
        case MapResult::kPngError:
            *error = Failed(ctx);
            return false;
        case MapResult::kTooManyColors:
            if (tooManyColors) *tooManyColors = true;
            *error = "the image has more than 256 distinct colours";
            return false;
        case MapResult::kOk:
            break;
    }
    image->bitCount = map.BitCount();
    image->layout = PixelLayout::kByteIndices;
    image->colors = map.colors();
    image->transparent = map.transparent();
    return true;
}

namespace {

// Every row, every pass, as RGB plus alpha (0xFF where the image has none).
bool ReadRgbRows(png_structp png, png_infop info, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_expand(png);  // palette and low-depth grey to 8-bit RGB, tRNS to alpha
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool ReadPngRgb(std::span<const uint8_t> bytes, RgbImage* image, std::string* error,
                std::vector<std::string>* warnings) {
    PngContext ctx;
    ReadHandle h;
    Header hd;
    if (!OpenReader(bytes, &ctx, &h, &hd, error)) return false;
    if (warnings) DroppedTransparency(bytes, h.png, h.info, hd, ctx, warnings);
    const size_t stride = size_t{hd.width} * 4;
    std::vector<png_bytep> rows;
    try {
        image->rgba.assign(stride * hd.height, 0xFF);
        rows.resize(hd.height);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the image";
        return false;
    }
    for (png_uint_32 y = 0; y < hd.height; ++y) rows[y] = image->rgba.data() + y * stride;
    if (!ReadRgbRows(h.png, h.info, rows.data())) {
        *error = Failed(ctx);
        return false;
    }
    // Only alpha 0 is transparent; partial alpha counts as opaque.
    for (size_t i = 3; i < image->rgba.size(); i += 4)
        if (image->rgba[i] != 0) image->rgba[i] = 0xFF;
    image->width = hd.width;
    image->height = hd.height;
    return true;
}

namespace {

// What goes in IHDR, PLTE and tRNS.
struct PngLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_PALETTE;
    const png_color* palette = nullptr;  // palette images only
    int paletteCount = 0;
    const png_byte* alpha = nullptr;     // tRNS entries, or null for none
    int alphaCount = 0;
};

// Signature, IHDR, PLTE and tRNS through libpng; the image data as IDAT
// chunks of an already compressed zlib stream; then IEND.
bool WriteAll(png_structp png, png_infop info, const PngLayout& layout,
              const std::vector<std::vector<uint8_t>>* zdata) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.palette) png_set_PLTE(png, info, layout.palette, layout.paletteCount);
    if (layout.alpha) png_set_tRNS(png, info, layout.alpha, layout.alphaCount, nullptr);
    png_write_info(png, info);
    static const png_byte kIdat[5] = "IDAT";
    static const png_byte kIend[5] = "IEND";
    // The zlib stream's parts in order; a part may span several chunks.
    for (const std::vector<uint8_t>& part : *zdata) {
        for (size_t at = 0; at < part.size(); at += kIdatChunk) {
            size_t n = part.size() - at < kIdatChunk ? part.size() - at : kIdatChunk;
            png_write_chunk(png, kIdat, part.data() + at, n);
        }
    }
    png_write_chunk(png, kIend, nullptr, 0);
    return true;
}

// The rows as PNG wants them before compression, produced piece by piece
// straight from where they are: top row first, each behind its filter byte
// (0: none; palette data gains little from filters). rowAt(y) points at the
// rowBytes of row y counted from the top.
template <typename RowAt>
ByteSource FilteredRows(size_t rowBytes, RowAt rowAt) {
    return [rowBytes, rowAt](size_t offset, size_t count, uint8_t* dst) {
        const size_t line = rowBytes + 1;
        size_t y = offset / line;
        size_t col = offset % line;  // 0: the filter byte
        while (count > 0) {
            if (col == 0) {
                *dst++ = 0;
                --count;
                col = 1;
                continue;
            }
            const size_t n = std::min(count, line - col);
            std::memcpy(dst, rowAt(static_cast<uint32_t>(y)) + (col - 1), n);
            dst += n;
            count -= n;
            col = 0;
            ++y;
        }
    };
}

// Compresses the filtered rows (size bytes from rows) and writes the whole
// file.
bool WriteCompressed(const PngLayout& layout, size_t size, const ByteSource& rows, OutputSink* sink,
                     std::string* error, unsigned compressThreads) {
    PngContext ctx;
    ctx.sink = sink;
    WriteHandle h;
    h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
    if (h.png) h.info = png_create_info_struct(h.png);
    if (!h.png || !h.info) {
        *error = "not enough memory to write the PNG";
        return false;
    }
    png_set_write_fn(h.png, &ctx, WriteBytes, FlushBytes);
    std::vector<std::vector<uint8_t>> zdata;
    if (!ZlibCompress(size, rows, kPngCompressionLevel, compressThreads ? compressThreads : DefaultCompressThreads(),
                      &zdata)) {
        *error = "not enough memory to compress the PNG";
        return false;
    }
    if (!WriteAll(h.png, h.info, layout, &zdata)) {
        if (!sink->Flush()) *error = sink->ErrorText();
        else *error = std::string("PNG encoding failed: ") + ctx.message;
        return false;
    }
    return true;
}

}  // namespace

bool WritePng(const PaletteImage& image, OutputSink* sink, std::string* error, unsigned compressThreads) {
    if (image.layout != PixelLayout::kStoredRows) {
        *error = "internal error: PNG rows must be in stored layout";
        return false;
    }
    png_color palette[256];
    int count = 0;
    const size_t maxEntries = size_t{1} << image.bitCount;
    for (const RGB2& c : image.colors) {
        if (static_cast<size_t>(count) == maxEntries) break;
        palette[count++] = png_color{c.bRed, c.bGreen, c.bBlue};
    }
    if (count == 0) palette[count++] = png_color{0, 0, 0};

    PngLayout layout;
    layout.width = image.width;
    layout.height = image.height;
    layout.bitDepth = image.bitCount;
    layout.palette = palette;
    layout.paletteCount = count;
    // The transparent index gets alpha 0 and every entry before it 255; tRNS
    // stops there, so later entries stay opaque.
    png_byte alpha[256];
    if (image.transparent && *image.transparent < count) {
        layout.alphaCount = *image.transparent + 1;
        std::memset(alpha, 0xFF, sizeof alpha);
        alpha[*image.transparent] = 0;
        layout.alpha = alpha;
    }
    const size_t stride = static_cast<size_t>(image.StoredRowBytes());
    const size_t rowBytes = (size_t{image.width} * image.bitCount + 7) / 8;
    const uint8_t* base = image.StoredRows();
    const uint32_t height = image.height;
    const ByteSource rows =
        FilteredRows(rowBytes, [base, stride, height](uint32_t y) { return base + size_t{height - 1 - y} * stride; });
    return WriteCompressed(layout, (rowBytes + 1) * height, rows, sink, error, compressThreads);
}

bool WritePngRgba(const RgbImage& image, OutputSink* sink, std::string* error, unsigned compressThreads) {
    PngLayout layout;
    layout.width = image.width;
    layout.height = image.height;
    layout.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    const size_t rowBytes = size_t{image.width} * 4;
    const uint8_t* base = image.rgba.data();
    const ByteSource rows = FilteredRows(rowBytes, [base, rowBytes](uint32_t y) { return base + y * rowBytes; });
    return WriteCompressed(layout, (rowBytes + 1) * image.height, rows, sink, error, compressThreads);
}

}  // namespace pxl
