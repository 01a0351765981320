// coalesce.cpp - composited frames to PNG.
#include "coalesce.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "batch.h"
#include "commands.h"
#include "animate.h"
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
    const ScannedGif gif = ScanGif(stream.get(), bytes.size(), bytes);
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
    const gifwriter::ReadStatus status = gifwriter::ReadAnimation(bytes, &animation);
    if (status != gifwriter::ReadStatus::kOk && status != gifwriter::ReadStatus::kCutShort) {
        PrintError(in + ": " + gifwriter::ReadStatusText(status));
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
    const size_t count = job.image ? job.image : scan.images.size();
    const std::string stem = OutputStem(job.input);
    bool broken = false;  // a frame failed: the later ones cannot be shown right
    TaskQueue writers(job.image || job.threads <= 1 ? 0 : job.threads);
    std::vector<uint8_t> pixels;
    auto writeFrame = [&](size_t i) {
        if (broken) return false;
        const std::string where = in + ": image " + std::to_string(i + 1) + ": ";
        bool loaded = false;
        APIRET rc = gifwriter::DecodeFrame(codec, animation, i, &pixels, &loaded);
        // A damaged image ends the sequence; with --partial what it had is
        // drawn (and written) first, but the frame still counts as failed.
        const bool drawDamaged = rc != 0 && loaded && job.partial;
        auto fail = [&] {
            Report(DescribeScannedFailure(gif, job.input, i, rc, loaded));
            broken = true;
            return false;
        };
        if (rc != 0 && !drawDamaged) return fail();
        if (!canvas.Add(animation.frames[i].placement, pixels, gifwriter::FrameColors(animation, i), &error)) {
            PrintError(where + error);
            broken = true;
            return false;
        }
        if (job.image && i + 1 != job.image) return drawDamaged ? fail() : true;
        const std::string path =
            job.image ? job.output
                      : JoinPath(job.outputDir, NumberedName(stem, static_cast<unsigned>(i + 1),
                                                             static_cast<unsigned>(scan.images.size()), ".png"));
        if (drawDamaged) {
            WriteFrame(canvas.canvas(), path, job, job.threads);
            return fail();
        }
        if (job.image) return WriteFrame(canvas.canvas(), path, job, job.threads);
        // Compressing a frame takes longer than compositing the next: the
        // frames are written on helper threads, each from its own copy.
        auto frame = std::make_shared<RgbImage>(canvas.canvas());
        writers.Add([frame, path, &job] { return WriteFrame(*frame, path, job, 1); });
        return true;
    };
    std::optional<ItemProgress> progress;
    if (job.progress) progress.emplace(count, "frames");
    size_t failed = 0;
    for (size_t i = 0; i < count; ++i) {
        failed += !writeFrame(i);
        if (progress) progress->Step();
    }
    failed += writers.Finish();
    if (failed != 0 && !job.image) {
        PrintError(in + ": " + FailureSummary(failed, count, "frame"));
    }
    return failed == 0;
}

}  // namespace pxl
