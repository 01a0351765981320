// fuzz_frames.cpp - the GIF writer's model, compositing and the optimiser on
// any GIF. The file is read into an animation; written back from its stored
// image data, it reads again as the same animation (frames, placements,
// image data and every kept block byte for byte). Every frame the handler
// decodes (from the writer's one-frame GIF) has the pixels that loading the
// file's own image gives, and is drawn on the canvas as its graphic control
// says; every canvas pixel is then either transparent (all bytes 0) or
// opaque. The optimiser's animation, written out, scans clean and reads
// again; its frames, decoded and drawn the same way, show exactly those
// canvases for the same time, a run of identical frames possibly shown as
// one with their delays added.
//
// The host's pixel cap is lowered to 64 Ki pixels, which bounds the canvas
// and every image; at most 64 images are drawn.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gifscan.h"
#include "gifwriter.h"
#include "hostobj.h"
#include "gifoptimize.h"
#include "pxlmain.h"

namespace {

using pxlfuzz::Fail;

constexpr unsigned long long kFuzzMaxPixels = 1u << 16;
constexpr size_t kMaxFrames = 64;

const gifwriter::Codec kCodec{IfhLoadImage, IfhSaveImage};

// Image `index` of the scanned file as the tool's image stream loads it:
// its indices, or false when it does not load.
bool LoadFromFile(std::span<const uint8_t> bytes, const gifscan::Scan& scan, size_t index, std::vector<uint8_t>* out) {
    pxl::Stream stream;
    if (gifscan::OpenImageStream(bytes, scan, index, stream.out()) != 0) return false;
    pxl::Bitmap bitmap;
    const APIRET rc = pxlfuzz::LoadSubImage(stream.get(), 1, bitmap.out());
    if (rc != 0) return false;
    PXLBITMAPDESC desc{};
    if (PxlQueryBitmap(bitmap.get(), &desc) != 0) Fail("a loaded bitmap cannot be described");
    out->resize(size_t{desc.cx} * desc.cy);
    if (PxlQueryBitmapIndices(bitmap.get(), out->data(), out->size()) != 0) Fail("a loaded bitmap cannot be read");
    return true;
}

void CheckCanvas(const gifwriter::RgbaImage& canvas) {
    for (size_t i = 0; i < canvas.rgba.size(); i += 4) {
        const uint8_t* p = canvas.rgba.data() + i;
        FUZZ_CHECK(p[3] == 0xFF || (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0),
                   "pixel %zu is neither opaque nor cleared", i / 4);
    }
}

bool SameExtensions(const std::vector<gifwriter::Extension>& a, const std::vector<gifwriter::Extension>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].bytes != b[i].bytes) return false;
    return true;
}

// Written back as stored, the animation reads as itself.
void CheckWrittenBack(const gifwriter::Animation& a) {
    for (const gifwriter::Frame& f : a.frames)
        if (!f.complete || f.data.empty()) return;  // a cut frame cannot be written whole
    std::vector<uint8_t> out;
    std::string error;
    const bool ok = gifwriter::WriteAnimation(
        a, [&](std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); return true; }, &error);
    FUZZ_CHECK(ok, "writing the animation back failed: %s", error.c_str());
    FUZZ_CHECK(out.size() == gifwriter::AnimationSize(a), "AnimationSize %zu, written %zu",
               gifwriter::AnimationSize(a), out.size());
    gifwriter::Animation b;
    FUZZ_CHECK(gifwriter::ReadAnimation(out, &b) == gifwriter::ReadStatus::kOk, "the written animation does not read");
    FUZZ_CHECK(b.frames.size() == a.frames.size(), "%zu frames read back of %zu", b.frames.size(), a.frames.size());
    FUZZ_CHECK(b.loop == a.loop && b.screen.background == a.screen.background && b.globalTable == a.globalTable,
               "the head reads back otherwise");
    FUZZ_CHECK(SameExtensions(a.after, b.after), "the blocks after the frames read back otherwise");
    for (size_t i = 0; i < a.frames.size(); ++i) {
        const gifwriter::Frame& x = a.frames[i];
        const gifwriter::Frame& y = b.frames[i];
        const auto xd = x.data.bytes();
        const auto yd = y.data.bytes();
        FUZZ_CHECK(xd.size() == yd.size() && std::memcmp(xd.data(), yd.data(), xd.size()) == 0,
                   "frame %zu: image data not kept byte for byte", i + 1);
        FUZZ_CHECK(SameExtensions(x.before, y.before), "frame %zu: blocks before it read back otherwise", i + 1);
        const gifwriter::Placement& p = x.placement;
        const gifwriter::Placement& q = y.placement;
        FUZZ_CHECK(p.left == q.left && p.top == q.top && p.width == q.width && p.height == q.height &&
                       p.delayCs == q.delayCs && p.disposal == q.disposal && p.transparent == q.transparent &&
                       p.interlaced == q.interlaced && p.localTable == q.localTable,
                   "frame %zu: placement reads back otherwise", i + 1);
    }
}

