// encode.cpp - "pxl encode": PNG or BMP images to GIF, one or a batch.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "animate.h"
#include "gifoptimize.h"
#include "gifwriter.h"
#include "batch.h"
#include "budget.h"
#include "pipeline.h"
#include "commands.h"
#include "formats.h"
#include "image.h"
#include "messages.h"
#include "input.h"
#include "output.h"
#include "png_io.h"
#include "pxltask.h"
#include "quantize.h"

namespace pxl {

namespace {

constexpr OptionDef kEncodeOptions[] = {
    {"output", 'o', "OUT.gif", "write the GIF to OUT.gif (- for standard output)"},
    kDirOption,
    {"flavor", 0, "87a|89a", "GIF flavor to write (default 89a)"},
    {"colors", 0, "N", "reduce an image with more than N colours to N (2-256; default 256)"},
    {"dither", 0, "", "dither reduced colours (the default)"},
    {"no-dither", 0, "", "map reduced colours to the nearest, without dithering"},
    {"delay", 0, "CS", "show each frame CS hundredths of a second (default 10; a GIF input keeps its own)"},
    {"delays", 0, "CS,CS,...", "one delay per frame, in hundredths of a second"},
    {"loop", 0, "N|none", "play the animation N times more, 0 for ever (default); none: no looping extension"},
    {"optimize", 0, "", "store only what changes from frame to frame"},
    {"shared-palette", 0, "", "one palette for every PNG or BMP frame, so still areas do not flicker"},
    kJobsOption,
    kQuietOption,
    kForceOption,
};

constexpr uint32_t kMaxGifSide = 0xFFFF;  // GIF sizes are 16-bit fields
constexpr unsigned kMaxColors = 256;

struct EncodeJob {
    std::vector<std::string> inputs;  // several: the frames of one animation
    std::string output;
    USHORT flavor = IFH_FLAVOR_GIF89A;
    std::optional<unsigned> colors;  // --colors; none: 256, and only when needed
    bool dither = true;
    OutputPolicy policy;
    TimingOptions timing;            // --delay, --delays, --loop
    bool optimize = false;
    bool sharedPalette = false;      // --shared-palette
    BatchSettings frameWork;         // threads and progress bar for the frames' encoding

