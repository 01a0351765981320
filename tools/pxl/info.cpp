// info.cpp - "pxl info": what each file is and which images it holds.
#include <cstdio>
#include <optional>

#include "commands.h"
#include "image.h"
#include "input.h"

namespace pxl {

namespace {

// Turns each named file into a FileReport and prints it as text or as an element of one JSON
// array. Inspect has the handler recognise the file, then loads images 1, 2 and so on until one
// cannot be found, adding a row for each image found; PrintText and Json only format the finished
// report. Failures are kept at two levels, on a row or on the whole report, and either one makes
// RunInfo return the failure status.
constexpr OptionDef kInfoOptions[] = {
    {"json", 0, "", "print the result as JSON"},
};

// When failure is set the sizes keep their zeros, and both printers show the failure instead of
// them.
struct ImageRow {
    unsigned number = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    unsigned bitCount = 0;
    uint32_t colors = 0;
    std::optional<Message> failure;    // the image was found but does not load
};

// While gif is false, failure is set and images is empty. With gif true, failure means the walk
// stopped early, and the rows gathered before that still hold.
struct FileReport {
    std::string file;
    bool gif = false;
    std::string flavor;                // "GIF 87a" or "GIF 89a"
    std::vector<ImageRow> images;
    std::optional<Message> failure;    // the file, or the walk to an image, failed

