// editresize.cpp - scaled and colour-reduced animations.
#include "editresize.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "animate.h"
#include "gifedit.h"
#include "gifoptimize.h"
#include "image.h"
#include "messages.h"
#include "quantize.h"

namespace pxl {

namespace {

// The taps of a triangle filter from `in` samples to `out`: for each output
// sample, the first input sample and the weights from there (summing to 1).
struct Taps {
    // Both vectors have one entry per output sample: weights[x][t] applies to input sample
    // first[x] + t.
    std::vector<uint32_t> first;
    std::vector<std::vector<float>> weights;
};

// Example, 4 samples to 2: scale and support are 2, output 0 has its centre at 0.5, and inputs 0,
// 1 and 2 get 0.75, 0.75 and 0.25, divided by their sum 1.75. `in` must be at least 1, because in
// - 1 is unsigned.
Taps TriangleTaps(uint32_t in, uint32_t out) {
    Taps taps;
    const double scale = double(in) / out;
    const double support = std::max(1.0, scale);  // shrinking: as wide as an output sample
    for (uint32_t x = 0; x < out; ++x) {
        // Samples are taken at their middles, hence the two halves; without them the picture would
        // shift towards one edge.
        const double center = (x + 0.5) * scale - 0.5;
        // The + 1 here and the - 1 below leave out samples exactly `support` away, whose weight
        // would be 0; the clamps keep the taps inside the input.
        const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)) + 1);
        const int64_t hi = std::min<int64_t>(in - 1, static_cast<int64_t>(std::ceil(center + support)) - 1);
        std::vector<float> w;
        double sum = 0;
        for (int64_t i = lo; i <= hi; ++i) {
            const double v = std::max(0.0, 1.0 - std::abs(i - center) / support);
            w.push_back(static_cast<float>(v));
            sum += v;
        }
        if (sum <= 0) {  // the centre falls outside every tap: take the nearest sample
            const int64_t nearest = std::clamp<int64_t>(std::llround(center), 0, in - 1);
            taps.first.push_back(static_cast<uint32_t>(nearest));
            taps.weights.push_back({1.0f});
            continue;
        }
        // Dividing by the sum keeps the brightness even at the borders, where part of the triangle
        // is cut off.
        for (float& v : w) v = static_cast<float>(v / sum);
        taps.first.push_back(static_cast<uint32_t>(lo));
        taps.weights.push_back(std::move(w));
    }
    return taps;
}

// The picture scaled to width x height, colours weighted by alpha.
RgbImage Scale(const RgbImage& in, uint32_t width, uint32_t height, const Taps& across, const Taps& down) {
    // The first pass scales across only, so this holds the new width by the old height, four
    // floats a pixel; the second pass scales these rows down.
    std::vector<float> rows(size_t{width} * in.height * 4);
    for (uint32_t y = 0; y < in.height; ++y) {
        const uint8_t* src = in.rgba.data() + size_t{y} * in.width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            float acc[4] = {};
            const std::vector<float>& w = across.weights[x];
            for (size_t t = 0; t < w.size(); ++t) {
                const uint8_t* p = src + size_t{across.first[x] + t} * 4;
                // Colour is weighted by alpha as well as by tap, so transparent pixels lend none.
                // Opaque red and a transparent pixel at 0.5 each give alpha 127.5 and red 255 *
                // 127.5, which divides back to 255, not a darkened 128.
                const float a = p[3] * w[t];
                acc[0] += p[0] * a, acc[1] += p[1] * a, acc[2] += p[2] * a, acc[3] += a;
            }
            std::copy_n(acc, 4, rows.data() + (size_t{y} * width + x) * 4);
        }
    }
    RgbImage out;
    out.width = width;
    out.height = height;
    // Zeroed first, because pixels cut to transparent are skipped below and must read as 0, 0, 0,
    // 0.
    out.rgba.assign(size_t{width} * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const std::vector<float>& w = down.weights[y];
        for (uint32_t x = 0; x < width; ++x) {
            float acc[4] = {};
            for (size_t t = 0; t < w.size(); ++t) {
                const float* p = rows.data() + (size_t{down.first[y] + t} * width + x) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += p[c] * w[t];
            }
            uint8_t* q = out.rgba.data() + (size_t{y} * width + x) * 4;
            if (acc[3] < 127.5f) continue;  // less than half covered: transparent
            // Takes the alpha weighting out again; the test above guarantees a divisor of at least
            // 127.5.
            for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(std::clamp(std::lround(acc[c] / acc[3]), 0L, 255L));
            q[3] = 0xFF;
        }
    }
    return out;
}

gifwriter::ColorTable TableOf(const PaletteImage& image) {
    gifwriter::ColorTable t;
    for (const RGB2& c : image.colors) t.colors.push_back(gifwriter::Rgb{c.bRed, c.bGreen, c.bBlue});
    // A GIF colour table has at least two entries, so a shorter palette is padded.
    if (t.colors.size() < 2) t.colors.resize(2);
    return t;
}

}  // namespace