// The optimiser's animation of the decoded frames shows what they showed:
// written out it scans clean, and each of its frames, decoded and drawn,
// shows the canvas of the input frame it stands for, for as long as that run
// of identical input frames.
void CheckOptimized(const gifwriter::Animation& animation, const std::vector<gifwriter::RgbaImage>& shown) {
    std::string error;
    gifwriter::Animation optimized;
    if (!gifwriter::OptimizeAnimation(animation, &optimized, &error)) Fail("optimising failed: %s", error.c_str());
    std::vector<uint8_t> out;
    if (!gifwriter::WriteAnimation(
            optimized, [&](std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); return true; },
            &error))
        Fail("writing the optimised animation failed: %s", error.c_str());
    const gifscan::Scan scan = gifscan::ScanMemory(out);
    FUZZ_CHECK(scan.end == gifscan::ScanEnd::Trailer && scan.images.size() == optimized.frames.size(),
               "the optimised animation does not scan clean (%zu images)", scan.images.size());
    gifwriter::Animation back;
    FUZZ_CHECK(gifwriter::ReadAnimation(out, &back) == gifwriter::ReadStatus::kOk, "the optimised animation does not read");
    const gifwriter::Screen& screen = animation.screen;
    gifwriter::Compositor replay;
    if (!replay.Start(screen.width, screen.height, &error)) Fail("the canvas cannot start: %s", error.c_str());
    size_t next = 0;  // the first input frame not yet accounted for
    for (size_t j = 0; j < back.frames.size(); ++j) {
        gifwriter::Frame& f = back.frames[j];
        const gifwriter::Placement& at = f.placement;
        FUZZ_CHECK(gifwriter::DecodeFrame(kCodec, back, j, &f.pixels) == 0, "optimised frame %zu does not decode", j + 1);
        if (!replay.Add(back, j, &error)) Fail("drawing optimised frame %zu failed: %s", j + 1, error.c_str());
        FUZZ_CHECK(next < shown.size(), "optimised frame %zu is one too many", j + 1);
        FUZZ_CHECK(replay.canvas().rgba == shown[next].rgba, "optimised frame %zu shows other pixels than frame %zu",
                   j + 1, next + 1);
        uint32_t delay = animation.frames[next++].placement.delayCs;
        while (delay < at.delayCs && next < shown.size() && shown[next].rgba == shown[next - 1].rgba)
            delay += animation.frames[next++].placement.delayCs;
        FUZZ_CHECK(delay == at.delayCs, "optimised frame %zu lasts %u, its input frames %u", j + 1,
                   unsigned{at.delayCs}, delay);
    }
    FUZZ_CHECK(next == shown.size(), "%zu input frames shown by %zu optimised ones", shown.size(), back.frames.size());
}

void Run(std::span<const uint8_t> bytes) {
    gifwriter::Animation animation;
    const gifwriter::ReadStatus status = gifwriter::ReadAnimation(bytes, &animation);
    if (status != gifwriter::ReadStatus::kOk && status != gifwriter::ReadStatus::kCutShort) return;
    const gifscan::Scan scan = gifscan::ScanMemory(bytes);
    FUZZ_CHECK(scan.images.size() == animation.frames.size(), "%zu frames read, %zu images scanned",
               animation.frames.size(), scan.images.size());
    CheckWrittenBack(animation);

    const gifwriter::Screen& screen = animation.screen;
    if (animation.frames.empty() || screen.width == 0 || screen.height == 0) return;
    if (uint64_t{screen.width} * screen.height > kFuzzMaxPixels) return;

    gifwriter::Compositor canvas;
    std::vector<gifwriter::RgbaImage> shown;
    std::string error;
    if (!canvas.Start(screen.width, screen.height, &error)) Fail("the canvas cannot start: %s", error.c_str());
    size_t decoded = 0;
    for (size_t i = 0; i < animation.frames.size() && i < kMaxFrames; ++i) {
        gifwriter::Frame& f = animation.frames[i];
        std::vector<uint8_t> fromFile;
        const bool fileLoads = LoadFromFile(bytes, scan, i, &fromFile);
        const APIRET rc = gifwriter::DecodeFrame(kCodec, animation, i, &f.pixels);
        FUZZ_CHECK((rc == 0) == fileLoads, "frame %zu: decoded %s, from the file %s", i + 1, rc == 0 ? "ok" : "not",
                   fileLoads ? "ok" : "not");
        if (rc != 0) break;
        FUZZ_CHECK(f.pixels == fromFile, "frame %zu decodes to other pixels than the file's image", i + 1);
        if (!canvas.Add(animation, i, &error)) Fail("drawing frame %zu failed: %s", i + 1, error.c_str());
        CheckCanvas(canvas.canvas());
        shown.push_back(canvas.canvas());
        ++decoded;
    }
    animation.frames.resize(decoded);
    if (decoded == 0) return;

    CheckOptimized(animation, shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pxlfuzz::RunCapped(kFuzzMaxPixels, [&] { Run(std::span<const uint8_t>(data, size)); });
    return 0;
}
