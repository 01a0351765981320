// decode.cpp - "pxl decode": GIF images to PNG or BMP, one image, every image
// of a file, or a batch of files.
#include <cstdio>
#include <memory>
#include <optional>

#include "batch.h"
#include "budget.h"
#include "deflate.h"
#include "pipeline.h"
#include "coalesce.h"
#include "commands.h"
#include "formats.h"
#include "gifscan.h"
#include "image.h"
#include "input.h"
#include "output.h"
#include "scanned.h"

namespace pxl {

namespace {

constexpr OptionDef kDecodeOptions[] = {
    {"output", 'o', "OUT", "write the image to OUT (- for standard output); with --all, the directory"},
    kDirOption,
    {"image", 0, "N", "decode image N, counted from 1 (default 1)"},
    {"all", 0, "", "decode every image of each file, as NAME-001, NAME-002, ..."},
    {"coalesce", 0, "", "write frames as a viewer shows them: RGBA PNGs of the screen's size"},
    {"to", 0, "FORMAT", "png or bmp (default: from OUT's extension; png for - and directories)"},
    kJobsOption,
    kQuietOption,
    kForceOption,
    {"partial", 0, "", "for a damaged image, still write the rows decoded before the damage (exit status 1)"},
};

// One input and where it goes: one image to `output`, or with `all`, every
// image to <outputDir>/<stem>-NNN.<ext>.
struct DecodeJob {
    std::string input;
    uint32_t image = 1;  // from 1
    bool all = false;
    bool coalesce = false;
    std::string output;
    std::string outputDir;
    ImageFormat format = ImageFormat::kPng;
    unsigned threads = 0;  // this job's share of -j; 0: the defaults
    bool imageProgress = false;  // the batch is this one file: its bar counts images
    OutputPolicy policy;
    bool partial = false;  // write the rows a damaged image had before the damage
};

const char* Extension(ImageFormat format) { return format == ImageFormat::kPng ? ".png" : ".bmp"; }

// The transparent index the graphic control of image `number` (from 1) names.
std::optional<uint8_t> TransparentIndex(const gifscan::Scan& scan, uint64_t number) {
    if (number == 0 || number > scan.images.size()) return std::nullopt;
    const gifscan::GraphicControl& gc = scan.images[number - 1].control;
    return gc.hasTransparent ? std::optional<uint8_t>(gc.transparentIndex) : std::nullopt;
}


// Writes an image to path; prints why when it fails.
bool WritePalette(const PaletteImage& image, const DecodeJob& job, unsigned compressThreads, const std::string& path) {
    std::string error;
    const std::string out = DisplayOutputName(path);
    auto file = OutputFile::Open(path, &error, job.policy);
    const ImageFormat format = job.format;
    if (!file || !WriteImage(format, image, &file->sink(), &error, compressThreads) || !file->Commit(&error)) {
        PrintError(out + ": " + error);
        return false;
    }
    return true;
}

// Writes a loaded bitmap's image to path straight from its rows, with the
// colour table the file gave it (tableEntries; 0: the bitmap's whole table)
// and its transparent index if it has one; prints why when it fails.
bool WriteBitmap(HBITMAP hbm, std::optional<uint8_t> transparent, const DecodeJob& job, unsigned compressThreads,
                 const std::string& path, const std::string& where, unsigned tableEntries) {
    PaletteImage image;
    std::string error;
    if (!BorrowBitmap(hbm, &image, &error)) {
        PrintError(where + error);
        return false;
    }
    TrimColorTable(&image, tableEntries);
    image.transparent = transparent;
    return WritePalette(image, job, compressThreads, path);
}

// Entries in the colour table the file gives image `index` (from 0); 0 when
// there is none (the handler then makes a grey ramp) or the scan does not
// reach the image.
unsigned FileTableEntries(const ScannedGif& gif, size_t index) {
    return index < gif.count() ? TableOf(gif, index).entries : 0;
}

// Image N, written when it loads; damage elsewhere in the file is still
// reported (exit 1), as every command reports it.
bool RunOne(const HandlerModule& handler, const DecodeJob& job, HGSTREAM hgs, uint64_t inputSize) {
    const std::string where = DisplayName(job.input) + ": image " + std::to_string(job.image) + ": ";
    const ScannedGif gif = ScanGif(hgs, inputSize);
    const size_t index = job.image - 1u;
    Bitmap bitmap;
    APIRET rc = LoadScannedImage(handler, gif, index, &bitmap);
    if (rc != 0) {
        const bool created = bitmap.get() != 0;
        if (created && job.partial)
            WriteBitmap(bitmap.get(), TransparentIndex(gif.scan, job.image), job, job.threads, job.output, where,
                        FileTableEntries(gif, index));
        bitmap.reset();
        Report(DescribeScannedFailure(gif, job.input, index, rc, created));
        return false;
    }
    if (!WriteBitmap(bitmap.get(), TransparentIndex(gif.scan, job.image), job, job.threads, job.output, where,
                     FileTableEntries(gif, index)))
        return false;
    bitmap.reset();
    if (auto damage = FileDamage(handler, gif, job.input, index + 1 == gif.count())) {
        Report(*damage);
        return false;
    }
    return true;
}

// Bytes an image takes while it is in flight: its bitmap (a byte a pixel at
// most), the compressed data held until the file is written (about as much
// at worst) and the piece being compressed.
uint64_t ImageBytesInFlight(const gifscan::Image& image) {
    return 2 * uint64_t{image.width} * image.height + kDeflatePieceBytes;
}

// Every image of the file, each loaded from its own blocks as the scan found
// them, on the pipeline's threads, and reported and written in order. A load
// that made a bitmap (or that the host refused one for) found its image, so
// a failure there is that image's alone; one that made none stopped at
// damage hiding every later image. Damage after the last image is reported
// as every command reports it.
bool RunAll(const HandlerModule& handler, const DecodeJob& job, HGSTREAM hgs, std::span<const uint8_t> bytes) {
    const std::string in = DisplayName(job.input);
    FramePipeline pipeline(job.threads);
    // Loads on many threads read the file's bytes in place; one at a time
    // they go through the stream.
    const ScannedGif gif = ScanGif(hgs, bytes.size(), pipeline.threaded() ? bytes : std::span<const uint8_t>());
    uint64_t outputPixels = 0;
    for (const gifscan::Image& image : gif.scan.images) outputPixels += uint64_t{image.width} * image.height;
    if (auto refused = CheckOutputPixels(outputPixels, Plural(gif.count(), "image", "images"))) {
        PrintError(in + ": " + *refused);
        return false;
    }
    const std::string stem = OutputStem(job.input);
    unsigned images = 0;
    unsigned failed = 0;
    bool stopped = false;  // an image that could not be found hides the rest
    const bool tooMany = gif.scan.end == gifscan::ScanEnd::TooManyImages;
    if (gif.count() == 0) {
        Report(DescribeMissingImage(handler, gif, job.input, 0));
        return false;
    }
    std::optional<ItemProgress> progress;
    if (job.imageProgress) progress.emplace(gif.count(), "images");
    struct Loaded {
        APIRET rc = 0;
        Bitmap bitmap;
    };
    auto cost = [&](size_t i) -> uint64_t { return ImageBytesInFlight(gif.scan.images[i]); };
    auto load = [&](size_t i) {
        Loaded image;
        image.rc = LoadScannedImage(handler, gif, i, &image.bitmap);
        return image;
    };
    pipeline.Run<Loaded>(gif.count(), cost, load, [&](size_t i, Loaded& image, MemoryBudget::Grant& grant) {
        const size_t n = i + 1;
        if (progress && n > 1) progress->Step();
        const std::string where = in + ": image " + std::to_string(n) + ": ";
        const APIRET rc = image.rc;
        const bool found = image.bitmap.get() != 0 || IsBitmapServiceCode(rc);
        ++images;
        if (rc != 0 && !found) {
            Report(DescribeScannedFailure(gif, job.input, i, rc, false));
            ++failed;
            stopped = true;
            return false;
        }
        std::string path = JoinPath(job.outputDir, NumberedName(stem, static_cast<unsigned>(n),
                                                                static_cast<unsigned>(gif.count()), Extension(job.format)));
        const std::optional<uint8_t> transparent = TransparentIndex(gif.scan, n);
        const unsigned entries = FileTableEntries(gif, i);
        if (rc != 0) {
            if (image.bitmap.get() && job.partial)
                WriteBitmap(image.bitmap.get(), transparent, job, job.threads, path, where, entries);
            image.bitmap.reset();
            Report(DescribeScannedFailure(gif, job.input, i, rc, true));
            ++failed;
        } else if (pipeline.threaded() && !grant.alone()) {
            // Each new file costs a sync that would hold up the loads: the
            // files are written on the helper threads.
            auto held = std::make_shared<Loaded>(std::move(image));
            auto kept = std::make_shared<MemoryBudget::Grant>(std::move(grant));
            const unsigned threads = pipeline.ShareOfThreads();
            pipeline.Then([held, kept, transparent, &job, path, where, entries, threads] {
                return WriteBitmap(held->bitmap.get(), transparent, job, threads, path, where, entries);
            });
        } else {
            failed += !WriteBitmap(image.bitmap.get(), transparent, job, job.threads, path, where, entries);
        }
        return true;
    });
    if (progress) progress->Step();
    failed += pipeline.Finish();
    // Damage after the last image stands for the images it hides.
    if (!stopped) {
        if (auto damage = DamageAfterImages(handler, gif, job.input)) {
            Report(*damage);
            ++images;
            ++failed;
        }
    }
    if (tooMany) {
        PrintError(in + ": more than " + std::to_string(gif.count()) + " images; the rest are not decoded");
        ++failed;
    }
    if (failed != 0) PrintError(in + ": " + FailureSummary(failed, images, "image"));
    return failed == 0;
}

// The input is streamed: a regular file through a host file stream, so that
// only the bitmap and a buffer are in memory.
bool RunJob(const HandlerModule& handler, const DecodeJob& job) {
    InputFile input;
    if (!OpenInputFile(job.input, &input, CouldBeGif)) return false;
    Stream stream;
    APIRET rc = input.OpenStream(stream.out());
    if (rc != 0) {
        PrintError(DisplayName(job.input) + ": " + CodeExplained(rc));
        return false;
    }
    const uint64_t size = input.bytes().size();
    if (job.coalesce) {
        CoalesceJob frames{job.input, job.all ? 0u : job.image, job.output, job.outputDir,
                           job.threads, job.imageProgress, job.partial, job.policy};
        return WriteCoalesced(handler, frames, input.bytes());
    }
    return job.all ? RunAll(handler, job, stream.get(), input.bytes()) : RunOne(handler, job, stream.get(), size);
}

int Usage(const std::string& message) {
    PrintError("decode: " + message);
    return kExitUsage;
}

int RunDecode(const ParsedArgs& args, const GlobalSettings& settings) {
    const std::vector<std::string>& inputs = args.positional;
    if (inputs.empty()) return Usage("no input file");
    const bool all = args.Has("all");
    auto output = args.Last("output");
    auto dir = args.Last("directory");
    if (output && dir) return Usage("give -o or -d, not both");
    if (all && args.Has("image")) return Usage("--all decodes every image; leave out --image");
    if ((output && output->empty()) || (dir && dir->empty())) return Usage("an empty output name");

    DecodeJob proto;
    proto.all = all;
    proto.policy.force = args.Has("force");
    proto.partial = args.Has("partial");
    if (auto text = args.Last("image")) {
        auto n = ParseNumber(*text, 1, UINT32_MAX);
        if (!n) return Usage("--image needs a number from 1 to 4294967295, not '" + *text + "'");
        proto.image = static_cast<uint32_t>(*n);
    }
    std::optional<ImageFormat> format;
    if (auto to = args.Last("to")) {
        format = FormatFromName(*to);
        if (!format) return Usage("--to takes png or bmp, not '" + *to + "'");
    }
    BatchSettings batch;
    if (auto bad = ReadBatchSettings(args, &batch)) return Usage(bad->message);
    proto.coalesce = args.Has("coalesce");
    if (proto.coalesce && format == ImageFormat::kBmp)
        return Usage("composited frames carry transparency, which BMP cannot: write them as PNG");

    // One image to one file: the output names its own format.
    if (!all && !dir) {
        if (inputs.size() != 1) return Usage("give one input file, or write several into a directory with -d DIR");
        if (!output) return Usage("no output given (-o OUT)");
        proto.input = inputs[0];
        proto.output = *output;
        // "-", a device or a pipe has no extension to go by: PNG unless --to.
        if (!format && !IsDirectTarget(proto.output)) {
            format = FormatFromPath(proto.output);
            if (!format)
                return Usage("cannot tell the format from '" + proto.output +
                             "'; name it .png or .bmp, or give --to png|bmp");
        }
        proto.format = format.value_or(ImageFormat::kPng);
        if (proto.coalesce && proto.format != ImageFormat::kPng)
            return Usage("composited frames carry transparency, which BMP cannot: write them as PNG");
        auto handler = OpenHandler(settings);
        if (!handler) return kExitFailure;
        return RunJob(*handler, proto) ? kExitOk : kExitFailure;
    }

    // Into a directory: with --all, -o names it too.
    if (!dir && !output) return Usage("no output directory given (-o DIR or -d DIR)");
    proto.outputDir = dir ? *dir : *output;
    if (proto.outputDir == "-") return Usage("images go into a directory, not standard output");
    proto.format = format.value_or(ImageFormat::kPng);
    std::string error;
    if (!EnsureDirectory(proto.outputDir, &error)) {
        PrintError(error);
        return kExitFailure;
    }

    std::vector<DecodeJob> jobs;
    const unsigned threads = CompressThreadsFor(batch.jobs, inputs.size());
    for (const std::string& input : inputs) {
        DecodeJob job = proto;
        job.input = input;
        job.threads = threads;
        job.imageProgress = all && inputs.size() == 1;
        if (!all) job.output = JoinPath(proto.outputDir, OutputStem(input) + Extension(proto.format));
        jobs.push_back(std::move(job));
    }

    auto failed = RunInputBatch(settings, batch, inputs,
                                [&](const HandlerModule& handler, size_t i) { return RunJob(handler, jobs[i]); });
    if (!failed) return kExitFailure;
    if (*failed == 0) return kExitOk;
    // One file decoded with --all has said how many of its images failed.
    if (!(all && jobs.size() == 1)) PrintError(FailureSummary(*failed, jobs.size(), "file"));
    return kExitFailure;
}

constexpr CommandDef kDecode = {
    "decode",
    "write images of GIFs as PNG or BMP",
    "pxl decode IN.gif -o OUT [--image N] [--to png|bmp]\n"
    "       pxl decode IN.gif --all -o DIR [--to png|bmp] [-j N] [--quiet]\n"
    "       pxl decode IN.gif --coalesce (--all -o DIR | --image N -o OUT.png) [--quiet]\n"
    "       pxl decode IN.gif... -d DIR [--all] [--image N] [--to png|bmp] [-j N] [--quiet]",
    "Loads image N of IN.gif (- reads standard input) and writes it as a palette\n"
    "PNG or an uncompressed BMP of the bitmap's depth (1, 4 or 8 bits per pixel).\n"
    "With --all, every image of the file is written, as DIR/NAME-001.png,\n"
    "NAME-002.png, ... (NAME is IN's name without its extension; as many digits\n"
    "as the image count has, at least three, so names sort); an image that\n"
    "fails is reported and the rest are still written. With --coalesce, frames\n"
    "are written as a viewer shows them: RGBA PNGs of the logical screen's size,\n"
    "each image drawn at its offset over the frames before it, its transparent\n"
    "pixels see-through, then disposed of as its graphic control says (restore\n"
    "to background clears to transparent, as browsers do; the reserved disposal\n"
    "4 restores to previous, 5 to 7 keep the image, as Chromium does). A palette\n"
    "PNG of an image with a transparent index marks it transparent. With -d,\n"
    "each input becomes DIR/NAME.png (or .bmp), on -j threads; a file that fails is\n"
    "reported by name and the others go on, and the run ends with a line such as\n"
    "\"3 of 120 files failed\". DIR is made when it does not exist. On a terminal a\n"
    "progress bar is shown on standard error unless --quiet is given.\n"
    "Each output is replaced only once it is completely written; on failure\n"
    "nothing is left behind.",
    kDecodeOptions,
    RunDecode,
};

}  // namespace

const CommandDef& DecodeCommand() { return kDecode; }

}  // namespace pxl
