// encode.cpp - "pxl encode": a palette PNG or BMP to GIF.
#include "commands.h"
#include "formats.h"
#include "image.h"
#include "input.h"
#include "output.h"

namespace pxl {

namespace {

constexpr OptionSpec kEncodeOptions[] = {
    {"output", 'o', "OUT.gif", "write the GIF to OUT.gif (- for standard output)"},
    {"flavor", 0, "87a|89a", "GIF flavor to write (default 89a)"},
};

constexpr uint32_t kMaxGifSide = 0xFFFF;  // GIF sizes are 16-bit fields
// The handler places rows with a signed 16-bit counter, so it saves (and
// loads) at most this many rows and refuses taller bitmaps.
constexpr uint32_t kMaxHandlerRows = 32768;

struct EncodeJob {
    std::string input;
    std::string output;
    USHORT flavor = IFH_FLAVOR_GIF89A;
};

bool RunJob(const HandlerModule& handler, const EncodeJob& job) {
    const std::string in = DisplayName(job.input);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(job.input, &bytes, &error)) {
        PrintError(in + ": " + error);
        return false;
    }
    PaletteImage image;
    if (!ReadImage(bytes, &image, &error)) {
        PrintError(in + ": " + error);
        return false;
    }
    bytes = {};
    if (image.width > kMaxGifSide || image.height > kMaxGifSide) {
        PrintError(in + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                   " is larger than a GIF can hold (65535 x 65535)");
        return false;
    }
    if (image.height > kMaxHandlerRows) {
        PrintError(in + ": " + std::to_string(image.height) + " rows is more than the " +
                   std::to_string(kMaxHandlerRows) + " the GIF handler can save");
        return false;
    }
    Bitmap bitmap;
    APIRET rc = MakeBitmap(image, &bitmap);
    if (rc != 0) {
        PrintError(in + ": cannot make a bitmap: " + CodeAndMessage(rc));
        return false;
    }
    image.pixels = {};

    const std::string out = job.output == "-" ? "standard output" : job.output;
    auto file = OutputFile::Open(job.output, &error);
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
    APIRET closeRc = stream.Close();
    if (rc == 0) rc = closeRc;
    // A failed write is reported as the system said it, whatever code the
    // handler made of it.
    if (file->sink().failed()) {
        PrintError(out + ": " + WriteErrorText(file->sink().error()));
        return false;
    }
    if (rc != 0) {
        PrintError(out + ": cannot save: " + CodeAndMessage(rc));
        return false;
    }
    if (!file->Commit(&error)) {
        PrintError(out + ": " + error);
        return false;
    }
    return true;
}

int RunEncode(const ParsedArgs& args, const GlobalSettings& settings) {
    if (args.positional.size() != 1) {
        PrintError(args.positional.empty() ? "encode: no input file" : "encode: give one input file");
        return kExitUsage;
    }
    EncodeJob job;
    job.input = args.positional[0];
    auto output = args.Last("output");
    if (!output || output->empty()) {
        PrintError("encode: no output given (-o OUT.gif)");
        return kExitUsage;
    }
    job.output = *output;
    if (auto flavor = args.Last("flavor")) {
        if (*flavor == "87a") job.flavor = IFH_FLAVOR_GIF87A;
        else if (*flavor == "89a") job.flavor = IFH_FLAVOR_GIF89A;
        else {
            PrintError("encode: --flavor takes 87a or 89a, not '" + *flavor + "'");
            return kExitUsage;
        }
    }
    auto handler = OpenHandler(settings);
    if (!handler) return kExitFailure;
    return RunJob(*handler, job) ? kExitOk : kExitFailure;
}

constexpr CommandSpec kEncode = {
    "encode",
    "write a PNG or BMP as a GIF",
    "pxl encode IN -o OUT.gif [--flavor 87a|89a]",
    "Reads IN (- reads standard input): a palette PNG of 1, 2, 4 or 8 bits, a\n"
    "greyscale PNG of up to 8 bits, an RGB or RGBA PNG with at most 256 distinct\n"
    "colours (alpha is dropped), or an uncompressed BMP of 1, 4 or 8 bits per\n"
    "pixel. Colours are kept exactly; an image that a GIF cannot carry exactly\n"
    "(more than 256 colours, 16-bit samples, direct-colour BMPs) is refused, as\n"
    "is one wider than 65535 pixels or taller than the 32768 rows the handler\n"
    "saves.\n"
    "OUT.gif is replaced only once it is completely written.",
    kEncodeOptions,
    RunEncode,
};

}  // namespace

const CommandSpec& EncodeCommand() { return kEncode; }

}  // namespace pxl
