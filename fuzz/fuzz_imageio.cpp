// fuzz_imageio.cpp - the tool's PNG and BMP readers, and the quantiser's
// input path, on any bytes. An input either fails with a message, or gives a
// palette image that the handler saves and loads back with every pixel's
// colour unchanged. No host object may be left behind either way. Damage
// either read goes past is told in warnings, the same from both.
//
// The host's pixel cap is lowered to 1 Mi pixels here, so a declared size
// cannot make a reader allocate much; the readers must check it before they
// allocate (a failed check is a message like any other).
#include <cstring>
#include <string>
#include <vector>

#include "formats.h"
#include "fuzz_support.h"
#include "image.h"
#include "pxlmain.h"
#include "quantize.h"

namespace {

using pxlfuzz::Fail;

constexpr unsigned long long kFuzzMaxPixels = 1u << 20;
// Quantising is slow on large images; only small ones take that path.
constexpr uint64_t kMaxQuantizedPixels = 1u << 14;
constexpr uint32_t kMaxGifSide = 0xFFFF;

// Saves the bitmap through the handler and loads it back.
pxl::Bitmap SaveAndLoad(HBITMAP hbm) {
    HGSTREAM out = 0;
    if (PxlCreateMemoryStream(&out) != 0) Fail("cannot create a memory write stream");
    SAVEIMAGEREQ sr = {};
    sr.hgs = out;
    sr.hbm = hbm;
    sr.usFlavor = IFH_FLAVOR_GIF89A;
    APIRET rc = IfhSaveImage(&sr);
    FUZZ_CHECK(rc == 0, "saving the image failed: 0x%X", rc);
    BYTE* pb = nullptr;
    size_t cb = 0;
    if (PxlTakeMemoryStreamData(out, &pb, &cb) != 0) Fail("cannot take the saved bytes");
    PxlCloseStream(out);
    std::vector<uint8_t> file(pb, pb + cb);
    PxlFree(pb);

    pxl::Stream in;
    if (PxlOpenMemoryStream(file.data(), file.size(), in.out()) != 0) Fail("cannot open the saved bytes");
    pxl::Bitmap loaded;
    rc = pxlfuzz::LoadSubImage(in.get(), 1, loaded.out());
    FUZZ_CHECK(rc == 0, "loading the saved image failed: 0x%X", rc);
    return loaded;
}

void CheckImage(pxl::PaletteImage image) {
    std::string error;
    FUZZ_CHECK(image.width > 0 && image.height > 0, "an empty image was read");
    FUZZ_CHECK(uint64_t{image.width} * image.height <= kFuzzMaxPixels, "an image over the pixel cap was read");
    FUZZ_CHECK(image.bitCount == 1 || image.bitCount == 4 || image.bitCount == 8, "depth %u", image.bitCount);
    FUZZ_CHECK(image.colors.size() <= 256, "%zu colours", image.colors.size());
    if (!pxl::FitDepthToColors(&image, &error)) Fail("fitting the depth failed: %s", error.c_str());
    FUZZ_CHECK(image.colors.size() <= (size_t{1} << image.bitCount), "%zu colours at %u bits", image.colors.size(),
               image.bitCount);
    // The tool refuses these before it saves (GIF sizes are 16-bit; the
    // handler's row limit).
    if (image.width > kMaxGifSide || image.height > IFH_GIF_MAX_ROWS) return;

    pxl::RgbImage before;
    if (!pxl::ExpandToRgb(image, &before, &error)) Fail("expanding the image failed: %s", error.c_str());
    pxl::Bitmap bitmap;
    APIRET rc = pxl::MakeBitmap(image, &bitmap);
    FUZZ_CHECK(rc == 0, "making a bitmap of %ux%u at %u bits failed: 0x%X", image.width, image.height,
               image.bitCount, rc);
    pxl::Bitmap loaded = SaveAndLoad(bitmap.get());
    pxl::PaletteImage back;
    if (!pxl::FetchBitmap(loaded.get(), &back, &error)) Fail("reading the loaded bitmap failed: %s", error.c_str());
    FUZZ_CHECK(back.width == image.width && back.height == image.height, "size changed");
    // The transparent index travels in a graphic control beside the handler's
    // image, not in the bitmap.
    back.transparent = image.transparent;
    pxl::RgbImage after;
    if (!pxl::ExpandToRgb(back, &after, &error)) Fail("expanding the loaded image failed: %s", error.c_str());
    if (after.rgba != before.rgba) {
        size_t i = 0;
        while (after.rgba[i] == before.rgba[i]) ++i;
        Fail("%ux%u at %u bits: pixel %zu's colour changed", image.width, image.height, image.bitCount, i / 4);
    }
}

// Damage a reader went past is told in whole lines.
void CheckWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings)
        FUZZ_CHECK(!w.empty() && w.find('\n') == std::string::npos, "a warning that is no line: '%s'", w.c_str());
}

void Run(std::span<const uint8_t> bytes) {
    pxl::PaletteImage image;
    std::string error;
    bool tooMany = false;
    std::vector<std::string> warnings;
    const bool read = pxl::ReadImage(bytes, &image, &error, &tooMany, &warnings);
    CheckWarnings(warnings);
    if (read) {
        CheckImage(std::move(image));
        return;
    }
    FUZZ_CHECK(!error.empty(), "a read failed without a message");
    if (!tooMany) return;
    // More than 256 colours: the quantiser's input, read as RGB; it finds
    // the same damage the first read did.
    pxl::RgbImage rgb;
    error.clear();
    std::vector<std::string> again;
    const bool readRgb = pxl::ReadImageRgb(bytes, &rgb, &error, &again);
    CheckWarnings(again);
    FUZZ_CHECK(again == warnings, "the RGB read warns of %zu things, the first of %zu", again.size(), warnings.size());
    if (!readRgb) {
        FUZZ_CHECK(!error.empty(), "an RGB read failed without a message");
        return;
    }
    FUZZ_CHECK(rgb.rgba.size() == size_t{rgb.width} * rgb.height * 4, "RGB image of the wrong size");
    if (!pxl::HaveQuantizer() || uint64_t{rgb.width} * rgb.height > kMaxQuantizedPixels) return;
    pxl::PaletteImage reduced;
    if (!pxl::Quantize(rgb, 256, true, &reduced, &error)) Fail("quantising failed: %s", error.c_str());
    CheckImage(std::move(reduced));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pxlfuzz::RunCapped(kFuzzMaxPixels, [&] { Run(std::span<const uint8_t>(data, size)); });
    return 0;
}
