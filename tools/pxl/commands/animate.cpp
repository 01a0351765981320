// animate.cpp - animations in and out, through the GIF writer.
#include "animate.h"

#include "budget.h"
#include "commands.h"
#include "gifread.h"
#include "pipeline.h"
#include "gifoptimize.h"
#include "gifscan.h"
#include "input.h"
#include "output.h"
#include "scanned.h"

namespace pxl {

gifwriter::Codec CodecOf(const HandlerModule& handler) {
    return gifwriter::Codec{handler.loadEntry(), handler.saveEntry()};
}

namespace {

// The image data of a frame the file cuts short after its last pixel,
// closed: the sub-blocks there, the last one cut to the bytes it has, then a
// terminator. The handler decodes the same pixels from it, and it is
// written back whole.
gifwriter::ImageData ClosedChain(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    if (data.empty()) return gifwriter::ImageData::Own(std::move(out));
    out.push_back(data[0]);  // the minimum code size
    for (size_t at = 1; at < data.size() && data[at] != 0;) {  // each step passes a sub-block of 1 byte or more
        const size_t have = std::min<size_t>(data[at], data.size() - at - 1);
        if (have == 0) break;
        out.push_back(static_cast<uint8_t>(have));
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at + 1),
                   data.begin() + static_cast<ptrdiff_t>(at + 1 + have));
        at += 1 + size_t{data[at]};
    }
    out.push_back(0);
    return gifwriter::ImageData::Own(std::move(out));
}

// ReadGifBlocks on a scan of bytes made with the writer's ReadLimits().
bool ReadScannedBlocks(const HandlerModule& handler, const ScannedGif& gif, std::span<const uint8_t> bytes,
                       gifwriter::Animation* animation, std::string* error) {
    const gifscan::Scan& scan = gif.scan;
    if (scan.end == gifscan::ScanEnd::NotGif) {
        *error = NotGifText(bytes.first(std::min<size_t>(bytes.size(), 16)), bytes.size());
        return false;
    }
    if (scan.images.empty()) {
        *error = DescribeMissingImage(handler, gif, "", 0).text;
        return false;
    }
    if (auto damage = FileDamage(handler, gif, "")) {
        *error = damage->text;
        return false;
    }
    const gifwriter::ReadStatus status = gifwriter::ReadScannedAnimation(bytes, scan, animation);
    if (status != gifwriter::ReadStatus::kOk && status != gifwriter::ReadStatus::kCutShort) {
        *error = gifwriter::ReadStatusText(status);
        return false;
    }
    // Not damaged, yet cut short: inside the last frame's data, after its last pixel.
    gifwriter::Frame& last = animation->frames.back();
    if (!last.complete) {
        last.data = ClosedChain(last.data.bytes());
        last.complete = true;
    }
    return true;
}

}  // namespace

bool ReadGifBlocks(const HandlerModule& handler, std::span<const uint8_t> bytes, gifwriter::Animation* animation,
                   std::string* error) {
    Stream stream;
    if (PxlOpenMemoryStream(bytes.data(), bytes.size(), stream.out()) != 0) {
        *error = "not enough memory to read the file";
        return false;
    }
    return ReadScannedBlocks(handler, ScanGif(stream.get(), bytes.size(), bytes, gifwriter::ReadLimits()), bytes,
                             animation, error);
}

