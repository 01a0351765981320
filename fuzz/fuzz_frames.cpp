// fuzz_frames.cpp - compositing and optimising an animation's frames on any
// GIF. Every image the handler loads (through a stream of its own blocks, as
// the tool finds it) is drawn on the canvas as its graphic control says;
// every canvas pixel is then either transparent (all bytes 0) or opaque. The
// frames planned by the optimiser, drawn the same way, must show exactly
// those canvases, whichever of each frame's choices is drawn, whenever no
// frame shows more than 256 colours (beyond that the optimiser may quantise).
//
// The host's pixel cap is lowered to 64 Ki pixels, which bounds the canvas
// and every image; at most 64 images are drawn.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compose.h"
#include "fuzz_support.h"
#include "gifscan.h"
#include "hostobj.h"
#include "image.h"
#include "optimize.h"
#include "pxlmain.h"

namespace {

using pxlfuzz::Fail;

constexpr unsigned long long kFuzzMaxPixels = 1u << 16;
constexpr size_t kMaxFrames = 64;

// Image `index` of the scanned GIF, loaded by the handler; false when it
// does not load.
bool LoadImage(std::span<const uint8_t> bytes, const gifscan::Scan& scan, size_t index, pxl::PaletteImage* image) {
    pxl::Stream stream;
    if (gifscan::OpenImageStream(bytes, scan, index, stream.out()) != 0) return false;
    pxl::Bitmap bitmap;
    if (pxlfuzz::LoadSubImage(stream.get(), 1, bitmap.out()) != 0) return false;
    std::string error;
    if (!pxl::FetchBitmap(bitmap.get(), image, &error)) Fail("a loaded bitmap cannot be read: %s", error.c_str());
    return true;
}

size_t DistinctColors(const pxl::RgbImage& canvas) {
    std::set<uint32_t> seen;
    for (size_t i = 0; i < canvas.rgba.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, canvas.rgba.data() + i, 4);
        seen.insert(v);
        if (seen.size() > 257) break;
    }
    return seen.size();
}

void CheckCanvas(const pxl::RgbImage& canvas) {
    for (size_t i = 0; i < canvas.rgba.size(); i += 4) {
        const uint8_t* p = canvas.rgba.data() + i;
        FUZZ_CHECK(p[3] == 0xFF || (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0),
                   "pixel %zu is neither opaque nor cleared", i / 4);
    }
}

void Run(std::span<const uint8_t> bytes) {
    const gifscan::Scan scan = gifscan::ScanMemory(bytes);
    const gifscan::Screen& screen = scan.screen;
    if (scan.images.empty() || screen.width == 0 || screen.height == 0) return;
    if (uint64_t{screen.width} * screen.height > kFuzzMaxPixels) return;

    std::vector<pxl::Frame> frames;
    std::vector<pxl::RgbImage> shown;
    pxl::Compositor canvas;
    std::string error;
    if (!canvas.Start(screen.width, screen.height, &error)) Fail("the canvas cannot start: %s", error.c_str());
    bool exact = true;
    for (size_t i = 0; i < scan.images.size() && i < kMaxFrames; ++i) {
        pxl::Frame f;
        if (!LoadImage(bytes, scan, i, &f.image)) break;
        const gifscan::Image& im = scan.images[i];
        f.left = im.left;
        f.top = im.top;
        f.disposal = pxl::DisposalFromField(im.control.disposal);
        if (im.control.hasTransparent) f.image.transparent = im.control.transparentIndex;
        if (!canvas.Add(f.image, {f.left, f.top, f.image.transparent, f.disposal}, &error))
            Fail("drawing image %zu failed: %s", i + 1, error.c_str());
        CheckCanvas(canvas.canvas());
        exact = exact && DistinctColors(canvas.canvas()) <= 256;
        shown.push_back(canvas.canvas());
        frames.push_back(std::move(f));
    }
    if (frames.empty() || !exact) return;

    std::vector<pxl::PlannedFrame> plans;
    if (!pxl::OptimizeFrames(frames, screen.width, screen.height, &plans, &error))
        Fail("optimising failed: %s", error.c_str());
    FUZZ_CHECK(plans.size() == frames.size(), "%zu frames planned for %zu", plans.size(), frames.size());
    for (bool last : {false, true}) {
        pxl::Compositor replay;
        if (!replay.Start(screen.width, screen.height, &error)) Fail("the canvas cannot start: %s", error.c_str());
        for (size_t i = 0; i < plans.size(); ++i) {
            const pxl::PlannedFrame& p = plans[i];
            FUZZ_CHECK(!p.choices.empty(), "frame %zu has no choice", i + 1);
            const pxl::PaletteImage& image = last ? p.choices.back() : p.choices.front();
            FUZZ_CHECK(p.left + uint64_t{image.width} <= screen.width && p.top + uint64_t{image.height} <= screen.height,
                       "frame %zu reaches outside the screen", i + 1);
            if (!replay.Add(image, {p.left, p.top, image.transparent, p.disposal}, &error))
                Fail("drawing planned frame %zu failed: %s", i + 1, error.c_str());
            FUZZ_CHECK(replay.canvas().rgba == shown[i].rgba, "planned frame %zu shows something else", i + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pxlfuzz::RunCapped(kFuzzMaxPixels, [&] { Run(std::span<const uint8_t>(data, size)); });
    return 0;
}
