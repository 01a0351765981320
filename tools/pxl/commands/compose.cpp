// compose.cpp - the canvas of an animation.
#include "compose.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pxl {

// Draws an animation's images one after another onto a single RGBA canvas. Start must succeed
// before the first Add, and images must be added in file order, since each is drawn over what the
// earlier ones left. Disposal is put off until the next Add, so canvas() shows the finished frame
// in between.
Rect ClipToCanvas(const RgbImage& canvas, int64_t left, int64_t top, uint32_t width, uint32_t height) {
    const int64_t x0 = std::max<int64_t>(left, 0);
    const int64_t y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>(left + width, canvas.width);
    const int64_t y1 = std::min<int64_t>(top + height, canvas.height);
    // Tested while still signed, since a negative size would wrap when cast. On a canvas 8 wide,
    // left -3 and width 10 give x0 0, x1 7 and width 7; DrawImage then starts at image column 3.
    if (x1 <= x0 || y1 <= y0) return Rect{};
    return Rect{static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(x1 - x0),
                static_cast<uint32_t>(y1 - y0)};
}

void DrawImage(const PaletteImage& image, const Placement& at, RgbImage* canvas) {
    const Rect r = ClipToCanvas(*canvas, at.left, at.top, image.width, image.height);
    // Offsets of the visible part inside the image.
    const auto sx = static_cast<uint32_t>(r.left - at.left);
    const auto sy = static_cast<uint32_t>(r.top - at.top);
    for (uint32_t y = 0; y < r.height; ++y) {
        uint8_t* p = canvas->rgba.data() + (size_t{r.top + y} * canvas->width + r.left) * 4;
        for (uint32_t x = 0; x < r.width; ++x, p += 4) {
            const uint8_t i = PaletteIndexAt(image, sx + x, sy + y);
            if (at.transparent && i == *at.transparent) continue;
            const RGB2 c = i < image.colors.size() ? image.colors[i] : RGB2{0, 0, 0, 0};
            p[0] = c.bRed;
            p[1] = c.bGreen;
            p[2] = c.bBlue;
            p[3] = 0xFF;
        }
    }
}

void ClearRect(const Rect& rect, RgbImage* canvas) {
    for (uint32_t y = 0; y < rect.height; ++y)
        std::memset(canvas->rgba.data() + (size_t{rect.top + y} * canvas->width + rect.left) * 4, 0,
                    size_t{rect.width} * 4);
}

bool Compositor::Start(uint32_t width, uint32_t height, std::string* error) {
    if (!CheckImageSize(width, height, error)) return false;
    try {
        canvas_.rgba.assign(size_t{width} * height * 4, 0);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the canvas";
        return false;
    }
    canvas_.width = width;
    canvas_.height = height;
    // With nothing to dispose of, the first Add after a restart leaves the new canvas alone.
    saved_ = {};
    lastRect_ = {};
    lastDisposal_ = Disposal::kUnspecified;
    return true;
}

bool Compositor::Add(const PaletteImage& image, const Placement& at, std::string* error) {
    if (lastDisposal_ == Disposal::kBackground) ClearRect(lastRect_, &canvas_);
    else if (lastDisposal_ == Disposal::kPrevious) canvas_.rgba.swap(saved_.rgba);
    // Copied after the previous disposal and before drawing, so successive kPrevious images all
    // return to the same canvas. The swap above can therefore give the buffer away: it is refilled
    // here before it is needed again.
    if (at.disposal == Disposal::kPrevious) {
        try {
            saved_.rgba = canvas_.rgba;
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for the canvas";
            return false;
        }
    }
    DrawImage(image, at, &canvas_);
    lastRect_ = ClipToCanvas(canvas_, at.left, at.top, image.width, image.height);
    lastDisposal_ = at.disposal;
    return true;
}

}  // namespace pxl