bool ReadGifAnimation(const HandlerModule& handler, std::span<const uint8_t> bytes, gifwriter::Animation* animation,
                      std::string* error, unsigned threads, const FrameStep& step, const AnimationCheck& check) {
    Stream stream;
    if (PxlOpenMemoryStream(bytes.data(), bytes.size(), stream.out()) != 0) {
        *error = "not enough memory to read the file";
        return false;
    }
    const ScannedGif gif = ScanGif(stream.get(), bytes.size(), bytes, gifwriter::ReadLimits());
    const gifscan::Scan& scan = gif.scan;
    if (!ReadScannedBlocks(handler, gif, bytes, animation, error)) return false;
    // Every frame is held until the animation is written: their sum is
    // bounded as well as each one, before anything is decoded (a frame of
    // 20 bytes can load as a whole screen of pixels).
    const unsigned long long budget = kHeldPixelBudget * PxlQueryMaxPixels();
    unsigned long long total = 0;
    for (const gifscan::Image& im : scan.images) {
        const unsigned long long pixels = static_cast<unsigned long long>(im.width) * im.height;
        if (pixels > PxlQueryMaxPixels()) break;  // its load stops the run there, with the usual message
        total += pixels;
    }
    if (total > budget) {
        *error = "its images hold " + GroupedNumber(total) + " pixels in all, over the limit of " +
                 GroupedNumber(budget) + " for re-encoding (" + std::to_string(kHeldPixelBudget) +
                 " times the pixel limit; raise it with --max-pixels)";
        return false;
    }
    if (check && !check(*animation, error)) return false;
    // The frames are decoded (and stepped) on the pipeline's threads; the
    // first frame that fails to decode, in order, is the one reported, and
    // else the first step that failed, as a loop over the frames would.
    const gifwriter::Codec codec = CodecOf(handler);
    FramePipeline pipeline(threads ? threads : DefaultJobs());
    struct Decoded {
        APIRET rc = 0;
        bool loaded = false;
        bool stepped = true;
        std::string stepError;
    };
    std::optional<std::string> decodeError, stepError;
    auto cost = [&](size_t i) -> uint64_t {
        const gifwriter::Placement& at = animation->frames[i].placement;
        return 2 * uint64_t{at.width} * at.height;  // the bitmap and the indices taken from it
    };
    auto decode = [&](size_t i) {
        Decoded d;
        d.rc = gifwriter::DecodeFrame(codec, *animation, i, &animation->frames[i].pixels, &d.loaded);
        if (d.rc == 0 && step) d.stepped = step(animation, i, &d.stepError);
        return d;
    };
    pipeline.Run<Decoded>(animation->frames.size(), cost, decode, [&](size_t i, Decoded& d, MemoryBudget::Grant&) {
        if (d.rc != 0) {
            decodeError = DescribeScannedFailure(gif, "", i, d.rc, d.loaded).text;
            return false;
        }
        if (!d.stepped && !stepError) stepError = std::move(d.stepError);
        return true;
    });
    if (decodeError || stepError) {
        *error = decodeError ? *decodeError : *stepError;
        return false;
    }
    return true;
}

bool OptimizingFits(const gifwriter::Animation& animation, std::string* error) {
    // A screen the optimiser cannot take (empty, over the pixel limit) it
    // refuses itself, before it allocates, once damage in the frames is
    // reported as every command reports it.
    std::string unused;
    if (!gifwriter::Compositor::CheckScreen(animation.screen.width, animation.screen.height, &unused)) return true;
    const uint64_t need = gifwriter::OptimizeMemory(animation);
    const uint64_t budget = MemoryBudget::Process().limit();
    if (need <= budget) return true;
    const gifwriter::Screen& screen = animation.screen;
    *error = "optimising needs " + Plural(need, "byte", "bytes") + " (the " +
             Plural(animation.frames.size(), "frame's", "frames'") + " indices and the optimiser's canvases of the " +
             std::to_string(screen.width) + " x " + std::to_string(screen.height) +
             " screen), over the memory budget of " + Plural(budget, "byte", "bytes") +
             "; raise it with --max-memory BYTES";
    return false;
}

bool OptimizeWithinBudget(const gifwriter::Animation& animation, gifwriter::Animation* optimized,
                          std::string* error) {
    if (!OptimizingFits(animation, error)) return false;
    const MemoryBudget::Grant held = MemoryBudget::Process().Take(gifwriter::OptimizeMemory(animation));
    return gifwriter::OptimizeAnimation(animation, optimized, error);
}

bool EncodeWithItsTable(const gifwriter::Codec& codec, gifwriter::Frame* frame, const gifwriter::ColorTable& global,
                        std::string* error) {
    const gifwriter::ColorTable& colors = frame->placement.localTable.present() ? frame->placement.localTable : global;
    return gifwriter::EncodeFrame(codec, frame, colors, error);
}

