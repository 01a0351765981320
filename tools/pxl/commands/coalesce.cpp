// coalesce.cpp - composited frames to PNG.
#include "coalesce.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "batch.h"
#include "budget.h"
#include "pipeline.h"
#include "commands.h"
#include "deflate.h"
#include "animate.h"
#include "gifread.h"
#include "gifwriter.h"
#include "image.h"
#include "gifscan.h"
#include "scanned.h"
#include "input.h"
#include "output.h"
#include "png_io.h"

namespace pxl {

namespace {

bool WriteFrame(const RgbImage& canvas, const std::string& path, const CoalesceJob& job, unsigned threads) {
    std::string error;
    auto file = OutputFile::Open(path, &error, job.policy);
    if (!file || !WritePngRgba(canvas, &file->sink(), &error, threads) || !file->Commit(&error)) {
        PrintError(DisplayOutputName(path) + ": " + error);
        return false;
    }
    return true;
}

}  // namespace

bool WriteCoalesced(const HandlerModule& handler, const CoalesceJob& job, std::span<const uint8_t> bytes) {
    const std::string in = DisplayName(job.input);
    Stream stream;
    if (PxlOpenMemoryStream(bytes.data(), bytes.size(), stream.out()) != 0) {
        PrintError(in + ": not enough memory to read the file");
        return false;
    }
    const ScannedGif gif = ScanGif(stream.get(), bytes.size(), bytes, gifwriter::ReadLimits());
    const gifscan::Scan& scan = gif.scan;
    if (scan.end == gifscan::ScanEnd::NotGif) {
        const auto head = bytes.first(std::min<size_t>(bytes.size(), 16));
        Report(Message{job.input, 0, std::nullopt, NotGifText(head, bytes.size())});
        return false;
    }
    // A frame past the last image, or an image the file does not hold whole:
    // the handler's load says what is wrong, in the words every command uses.
    if (scan.images.empty() || job.image > scan.images.size()) {
        Report(DescribeMissingImage(handler, gif, job.input, job.image ? job.image - 1 : 0));
        return false;
    }
    gifwriter::Animation animation;
    const gifwriter::ReadStatus status = gifwriter::ReadScannedAnimation(bytes, scan, &animation);
    if (status != gifwriter::ReadStatus::kOk && status != gifwriter::ReadStatus::kCutShort) {
        PrintError(in + ": " + gifwriter::ReadStatusText(status));
        return false;
    }
    const size_t count = job.image ? job.image : scan.images.size();
    const uint64_t screenPixels = uint64_t{scan.screen.width} * scan.screen.height;
    const uint64_t framesWritten = job.image ? 1 : count;
    if (auto refused = CheckOutputPixels(framesWritten * screenPixels,
                                         Plural(framesWritten, "frame", "frames") + " of " +
                                             std::to_string(scan.screen.width) + " x " +
                                             std::to_string(scan.screen.height))) {
        PrintError(in + ": " + *refused);
        return false;
    }
    gifwriter::Compositor canvas;
    std::string error;
    if (!CheckImageSize(scan.screen.width, scan.screen.height, &error) ||
        !canvas.Start(scan.screen.width, scan.screen.height, &error)) {
        PrintError(in + ": the logical screen: " + error);
        return false;
    }
    const gifwriter::Codec codec = CodecOf(handler);
    const std::string stem = OutputStem(job.input);
    // --image N composites only what frame N shows; --all every frame.
    const std::vector<gifwriter::FrameNeed> need =
        job.image ? gifwriter::FramesNeededFor(animation, count - 1)
                  : std::vector<gifwriter::FrameNeed>(count, gifwriter::FrameNeed::kDraw);
    auto drawn = [&](size_t i) { return need[i] == gifwriter::FrameNeed::kDraw; };
    // Each frame drawn is decoded whole, however little of it the screen
    // shows: those pixels are bounded as the output is, before any is decoded.
    uint64_t decoded = 0, drawnFrames = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!drawn(i)) continue;
        const gifwriter::Placement& at = animation.frames[i].placement;
        const uint64_t pixels = uint64_t{at.width} * at.height;
        if (pixels > PxlQueryMaxPixels()) break;  // its load stops the run there, with the usual message
        decoded += pixels;
        ++drawnFrames;
    }
    if (auto refused = CheckDecodedPixels(decoded, Plural(drawnFrames, "frame", "frames") + " on a screen of " +
                                                       std::to_string(scan.screen.width) + " x " +
                                                       std::to_string(scan.screen.height))) {
        PrintError(in + ": " + *refused);
        return false;
    }

    // A frame is loaded on a helper thread; its bytes in flight: the bitmap
    // and the indices taken from it, until it is drawn. A frame written on a
    // helper thread takes a second grant: the copy of the canvas and its
    // compressed data.
    const uint64_t writeCost = screenPixels * 4 * 2 + kDeflatePieceBytes;
    auto cost = [&](size_t i) -> uint64_t {
        if (!drawn(i)) return 0;
        const gifwriter::Placement& at = animation.frames[i].placement;
        return 2 * uint64_t{at.width} * at.height;
    };
    struct Loaded {
        APIRET rc = 0;
        bool loaded = false;
        std::vector<uint8_t> pixels;
    };
    auto load = [&](size_t i) {
        Loaded frame;
        if (drawn(i)) frame.rc = gifwriter::DecodeFrame(codec, animation, i, &frame.pixels, &frame.loaded);
        return frame;
    };
    // When the file ends inside the last image, a load from the file says
    // what is missing, as every command says it (the writer's copy of a
    // frame cut inside its colour table no longer shows the table).
    const std::optional<Message> cutShort = LastImageCutShort(handler, gif, job.input);
    bool cutReported = false;
    FramePipeline pipeline(job.threads);
    size_t failed = 0;
    std::optional<ItemProgress> progress;
    if (job.progress) progress.emplace(count, "frames");
    auto composite = [&](size_t i, Loaded& frame, MemoryBudget::Grant& grant) {
        const std::string where = in + ": image " + std::to_string(i + 1) + ": ";
        if (need[i] == gifwriter::FrameNeed::kSkip) return true;
        if (need[i] == gifwriter::FrameNeed::kClear) {
            canvas.AddCleared(animation.frames[i].placement);
            return true;
        }
        const APIRET rc = frame.rc;
        // A damaged image ends the sequence; with --partial what it had is
        // drawn (and written) first, but the frame still counts as failed.
        const bool drawDamaged = rc != 0 && frame.loaded && job.partial;
        auto fail = [&] {
            cutReported = cutShort && i + 1 == scan.images.size();
            Report(cutReported ? *cutShort : DescribeScannedFailure(gif, job.input, i, rc, frame.loaded));
            return false;
        };
        if (rc != 0 && !drawDamaged) return fail();
        if (!canvas.Add(animation.frames[i].placement, frame.pixels, gifwriter::FrameColors(animation, i), &error)) {
            PrintError(where + error);
            return false;
        }
        frame.pixels = std::vector<uint8_t>();  // frees them (= {} keeps the capacity)
        grant.Release();
        if (job.image && i + 1 != job.image) return drawDamaged ? fail() : true;
        const std::string path =
            job.image ? job.output
                      : JoinPath(job.outputDir, NumberedName(stem, static_cast<unsigned>(i + 1),
                                                             static_cast<unsigned>(scan.images.size()), ".png"));
        if (drawDamaged) {
            WriteFrame(canvas.canvas(), path, job, job.threads);
            return fail();
        }
        // Compressing a frame takes longer than compositing the next: the
        // frame is written on a helper thread, from its own copy, when the
        // budget has room for it. Otherwise (and for one frame) it is written
        // from the canvas itself, while the frames after it load.
        std::optional<MemoryBudget::Grant> room;
        if (!job.image && pipeline.threaded() && writeCost <= pipeline.budget().limit())
            room = pipeline.budget().TryTake(writeCost);
        std::shared_ptr<RgbImage> copy;
        if (room) {
            try {
                copy = std::make_shared<RgbImage>(canvas.canvas());
            } catch (const std::bad_alloc&) {
            }
        }
        // A frame that cannot be written is reported and counted; the later
        // frames go on, as they do when written on a helper thread.
        if (!copy) {
            failed += !WriteFrame(canvas.canvas(), path, job, job.image ? job.threads : pipeline.ShareOfThreads());
            return true;
        }
        const unsigned threads = pipeline.ShareOfThreads();
        pipeline.Then([copy, path, &job, threads, held = std::make_shared<MemoryBudget::Grant>(std::move(*room))] {
            return WriteFrame(*copy, path, job, threads);
        });
        return true;
    };
    pipeline.Run<Loaded>(count, cost, load, [&](size_t i, Loaded& frame, MemoryBudget::Grant& grant) {
        const bool ok = composite(i, frame, grant);
        if (progress) progress->Step();
        if (ok) return true;
        // A frame that fails ends the sequence: the later ones cannot be
        // shown right, and count as failed.
        failed += count - i;
        if (progress)
            for (size_t k = i + 1; k < count; ++k) progress->Step();
        return false;
    });
    const bool stopped = failed != 0;  // a frame failed: it and the later ones are counted
    failed += pipeline.Finish();
    // Damage the frames drawn did not meet is reported as every command
    // reports it: a last image cut short (one of the frames not written),
    // or damage after it, which stands for the frames it hides.
    size_t frames = count;
    if (cutShort && !cutReported) {
        Report(*cutShort);
        failed += job.image != 0 || !stopped;
    }
    if (auto damage = DamageAfterImages(handler, gif, job.input)) {
        Report(*damage);
        ++failed;
        ++frames;
    }
    if (failed != 0 && !job.image) {
        PrintError(in + ": " + FailureSummary(failed, frames, "frame"));
    }
    return failed == 0;
}

}  // namespace pxl
