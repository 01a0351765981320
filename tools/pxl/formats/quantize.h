// quantize.h - reducing direct-colour images to a palette (libimagequant).
#ifndef PXL_TOOL_QUANTIZE_H
#define PXL_TOOL_QUANTIZE_H

#include <span>
#include <string>
#include <vector>

#include "image.h"

namespace pxl {

// False when the tool was built without libimagequant.
bool HaveQuantizer();

// What to say when a colour reduction is needed and HaveQuantizer() is false.
extern const char* const kNoQuantizerText;

// Chooses at most `colors` (2 to 256) colours for the image and maps every
// pixel to one, dithered (Floyd-Steinberg) or to the nearest. The result
// has one index byte per pixel and the depth its colour count needs: 1 bit
// for 2 colours, 4 for up to 16, else 8.
bool Quantize(const RgbImage& image, unsigned colors, bool dither, PaletteImage* out, std::string* error);

// The same for several images with one palette chosen from all of them
// together (each image's pixels weigh by their count), so the colours of
// what they share do not change from one to the next. out[i] gets image i.
bool QuantizeShared(std::span<const RgbImage> images, unsigned colors, bool dither, std::vector<PaletteImage>* out,
                    std::string* error);

// One palette for several images: their own colours, exactly, when they
// show at most `colors` in all (transparency taking an entry of its own),
// else QuantizeShared's. Every out[i] has the same colours.
bool MapShared(std::span<const RgbImage> images, unsigned colors, bool dither, std::vector<PaletteImage>* out,
               std::string* error);

}  // namespace pxl

#endif  // PXL_TOOL_QUANTIZE_H
