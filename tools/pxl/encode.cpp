// encode.cpp - "pxl encode": PNG or BMP images to GIF, one or a batch.
#include "batch.h"
#include "commands.h"
#include "formats.h"
#include "image.h"
#include "messages.h"
#include "input.h"
#include "output.h"
#include "png_io.h"
#include "quantize.h"

namespace pxl {

namespace {

// Turns PNG or BMP input into GIF files. RunEncode checks the parsed options and fills one
// prototype job, which it runs directly for -o or copies for each input for -d. RunJob takes a job
// from input to finished file: ReadInput yields a palette image, its depth and size are checked,
// it becomes a bitmap, and the handler saves that through a stream onto the output file, which is
// committed last. Failures come back as false, and RunEncode turns them into the exit code.
// EncodeCommand ties the option table, the help text and RunEncode together.
constexpr OptionDef kEncodeOptions[] = {
    {"output", 'o', "OUT.gif", "write the GIF to OUT.gif (- for standard output)"},
    kDirOption,
    {"flavor", 0, "87a|89a", "GIF flavor to write (default 89a)"},
    {"colors", 0, "N", "reduce an image with more than N colours to N (2-256; default 256)"},
    {"dither", 0, "", "dither reduced colours (the default)"},
    {"no-dither", 0, "", "map reduced colours to the nearest, without dithering"},
    kJobsOption,
    kQuietOption,
    kForceOption,
};

constexpr uint32_t kMaxGifSide = 0xFFFF;  // GIF sizes are 16-bit fields
// Both the upper limit for --colors and the target when an image must be reduced without it.
constexpr unsigned kMaxColors = 256;

// In a batch the jobs are copies of one prototype and differ only in input and output.
struct EncodeJob {
    std::string input;
    std::string output;
    USHORT flavor = IFH_FLAVOR_GIF89A;
    std::optional<unsigned> colors;  // --colors; none: 256, and only when needed
    bool dither = true;
    OutputPolicy policy;
};

// Reads the input as a palette image: exactly when its colours fit (and
// --colors does not ask for fewer), else reduced by the quantiser.
bool ReadInput(const EncodeJob& job, std::span<const uint8_t> bytes, PaletteImage* image, std::string* error) {
    // Separates the one failure that reduction can cure from the rest, which end the job with the
    // reader's message.
    bool tooMany = false;
    if (!ReadImage(bytes, image, error, &tooMany)) {
        if (!tooMany) return false;
        if (!HaveQuantizer()) {
            *error += "; " + std::string(kNoQuantizerText);
            return false;
        }
        // The bytes are decoded again, this time to RGB, since the palette read gave up. The
        // reduction goes straight to the asked number: --colors 16 means one step to 16, not first
        // to 256.
        RgbImage rgb;
        return ReadImageRgb(bytes, &rgb, error) &&
               Quantize(rgb, job.colors.value_or(kMaxColors), job.dither, image, error);
    }
    // The limit is inclusive: with --colors 16, a count of 16 keeps the image as read and 17
    // reduces it. Without --colors an image that was read as a palette is never reduced.
    if (!job.colors || CountUsedColors(*image) <= *job.colors) return true;
    if (!HaveQuantizer()) {
        *error = "the image has more than " + std::to_string(*job.colors) + " colours; " + kNoQuantizerText;
        return false;
    }
    RgbImage rgb;
    // Must come before the reset below, which empties the image it reads. The reset then frees the
    // old pixels before the quantiser fills the image anew.
    if (!ExpandToRgb(*image, &rgb, error)) return false;
    *image = {};
    return Quantize(rgb, *job.colors, job.dither, image, error);
}

// Failures after the input is opened are printed here under the file's name, so callers need only
// the result. Batch threads may be in here together; they share the handler and read their jobs
// without changing them.
bool RunJob(const HandlerModule& handler, const EncodeJob& job) {
    const std::string in = DisplayName(job.input);
    PaletteImage image;
    std::string error;
    {
        // The block ends the input's lifetime once the image is built, before the output is
        // opened.
        InputFile input;
        if (!OpenInputFile(job.input, &input, CouldBeImageFile)) return false;
        // The GIF's table is the bitmap's 2^depth entries: the smallest
        // depth that holds the input's colours gives the smallest table.
        if (!ReadInput(job, input.bytes(), &image, &error) || !FitDepthToColors(&image, &error)) {
            PrintError(in + ": " + error);
            return false;
        }
    }
    // Checked before the output is opened, so a refused image does not touch it. A side of 65535
    // passes, 65536 does not.
    if (image.width > kMaxGifSide || image.height > kMaxGifSide) {
        PrintError(in + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                   " is larger than a GIF can hold (65535 x 65535)");
        return false;
    }
    // The handler's row limit is tighter than the format's: 40000 rows pass the test above and
    // stop here.
    if (image.height > IFH_GIF_MAX_ROWS) {
        PrintError(in + ": " + std::to_string(image.height) + " rows is more than the " +
                   std::to_string(IFH_GIF_MAX_ROWS) + " the GIF handler can save");
        return false;
    }
    Bitmap bitmap;
    APIRET rc = MakeBitmap(image, &bitmap);
    if (rc != 0) {
        PrintError(in + ": cannot make a bitmap: " + CodeExplained(rc));
        return false;
    }
    // The save below reads only the bitmap, so a large image need not keep its pixel buffer
    // meanwhile.
    image.pixels = {};

    const std::string out = job.output == "-" ? "standard output" : job.output;
    // From here each early return drops the file without Commit, the step that makes the output
    // final.
    auto file = OutputFile::Open(job.output, &error, job.policy);
    if (!file) {
        PrintError(out + ": " + error);
        return false;
    }
    Stream stream;
    rc = file->sink().OpenHostStream(stream.out());
    if (rc == 0) {
        SAVEIMAGEREQ req{};
        req.hgs = stream.get();
        req.hbm = bitmap.get();
        req.usHandler = IFH_HANDLER_GIF;
        req.usFlavor = job.flavor;
        req.usSubImage = 1;
        req.hps = 0;
        rc = handler.SaveImage(&req);
    }
    // Closed even when the save failed, and before the sink is examined, so a write error raised
    // by closing is caught too. The first error wins: the close code counts only if the save gave
    // 0.
    APIRET closeRc = stream.Close();
    if (rc == 0) rc = closeRc;
    // A failed write is reported as the system said it, whatever code the
    // handler made of it.
    if (file->sink().failed()) {
        PrintError(out + ": " + WriteErrorText(file->sink().error()));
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

// Returns the exit code, so a caller can report and leave in one statement.
int Usage(const std::string& message) {
    PrintError("encode: " + message);
    return kExitUsage;
}

// Usage errors are all found before the handler is opened or a directory made, so a mistyped
// command leaves nothing behind.
int RunEncode(const ParsedArgs& args, const GlobalSettings& settings) {
    const std::vector<std::string>& inputs = args.positional;
    if (inputs.empty()) return Usage("no input file");
    auto output = args.Last("output");
    auto dir = args.Last("directory");
    if (output && dir) return Usage("give -o or -d, not both");
    // An option given with an empty value is present, so the tests for a missing one would let it
    // through.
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
    // Read for a single file as well, so a bad batch option is refused there too.
    BatchSettings batch;
    if (auto bad = ReadBatchSettings(args, &batch)) return Usage(bad->message);

    if (!dir) {
        if (inputs.size() != 1) return Usage("give one input file, or write several into a directory with -d DIR");
        if (!output) return Usage("no output given (-o OUT.gif)");
        proto.input = inputs[0];
        proto.output = *output;
        // Refuses only names recognised as another format; any other name is used as given, with
        // no .gif added.
        if (auto other = FormatFromPath(proto.output))
            return Usage("encode writes GIF files, but '" + proto.output + "' names a " +
                         (*other == ImageFormat::kPng ? "PNG" : "BMP") + " file; name it .gif");
        auto handler = OpenHandler(settings);
        if (!handler) return kExitFailure;
        return RunJob(*handler, proto) ? kExitOk : kExitFailure;
    }

    if (*dir == "-") return Usage("images go into a directory, not standard output");
    std::string error;
    if (!EnsureDirectory(*dir, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    std::vector<EncodeJob> jobs;
    for (const std::string& input : inputs) {
        EncodeJob job = proto;
        job.input = input;
        job.output = JoinPath(*dir, OutputStem(input) + ".gif");
        jobs.push_back(std::move(job));
    }
    // Index i names the same file in inputs and jobs, so both must keep their order. No result
    // means the batch itself could not run; otherwise it is the number of failed files, and even
    // one makes the exit code a failure.
    auto failed = RunInputBatch(settings, batch, inputs,
                                [&](const HandlerModule& handler, size_t i) { return RunJob(handler, jobs[i]); });
    if (!failed) return kExitFailure;
    if (*failed == 0) return kExitOk;
    PrintError(FailureSummary(*failed, jobs.size(), "file"));
    return kExitFailure;
}

// The limits are spelled out as text, so a change to the constants or option defaults must be
// repeated here.
constexpr std::string_view kEncodeDescription =
    "Reads IN (- reads standard input): a palette PNG of 1, 2, 4 or 8 bits, a\n"
    "greyscale PNG, an RGB or RGBA PNG (alpha is dropped; 16-bit samples are\n"
    "reduced to 8 bits), a BMP of 1, 4 or 8 bits per pixel (uncompressed or\n"
    "run-length), or a direct-colour BMP of 16, 24 or 32 bits. An image with at\n"
    "most 256 colours keeps them exactly. An RGB PNG or direct-colour BMP with\n"
    "more is reduced to 256 colours (or N with --colors) by libimagequant,\n"
    "dithered unless --no-dither is given; --colors N also reduces any image\n"
    "with more than N colours. The GIF's depth is the smallest of 1, 4 and 8\n"
    "bits whose table holds the colours. An image wider than 65535 pixels or\n"
    "taller than the 32768 rows the handler saves is refused.\n"
    "With -d, each input becomes DIR/NAME.gif, on -j threads; a file that fails\n"
    "is reported by name and the others go on, and the run ends with a line such\n"
    "as \"3 of 120 files failed\". DIR is made when it does not exist. On a\n"
    "terminal a progress bar is shown on standard error unless --quiet is given.\n"
    "Each output is replaced only once it is completely written.";

}  // namespace

const CommandSpec& EncodeCommand() {
    // Built on the first call, and before the command that uses it; both are static, so the
    // returned reference stays valid.
    static const std::string description =
        std::string(kEncodeDescription) +
        (HaveQuantizer() ? "" : "\nThis pxl was built without libimagequant: images with more colours than\n"
                                "--colors allows (256 by default) are refused.");
    static const CommandSpec command = {
        "encode",
        "write PNG or BMP images as GIFs",
        "pxl encode IN -o OUT.gif [--flavor 87a|89a] [--colors N] [--dither|--no-dither]\n"
        "       pxl encode IN... -d DIR [--flavor 87a|89a] [--colors N] [--dither|--no-dither] [-j N] "
        "[--quiet]",
        description,
        kEncodeOptions,
        RunEncode,
    };
    return command;
}

}  // namespace pxl