Plan PlanAsGiven(gifwriter::Animation animation) {
    Plan plan;
    plan.frames.reserve(animation.frames.size());
    for (gifwriter::Frame& f : animation.frames) {
        PlannedFrame planned;
        planned.before = std::move(f.before);
        planned.choices.push_back(std::move(f));
        plan.frames.push_back(std::move(planned));
    }
    animation.frames.clear();
    plan.head = std::move(animation);
    return plan;
}

namespace {

// What a frame adds to the file: its image data and its own table.
size_t EncodedSize(const gifwriter::Frame& f) {
    return f.data.bytes().size() + 3 * f.placement.localTable.colors.size();
}

}  // namespace

bool WriteGifFrames(const HandlerModule& handler, std::vector<Plan> plans, const std::string& output,
                    const OutputPolicy& policy, const BatchSettings& batch) {
    struct Work {
        size_t plan;
        size_t frame;
        size_t choice;
    };
    std::vector<Work> work;
    for (size_t p = 0; p < plans.size(); ++p)
        for (size_t i = 0; i < plans[p].frames.size(); ++i)
            for (size_t c = 0; c < plans[p].frames[i].choices.size(); ++c)
                if (plans[p].frames[i].choices[c].data.empty()) work.push_back({p, i, c});
    // The images are encoded on the batch's threads; a bar, when one is
    // wanted, counts them as the one job of an outer batch.
    const gifwriter::Codec codec = CodecOf(handler);
    BatchSettings encoders = batch;
    encoders.progress = false;
    BatchSettings outer;
    outer.progress = batch.progress && !plans.empty() && plans[0].frames.size() > 1;
    size_t failed = 0;
    RunBatch(1, outer, [&](size_t) {
        ItemProgress progress(work.size(), "images");
        failed = RunBatch(work.size(), encoders, [&](size_t k) {
            std::string error;
            const Work& w = work[k];
            gifwriter::Frame& frame = plans[w.plan].frames[w.frame].choices[w.choice];
            const bool ok = EncodeWithItsTable(codec, &frame, plans[w.plan].head.globalTable, &error);
            if (!ok) PrintError("frame " + std::to_string(w.frame + 1) + ": " + error);
            progress.Step();
            return ok;
        });
        return failed == 0;
    });
    if (failed != 0) return false;

    std::vector<gifwriter::Animation> made;
    for (Plan& plan : plans) {
        gifwriter::Animation a = std::move(plan.head);
        for (PlannedFrame& planned : plan.frames) {
            size_t best = 0;
            for (size_t c = 1; c < planned.choices.size(); ++c)
                if (EncodedSize(planned.choices[c]) < EncodedSize(planned.choices[best])) best = c;
            gifwriter::Frame f = std::move(planned.choices[best]);
            f.pixels = std::vector<uint8_t>();  // frees them (= {} keeps the capacity)
            f.before = std::move(planned.before);
            a.frames.push_back(std::move(f));
        }
        gifwriter::ShareOneTable(&a);
        made.push_back(std::move(a));
    }
    size_t best = 0;
    for (size_t p = 1; p < made.size(); ++p)
        if (gifwriter::AnimationSize(made[p]) < gifwriter::AnimationSize(made[best])) best = p;

    return WriteAnimationFile(made[best], output, policy);
}

bool WriteAnimationFile(const gifwriter::Animation& animation, const std::string& output, const OutputPolicy& policy) {
    std::string error;
    const std::string outName = DisplayOutputName(output);
    auto file = OutputFile::Open(output, &error, policy);
    if (!file) {
        PrintError(outName + ": " + error);
        return false;
    }
    OutputSink& sink = file->sink();
    if (!gifwriter::WriteAnimation(
            animation, [&sink](std::span<const uint8_t> bytes) { return sink.Write(bytes.data(), bytes.size()); },
            &error)) {
        PrintError(outName + ": " + (error.empty() ? sink.ErrorText() : error));
        return false;
    }
    if (!file->Commit(&error)) {
        PrintError(outName + ": " + error);
        return false;
    }
    return true;
}

}  // namespace pxl
