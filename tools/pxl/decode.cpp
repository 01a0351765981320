// decode.cpp - "pxl decode": one GIF image to PNG or BMP.
#include "commands.h"
#include "formats.h"
#include "image.h"
#include "input.h"
#include "output.h"

namespace pxl {

namespace {

// Writes one image of a GIF as a PNG or BMP file. RunDecode turns the arguments into a DecodeJob
// and opens the handler only once they all hold, so a usage mistake ends with kExitUsage before
// any input is read. RunJob then carries the data through: file bytes, the handler's bitmap, a
// PaletteImage, and the encoder writing into an OutputFile. Its first failing step prints one
// message and returns false, which becomes kExitFailure.
constexpr OptionSpec kDecodeOptions[] = {
    {"output", 'o', "OUT", "write the image to OUT (- for standard output)"},
    {"image", 0, "N", "decode image N, counted from 1 (default 1)"},
    {"to", 0, "FORMAT", "png or bmp (default: from OUT's extension; png for -)"},
};

// One input image and where it goes. Several inputs (or every image of one)
// become several jobs.
struct DecodeJob {
    std::string input;
    USHORT image = 1;
    std::string output;
    // Kept as it is when the output is "-" and --to is not given.
    ImageFormat format = ImageFormat::kPng;
};

bool RunJob(const HandlerModule& handler, const DecodeJob& job) {
    const std::string in = DisplayName(job.input);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(job.input, &bytes, &error)) {
        PrintError(in + ": " + error);
        return false;
    }
    const std::string where = in + ": image " + std::to_string(job.image) + ": ";
    Bitmap bitmap;
    APIRET rc = LoadGifImage(handler, bytes, job.image, &bitmap);
    if (rc != 0) {
        PrintError(where + LoadFailureText(rc, bitmap.get() != 0));
        return false;
    }
    PaletteImage image;
    if (!FetchBitmap(bitmap.get(), &image, &error)) {
        PrintError(where + error);
        return false;
    }
    // From here on only image is used, so the bitmap handle is released before encoding starts.
    bitmap.reset();
    bytes = {};

    const std::string out = job.output == "-" ? "standard output" : job.output;
    auto file = OutputFile::Open(job.output, &error);
    // The order matters: a failed Open leaves file null, and the later calls are then not reached.
    // Commit runs only after the whole image is written, so a failed write never replaces OUT.
    if (!file || !WriteImage(job.format, image, &file->sink(), &error) || !file->Commit(&error)) {
        PrintError(out + ": " + error);
        return false;
    }
    return true;
}

int RunDecode(const ParsedArgs& args, const GlobalSettings& settings) {
    if (args.positional.size() != 1) {
        PrintError(args.positional.empty() ? "decode: no input file" : "decode: give one input file");
        return kExitUsage;
    }
    DecodeJob job;
    job.input = args.positional[0];
    auto output = args.Last("output");
    if (!output || output->empty()) {
        PrintError("decode: no output given (-o OUT)");
        return kExitUsage;
    }
    job.output = *output;
    if (auto text = args.Last("image")) {
        // The bounds match the USHORT that takes the number: 70000 is refused here, where the cast
        // below would wrap it to 4464.
        auto n = ParseNumber(*text, 1, 0xFFFF);
        if (!n) {
            PrintError("decode: --image needs a number from 1 to 65535, not '" + *text + "'");
            return kExitUsage;
        }
        job.image = static_cast<USHORT>(*n);
    }
    // --to wins over the extension: -o x.bmp --to png puts a PNG into x.bmp.
    if (auto to = args.Last("to")) {
        auto format = FormatFromName(*to);
        if (!format) {
            PrintError("decode: --to takes png or bmp, not '" + *to + "'");
            return kExitUsage;
        }
        job.format = *format;
    } else if (job.output != "-") {
        auto format = FormatFromPath(job.output);
        if (!format) {
            PrintError("decode: cannot tell the format from '" + job.output +
                       "'; name it .png or .bmp, or give --to png|bmp");
            return kExitUsage;
        }
        job.format = *format;
    }

    auto handler = OpenHandler(settings);
    if (!handler) return kExitFailure;
    return RunJob(*handler, job) ? kExitOk : kExitFailure;
}

constexpr CommandSpec kDecode = {
    "decode",
    "write one image of a GIF as PNG or BMP",
    "pxl decode IN.gif -o OUT [--image N] [--to png|bmp]",
    "Loads image N of IN.gif (- reads standard input) and writes it as a palette\n"
    "PNG or an uncompressed BMP of the bitmap's depth (1, 4 or 8 bits per pixel).\n"
    "OUT is replaced only once it is completely written; on failure nothing is\n"
    "left behind.",
    kDecodeOptions,
    RunDecode,
};

}  // namespace

// kDecode has static storage, so the reference stays valid for the whole run.
const CommandSpec& DecodeCommand() { return kDecode; }

}  // namespace pxl
