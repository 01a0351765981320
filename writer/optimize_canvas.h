// optimize_canvas.h - canvases as the optimiser compares them: one 32-bit
// value per pixel, laid out as the compositor's RGBA bytes (so rows copy
// between them), and rectangles on them. A pixel no frame covers, or that a
// disposal cleared, is 0; every drawn pixel has alpha 0xFF, so two pixels
// show the same exactly when their values are equal.
#ifndef PXL_WRITER_OPTIMIZE_CANVAS_H
#define PXL_WRITER_OPTIMIZE_CANVAS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gifwriter.h"

namespace gifwriter::optimize {

using Pixel = uint32_t;  // the RGBA bytes of one canvas pixel, read as a little-endian word
constexpr Pixel kClear = 0;

inline Pixel PixelOf(Rgb c) {
    return Pixel{c.r} | Pixel{c.g} << 8 | Pixel{c.b} << 16 | Pixel{0xFF} << 24;
}
inline Rgb RgbOf(Pixel p) {
    return Rgb{static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)};
}

// A rectangle of the screen, right and bottom edges excluded; empty when it
// holds no pixel. Coordinates stay within 0..65535.
struct Rect {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    uint32_t width() const { return empty() ? 0 : x1 - x0; }
    uint32_t height() const { return empty() ? 0 : y1 - y0; }
    size_t area() const { return size_t{width()} * height(); }
    bool operator==(const Rect&) const = default;
};

// The smallest rectangle holding both.
inline Rect Union(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

inline bool Contains(const Rect& outer, const Rect& inner) {
    return inner.empty() ||
           (outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1);
}

inline bool Overlap(const Rect& a, const Rect& b) {
    return !a.empty() && !b.empty() && a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// A few rectangles that hold whatever may have changed: two far apart stay
// two, where their bounding box could be most of the screen (a one-pixel
// frame restored at one corner while the next draws at another). Rectangles
// that overlap become one; past kMaxRects the two whose union grows least
// are merged.
class Region {
public:
    static constexpr int kMaxRects = 4;
    Region() = default;
    Region(const Rect& r) { Add(r); }  // NOLINT: a rectangle is a region
    void Add(const Rect& r) {
        if (r.empty()) return;
        Rect merged = r;
        // Absorb every rectangle the growing one overlaps (at most kMaxRects + 1 passes).
        for (bool again = true; again;) {
            again = false;
            for (int i = 0; i < count_; ++i) {
                if (!Overlap(rects_[i], merged)) continue;
                merged = Union(merged, rects_[i]);
                rects_[i] = rects_[--count_];
                again = true;
                break;
            }
        }
        if (count_ == kMaxRects) {
            int bi = 0;
            size_t grow = SIZE_MAX;
            for (int i = 0; i < count_; ++i) {
                const size_t g = Union(rects_[i], merged).area() - rects_[i].area();
                if (g < grow) grow = g, bi = i;
            }
            merged = Union(merged, rects_[bi]);
            rects_[bi] = rects_[--count_];
            Add(merged);
            return;
        }
        rects_[count_++] = merged;
    }
    void Add(const Region& other) {
        for (const Rect& r : other) Add(r);
    }
    bool empty() const { return count_ == 0; }
    size_t area() const {
        size_t a = 0;
        for (const Rect& r : *this) a += r.area();
        return a;
    }
    const Rect* begin() const { return rects_; }
    const Rect* end() const { return rects_ + count_; }

private:
    Rect rects_[kMaxRects];
    int count_ = 0;  // 0..kMaxRects, pairwise apart
};

inline Region Union(Region a, const Region& b) {
    a.Add(b);
    return a;
}

// The rectangle a placement draws on, clipped to a screen of width x height,
// as the compositor clips it.
inline Rect ClipToScreen(const Placement& at, uint32_t width, uint32_t height) {
    const uint32_t x1 = std::min<uint32_t>(uint32_t{at.left} + at.width, width);
    const uint32_t y1 = std::min<uint32_t>(uint32_t{at.top} + at.height, height);
    if (x1 <= at.left || y1 <= at.top) return Rect{};
    return Rect{at.left, at.top, x1, y1};
}

// Grows a bounding box a pixel at a time.
struct BoxBuilder {
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    void Add(uint32_t x, uint32_t y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
    }
    void AddRow(uint32_t xa, uint32_t xb, uint32_t y) {  // pixels xa..xb - 1 of row y, xa < xb
        x0 = std::min(x0, xa);
        y0 = std::min(y0, y);
        x1 = std::max(x1, xb);
        y1 = std::max(y1, y + 1);
    }
    Rect box() const { return x1 == 0 ? Rect{} : Rect{x0, y0, x1, y1}; }
};

// A screen-sized canvas of pixels.
class Canvas {
public:
    bool Start(uint32_t width, uint32_t height) {  // false when there is no memory for it
        try {
            pixels_.assign(size_t{width} * height, kClear);
        } catch (const std::bad_alloc&) {
            return false;
        }
        width_ = width;
        height_ = height;
        return true;
    }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    Pixel* Row(uint32_t y) { return pixels_.data() + size_t{y} * width_; }
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(pixels_.data()); }  // the compositor's RGBA layout
    const Pixel* Row(uint32_t y) const { return pixels_.data() + size_t{y} * width_; }

    void CopyFrom(const Canvas& from, const Region& region) {
        for (const Rect& r : region) CopyFrom(from, r);
    }
    void CopyFrom(const Canvas& from, const Rect& r) {
        for (uint32_t y = r.y0; y < r.y1; ++y) std::memcpy(Row(y) + r.x0, from.Row(y) + r.x0, r.width() * 4);
    }
    void CopyFrom(const RgbaImage& from, const Region& region) {
        for (const Rect& r : region) CopyFrom(from, r);
    }
    void CopyFrom(const RgbaImage& from, const Rect& r) {
        for (uint32_t y = r.y0; y < r.y1; ++y)
            std::memcpy(Row(y) + r.x0, from.rgba.data() + (size_t{y} * width_ + r.x0) * 4, r.width() * 4);
    }
    void Clear(const Rect& r) {
        for (uint32_t y = r.y0; y < r.y1; ++y) std::memset(Row(y) + r.x0, 0, r.width() * 4);
    }

private:
    uint32_t width_ = 0, height_ = 0;
    std::vector<Pixel> pixels_;
};

// A row of the compositor's canvas as pixels.
inline void ReadRow(const RgbaImage& image, uint32_t y, uint32_t x0, uint32_t count, Pixel* out) {
    std::memcpy(out, image.rgba.data() + (size_t{y} * image.width + x0) * 4, size_t{count} * 4);
}

}  // namespace gifwriter::optimize

#endif  // PXL_WRITER_OPTIMIZE_CANVAS_H
