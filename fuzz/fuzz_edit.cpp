// fuzz_edit.cpp - the edits of `pxl edit` (gifedit.h) on any GIF. Timing and
// comment edits write every frame's image data back byte for byte; frames
// kept in several orders (reversed, one deleted, every other with a repeat),
// written whole and cropped make a file that scans clean (trailer, no
// damage), reads back with the frames the edit says it copied byte for byte,
// and composites, decoded through the handler, to exactly the input's
// pictures the edit promises.
//
// The host's pixel cap is lowered to 64 Ki pixels, which bounds the canvas
// and every image; at most 16 frames are edited.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gifedit.h"
#include "gifscan.h"
#include "gifwriter.h"
#include "pxlmain.h"

namespace {

using pxlfuzz::Fail;

constexpr unsigned long long kFuzzMaxPixels = 1u << 16;
constexpr size_t kMaxFrames = 16;

const gifwriter::Codec kCodec{IfhLoadImage, IfhSaveImage};

std::vector<uint8_t> Written(const gifwriter::Animation& a) {
    std::vector<uint8_t> out;
    std::string error;
    const bool ok = gifwriter::WriteAnimation(
        a, [&](std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); return true; }, &error);
    FUZZ_CHECK(ok, "writing the edited animation failed: %s", error.c_str());
    return out;
}

bool SameData(const gifwriter::Frame& a, const gifwriter::Frame& b) {
    const auto x = a.data.bytes(), y = b.data.bytes();
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
}

// The written edit scans clean and reads back as `edited`, frame for frame.
gifwriter::Animation ReadBack(const std::vector<uint8_t>& bytes, const gifwriter::Animation& edited, const char* what) {
    const gifscan::Scan scan = gifscan::ScanMemory(bytes);
    FUZZ_CHECK(scan.end == gifscan::ScanEnd::Trailer, "%s: the output does not scan to its trailer", what);
    for (const gifscan::Image& im : scan.images) FUZZ_CHECK(im.complete, "%s: an image is cut short", what);
    gifwriter::Animation back;
    FUZZ_CHECK(gifwriter::ReadAnimation(bytes, &back) == gifwriter::ReadStatus::kOk, "%s: the output does not read", what);
    FUZZ_CHECK(back.frames.size() == edited.frames.size(), "%s: %zu frames read back of %zu", what, back.frames.size(),
               edited.frames.size());
    for (size_t j = 0; j < back.frames.size(); ++j)
        FUZZ_CHECK(SameData(back.frames[j], edited.frames[j]), "%s: frame %zu written otherwise", what, j + 1);
    return back;
}

// Decodes and composites the output; frame j must show *want[j].
void CheckShows(gifwriter::Animation back, const std::vector<const gifwriter::RgbaImage*>& want, const char* what) {
    gifwriter::Compositor canvas;
    std::string error;
    if (!canvas.Start(back.screen.width, back.screen.height, &error)) Fail("%s: no canvas: %s", what, error.c_str());
    for (size_t j = 0; j < back.frames.size(); ++j) {
        const APIRET rc = gifwriter::DecodeFrame(kCodec, back, j, &back.frames[j].pixels);
        FUZZ_CHECK(rc == 0, "%s: output frame %zu does not decode (%u)", what, j + 1, unsigned(rc));
        if (!canvas.Add(back, j, &error)) Fail("%s: drawing frame %zu failed: %s", what, j + 1, error.c_str());
        FUZZ_CHECK(canvas.canvas().rgba == want[j]->rgba, "%s: output frame %zu shows something else", what, j + 1);
    }
}

// Frames the edit reports as copied keep their input's bytes.
void CheckCopied(const gifwriter::Animation& input, const gifwriter::Animation& edited,
                 const gifwriter::EditResult& result, const std::vector<size_t>& order, const char* what) {
    FUZZ_CHECK(result.fates.size() == edited.frames.size(), "%s: %zu fates for %zu frames", what, result.fates.size(),
               edited.frames.size());
    for (size_t j = 0; j < order.size(); ++j)
        if (result.fates[j] != gifwriter::FrameFate::kReencoded)
            FUZZ_CHECK(SameData(edited.frames[j], input.frames[order[j]]), "%s: frame %zu copied otherwise", what, j + 1);
}

