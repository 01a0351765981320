// quantize.cpp - colour reduction through libimagequant, when it is there.
#include "quantize.h"

#ifdef PXL_HAVE_IMAGEQUANT
#include <libimagequant.h>
#endif

#include <dlfcn.h>

#include <map>
#include <new>

#include "batch.h"

namespace pxl {

// Turns true-colour images into images of one byte per pel that share a palette. MapShared scans
// the images' colours: when they fit the limit it builds an exact palette itself, otherwise it
// hands the same images to QuantizeShared. That collects them in one histogram, derives one
// palette from it and then maps each image to it. Quantize is the same route for a single image.
// In a build without libimagequant the quantising functions fail with the text below, while
// MapShared still serves images whose colours fit.
const char* const kNoQuantizerText =
    "pxl was built without libimagequant; install libimagequant-dev and rebuild to quantise "
    "true-colour images";

#ifdef PXL_HAVE_IMAGEQUANT

namespace {

// The holders free their library object on every early return. They are copyable by default though
// both copies would free the same pointer, so they must stay where they were made.
struct AttrHolder {
    liq_attr* p = liq_attr_create();
    ~AttrHolder() { if (p) liq_attr_destroy(p); }
};
struct ImageHolder {
    liq_image* p = nullptr;
    ~ImageHolder() { if (p) liq_image_destroy(p); }
};
struct ResultHolder {
    liq_result* p = nullptr;
    ~ResultHolder() { if (p) liq_result_destroy(p); }
};
struct HistogramHolder {
    liq_histogram* p = nullptr;
    ~HistogramHolder() { if (p) liq_histogram_destroy(p); }
};

// libimagequant runs on OpenMP, which would take every processor: its
// threads for this one are the job's share of the -j budget. OpenMP keeps
// the count per calling thread; a build of the library without OpenMP has
// no such function, and nothing to limit.
void LimitQuantizerThreads() {
    using SetThreads = void (*)(int);
    // Looked up by name at run time, once per process, so nothing here links against OpenMP. The
    // call below is repeated for each job because the setting belongs to the calling thread.
    static const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (set) set(static_cast<int>(JobThreads()));
}

}  // namespace

bool HaveQuantizer() { return true; }

bool QuantizeShared(std::span<const RgbImage> images, unsigned colors, bool dither, std::vector<PaletteImage>* out,
                    std::string* error) {
    LimitQuantizerThreads();
    AttrHolder attr;
    if (!attr.p) {
        *error = "not enough memory to quantise the image";
        return false;
    }
    // libimagequant takes 2 to 256 colours and refuses other values here, so a palette index later
    // fits in a byte.
    if (liq_set_max_colors(attr.p, static_cast<int>(colors)) != LIQ_OK) {
        *error = "cannot quantise to " + std::to_string(colors) + " colours";
        return false;
    }
    HistogramHolder histogram;
    histogram.p = liq_histogram_create(attr.p);
    if (!histogram.p) {
        *error = "not enough memory to quantise the image";
        return false;
    }
    // Sized once and never grown: growing would copy the holders and free their images twice.
    std::vector<ImageHolder> liqImages(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const RgbImage& image = images[i];
        // The library keeps a pointer to the pixels instead of copying them, so images must stay
        // alive and unchanged until the remapping below is done. The last argument, 0, selects the
        // default gamma.
        liqImages[i].p = liq_image_create_rgba(attr.p, image.rgba.data(), static_cast<int>(image.width),
                                               static_cast<int>(image.height), 0);
        if (!liqImages[i].p) {
            *error = "the image is too large for the quantiser";
            return false;
        }
        if (liq_histogram_add_image(histogram.p, attr.p, liqImages[i].p) != LIQ_OK) {
            *error = "not enough memory to quantise the image";
            return false;
        }
    }
    ResultHolder result;
    liq_error rc = liq_histogram_quantize(histogram.p, attr.p, &result.p);
    if (rc != LIQ_OK || !result.p) {
        *error = rc == LIQ_OUT_OF_MEMORY ? "not enough memory to quantise the image" : "quantising the image failed";
        return false;
    }
    // Has to be set before the first remapping, which applies it.
    liq_set_dithering_level(result.p, dither ? 1.0f : 0.0f);
    // Filled from here on, so after a later failure *out may hold unfinished images.
    out->assign(images.size(), PaletteImage{});
    for (size_t k = 0; k < images.size(); ++k) {
        PaletteImage& pi = (*out)[k];
        try {
            pi.pixels.assign(size_t{images[k].width} * images[k].height, 0);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for the image";
            return false;
        }
        if (liq_write_remapped_image(result.p, liqImages[k].p, pi.pixels.data(), pi.pixels.size()) != LIQ_OK) {
            *error = "mapping the image to its palette failed";
            return false;
        }
        // The palette is final once the first image is mapped.
        const liq_palette* palette = liq_get_palette(result.p);
        // Input alpha is 0 or 0xFF, so transparent pixels get an entry of alpha 0.
        for (unsigned i = 0; i < palette->count && i < 256; ++i) {
            const liq_color& c = palette->entries[i];
            // The first entry of alpha 0 becomes the transparent index.
            if (c.a == 0 && !pi.transparent) pi.transparent = static_cast<uint8_t>(i);
            pi.colors.push_back(RGB2{c.b, c.g, c.r, 0});
        }
        const size_t n = pi.colors.size();
        pi.width = images[k].width;
        pi.height = images[k].height;
        // The depth the palette needs, with no 2-bit step: 3 entries already take 4 bits and 17
        // take 8. The pixels stay one byte each whatever the depth.
        pi.bitCount = n <= 2 ? 1 : n <= 16 ? 4 : 8;
        pi.layout = PixelLayout::kByteIndices;
    }
    return true;
}

bool Quantize(const RgbImage& image, unsigned colors, bool dither, PaletteImage* out, std::string* error) {
    std::vector<PaletteImage> one;
    if (!QuantizeShared(std::span<const RgbImage>(&image, 1), colors, dither, &one, error)) return false;
    *out = std::move(one[0]);
    return true;
}

#else

bool HaveQuantizer() { return false; }

bool Quantize(const RgbImage&, unsigned, bool, PaletteImage*, std::string* error) {
    *error = kNoQuantizerText;
    return false;
}

bool QuantizeShared(std::span<const RgbImage>, unsigned, bool, std::vector<PaletteImage>*, std::string* error) {
    *error = kNoQuantizerText;
    return false;
}

#endif

bool MapShared(std::span<const RgbImage> images, unsigned colors, bool dither, std::vector<PaletteImage>* out,
               std::string* error) {
    // Entry numbers wait until the scan is over, so the palette's order depends on the colour
    // values alone, not on the order of images or pixels.
    std::map<uint32_t, uint8_t> index;  // colour -> entry, in colour order
    bool transparent = false;
    bool fits = true;
    for (const RgbImage& image : images) {
        for (size_t i = 0; i < image.rgba.size() && fits; i += 4) {
            const uint8_t* p = image.rgba.data() + i;
            if (p[3] == 0) transparent = true;
            else index.emplace(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2], 0);
            // Transparent pixels count as one colour together, whatever their RGB. With a limit of
            // 256, 256 opaque colours fit, but one transparent pixel more makes 257 and ends the
            // scan. Entry numbers are bytes, so colors must not exceed 256.
            fits = index.size() + (transparent ? 1 : 0) <= colors;
        }
    }
    // dither matters only on this path; an exact mapping has no error to spread.
    if (!fits) return QuantizeShared(images, colors, dither, out, error);
    std::vector<RGB2> palette;
    for (auto& [rgb, entry] : index) {
        entry = static_cast<uint8_t>(palette.size());
        // The key holds red in its top byte and RGB2 starts with blue: 0xFF8000 becomes blue 0,
        // green 0x80, red 0xFF.
        palette.push_back(RGB2{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0});
    }
    // Taken before the push below, so the size is the index the transparent entry is about to get,
    // after all opaque ones.
    const std::optional<uint8_t> clear =
        transparent ? std::optional<uint8_t>(static_cast<uint8_t>(palette.size())) : std::nullopt;
    if (clear) palette.push_back(RGB2{0, 0, 0, 0});
    try {
        out->assign(images.size(), PaletteImage{});
        for (size_t k = 0; k < images.size(); ++k) {
            const RgbImage& image = images[k];
            PaletteImage& pi = (*out)[k];
            pi.width = image.width;
            pi.height = image.height;
            pi.layout = PixelLayout::kByteIndices;
            pi.colors = palette;
            pi.transparent = clear;
            pi.bitCount = palette.size() <= 2 ? 1 : palette.size() <= 16 ? 4 : 8;
            pi.pixels.resize(size_t{image.width} * image.height);
            for (size_t i = 0; i < pi.pixels.size(); ++i) {
                const uint8_t* p = image.rgba.data() + i * 4;
                // The full scan above saw every pixel, so clear is set whenever alpha is 0 and the
                // lookup finds an existing key. This relies on rgba holding exactly four bytes per
                // pel.
                pi.pixels[i] = p[3] == 0 ? *clear : index[uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]];
            }
        }
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the images";
        return false;
    }
    return true;
}

}  // namespace pxl
