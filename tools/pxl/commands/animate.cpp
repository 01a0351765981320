// animate.cpp - animations in and out.
#include "animate.h"

#include "commands.h"
#include "gifscan.h"
#include "input.h"
#include "scanned.h"
#include "output.h"

namespace pxl {

// How many bitmaps at the pixel limit the frames of a GIF being re-encoded
// may hold in all.
constexpr unsigned long long kAnimationPixelBudget = 4;

bool ReadGifFrames(const HandlerModule& handler, std::span<const uint8_t> bytes, std::vector<Frame>* frames,
                   AnimationLayout* layout, std::string* error) {
    Stream stream;
    if (PxlOpenMemoryStream(bytes.data(), bytes.size(), stream.out()) != 0) {
        *error = "not enough memory to read the file";
        return false;
    }
    const ScannedGif gif = ScanGif(stream.get(), bytes.size(), bytes);
    const gifscan::Scan& scan = gif.scan;
    if (scan.end == gifscan::ScanEnd::NotGif) {
        *error = "not a GIF file";
        return false;
    }
    if (scan.images.empty()) {
        *error = DescribeMissingImage(handler, gif, "", 0).text;
        return false;
    }
    // Every frame is held until the animation is written: their sum is
    // bounded as well as each one, before anything is decoded (a frame of
    // 20 bytes can load as a whole screen of pixels).
    const unsigned long long budget = kAnimationPixelBudget * PxlQueryMaxPixels();
    unsigned long long total = 0;
    for (const gifscan::Image& im : scan.images) {
        const unsigned long long pixels = static_cast<unsigned long long>(im.width) * im.height;
        if (pixels > PxlQueryMaxPixels()) break;  // its load stops the run there, with the usual message
        total += pixels;
    }
    if (total > budget) {
        *error = "its images hold " + GroupedNumber(total) + " pixels in all, over the limit of " +
                 GroupedNumber(budget) + " for re-encoding (" + std::to_string(kAnimationPixelBudget) +
                 " times the pixel limit; raise it with --max-pixels)";
        return false;
    }
    layout->width = scan.screen.width;
    layout->height = scan.screen.height;
    layout->loop = scan.loopCount;
    frames->clear();
    for (size_t i = 0; i < scan.images.size(); ++i) {
        Bitmap bitmap;
        APIRET rc = LoadScannedImage(handler, gif, i, &bitmap);
        Frame frame;
        if (rc != 0) {
            const bool created = bitmap.get() != 0;
            bitmap.reset();
            *error = DescribeScannedFailure(gif, "", i, rc, created).text;
            return false;
        }
        if (!FetchBitmap(bitmap.get(), &frame.image, error)) {
            *error = "image " + std::to_string(i + 1) + ": " + *error;
            return false;
        }
        const gifscan::Image& im = scan.images[i];
        frame.left = im.left;
        frame.top = im.top;
        frame.delayCs = im.control.delayCs;
        frame.disposal = DisposalFromField(im.control.disposal);
        if (im.control.hasTransparent) frame.image.transparent = im.control.transparentIndex;
        frames->push_back(std::move(frame));
    }
    return true;
}

std::vector<PlannedFrame> PlanAsGiven(std::vector<Frame> frames) {
    std::vector<PlannedFrame> plans;
    plans.reserve(frames.size());
    for (Frame& f : frames) {
        PlannedFrame plan;
        plan.left = f.left;
        plan.top = f.top;
        plan.delayCs = f.delayCs;
        plan.disposal = f.disposal;
        plan.choices.push_back(std::move(f.image));
        plans.push_back(std::move(plan));
    }
    return plans;
}

bool WriteGifFrames(const HandlerModule& handler, const std::vector<std::vector<PlannedFrame>>& plans,
                    const AnimationLayout& layout, const std::string& output, const OutputPolicy& policy,
                    const BatchSettings& batch) {
    struct Work {
        size_t plan;
        size_t frame;
        size_t choice;
    };
    std::vector<Work> work;
    for (size_t p = 0; p < plans.size(); ++p)
        for (size_t i = 0; i < plans[p].size(); ++i)
            for (size_t c = 0; c < plans[p][i].choices.size(); ++c) work.push_back({p, i, c});
    std::vector<EncodedImage> encoded(work.size());
    // The images are encoded on the batch's threads; a bar, when one is
    // wanted, counts them as the one job of an outer batch.
    BatchSettings encoders = batch;
    encoders.progress = false;
    BatchSettings outer;
    outer.progress = batch.progress && !plans.empty() && plans[0].size() > 1;
    size_t failed = 0;
    RunBatch(1, outer, [&](size_t) {
        ItemProgress progress(work.size(), "images");
        failed = RunBatch(work.size(), encoders, [&](size_t k) {
            std::string error;
            const Work& w = work[k];
            const bool ok = EncodeImage(handler, plans[w.plan][w.frame].choices[w.choice], &encoded[k], &error);
            if (!ok) PrintError("frame " + std::to_string(w.frame + 1) + ": " + error);
            progress.Step();
            return ok;
        });
        return failed == 0;
    });
    if (failed != 0) return false;

    std::vector<std::vector<AnimationFrame>> made(plans.size());
    std::vector<std::vector<bool>> taken(plans.size());
    for (size_t p = 0; p < plans.size(); ++p) {
        made[p].resize(plans[p].size());
        taken[p].assign(plans[p].size(), false);
    }
    for (size_t k = 0; k < work.size(); ++k) {
        const Work& w = work[k];
        AnimationFrame& f = made[w.plan][w.frame];
        EncodedImage& e = encoded[k];
        if (taken[w.plan][w.frame] && f.image.data.size() + f.image.table.size() <= e.data.size() + e.table.size())
            continue;
        const PlannedFrame& plan = plans[w.plan][w.frame];
        taken[w.plan][w.frame] = true;
        f.image = std::move(e);
        f.left = plan.left;
        f.top = plan.top;
        f.delayCs = plan.delayCs;
        f.disposal = plan.disposal;
        f.transparent = plan.choices[w.choice].transparent;
    }
    size_t best = 0;
    for (size_t p = 1; p < made.size(); ++p)
        if (AnimationSize(layout, made[p]) < AnimationSize(layout, made[best])) best = p;
    const std::vector<AnimationFrame>& out = made[best];

    std::string error;
    const std::string outName = DisplayOutputName(output);
    auto file = OutputFile::Open(output, &error, policy);
    if (!file) {
        PrintError(outName + ": " + error);
        return false;
    }
    if (!WriteAnimation(layout, out, &file->sink())) {
        PrintError(outName + ": " + file->sink().ErrorText());
        return false;
    }
    if (!file->Commit(&error)) {
        PrintError(outName + ": " + error);
        return false;
    }
    return true;
}

}  // namespace pxl
