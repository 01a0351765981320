// composite.cpp - the canvas of an animation, frame by frame.
#include <algorithm>
#include <cstring>
#include <new>

#include "gifwriter.h"

namespace gifwriter {

namespace {

// The message for a canvas over the host's pixel cap, in the words the tool
// uses for any image over it.
std::string OverCapText(uint64_t width, uint64_t height, unsigned long long cap) {
    return "the logical screen is " + std::to_string(width) + " x " + std::to_string(height) + " = " +
           std::to_string(width * height) + " pixels, over the limit of " + std::to_string(cap);
}

}  // namespace

bool Compositor::CheckScreen(uint32_t width, uint32_t height, std::string* error) {
    if (width == 0 || height == 0) {
        *error = "the image is empty (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    const unsigned long long cap = PxlQueryMaxPixels();
    // Multiplied in 64 bits: a 32-bit product could wrap round to a small number and pass the cap.
    if (uint64_t{width} * height > cap) {
        *error = OverCapText(width, height, cap);
        return false;
    }
    return true;
}

// An empty last rectangle with kKeep makes the Dispose() call of the first Add() do nothing.
void Compositor::Reset() {
    saved_.clear();
    last_ = {};
    lastAction_ = DisposalAction::kKeep;
}

bool Compositor::Start(uint32_t width, uint32_t height, std::string* error) {
    if (!CheckScreen(width, height, error)) return false;
    try {
        // All zero bytes: the canvas starts fully transparent, and alpha becomes 0xFF where a
        // frame draws.
        canvas_.rgba.assign(size_t{width} * height * 4, 0);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the canvas";
        return false;
    }
    canvas_.width = width;
    canvas_.height = height;
    external_ = nullptr;
    width_ = width;
    height_ = height;
    Reset();
    return true;
}

// Draws on the caller's buffer, which must hold width * height * 4 bytes and stay alive while
// frames are added. It is not cleared here. Save() and Restore() work on canvas_, which is emptied
// below, so they belong with Start() and not with this.
bool Compositor::StartOn(uint8_t* rgba, uint32_t width, uint32_t height, std::string* error) {
    if (!CheckScreen(width, height, error)) return false;
    canvas_ = RgbaImage{};
    external_ = rgba;
    width_ = width;
    height_ = height;
    Reset();
    return true;
}

// The part of the frame that lies on the canvas, as a corner and a size. On a canvas 100 wide, a
// frame at left 90 and 20 wide keeps 10 columns. The sums are 32-bit, so 16-bit positions cannot
// wrap; a frame wholly outside, or with no area, gives an empty rectangle.
Compositor::Rect Compositor::Clip(const Placement& at) const {
    const uint32_t x1 = std::min<uint32_t>(uint32_t{at.left} + at.width, width_);
    const uint32_t y1 = std::min<uint32_t>(uint32_t{at.top} + at.height, height_);
    if (x1 <= at.left || y1 <= at.top) return Rect{};
    return Rect{at.left, at.top, x1 - at.left, y1 - at.top};
}

// Carries out the disposal of the frame added last, on its clipped rectangle; kKeep changes
// nothing. It is put off until the next frame arrives, so that between calls the canvas shows the
// last frame as displayed.
void Compositor::Dispose() {
    const size_t rowBytes = size_t{last_.width} * 4;
    for (uint32_t y = 0; y < last_.height; ++y) {
        uint8_t* row = PixelAt(last_.left, last_.top + y);
        if (lastAction_ == DisposalAction::kClear) std::memset(row, 0, rowBytes);
        else if (lastAction_ == DisposalAction::kRestore) std::memcpy(row, saved_.data() + y * rowBytes, rowBytes);
    }
}

bool Compositor::Add(const Placement& at, std::span<const uint8_t> pixels, const ColorTable& colors,
                     std::string* error) {
    if (pixels.size() < size_t{at.width} * at.height) {
        *error = "the frame has " + std::to_string(pixels.size()) + " pixels, not " +
                 std::to_string(size_t{at.width} * at.height);
        return false;
    }
    // Comes after the size check, so a frame that is too short leaves the canvas alone, and before
    // the copy into saved_, which must hold the area as it is once the previous frame has been
    // disposed of. It also uses the old saved_ before that is overwritten.
    Dispose();
    const Rect r = Clip(at);
    last_ = r;
    lastAction_ = ActionOf(at.disposal);
    const size_t rowBytes = size_t{r.width} * 4;
    if (lastAction_ == DisposalAction::kRestore) {
        // Only the rectangle the frame draws on is kept, to be put back.
        try {
            saved_.resize(rowBytes * r.height);
        } catch (const std::bad_alloc&) {
            // The previous frame is already disposed of and this one is not drawn, so nothing may
            // be left for the next Dispose() to clear or put back.
            lastAction_ = DisposalAction::kKeep;
            last_ = {};
            *error = "not enough memory for the canvas";
            return false;
        }
        for (uint32_t y = 0; y < r.height; ++y)
            std::memcpy(saved_.data() + y * rowBytes, PixelAt(r.left, r.top + y), rowBytes);
    }
    const size_t entries = colors.colors.size();
    for (uint32_t y = 0; y < r.height; ++y) {
        // Source rows are at.width apart, not r.width: columns cut off at the right edge are
        // stepped over. Clipping leaves the top left corner in place, so each row starts at its
        // first pixel.
        const uint8_t* src = pixels.data() + size_t{y} * at.width;
        uint8_t* p = PixelAt(r.left, r.top + y);
        for (uint32_t x = 0; x < r.width; ++x, p += 4) {
            const uint8_t i = src[x];
            if (at.transparent && i == *at.transparent) continue;
            // An index past the end of the table still draws an opaque pixel, in the default
            // colour.
            const Rgb c = i < entries ? colors.colors[i] : Rgb{};
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 0xFF;
        }
    }
    return true;
}

// Stands in for Add() when a frame is to be cleared before the next one: its pixels are not
// needed, only the rectangle that the next Dispose() wipes. Until then the canvas does not show
// the frame.
void Compositor::AddCleared(const Placement& at) {
    Dispose();
    last_ = Clip(at);
    lastAction_ = DisposalAction::kClear;
}

// Keeps what adding a frame at `next` can change: the last frame's rectangle, which Dispose() may
// alter, and the new one's. When one holds the other, one area is enough: a last frame of 10 x 10
// at 0,0 and a next of 4 x 4 at 2,2 store 400 bytes. Where two areas overlap, the same pixels are
// stored twice, which does no harm when they are put back.
Compositor::Mark Compositor::Save(const Placement& next) const {
    Mark m;
    m.last_ = last_;
    m.lastAction_ = lastAction_;
    m.saved_ = saved_;
    const Rect r = Clip(next);
    auto holds = [](const Rect& outer, const Rect& inner) {
        return inner.width == 0 || inner.height == 0 ||
               (outer.left <= inner.left && outer.top <= inner.top && outer.left + outer.width >= inner.left + inner.width &&
                outer.top + outer.height >= inner.top + inner.height);
    };
    if (holds(r, last_)) {
        m.areas_[0] = r;
    } else {
        m.areas_[0] = last_;
        if (!holds(last_, r)) m.areas_[1] = r;
    }
    size_t bytes = 0;
    for (const Rect& a : m.areas_) bytes += size_t{a.width} * a.height * 4;
    m.pixels_.reserve(bytes);
    for (const Rect& a : m.areas_)
        for (uint32_t y = 0; y < a.height; ++y) {
            const uint8_t* row = canvas_.rgba.data() + (size_t{a.top + y} * canvas_.width + a.left) * 4;
            m.pixels_.insert(m.pixels_.end(), row, row + size_t{a.width} * 4);
        }
    return m;
}

// Reads the pixels in the order Save() wrote them, area by area and row by row, so both loops must
// change together. The mark is copied from, not used up, and can be restored again. The canvas
// must still have the size it had at Save().
void Compositor::Restore(const Mark& mark) {
    const uint8_t* from = mark.pixels_.data();
    for (const Rect& a : mark.areas_)
        for (uint32_t y = 0; y < a.height; ++y, from += size_t{a.width} * 4)
            std::memcpy(canvas_.rgba.data() + (size_t{a.top + y} * canvas_.width + a.left) * 4, from,
                        size_t{a.width} * 4);
    last_ = mark.last_;
    lastAction_ = mark.lastAction_;
    saved_ = mark.saved_;
}

bool HidesScreen(const Placement& at, const Screen& screen) noexcept {
    return !at.transparent && at.left == 0 && at.top == 0 && at.width >= screen.width && at.height >= screen.height;
}

std::vector<FrameNeed> FramesNeededFor(const Animation& animation, size_t index) {
    const Screen& screen = animation.screen;
    std::vector<FrameNeed> need(index + 1, FrameNeed::kDraw);
    size_t start = 0;
    // Looks backwards for the latest frame that covers the whole screen, since nothing before it
    // can show through. One with kRestore does not count, as its disposal brings the older picture
    // back, except for frame `index` itself, whose disposal has not happened yet.
    for (size_t k = index + 1; k-- > 0;) {
        const Placement& at = animation.frames[k].placement;
        if (HidesScreen(at, screen) && (k == index || ActionOf(at.disposal) != DisposalAction::kRestore)) {
            start = k;
            break;
        }
    }
    // A kRestore frame leaves no trace on later ones, and a kClear frame leaves only its wiped
    // rectangle. For index 3, with frame 1 covering the screen and kept, and frame 2 restored, the
    // result is skip, draw, skip, draw.
    for (size_t k = 0; k < index; ++k) {
        const DisposalAction action = ActionOf(animation.frames[k].placement.disposal);
        if (k < start || action == DisposalAction::kRestore) need[k] = FrameNeed::kSkip;
        else if (action == DisposalAction::kClear) need[k] = FrameNeed::kClear;
    }
    return need;
}

// The frame's pixels must be decoded already; otherwise the size check in the other Add() fails.
// The index is not checked.
bool Compositor::Add(const Animation& animation, size_t index, std::string* error) {
    const Frame& f = animation.frames[index];
    return Add(f.placement, f.pixels, FrameColors(animation, index), error);
}

}  // namespace gifwriter