    // Options that ask for an animation even of one still image.
    bool animated() const { return timing.given() || optimize; }
};

constexpr uint16_t kDefaultDelayCs = 10;

// Reads the input as a palette image: exactly when its colours fit (and
// --colors does not ask for fewer), else reduced by the quantiser.
// Damage read past is told in *warnings, once.
bool ReadInput(const EncodeJob& job, std::span<const uint8_t> bytes, PaletteImage* image, std::string* error,
               std::vector<std::string>* warnings) {
    bool tooMany = false;
    if (!ReadImage(bytes, image, error, &tooMany, warnings)) {
        if (!tooMany) return false;
        if (!HaveQuantizer()) {
            *error += "; " + std::string(kNoQuantizerText);
            return false;
        }
        RgbImage rgb;
        return ReadImageRgb(bytes, &rgb, error) &&
               Quantize(rgb, job.colors.value_or(kMaxColors), job.dither, image, error);
    }
    if (!job.colors || CountUsedColors(*image) <= *job.colors) return true;
    if (!HaveQuantizer()) {
        *error = "the image has more than " + std::to_string(*job.colors) + " colours; " + kNoQuantizerText;
        return false;
    }
    RgbImage rgb;
    if (!ExpandToRgb(*image, &rgb, error)) return false;
    *image = {};
    return Quantize(rgb, *job.colors, job.dither, image, error);
}

// False with a message when an image of this size is larger than the
// handler saves.
bool CheckGifSize(uint32_t width, uint32_t height, std::string* error) {
    if (width > kMaxGifSide || height > kMaxGifSide) {
        *error = std::to_string(width) + " x " + std::to_string(height) +
                 " is larger than a GIF can hold (65535 x 65535)";
        return false;
    }
    if (height > IFH_GIF_MAX_ROWS) {
        *error = std::to_string(height) + " rows is more than the " + std::to_string(IFH_GIF_MAX_ROWS) +
                 " the GIF handler can save";
        return false;
    }
    return true;
}

bool CheckGifSize(const PaletteImage& image, std::string* error) {
    return CheckGifSize(image.width, image.height, error);
}

// --colors N for a decoded GIF frame: a frame whose pixels show more than N
// colours is reduced to N through the quantiser, as a PNG input would be,
// and gets a table of its own.
bool ReduceFrameColors(const EncodeJob& job, gifwriter::Animation* animation, size_t index, std::string* error) {
    gifwriter::Frame& frame = animation->frames[index];
    PaletteImage image = FrameToImage(frame, gifwriter::FrameColors(*animation, index));
    if (!job.colors || CountUsedColors(image) <= *job.colors) return true;
    if (!HaveQuantizer()) {
        *error = "image " + std::to_string(index + 1) + " has more than " + std::to_string(*job.colors) +
                 " colours; " + kNoQuantizerText;
        return false;
    }
    RgbImage rgb;
    if (!ExpandToRgb(image, &rgb, error)) return false;
    image = {};
    PaletteImage reduced;
    if (!Quantize(rgb, *job.colors, job.dither, &reduced, error)) return false;
    gifwriter::Frame made;
    if (!ImageToFrame(reduced, &made, error)) return false;
    frame.pixels = std::move(made.pixels);
    frame.placement.localTable = std::move(made.placement.localTable);
    frame.placement.transparent = made.placement.transparent;
    frame.data.clear();
    return true;
}

// One still image, saved by the handler straight into the output.
bool SaveStill(const HandlerModule& handler, const EncodeJob& job, PaletteImage image, const std::string& in) {
    Bitmap bitmap;
    APIRET rc = MakeBitmap(image, &bitmap);
    if (rc != 0) {
        PrintError(in + ": cannot make a bitmap: " + CodeExplained(rc));
        return false;
    }
    image.pixels = std::vector<uint8_t>();  // frees them (= {} keeps the capacity)

    std::string error;
    const std::string out = DisplayOutputName(job.output);
    auto file = OutputFile::Open(job.output, &error, job.policy);
    if (!file) {
        PrintError(out + ": " + error);
        return false;
    }
    rc = SaveGifBitmap(handler, file->sink().stream(), bitmap.get(), job.flavor);
    // A failed write is reported as the system said it, whatever code the
    // handler made of it.
    if (!file->sink().Flush()) {
        PrintError(out + ": " + file->sink().ErrorText());
        return false;
    }
    if (rc != 0) {
        PrintError(out + ": cannot save: " + CodeExplained(rc));
        return false;
    }
    if (!file->Commit(&error)) {
        PrintError(out + ": " + error);
        return false;
    }
    return true;
}

// A whole "GIF87a" or "GIF89a" signature: the input is read as a GIF, its
// frames re-encoded. Anything shorter is left to the PNG and BMP readers,
// which say what it is not.
bool HasGifSignature(std::span<const uint8_t> bytes) {
    return bytes.size() >= 6 && CouldBeGif(bytes) && (bytes[4] == '7' || bytes[4] == '9') && bytes[5] == 'a';
}

// An input encode reads: a PNG, a BMP, or a GIF whose frames it re-encodes.
bool CouldBeFrameFile(std::span<const uint8_t> start) { return CouldBeImageFile(start) || CouldBeGif(start); }

// Threads for the frames of one input: one per 32 KiB of a file (a thread
// started costs more than it saves on less), at most `jobs`; `jobs` for
// standard input or several inputs.
unsigned WorkersFor(const std::string& input, unsigned jobs) {
    constexpr uintmax_t kBytesPerWorker = 32 * 1024;
    std::error_code ec;
    const uintmax_t bytes = input == "-" ? 0 : std::filesystem::file_size(input, ec);
    if (input == "-" || ec) return jobs;
    return static_cast<unsigned>(std::clamp<uintmax_t>(bytes / kBytesPerWorker, 1, jobs));
}

int Usage(const std::string& message) {
    PrintError("encode: " + message);
    return kExitUsage;
}

constexpr const char* kGifNotAlone = ": a GIF input must be the only input; its frames are the animation";

// Several PNG or BMP frames of one animation: each is read, checked and
// encoded on the -j threads once its bytes are admitted against the memory
// budget, and only its image data is kept, so memory follows the frames in
// flight, not their count. Failures are reported in input order, the first
// one ending the run, as a loop over the inputs reports them.
bool ReadEncodedFrames(const HandlerModule& handler, const EncodeJob& job, gifwriter::Animation* animation,
                       std::atomic<bool>* badOption) {
    const size_t count = job.inputs.size();
    std::vector<std::unique_ptr<InputFile>> files(count);  // opened when admitted, closed once read
    std::vector<std::string> openErrors(count);
    struct Read {
        gifwriter::Frame frame;
        std::string error;  // the whole message
        std::vector<std::string> warnings;  // damage read past, told before the error
        bool gif = false;   // the input is a GIF, which must be the only input
    };
    const gifwriter::Codec codec = CodecOf(handler);
    // Read as RGB for the quantiser, the palette image, the frame's indices.
    constexpr uint64_t kBytesPerPixel = 6;
    auto cost = [&](size_t i) -> uint64_t {
        files[i] = std::make_unique<InputFile>();
        if (!files[i]->Open(job.inputs[i], &openErrors[i], CouldBeFrameFile)) {
            files[i].reset();
            return 0;
        }
        // A PNG header may declare up to 2^64 pixels: saturated, not wrapped
        // to a small cost.
        const uint64_t pixels = DeclaredPixels(files[i]->bytes());
        return pixels > UINT64_MAX / kBytesPerPixel ? UINT64_MAX : kBytesPerPixel * pixels;
    };
    auto read = [&](size_t i) {
        Read r;
        const std::string in = DisplayName(job.inputs[i]);
        std::unique_ptr<InputFile> file = std::move(files[i]);
        if (!file) {
            r.error = in + ": " + openErrors[i];
            return r;
        }
        const std::span<const uint8_t> bytes = file->bytes();
        if (HasGifSignature(bytes)) {
            r.gif = true;
            return r;
        }
        PaletteImage image;
        std::string error;
        if (!ReadInput(job, bytes, &image, &error, &r.warnings) || !CheckGifSize(image, &error) ||
            !ImageToFrame(image, &r.frame, &error)) {
            r.error = in + ": " + error;
        } else if (!EncodeWithItsTable(codec, &r.frame, gifwriter::ColorTable{}, &error)) {
            r.error = in + ": frame " + std::to_string(i + 1) + ": " + error;
        }
        r.frame.pixels = std::vector<uint8_t>();  // frees them (= {} keeps the capacity)
        return r;
    };
    bool ok = true;
    FramePipeline pipeline(job.frameWork.jobs);
    pipeline.Run<Read>(count, cost, read, [&](size_t i, Read& r, MemoryBudget::Grant&) {
        ReportWarnings(job.inputs[i], r.warnings);
        if (r.gif) {
            PrintError(DisplayName(job.inputs[i]) + kGifNotAlone);
            *badOption = true;
        } else if (!r.error.empty()) {
            PrintError(r.error);
        } else {
            animation->frames.push_back(std::move(r.frame));
            return true;
        }
        ok = false;
        return false;
    });
    return ok;
}

// The frames of the job's inputs: every frame of a GIF input (which must be
// the only input) with its own timing and the blocks around it, or one frame
// per PNG or BMP. Sets *badOption (having printed a usage message) when a
// GIF input is not the only one.
bool ReadFrames(const HandlerModule& handler, const EncodeJob& job, gifwriter::Animation* animation, bool* fromGif,
                std::atomic<bool>* badOption) {
    *fromGif = false;
    std::vector<RgbImage> shared;  // --shared-palette: the frames until the palette is chosen
    // Frames that are written as they are read are encoded as they are read.
    const bool encodeAsRead = job.inputs.size() > 1 && !job.sharedPalette && !job.optimize;
    if (encodeAsRead && !ReadEncodedFrames(handler, job, animation, badOption)) return false;
    for (const std::string& input : job.inputs) {
        if (encodeAsRead) break;
        const std::string in = DisplayName(input);
        InputFile file;
        if (!OpenInputFile(input, &file, CouldBeFrameFile)) return false;
        const std::span<const uint8_t> bytes = file.bytes();
        std::string error;
        if (HasGifSignature(bytes)) {
            if (job.inputs.size() != 1 || job.sharedPalette) {
                PrintError(in + (job.sharedPalette ? ": --shared-palette is for PNG and BMP frames, not a GIF"
                                                   : kGifNotAlone));
                *badOption = true;
                return false;
            }
            *fromGif = true;
            // Each frame is checked, reduced and, when it will be written as
            // it is, encoded as soon as it is decoded, on the -j threads; only
            // its image data is kept. --optimize and a lone still need the
            // pixels of every frame.
            const gifwriter::Codec codec = CodecOf(handler);
            auto step = [&](gifwriter::Animation* a, size_t i, std::string* stepError) {
                const gifwriter::Placement& at = a->frames[i].placement;
                if (!CheckGifSize(at.width, at.height, stepError) || !ReduceFrameColors(job, a, i, stepError))
                    return false;
                // Re-encoded from its pixels, as the frames of PNG input are:
                // nothing stays borrowed from the input's mapping. --optimize
                // keeps a copy, to keep a frame's own data where nothing
                // smaller is found.
                gifwriter::Frame& frame = a->frames[i];
                if (job.optimize) {
                    frame.data.MakeOwned();
                    return true;
                }
                frame.data.clear();
                if (a->frames.size() == 1 && !job.animated()) return true;
                if (!EncodeWithItsTable(codec, &frame, a->globalTable, stepError)) {
                    *stepError = "frame " + std::to_string(i + 1) + ": " + *stepError;
                    return false;
                }
                frame.pixels = std::vector<uint8_t>();  // frees them (= {} keeps the capacity)
                return true;
            };
            // --optimize is refused before any frame is decoded when it
            // cannot fit the memory budget.
            const AnimationCheck check = job.optimize ? AnimationCheck(OptimizingFits) : AnimationCheck();
            if (!ReadGifAnimation(handler, bytes, animation, &error, job.frameWork.jobs, step, check)) {
                PrintError(in + ": " + error);
                return false;
            }
            return true;
        }
        if (job.sharedPalette) {
            // Read as RGB now, mapped to one palette once every frame is read.
            shared.emplace_back();
            std::vector<std::string> warnings;
            const bool read = ReadImageRgb(bytes, &shared.back(), &error, &warnings);
            ReportWarnings(input, warnings);
            if (!read) {
                PrintError(in + ": " + error);
                return false;
            }
            continue;
        }
        PaletteImage image;
        gifwriter::Frame frame;
        std::vector<std::string> warnings;
        const bool read = ReadInput(job, bytes, &image, &error, &warnings);
        ReportWarnings(input, warnings);
        if (!read || !CheckGifSize(image, &error) ||
            !ImageToFrame(image, &frame, &error)) {
            PrintError(in + ": " + error);
            return false;
        }
        animation->frames.push_back(std::move(frame));
    }
    if (!shared.empty()) {
        std::vector<PaletteImage> mapped;
        std::string error;
        if (!MapShared(shared, job.colors.value_or(kMaxColors), job.dither, &mapped, &error)) {
            PrintError(DisplayName(job.inputs[0]) + ": " + error);
            return false;
        }
        for (size_t i = 0; i < mapped.size(); ++i) {
            gifwriter::Frame frame;
            if (!CheckGifSize(mapped[i], &error) || !ImageToFrame(mapped[i], &frame, &error)) {
                PrintError(DisplayName(job.inputs[i]) + ": " + error);
                return false;
            }
            animation->frames.push_back(std::move(frame));
        }
    }
    // Frames drawn from the top left corner of a screen that holds the
    // largest. Where a frame has transparent pixels, or leaves part of the
    // screen uncovered, the frame before is cleared first so nothing of it
    // shows through.
    bool clear = false;
    gifwriter::Screen& screen = animation->screen;
    for (const gifwriter::Frame& f : animation->frames) {
        screen.width = std::max(screen.width, f.placement.width);
        screen.height = std::max(screen.height, f.placement.height);
        clear = clear || f.placement.transparent.has_value();
    }
    for (const gifwriter::Frame& f : animation->frames)
        clear = clear || f.placement.width != screen.width || f.placement.height != screen.height;
    for (gifwriter::Frame& f : animation->frames)
        f.placement.disposal = clear ? gifwriter::kDisposalBackground : gifwriter::kDisposalKeep;
    animation->loop = std::nullopt;
    return true;
}


// Sets *badOption (and prints a usage message) when the options do not fit
// the frames read: --delays of another count.
bool RunJob(const HandlerModule& handler, const EncodeJob& given, std::atomic<bool>* badOption) {
    gifwriter::Animation animation;
    bool fromGif = false;
    // The frames are decoded and encoded on no more threads than the
    // input's bytes keep busy (the host's workers too, for the optimiser).
    EncodeJob job = given;
    if (job.inputs.size() == 1) job.frameWork.jobs = WorkersFor(job.inputs[0], given.frameWork.jobs);
    const WorkerCap cap(job.frameWork.jobs);
    if (!ReadFrames(handler, job, &animation, &fromGif, badOption)) return false;
    const std::string in = DisplayName(job.inputs[0]);
    std::vector<gifwriter::Frame>& frames = animation.frames;

    // A still without transparency, or any still asked for as GIF87a (which
    // has no graphic control to carry transparency), is the handler's alone.
    const bool still = frames.size() == 1 && !job.animated();
    if (still && (job.flavor == IFH_FLAVOR_GIF87A || (!fromGif && !frames[0].placement.transparent))) {
        const gifwriter::Frame& f = frames[0];
        PaletteImage image = FrameToImage(f, gifwriter::FrameColors(animation, 0));
        std::string error;
        if (!FitDepthToColors(&image, &error)) {
            PrintError(in + ": " + error);
            return false;
        }
        return SaveStill(handler, job, std::move(image), in);
    }
    if (job.flavor == IFH_FLAVOR_GIF87A) {
        PrintError(in + ": an animation needs GIF89a's graphic controls; leave out --flavor 87a");
        *badOption = true;
        return false;
    }

    if (!job.timing.delays.empty() && job.timing.delays.size() != frames.size()) {
        Usage("--delays gives " + Plural(job.timing.delays.size(), "delay", "delays") + " for " +
              Plural(frames.size(), "frame", "frames") + (fromGif ? " of " + in : ""));
        *badOption = true;
        return false;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        uint16_t& delay = frames[i].placement.delayCs;
        if (!job.timing.delays.empty()) delay = job.timing.delays[i];
        else if (job.timing.delay) delay = *job.timing.delay;
        else if (!fromGif) delay = frames.size() > 1 ? kDefaultDelayCs : 0;
    }
    if (job.timing.loopGiven) animation.loop = job.timing.loop;
    else if (!fromGif && frames.size() > 1) animation.loop = 0;

    // --optimize makes the animation anew; the smallest of the input's own
    // blocks (a GIF input), the optimised frames and the frames as given
    // re-encoded is written, the first of equals, so the output is never
    // larger than the input or its plain re-encoding.
    std::vector<Plan> plans;
    if (job.optimize) {
        std::string error;
        gifwriter::Animation optimized;
        if (!OptimizeWithinBudget(animation, &optimized, &error)) {
            PrintError(in + ": " + error);
            return false;
        }
        // The pixels move to the frames as given (the input's own blocks
        // need none), so no frame's indices are held twice.
        std::vector<std::vector<uint8_t>> pixels;
        for (gifwriter::Frame& f : animation.frames) pixels.push_back(std::move(f.pixels));
        gifwriter::Animation asGiven = animation;
        for (size_t i = 0; i < asGiven.frames.size(); ++i) {
            asGiven.frames[i].data.clear();
            asGiven.frames[i].pixels = std::move(pixels[i]);
        }
        if (fromGif) plans.push_back(PlanAsGiven(std::move(animation)));
        plans.push_back(PlanAsGiven(std::move(optimized)));
        plans.push_back(PlanAsGiven(std::move(asGiven)));
    } else {
        plans.push_back(PlanAsGiven(std::move(animation)));
    }
    return WriteGifFrames(handler, std::move(plans), job.output, job.policy, job.frameWork);
}

int RunEncode(const ParsedArgs& args, const GlobalSettings& settings) {
    const std::vector<std::string>& inputs = args.positional;
    if (inputs.empty()) return Usage("no input file");
    auto output = args.Last("output");
    auto dir = args.Last("directory");
    if (output && dir) return Usage("give -o or -d, not both");
    if ((output && output->empty()) || (dir && dir->empty())) return Usage("an empty output name");

    EncodeJob proto;
    proto.policy.force = args.Has("force");
    if (auto flavor = args.Last("flavor")) {
        if (*flavor == "87a") proto.flavor = IFH_FLAVOR_GIF87A;
        else if (*flavor == "89a") proto.flavor = IFH_FLAVOR_GIF89A;
        else return Usage("--flavor takes 87a or 89a, not '" + *flavor + "'");
    }
    if (auto text = args.Last("colors")) {
        auto n = ParseNumber(*text, 2, kMaxColors);
        if (!n) return Usage("--colors needs a number from 2 to 256, not '" + *text + "'");
        proto.colors = static_cast<unsigned>(*n);
    }
    // The later of --dither and --no-dither wins.
    for (const ParsedArgs::Value& v : args.values) {
        if (v.option == "dither") proto.dither = true;
        else if (v.option == "no-dither") proto.dither = false;
    }
    if (auto bad = ReadTimingOptions(args, &proto.timing)) return Usage(*bad);
    proto.optimize = args.Has("optimize");
    proto.sharedPalette = args.Has("shared-palette");
    BatchSettings batch;
    if (auto bad = ReadBatchSettings(args, &batch)) return Usage(bad->message);

    if (!dir) {
        if (!output) return Usage("no output given (-o OUT.gif)");
        if (inputs.size() > 1 && proto.flavor == IFH_FLAVOR_GIF87A)
            return Usage("an animation needs GIF89a's graphic controls; leave out --flavor 87a");
        proto.inputs = inputs;
        proto.output = *output;
        if (auto other = FormatFromPath(proto.output))
            return Usage("encode writes GIF files, but '" + proto.output + "' names a " +
                         (*other == ImageFormat::kPng ? "PNG" : "BMP") + " file; name it .gif");
        proto.frameWork = batch;
        auto handler = OpenHandler(settings);
        if (!handler) return kExitFailure;
        std::atomic<bool> badOption = false;
        if (RunJob(*handler, proto, &badOption)) return kExitOk;
        return badOption ? kExitUsage : kExitFailure;
    }

    if (*dir == "-") return Usage("images go into a directory, not standard output");
    std::string error;
    if (!EnsureDirectory(*dir, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    // Each input's frames (a GIF input's) take its share of the -j budget.
    BatchSettings frameWork;
    frameWork.jobs = CompressThreadsFor(batch.jobs, inputs.size());
    std::vector<EncodeJob> jobs;
    for (const std::string& input : inputs) {
        EncodeJob job = proto;
        job.frameWork = frameWork;
        job.inputs = {input};
        job.output = JoinPath(*dir, OutputStem(input) + ".gif");
        jobs.push_back(std::move(job));
    }
    std::atomic<bool> badOption = false;
    auto failed = RunInputBatch(settings, batch, inputs, [&](const HandlerModule& handler, size_t i) {
        return RunJob(handler, jobs[i], &badOption);
    });
    if (!failed) return kExitFailure;
    if (*failed == 0) return kExitOk;
    PrintError(FailureSummary(*failed, jobs.size(), "file"));
    return badOption ? kExitUsage : kExitFailure;
}

constexpr std::string_view kEncodeDescription =
    "Reads IN (- reads standard input): a palette PNG of 1, 2, 4 or 8 bits, a\n"
    "greyscale PNG, an RGB or RGBA PNG (16-bit samples are reduced to 8 bits),\n"
    "a BMP of 1, 4 or 8 bits per pixel (uncompressed or run-length), or a\n"
    "direct-colour BMP of 16, 24 or 32 bits. Pixels of alpha 0 (or a tRNS entry\n"
    "of 0, or a BMP alpha mask's 0) become the GIF's transparent index, named\n"
    "by a graphic control (GIF89a only); partial alpha counts as opaque. What\n"
    "a damaged input loses (a tRNS chunk libpng drops, a BMP colour table cut\n"
    "short, run-length pixels past a row's end) is named in a warning; an\n"
    "image that cannot be read is an error. An image with at most 256\n"
    "colours keeps them exactly. An RGB PNG or direct-colour BMP with more is\n"
    "reduced to 256 colours (or N with --colors) by libimagequant, dithered\n"
    "unless --no-dither is given; --colors N also reduces any image with more\n"
    "than N colours. The GIF's depth is the smallest of 1, 4 and 8 bits whose\n"
    "table holds the colours. An image wider than 65535 pixels or taller than\n"
    "the 32768 rows the handler saves is refused.\n"
    "Several inputs with -o make one GIF89a animation, a frame per input: a\n"
    "looping extension (--loop N, 0 = for ever, the default; --loop none for\n"
    "none), a delay per frame (--delay CS, default 10, or --delays CS,CS,...),\n"
    "one global colour table when every frame has the same, else local ones.\n"
    "A GIF input (the only input) is re-encoded frame by frame, keeping its\n"
    "placement, disposal, transparency, delays, loop count, background index,\n"
    "comments and application extensions; --colors N reduces each of its\n"
    "frames that shows more than N colours. --optimize stores only what\n"
    "changes from frame to frame, from each frame's own indices (no quantiser),\n"
    "merging repeated frames; the animation still shows exactly the same\n"
    "frames, and is never larger than the input. --shared-palette gives every\n"
    "PNG or BMP frame one palette, their own colours when they show at most 256\n"
    "(or --colors N) in all, else libimagequant's from all the frames together,\n"
    "so still areas keep their colours from frame to frame.\n"
    "With -d, each input becomes DIR/NAME.gif, on -j threads; a file that fails\n"
    "is reported by name and the others go on, and the run ends with a line such\n"
    "as \"3 of 120 files failed\". DIR is made when it does not exist. On a\n"
    "terminal a progress bar is shown on standard error unless --quiet is given.\n"
    "Each output is replaced only once it is completely written.";

}  // namespace

const CommandDef& EncodeCommand() {
    static const std::string description =
        std::string(kEncodeDescription) +
        (HaveQuantizer() ? "" : "\nThis pxl was built without libimagequant: images with more colours than\n"
                                "--colors allows (256 by default) are refused.");
    static const CommandDef command = {
        "encode",
        "write PNG or BMP images as GIFs",
        "pxl encode IN -o OUT.gif [--flavor 87a|89a] [--colors N] [--dither|--no-dither]\n"
        "       pxl encode FRAME FRAME... -o OUT.gif [--delay CS|--delays CS,...] [--loop N|none] [--optimize]\n"
        "                [--shared-palette]\n"
        "       pxl encode IN.gif -o OUT.gif [--optimize] [--delay CS|--delays CS,...] [--loop N|none]\n"
        "       pxl encode IN... -d DIR [--flavor 87a|89a] [--colors N] [--dither|--no-dither] [-j N] "
        "[--quiet]",
        description,
        kEncodeOptions,
        RunEncode,
    };
    return command;
}

}  // namespace pxl
