// compose.h - drawing a GIF's images onto a canvas as viewers show them:
// each image at its offset over what the earlier ones left, its transparent
// index see-through, then disposed as its graphic control says.
#ifndef PXL_TOOL_COMPOSE_H
#define PXL_TOOL_COMPOSE_H

#include <cstdint>
#include <optional>

#include "image.h"

namespace pxl {

// What happens to an image's rectangle before the next image is drawn (the
// graphic control's disposal field; 4 to 7 are undefined and act as kKeep).
enum class Disposal : uint8_t {
    kUnspecified = 0,  // viewers keep the image, as for kKeep
    kKeep = 1,
    kBackground = 2,   // the rectangle is cleared to transparent, as browsers do
    kPrevious = 3,     // the canvas goes back to what it was before the image
};

// The disposal a graphic control's field (0 to 7) asks for.
inline Disposal DisposalFromField(uint8_t field) {
    return field <= 3 ? static_cast<Disposal>(field) : Disposal::kKeep;
}

// Where an image goes on the canvas and how it is drawn.
struct Placement {
    int64_t left = 0;  // may put the image partly or wholly off the canvas
    int64_t top = 0;
    std::optional<uint8_t> transparent;
    Disposal disposal = Disposal::kUnspecified;
};

// A rectangle on the canvas, already clipped to it.
struct Rect {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    bool empty() const { return width == 0 || height == 0; }
};

// The part of a width x height image at `at` that falls on the canvas.
Rect ClipToCanvas(const RgbImage& canvas, int64_t left, int64_t top, uint32_t width, uint32_t height);

// Draws image's pixels at its placement, clipped to the canvas; pixels of the
// transparent index leave the canvas as it was. An index past the colour
// table draws black.
void DrawImage(const PaletteImage& image, const Placement& at, RgbImage* canvas);

// Makes every pixel of the rectangle transparent (red, green, blue and alpha 0).
void ClearRect(const Rect& rect, RgbImage* canvas);

// The canvas of an animation frame by frame. It starts fully transparent.
class Compositor {
public:
    // Fails (false, *error set) when the canvas cannot be allocated.
    bool Start(uint32_t width, uint32_t height, std::string* error);

    // Disposes of the previous image as its placement said, then draws this
    // one; canvas() then holds the frame as a viewer shows it.
    bool Add(const PaletteImage& image, const Placement& at, std::string* error);

    const RgbImage& canvas() const { return canvas_; }

private:
    RgbImage canvas_;
    RgbImage saved_;  // the canvas before the last image, for kPrevious
    Rect lastRect_;
    Disposal lastDisposal_ = Disposal::kUnspecified;
};

}  // namespace pxl

#endif  // PXL_TOOL_COMPOSE_H
