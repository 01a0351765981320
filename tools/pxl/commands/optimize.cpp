// optimize.cpp - cropping animation frames to their changes.
#include "optimize.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "palette_map.h"
#include "quantize.h"

namespace pxl {

namespace {

// A rectangle on the canvas, already clipped to it.
struct Rect {
    uint32_t left = 0, top = 0, width = 0, height = 0;
};

// Makes every pixel of the rectangle transparent (red, green, blue and alpha 0).
void ClearRect(const Rect& rect, RgbImage* canvas) {
    for (uint32_t y = 0; y < rect.height; ++y)
        std::memset(canvas->rgba.data() + (size_t{rect.top + y} * canvas->width + rect.left) * 4, 0,
                    size_t{rect.width} * 4);
}

uint32_t PixelAt(const RgbImage& image, uint32_t x, uint32_t y) {
    uint32_t v;
    std::memcpy(&v, image.rgba.data() + (size_t{y} * image.width + x) * 4, 4);
    return v;
}

bool Opaque(const RgbImage& image, uint32_t x, uint32_t y) {
    return image.rgba[(size_t{y} * image.width + x) * 4 + 3] != 0;
}

// The smallest rectangle holding every pixel that differs between base and
// frame, or that is opaque in frame and transparent in next (when given).
// Sets *clears when there is such a pixel of the second kind.
Rect ChangedRect(const RgbImage& base, const RgbImage& frame, const RgbImage* next, bool* clears) {
    uint32_t x0 = frame.width, y0 = frame.height, x1 = 0, y1 = 0;
    *clears = false;
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 0; x < frame.width; ++x) {
            const bool clear = next && Opaque(frame, x, y) && !Opaque(*next, x, y);
            if (!clear && PixelAt(base, x, y) == PixelAt(frame, x, y)) continue;
            *clears = *clears || clear;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x + 1);
            y1 = std::max(y1, y + 1);
        }
    }
    if (x1 == 0) return Rect{0, 0, 1, 1};  // nothing changed: one pixel that keeps what is there
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// The rectangle of frame as a palette image: its colours exactly, its
// transparent pixels (and, with `base`, those equal to base) as the
// transparent index. False when that takes more than 256 entries.
bool CropToPalette(const RgbImage& frame, const Rect& r, const RgbImage* base, PaletteImage* out) {
    std::vector<uint8_t> row(size_t{r.width} * 4);
    auto map = std::make_unique<ExactColorMap>();
    out->width = r.width;
    out->height = r.height;
    out->layout = PixelLayout::kByteIndices;
    out->pixels.assign(size_t{r.width} * r.height, 0);
    for (uint32_t y = 0; y < r.height; ++y) {
        std::memcpy(row.data(), frame.rgba.data() + (size_t{r.top + y} * frame.width + r.left) * 4, row.size());
        if (base) {
            for (uint32_t x = 0; x < r.width; ++x)
                if (PixelAt(*base, r.left + x, r.top + y) == PixelAt(frame, r.left + x, r.top + y))
                    row[size_t{x} * 4 + 3] = 0;
        }
        if (!map->MapRow(row.data(), r.width, 4, out->pixels.data() + size_t{y} * r.width)) return false;
    }
    out->colors = map->colors();
    out->transparent = map->transparent();
    out->bitCount = map->BitCount();
    return true;
}

// One palette for every frame: the colours all the input images can show
// (an index past an image's table shows black), then a transparent entry.
// With it every frame has the same table, written once as the global one.
class SharedPalette {
public:
    // False when the colours and the transparent entry take more than 256.
    bool Build(const gifwriter::Animation& animation) {
        for (size_t k = 0; k < animation.frames.size(); ++k) {
            const gifwriter::Frame& f = animation.frames[k];
            const std::vector<gifwriter::Rgb>& table = gifwriter::FrameColors(animation, k).colors;
            bool used[256] = {};
            for (uint8_t i : f.pixels) used[i] = true;
            for (unsigned i = 0; i < 256; ++i) {
                if (!used[i] || (f.placement.transparent && i == *f.placement.transparent)) continue;
                const gifwriter::Rgb c = i < table.size() ? table[i] : gifwriter::Rgb{};
                const uint32_t key = uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16 | 0xFF000000u;
                if (index_.count(key)) continue;
                if (colors_.size() == 255) return false;
                index_.emplace(key, static_cast<uint8_t>(colors_.size()));
                colors_.push_back(RGB2{c.b, c.g, c.r, 0});
            }
        }
        transparent_ = static_cast<uint8_t>(colors_.size());
        colors_.push_back(RGB2{0, 0, 0, 0});
        return true;
    }