void Run(std::span<const uint8_t> bytes) {
    gifwriter::Animation animation;
    if (gifwriter::ReadAnimation(bytes, &animation) != gifwriter::ReadStatus::kOk) return;
    if (animation.frames.empty() || animation.frames.size() > kMaxFrames) return;
    for (const gifwriter::Frame& f : animation.frames)
        if (!f.complete || f.data.empty()) return;

    // Timing and comments alone: every frame's image data written back as it was.
    {
        gifwriter::Animation timed = animation;
        timed.loop = 7;
        for (gifwriter::Frame& f : timed.frames) f.placement.delayCs = 3;
        timed.frames[0].before.push_back(gifwriter::MakeComment("edited"));
        ReadBack(Written(timed), animation, "timing");
    }

    const gifwriter::Screen& screen = animation.screen;
    if (screen.width == 0 || screen.height == 0 || uint64_t{screen.width} * screen.height > kFuzzMaxPixels) return;
    std::vector<gifwriter::RgbaImage> shown;
    gifwriter::Compositor canvas;
    std::string error;
    if (!canvas.Start(screen.width, screen.height, &error)) return;
    for (size_t i = 0; i < animation.frames.size(); ++i) {
        if (gifwriter::DecodeFrame(kCodec, animation, i, &animation.frames[i].pixels) != 0) return;
        if (!canvas.Add(animation, i, &error)) Fail("drawing frame %zu failed: %s", i + 1, error.c_str());
        shown.push_back(canvas.canvas());
    }
    const size_t n = animation.frames.size();

    std::vector<std::vector<size_t>> orders(3);
    for (size_t i = n; i-- > 0;) orders[0].push_back(i);
    for (size_t i = 0; i < n; ++i)
        if (n == 1 || i != bytes.size() % n) orders[1].push_back(i);
    for (size_t i = 0; i < n; i += 2) orders[2].push_back(i);
    orders[2].push_back(0);
    for (const std::vector<size_t>& order : orders) {
        gifwriter::Animation edited = animation;
        gifwriter::EditResult result;
        // A frame may have to show more colours than a table holds: refused, not wrong.
        if (!gifwriter::KeepFrames(kCodec, &edited, order, &result, &error)) continue;
        CheckCopied(animation, edited, result, order, "frames");
        std::vector<const gifwriter::RgbaImage*> want;
        for (size_t k : order) want.push_back(&shown[k]);
        CheckShows(ReadBack(Written(edited), edited, "frames"), want, "frames");
    }

    {
        gifwriter::Animation whole = animation;
        if (gifwriter::Unoptimize(kCodec, &whole, nullptr, &error)) {
            std::vector<const gifwriter::RgbaImage*> want;
            for (const gifwriter::RgbaImage& s : shown) want.push_back(&s);
            CheckShows(ReadBack(Written(whole), whole, "unoptimize"), want, "unoptimize");
        }
    }

    {
        const uint16_t left = static_cast<uint16_t>(bytes.size() % screen.width);
        const uint16_t top = static_cast<uint16_t>((bytes.size() / 7) % screen.height);
        const uint16_t w = static_cast<uint16_t>(1 + (bytes.size() / 3) % (screen.width - left));
        const uint16_t h = static_cast<uint16_t>(1 + (bytes.size() / 5) % (screen.height - top));
        gifwriter::Animation cropped = animation;
        gifwriter::EditResult result;
        if (!gifwriter::Crop(kCodec, &cropped, left, top, w, h, &result, &error))
            Fail("cropping %ux%u+%u+%u failed: %s", w, h, left, top, error.c_str());
        std::vector<size_t> same(n);
        for (size_t i = 0; i < n; ++i) same[i] = i;
        CheckCopied(animation, cropped, result, same, "crop");
        std::vector<gifwriter::RgbaImage> cut(n);
        std::vector<const gifwriter::RgbaImage*> want;
        for (size_t i = 0; i < n; ++i) {
            cut[i].width = w;
            cut[i].height = h;
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* row = shown[i].rgba.data() + (size_t{top + y} * screen.width + left) * 4;
                cut[i].rgba.insert(cut[i].rgba.end(), row, row + size_t{w} * 4);
            }
            want.push_back(&cut[i]);
        }
        CheckShows(ReadBack(Written(cropped), cropped, "crop"), want, "crop");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pxlfuzz::RunCapped(kFuzzMaxPixels, [&] { Run(std::span<const uint8_t>(data, size)); });
    return 0;
}