// Nothing is written to *animation until every frame is scaled and mapped; a failure after that
// point returns false with the screen and global table already replaced.
bool ResizeAnimation(const gifwriter::Codec& codec, gifwriter::Animation* animation, uint16_t width, uint16_t height,
                     unsigned colors, bool dither, std::string* error) {
    const unsigned long long budget = kHeldPixelBudget * PxlQueryMaxPixels();
    // Widened before multiplying: two 16-bit sizes promote to int, and 65535 * 65535 would
    // overflow it.
    const unsigned long long total = static_cast<unsigned long long>(width) * height * animation->frames.size();
    if (total > budget) {
        *error = "its frames scaled hold " + GroupedNumber(total) + " pixels in all, over the limit of " +
                 GroupedNumber(budget) + " (" + std::to_string(kHeldPixelBudget) +
                 " times the pixel limit; raise it with --max-pixels)";
        return false;
    }
    // The optimiser of the scaled frames is refused before anything is
    // scaled when it cannot fit the memory budget with frames of the whole
    // new screen (the scaled pictures, held until then, are larger still).
    gifwriter::Animation scaled;
    scaled.screen.width = width;
    scaled.screen.height = height;
    scaled.frames.resize(animation->frames.size());
    // Only sizes are filled in, no pixels, since this animation serves just for the check.
    for (gifwriter::Frame& f : scaled.frames) f.placement.width = width, f.placement.height = height;
    if (!OptimizingFits(scaled, error)) return false;
    std::vector<RgbImage> pictures;
    std::vector<uint16_t> delays;
    try {
        gifwriter::Compositor canvas;
        if (!canvas.Start(animation->screen.width, animation->screen.height, error)) return false;
        // The taps depend on the screen sizes alone, so one pair serves all the frames.
        const Taps across = TriangleTaps(animation->screen.width, width);
        const Taps down = TriangleTaps(animation->screen.height, height);
        for (size_t k = 0; k < animation->frames.size(); ++k) {
            // Frames must be added in order, as what is seen at frame k builds on the frames
            // before it.
            if (!canvas.Add(*animation, k, error)) return false;
            pictures.push_back(Scale(canvas.canvas(), width, height, across, down));
            delays.push_back(animation->frames[k].placement.delayCs);
        }
        std::vector<PaletteImage> mapped;
        if (!MapShared(pictures, colors, dither, &mapped, error)) return false;
        // The mapped images share one palette, so the first one's table stands for all.
        gifwriter::ColorTable palette = TableOf(mapped[0]);
        // The pictures are overwritten with their palette colours, so that frames are compared,
        // and later matched to the global table, in the colours really written.
        for (size_t k = 0; k < pictures.size(); ++k)
            if (!ExpandToRgb(mapped[k], &pictures[k], error)) return false;
        // Changed only now, because the compositing loop above still reads the animation at its
        // old size.
        animation->screen.width = width;
        animation->screen.height = height;
        animation->globalTable = std::move(palette);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to scale the frames";
        return false;
    }
    // Each frame as what changes from the one before, then through the
    // optimiser; the smaller of the two is kept.
    if (!gifwriter::FramesShowing(codec, animation, pictures, delays, nullptr, error)) return false;
    gifwriter::Animation optimized;
    if (!OptimizeWithinBudget(*animation, &optimized, error)) return false;
    // Must come before the assignment below, which replaces the animation `optimized` was made
    // from; image data still borrowed from it would be left dangling.
    gifwriter::OwnImageData(&optimized);
    // On equal sizes the unoptimised frames stay.
    if (gifwriter::AnimationSize(optimized) < gifwriter::AnimationSize(*animation)) *animation = std::move(optimized);
    return true;
}

bool ReduceAnimationColors(const gifwriter::Codec& codec, gifwriter::Animation* animation, unsigned colors,
                           bool dither, std::string* error) {
    // Frame numbers over the limit; over[i], images[i] and mapped[i] belong together. With a limit
    // of 16 and frames showing 10, 40, 16 and 20 colours, it holds 1 and 3.
    std::vector<size_t> over;
    std::vector<RgbImage> images;
    try {
        for (size_t k = 0; k < animation->frames.size(); ++k) {
            const PaletteImage image = FrameToImage(animation->frames[k], gifwriter::FrameColors(*animation, k));
            // Counts the colours pixels use, not the table's length, so a large table alone does
            // not cause a reduction.
            if (CountUsedColors(image) <= colors) continue;
            over.push_back(k);
            images.emplace_back();
            if (!ExpandToRgb(image, &images.back(), error)) return false;
        }
        // Comes before the quantiser check, so an animation already within the limit succeeds
        // without one.
        if (over.empty()) return true;
        if (!HaveQuantizer()) {
            *error = "frame " + std::to_string(over[0] + 1) + " has more than " + std::to_string(colors) +
                     " colours; " + kNoQuantizerText;
            return false;
        }
        std::vector<PaletteImage> mapped;
        if (!QuantizeShared(images, colors, dither, &mapped, error)) return false;
        for (size_t i = 0; i < over.size(); ++i) {
            gifwriter::Frame& f = animation->frames[over[i]];
            f.pixels = std::move(mapped[i].pixels);
            // A local table, because untouched frames may still index the global one.
            f.placement.localTable = TableOf(mapped[i]);
            // The new pixels index a new palette, so the old transparent index no longer applies.
            f.placement.transparent = mapped[i].transparent;
            // The old image data encodes the old indices; it is dropped and made again from the
            // new pixels.
            f.data.clear();
            if (!gifwriter::EncodeFrame(codec, &f, f.placement.localTable, error)) return false;
        }
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to reduce the colours";
        return false;
    }
    return true;
}

}  // namespace pxl