    size_t FailedImages() const {
        size_t n = 0;
        for (const ImageRow& row : images) n += row.failure.has_value();
        return n;
    }
    bool ok() const { return !failure && FailedImages() == 0; }
};

std::string FlavorName(USHORT flavor) {
    switch (flavor) {
        case IFH_FLAVOR_GIF87A: return "GIF 87a";
        case IFH_FLAVOR_GIF89A: return "GIF 89a";
        default: return "flavor " + std::to_string(flavor);
    }
}

// Problems are recorded in the report rather than returned separately, so the caller can go on to
// the next file.
FileReport Inspect(const HandlerModule& handler, const std::string& path) {
    FileReport report;
    report.file = path;
    InputFile input;
    std::string error;
    // CouldBeGif lets Open stop reading a pipe early. Open still succeeds then, with only the
    // first bytes, and the handler's query below turns the input down.
    if (!input.Open(path, &error, CouldBeGif)) {
        report.failure = Message{path, 0, std::nullopt, error};
        return report;
    }
    const std::span<const uint8_t> bytes = input.bytes();

    Stream stream;
    APIRET rc = PxlOpenMemoryStream(bytes.data(), bytes.size(), stream.out());
    IMAGEINFO info{};
    if (rc == 0) rc = handler.QueryImageInfo(stream.get(), 0, &info);
    stream.Close();
    // Running out of data during the query is reported as not being a GIF, just like an
    // unsupported format; other codes keep their own explanation.
    if (rc == IFH_ERR_UNSUPPORTED || rc == GSI_ERR_END_OF_DATA) {
        report.failure = Message{path, 0, rc, NotGifText(bytes, bytes.size())};
        return report;
    }
    if (rc != 0) {
        report.failure = Message{path, 0, rc, CodeExplained(rc)};
        return report;
    }
    report.gif = true;
    report.flavor = FlavorName(info.usFlavor);

    // The handler counts images only by loading them: image 1, 2, ... A load
    // that made a bitmap, or that the host refused a bitmap for (too large,
    // zero size), found its image, so the failure is that image's own and the
    // next one may still load. Any other load that made none stopped on the
    // way: at the trailer (the normal end) or at damage that hides every
    // later image.
    for (unsigned n = 1; n <= 0xFFFF; ++n) {
        // Declared inside the loop so that each bitmap is freed before the next image is loaded.
        Bitmap bitmap;
        // The loop's bound keeps this cast exact. The counter itself is wider than USHORT, so it
        // can pass 0xFFFF and end the loop instead of wrapping to 0.
        rc = LoadGifImage(handler, bytes, static_cast<USHORT>(n), &bitmap);
        const bool found = bitmap.get() != 0 || IsBitmapServiceCode(rc);
        // Running out of data after a bitmap was made is a damaged image, not the end. In a sound
        // file of three images, n = 4 gives this code and no bitmap, leaving three rows.
        if (rc == IFH_ERR_END_OF_DATA && !found) break;
        if (rc != 0 && !found) {
            // Past a damaged image this is the same damage, already reported.
            if (report.images.empty() || !report.images.back().failure)
                report.failure = DescribeLoadFailure(handler, bytes, path, n, rc, false);
            break;
        }
        ImageRow row;
        row.number = n;
        if (rc != 0) {
            // The description works from the bytes and the image number, so a partial bitmap is
            // released first instead of holding memory meanwhile.
            bitmap.reset();
            row.failure = DescribeLoadFailure(handler, bytes, path, n, rc, true);
        } else {
            PXLBITMAPDESC desc{};
            rc = PxlQueryBitmap(bitmap.get(), &desc);
            if (rc != 0) {
                row.failure = Message{path, n, rc, "image " + std::to_string(n) + ": " + CodeExplained(rc)};
            } else {
                row.width = desc.cx;
                row.height = desc.cy;
                row.bitCount = desc.cBitCount;
                row.colors = desc.cColors;
            }
        }
        report.images.push_back(std::move(row));
    }
    return report;
}

void PrintText(const FileReport& report) {
    if (!report.gif) return;  // the failure says it all
    const size_t n = report.images.size();
    std::string count = n == 0 ? "no images" : std::to_string(n) + (n == 1 ? " image" : " images");
    if (size_t failed = report.FailedImages()) count += ", " + std::to_string(failed) + " failing to load";
    // Rows 1 to 3 with one failed, and a walk stopped at 4, read "3 images, 1 failing to load,
    // then image 4 cannot be reached".
    if (report.failure) count += ", then image " + std::to_string(report.failure->image) + " cannot be reached";
    std::printf("%s: %s, %s\n", DisplayName(report.file).c_str(), report.flavor.c_str(), count.c_str());
    for (const ImageRow& row : report.images) {
        if (row.failure)
            std::printf("  image %u: fails to load (%s)\n", row.number, PxlResultName(*row.failure->code));
        else
            std::printf("  image %u: %u x %u, %u bpp, %u colours\n", row.number, row.width, row.height,
                        row.bitCount, row.colors);
    }
}

std::string Json(const FileReport& report) {
    std::string out = "{\"file\": " + JsonString(report.file) + ", \"gif\": " + (report.gif ? "true" : "false");
    if (report.gif) {
        out += ", \"flavor\": " + JsonString(report.flavor) + ", \"images\": [";
        for (size_t i = 0; i < report.images.size(); ++i) {
            const ImageRow& r = report.images[i];
            // The std::string is needed because two character pointers cannot be added with +.
            out += (i ? ", " : "") + std::string("{\"number\": ") + std::to_string(r.number);
            if (r.failure)
                out += ", \"error\": " + MessageJson(*r.failure) + "}";
            else
                out += ", \"width\": " + std::to_string(r.width) + ", \"height\": " + std::to_string(r.height) +
                       ", \"bpp\": " + std::to_string(r.bitCount) + ", \"colors\": " + std::to_string(r.colors) + "}";
        }
        out += "]";
    }
    // This key is present in every report, null on success, while flavor and images appear only
    // for a GIF.
    out += ", \"error\": ";
    if (!report.failure) return out + "null}";
    return out + MessageJson(*report.failure) + "}";
}

int RunInfo(const ParsedArgs& args, const GlobalSettings& settings) {
    if (args.positional.empty()) {
        PrintError("info: no input files");
        return kExitUsage;
    }
    auto handler = OpenHandler(settings);
    if (!handler) return kExitFailure;
    const bool json = args.Has("json");
    int status = kExitOk;
    // The bracket waits until the arguments and the handler are good, so a failed start leaves
    // standard output without a cut-off array.
    if (json) std::printf("[\n");
    for (size_t i = 0; i < args.positional.size(); ++i) {
        FileReport report = Inspect(*handler, args.positional[i]);
        if (json) std::printf("  %s%s\n", Json(report).c_str(), i + 1 < args.positional.size() ? "," : "");
        else PrintText(report);
        for (const ImageRow& row : report.images)
            if (row.failure) Report(*row.failure);
        if (report.failure) Report(*report.failure);
        // One bad file sets the final status, but the files after it are still inspected.
        if (!report.ok()) status = kExitFailure;
    }
    if (json) std::printf("]\n");
    // The printf results are not checked one by one. The flush brings out errors in text still
    // buffered, and ferror remembers a write that failed earlier in the run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintError("cannot write to standard output");
        return kExitFailure;
    }
    return status;
}

constexpr CommandSpec kInfo = {
    "info",
    "tell whether files are GIFs and list their images",
    "pxl info [--json] FILE...",
    "For each FILE, print its GIF flavor (GIF 87a or GIF 89a) and, for every image\n"
    "in it, the number, width, height, bits per pixel and colours of the bitmap the\n"
    "handler loads. A file that is not a GIF, or an image that fails to load, is\n"
    "reported on standard error and makes the exit status 1; the images after a\n"
    "failing one are still listed when the handler can reach them.",
    kInfoOptions,
    RunInfo,
};

}  // namespace

const CommandSpec& InfoCommand() { return kInfo; }

}  // namespace pxl