    // The rectangle of frame in this palette; pixels equal to base (when
    // given) and transparent ones get the transparent entry. False when a
    // colour is not in the palette.
    bool Crop(const RgbImage& frame, const Rect& r, const RgbImage* base, PaletteImage* out) const {
        out->width = r.width;
        out->height = r.height;
        out->layout = PixelLayout::kByteIndices;
        out->pixels.assign(size_t{r.width} * r.height, 0);
        uint8_t* dst = out->pixels.data();
        for (uint32_t y = r.top; y < r.top + r.height; ++y) {
            for (uint32_t x = r.left; x < r.left + r.width; ++x) {
                const uint32_t v = PixelAt(frame, x, y);
                if (!Opaque(frame, x, y) || (base && PixelAt(*base, x, y) == v)) {
                    *dst++ = transparent_;
                    continue;
                }
                auto at = index_.find(v);
                if (at == index_.end()) return false;
                *dst++ = at->second;
            }
        }
        out->colors = colors_;
        out->transparent = transparent_;
        out->bitCount = colors_.size() <= 2 ? 1 : colors_.size() <= 16 ? 4 : 8;
        return true;
    }

private:
    std::unordered_map<uint32_t, uint8_t> index_;  // canvas pixel (as PixelAt reads it) -> entry
    std::vector<RGB2> colors_;
    uint8_t transparent_ = 0;
};

// A planned frame's choice: the image at the rectangle, shown for delayCs
// and disposed of as given.
bool Choice(const PaletteImage& image, const Rect& r, uint16_t delayCs, uint8_t disposal,
            std::vector<gifwriter::Frame>* choices, std::string* error) {
    gifwriter::Frame f;
    if (!ImageToFrame(image, &f, error)) return false;
    f.placement.left = static_cast<uint16_t>(r.left);
    f.placement.top = static_cast<uint16_t>(r.top);
    f.placement.delayCs = delayCs;
    f.placement.disposal = disposal;
    choices->push_back(std::move(f));
    return true;
}

// The same rectangle reduced to 256 colours, for frames of more (a GIF input
// whose local tables add up); transparent pixels stay transparent.
bool CropQuantized(const RgbImage& frame, const Rect& r, PaletteImage* out, std::string* error) {
    RgbImage crop;
    crop.width = r.width;
    crop.height = r.height;
    crop.rgba.resize(size_t{r.width} * r.height * 4);
    for (uint32_t y = 0; y < r.height; ++y)
        std::memcpy(crop.rgba.data() + size_t{y} * r.width * 4,
                    frame.rgba.data() + (size_t{r.top + y} * frame.width + r.left) * 4, size_t{r.width} * 4);
    if (!HaveQuantizer()) {
        *error = std::string("a frame shows more than 256 colours; ") + kNoQuantizerText;
        return false;
    }
    return Quantize(crop, 256, true, out, error);
}

}  // namespace

bool OptimizeFrames(const gifwriter::Animation& animation, std::vector<PlannedFrame>* out, std::string* error) {
    out->clear();
    const std::vector<gifwriter::Frame>& frames = animation.frames;
    if (frames.empty()) return true;
    const uint16_t width = animation.screen.width;
    const uint16_t height = animation.screen.height;
    gifwriter::Compositor shown;
    if (!shown.Start(width, height, error)) return false;
    SharedPalette shared;
    const bool haveShared = shared.Build(animation);
    try {
        // base: the canvas the frame is drawn on; cur: the frame as it must
        // look; next: the frame after it.
        RgbImage base = shown.canvas();
        if (!shown.Add(animation, 0, error)) return false;
        RgbImage cur = shown.canvas();
        RgbImage next;
        for (size_t i = 0; i < frames.size(); ++i) {
            const bool hasNext = i + 1 < frames.size();
            if (hasNext) {
                if (!shown.Add(animation, i + 1, error)) return false;
                next = shown.canvas();
            }
            bool clears = false;
            Rect r = ChangedRect(base, cur, hasNext ? &next : nullptr, &clears);
            if (i == 0) r = Rect{0, 0, width, height};

            PlannedFrame plan;
            plan.before = frames[i].before;
            const uint16_t delay = frames[i].placement.delayCs;
            // Pixels the next frame makes transparent are cleared with the
            // rectangle; otherwise the frame stays for the next to draw on.
            const uint8_t disposal = clears ? gifwriter::kDisposalBackground : gifwriter::kDisposalKeep;
            PaletteImage exact;
            PaletteImage see;
            bool ok = true;
            if (haveShared && shared.Crop(cur, r, nullptr, &exact)) {
                ok = Choice(exact, r, delay, disposal, &plan.choices, error);
                if (ok && i > 0 && shared.Crop(cur, r, &base, &see))
                    ok = Choice(see, r, delay, disposal, &plan.choices, error);
            } else if (CropToPalette(cur, r, nullptr, &exact)) {
                ok = Choice(exact, r, delay, disposal, &plan.choices, error);
                if (ok && i > 0 && CropToPalette(cur, r, &base, &see))
                    ok = Choice(see, r, delay, disposal, &plan.choices, error);
            } else {
                PaletteImage reduced;
                ok = CropQuantized(cur, r, &reduced, error) && Choice(reduced, r, delay, disposal, &plan.choices, error);
            }
            if (!ok) return false;
            out->push_back(std::move(plan));

            base = cur;
            if (clears) ClearRect(r, &base);
            if (hasNext) cur.rgba.swap(next.rgba);
        }
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to optimise the frames";
        return false;
    }
    return true;
}

}  // namespace pxl
