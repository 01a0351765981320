// info.cpp - "pxl info": what each file is and which images it holds, read
// from the file's block structure without decoding; --check also loads
// every image through the handler.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "budget.h"
#include "commands.h"
#include "gifwriter.h"
#include "pipeline.h"
#include "image.h"
#include "input.h"
#include "scanned.h"

namespace pxl {

namespace {

// Describes each file named on the command line and sets the exit status by what was found. For
// each path, Inspect fills a FileReport by opening the file, scanning its blocks through a memory
// stream and running the needed image loads on a FramePipeline; PrintText or PrintJson then writes
// the report to standard output. Trouble is kept apart as one failure for the file and one slot
// per image, and either kind makes the status a failure. The report owns the input and the stream
// its scan relies on, so it has to stay alive until printing is done.
constexpr OptionDef kInfoOptions[] = {
    {"json", 0, "", "print the result as JSON"},
    {"check", 0, "", "also load every image through the handler and report each failure"},
    kJobsOption,
};

// Counts bytes of the comment, not characters printed: an escaped byte takes four characters, so
// 200 bytes can become 800. The JSON output does not apply this limit.
constexpr size_t kShownCommentBytes = 200;  // comment text shown in the text output

// Members are destroyed in reverse order, so the scan goes before the stream and the stream before
// the bytes under it; keep input, stream and scanned in this order. The two pointers also keep the
// input and the stream at fixed addresses when a report is moved.
struct FileReport {
    std::string file;
    // Stays false until the scan has recognised the file; both printers leave out the screen and
    // the images while it is false.
    bool gif = false;
    std::unique_ptr<InputFile> input;  // the file, mapped or read; the scan borrows its bytes
    std::unique_ptr<Stream> stream;    // a memory stream over them, for the handler
    ScannedGif scanned;
    // Sized to the image count once the file is known to be a GIF, so entry i belongs to
    // scan.images[i]. It stays empty when Inspect returns early.
    std::vector<std::optional<Message>> imageFailures;  // per image: cut short, or (--check) failing to load
    std::optional<Message> failure;                     // the file: unreadable, not a GIF, cut short

    size_t FailedImages() const {
        size_t n = 0;
        // has_value() adds 0 or 1, so the sum is the number of images with a message.
        for (const auto& f : imageFailures) n += f.has_value();
        return n;
    }
    bool ok() const { return !failure && FailedImages() == 0; }
};

std::string FlavorName(bool gif89a) { return gif89a ? "GIF 89a" : "GIF 87a"; }

// What compositing does with an image's rectangle before the next image,
// in the names of the disposals that do it.
const char* ActionName(uint8_t disposal) {
    // Switches on the action and not on the stored number, so reserved values get a name as well.
    switch (gifwriter::ActionOf(disposal)) {
        case gifwriter::DisposalAction::kKeep: return "keep";
        case gifwriter::DisposalAction::kClear: return "background";
        case gifwriter::DisposalAction::kRestore: return "previous";
    }
    // Reached only if ActionOf gives a value outside the three cases; it keeps a result on every
    // path.
    return "keep";
}

// The stored disposal; a reserved one (4 to 7) with what it is drawn as.
std::string DisposalName(uint8_t disposal) {
    switch (disposal) {
        case gifscan::kDisposalNone: return "none";
        case gifscan::kDisposalKeep:
        case gifscan::kDisposalBackground:
        case gifscan::kDisposalPrevious: return ActionName(disposal);
        // std::to_string promotes the byte to int, so a stored 5 shows as the digit 5 and not as a
        // control character.
        default: return std::to_string(disposal) + " (reserved, drawn as " + ActionName(disposal) + ")";
    }
}

// What is wrong with the file as a whole, when the scan did not read to the
// end: damage after the last image, as every command reports it.
std::optional<Message> ScanFailure(const HandlerModule& handler, const std::string& file, const ScannedGif& gif) {
    const gifscan::Scan& scan = gif.scan;
    switch (scan.end) {
        case gifscan::ScanEnd::Trailer:
        case gifscan::ScanEnd::NoTrailer:
        case gifscan::ScanEnd::NotGif:
            // A missing trailer is no failure: it shows in the output but leaves the exit status
            // alone. NotGif never gets here from Inspect, which returns with its own message
            // first.
            return std::nullopt;
        case gifscan::ScanEnd::Truncated:
        case gifscan::ScanEnd::StreamError:
            return DamageAfterImages(handler, gif, file);
        case gifscan::ScanEnd::TooManyImages:
            // There is no result code, since the handler did not fail. The message still counts as
            // a failure of the file, so the exit status becomes 1 although the images found are
            // listed.
            return Message{file, 0, std::nullopt,
                           "the file holds more than " + Plural(scan.images.size(), "image", "images") +
                               "; the rest are not listed"};
        case gifscan::ScanEnd::NoMemory:
            return Message{file, 0, std::nullopt, "not enough memory for the list of images"};
    }
    return std::nullopt;
}

// What loading image i through the handler gave: a failure is that image's
// own. The bitmap is freed at once.
struct ImageCheck {
    // A default ImageCheck has rc 0, which is also what an image that was not loaded yields, so
    // skipped images never count as failures.
    APIRET rc = 0;
    bool created = false;  // the handler made a bitmap
};

ImageCheck CheckImage(const HandlerModule& handler, const ScannedGif& gif, size_t i) {
    Bitmap bitmap;
    const APIRET rc = LoadScannedImage(handler, gif, i, &bitmap);
    // The handle is tested before bitmap goes out of scope; only the code and the flag leave this
    // function, so no pixels pile up while many images are checked.
    return ImageCheck{rc, bitmap.get() != 0};
}

// --check loads on `jobs` threads.
FileReport Inspect(const HandlerModule& handler, bool check, unsigned jobs, const std::string& path) {
    FileReport report;
    report.file = path;
    std::string error;
    report.input = std::make_unique<InputFile>();
    if (!report.input->Open(path, &error, CouldBeGif)) {
        // A file that cannot be opened has only the text from Open, hence no result code.
        report.failure = Message{path, 0, std::nullopt, error};
        return report;
    }
    // A view into report.input, not a copy: it is valid only while that InputFile lives.
    const std::span<const uint8_t> bytes = report.input->bytes();
    report.stream = std::make_unique<Stream>();
    const APIRET rcOpen = PxlOpenMemoryStream(bytes.data(), bytes.size(), report.stream->out());
    if (rcOpen != 0) {
        report.failure = Message{path, 0, rcOpen, CodeExplained(rcOpen)};
        return report;
    }
    report.scanned = ScanGif(report.stream->get(), bytes.size(), bytes);
    const gifscan::Scan& scan = report.scanned.scan;
    if (scan.end == gifscan::ScanEnd::NotGif) {
        // The GIF signature and version take 6 bytes. A 3-byte file is therefore reported as
        // ending too early, and one of 6 bytes or more as an unsupported format.
        const APIRET rc = bytes.size() < 6 ? GSI_ERR_END_OF_DATA : IFH_ERR_UNSUPPORTED;
        // first() requires a count within the span, so the 16 bytes wanted for the message are
        // limited to what the file has.
        report.failure = Message{path, 0, rc, NotGifText(bytes.first(std::min<size_t>(bytes.size(), 16)), bytes.size())};
        return report;
    }
    // Set before the scan's end is judged, so a damaged GIF still gets its screen and images
    // printed beside the failure.
    report.gif = true;
    report.failure = ScanFailure(handler, path, report.scanned);
    // Must come before the pipeline runs, because its callback stores messages by index.
    report.imageFailures.resize(scan.images.size());
    // A chain the file cuts short may still hold every pixel: only the
    // handler can tell, so that one image (the last) is loaded even without
    // --check. The loads run on the pipeline's threads, each bitmap freed as
    // soon as it is loaded.
    auto loaded = [&](size_t i) { return check || !scan.images[i].complete; };
    auto cost = [&](size_t i) -> uint64_t {
        // The cost is the pixel count, or 0 for an image that is not loaded. Width is widened
        // first: 65535 x 65535 is 4294836225, too large for a 32-bit int.
        return loaded(i) ? uint64_t{scan.images[i].width} * scan.images[i].height : 0;
    };
    auto load = [&](size_t i) { return loaded(i) ? CheckImage(handler, report.scanned, i) : ImageCheck{}; };
    // The words of a failure are found through the file's stream, on this
    // thread, in order.
    FramePipeline pipeline(check ? jobs : 1);
    pipeline.Run<ImageCheck>(scan.images.size(), cost, load, [&](size_t i, ImageCheck& c, MemoryBudget::Grant&) {
        // Only a nonzero code leaves a message. The callback returns true for a failing image too.
        if (c.rc != 0) report.imageFailures[i] = DescribeScannedFailure(report.scanned, path, i, c.rc, c.created);
        return true;
    });
    return report;
}

std::string TableText(const gifscan::ColorTable& t) {
    return Plural(t.entries, "colour", "colours") + " (" + Plural(t.bits, "bit", "bits") + ")";
}

// Comment text as shown: printable ASCII kept, the rest as \xNN, cut at
// kShownCommentBytes.
std::string Printable(const std::string& text, uint32_t totalBytes) {
    std::string out;
    // Stops at the shorter of the text held and the limit; the text may hold fewer bytes than
    // totalBytes says.
    for (size_t i = 0; i < text.size() && i < kShownCommentBytes; ++i) {
        // Without the unsigned type, a byte such as 0xE9 could be negative and print as
        // \xFFFFFFE9.
        auto c = static_cast<unsigned char>(text[i]);
        // Escaping the backslash too keeps the result unambiguous: a comment that really contains
        // \x41 shows as \\x41.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // An escape is four characters and a terminating zero, so 8 bytes are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    out = "\"" + out + "\"";
    // Tells the reader that the text was cut: a 350-byte comment ends in (350 bytes). Passing 0,
    // as for application names, turns this off.
    if (totalBytes > kShownCommentBytes) out += " (" + std::to_string(totalBytes) + " bytes)";
    return out;
}

std::string PlaceText(uint32_t beforeImage, size_t images) {
    // beforeImage counts from 0 and the text from 1. With 3 images, 0 gives "before image 1" and 3
    // gives "after the last image".
    return beforeImage < images ? "before image " + std::to_string(beforeImage + 1) : "after the last image";
}

std::string ImageLine(const FileReport& report, size_t i) {
    const ScannedGif& gif = report.scanned;
    const gifscan::Image& img = gif.scan.images[i];
    std::string line = std::to_string(img.width) + " x " + std::to_string(img.height) + " at " +
                       std::to_string(img.left) + "," + std::to_string(img.top);
    if (img.interlaced) line += ", interlaced";
    // An image with no local table is remarked on only when there is no global one either;
    // otherwise the screen line has already shown the table it uses.
    if (img.localTable.present()) line += ", local table " + TableText(img.localTable);
    else if (!gif.scan.screen.globalTable.present()) line += ", no colour table";
    line += ", " + std::to_string(LoadDepth(gif, i)) + " bpp";
    const gifscan::GraphicControl& gc = img.control;
    if (gc.present) {
        line += ", delay " + std::to_string(gc.delayCs) + " cs, disposal " + DisposalName(gc.disposal);
        if (gc.hasTransparent) line += ", transparent " + std::to_string(gc.transparentIndex);
        if (gc.userInput) line += ", waits for input";
    }
    if (const auto& f = report.imageFailures[i]) {
        // A message without a result code is worded as an image cut short; one with a code names
        // that code.
        line += f->code ? ", fails to load (" + std::string(PxlResultName(*f->code)) + ")" : ", cut short";
    }
    return line;
}

void PrintText(const FileReport& report) {
    if (!report.gif) return;  // the failure says it all
    const gifscan::Scan& scan = report.scanned.scan;
    const size_t n = scan.images.size();
    // The parts add up, as in "5 images, 2 failing, then damaged".
    std::string count = n == 0 ? "no images" : Plural(n, "image", "images");
    if (size_t failed = report.FailedImages()) count += ", " + std::to_string(failed) + " failing";
    if (report.failure) count += ", then damaged";
    std::printf("%s: %s, %s\n", DisplayName(report.file).c_str(), FlavorName(scan.gif89a).c_str(), count.c_str());

    const gifscan::Screen& sc = scan.screen;
    std::string screen = "screen " + std::to_string(sc.width) + " x " + std::to_string(sc.height) +
                         ", background " + std::to_string(sc.background);
    screen += sc.globalTable.present() ? ", global table " + TableText(sc.globalTable) : ", no global table";
    // Without a stored loop count nothing is said, which differs from a stored 0, meaning forever.
    if (scan.loopCount)
        screen += *scan.loopCount == 0 ? ", loops forever" : ", loop count " + std::to_string(*scan.loopCount);
    if (scan.end == gifscan::ScanEnd::NoTrailer) screen += ", no trailer";
    std::printf("  %s\n", screen.c_str());
    for (const gifscan::Comment& c : scan.comments)
        std::printf("  comment %s: %s\n", PlaceText(c.beforeImage, n).c_str(), Printable(c.text, c.bytes).c_str());
    // commentCount can exceed the comments kept in the list; the difference is given so that none
    // go unmentioned.
    if (scan.commentCount > scan.comments.size())
        std::printf("  %u more comments\n", static_cast<unsigned>(scan.commentCount - scan.comments.size()));
    for (const gifscan::Application& a : scan.applications)
        std::printf("  application %s %s\n", Printable(a.name, 0).c_str(), PlaceText(a.beforeImage, n).c_str());
    if (scan.plainTextCount) std::printf("  %s\n", Plural(scan.plainTextCount, "plain-text block", "plain-text blocks").c_str());
    for (size_t i = 0; i < n; ++i) std::printf("  image %zu: %s\n", i + 1, ImageLine(report, i).c_str());
}

std::string JsonTable(const gifscan::ColorTable& t) {
    if (!t.present()) return "null";
    return "{\"colors\": " + std::to_string(t.entries) + ", \"bits\": " + std::to_string(t.bits) +
           ", \"offset\": " + std::to_string(t.offset) + "}";
}

std::string JsonImage(const FileReport& report, size_t i) {
    const ScannedGif& gif = report.scanned;
    const gifscan::Image& img = gif.scan.images[i];
    const gifscan::GraphicControl& gc = img.control;
    // The colour and bit counts come from the table chosen by TableOf, while local_table is null
    // when the image has none of its own.
    const gifscan::ColorTable& table = TableOf(gif, i);
    std::string out = "{\"number\": " + std::to_string(i + 1);
    out += ", \"left\": " + std::to_string(img.left) + ", \"top\": " + std::to_string(img.top);
    out += ", \"width\": " + std::to_string(img.width) + ", \"height\": " + std::to_string(img.height);
    out += ", \"interlaced\": " + std::string(img.interlaced ? "true" : "false");
    out += ", \"colors\": " + std::to_string(table.entries) + ", \"bits\": " + std::to_string(table.bits);
    out += ", \"local_table\": " + JsonTable(img.localTable);
    out += ", \"bpp\": " + std::to_string(LoadDepth(gif, i));
    out += ", \"graphic_control\": " + std::string(gc.present ? "true" : "false");
    // Written even when graphic_control is false, so a reader of the JSON has to look at that
    // field before relying on these.
    out += ", \"delay_cs\": " + std::to_string(gc.delayCs) + ", \"disposal\": " + std::to_string(gc.disposal);
    out += ", \"disposal_drawn\": " + JsonString(ActionName(gc.disposal));
    // Both branches must be std::string for the conditional to have one type.
    out += ", \"transparent\": " + (gc.hasTransparent ? std::to_string(gc.transparentIndex) : std::string("null"));
    out += ", \"user_input\": " + std::string(gc.userInput ? "true" : "false");
    out += ", \"min_code_size\": " + std::to_string(img.minCodeSize);
    out += ", \"offset\": " + std::to_string(img.descriptorOffset);
    out += ", \"data_offset\": " + std::to_string(img.dataOffset) + ", \"data_bytes\": " + std::to_string(img.dataBytes);
    out += ", \"complete\": " + std::string(img.complete ? "true" : "false");
    out += ", \"error\": " + (report.imageFailures[i] ? MessageJson(*report.imageFailures[i]) : std::string("null"));
    return out + "}";
}

// Prints the report as one JSON object; each image is written as it is
// made, so a file of 70,000 images never needs one string of them all.
void PrintJson(const FileReport& report) {
    std::string out = "{\"file\": " + JsonString(report.file) + ", \"gif\": " + (report.gif ? "true" : "false");
    if (report.gif) {
        const gifscan::Scan& scan = report.scanned.scan;
        const gifscan::Screen& sc = scan.screen;
        out += ", \"flavor\": " + JsonString(FlavorName(scan.gif89a));
        out += ", \"screen\": {\"width\": " + std::to_string(sc.width) + ", \"height\": " + std::to_string(sc.height) +
               ", \"background\": " + std::to_string(sc.background) + ", \"aspect\": " + std::to_string(sc.aspect) +
               ", \"global_table\": " + JsonTable(sc.globalTable) + "}";
        out += ", \"loop\": " + (scan.loopCount ? std::to_string(*scan.loopCount) : std::string("null"));
        out += ", \"comments\": [";
        for (size_t i = 0; i < scan.comments.size(); ++i)
            out += (i ? ", " : "") + JsonString(scan.comments[i].text);
        out += "], \"applications\": [";
        for (size_t i = 0; i < scan.applications.size(); ++i)
            out += (i ? ", " : "") + JsonString(scan.applications[i].name);
        out += "], \"plain_text_blocks\": " + std::to_string(scan.plainTextCount);
        out += ", \"trailer\": " + std::string(scan.end == gifscan::ScanEnd::Trailer ? "true" : "false");
        out += ", \"images\": [";
        // Everything up to the opening bracket of the images goes out here, before the first image
        // is written.
        std::fputs(out.c_str(), stdout);
        for (size_t i = 0; i < scan.images.size(); ++i) {
            if (i) std::fputs(", ", stdout);
            std::fputs(JsonImage(report, i).c_str(), stdout);
        }
        // Replaces the text already written, so it is not printed twice, and closes the images
        // array.
        out = "]";
    }
    // Shared ending: for a file that is not a GIF it directly follows the "gif" field and closes
    // the object.
    out += ", \"error\": " + (report.failure ? MessageJson(*report.failure) : std::string("null")) + "}";
    std::fputs(out.c_str(), stdout);
}

int RunInfo(const ParsedArgs& args, const GlobalSettings& settings) {
    if (args.positional.empty()) {
        PrintError("info: no input files");
        return kExitUsage;
    }
    BatchSettings batch;
    if (auto bad = ReadBatchSettings(args, &batch)) {
        PrintError("info: " + bad->message);
        return kExitUsage;
    }
    // Images are loaded only with --check, or when the file cuts one short; damage after the last image is put
    // to the handler either way.
    std::unique_ptr<HandlerModule> handler = OpenHandler(settings);
    if (!handler) return kExitFailure;
    const bool check = args.Has("check");
    const bool json = args.Has("json");
    int status = kExitOk;
    if (json) std::printf("[\n");
    for (size_t i = 0; i < args.positional.size(); ++i) {
        FileReport report = Inspect(*handler, check, batch.jobs, args.positional[i]);
        if (json) {
            std::fputs("  ", stdout);
            PrintJson(report);
            // JSON allows no comma after the last element, so the last file gets only a newline.
            std::fputs(i + 1 < args.positional.size() ? ",\n" : "\n", stdout);
        } else {
            PrintText(report);
        }
        // Image failures are reported in image order, then the failure of the file as a whole.
        for (const auto& f : report.imageFailures)
            if (f) Report(*f);
        if (report.failure) Report(*report.failure);
        // Once set, the failure status stays, while the remaining files are still inspected and
        // printed.
        if (!report.ok()) status = kExitFailure;
    }
    if (json) std::printf("]\n");
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier. Either one overrides the status gathered so far.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintError("cannot write to standard output");
        return kExitFailure;
    }
    return status;
}

constexpr CommandDef kInfo = {
    "info",
    "tell whether files are GIFs and describe their screen and images",
    "pxl info [--json] [--check [-j N]] FILE...",
    "For each FILE, print its GIF flavor (GIF 87a or GIF 89a), its logical screen\n"
    "(size, background index, global colour table), the loop count and comments,\n"
    "and for every image its size, position, interlace, local colour table, the\n"
    "bits per pixel of the bitmap it loads into, and its delay (in 1/100 s),\n"
    "disposal and transparent index. Table sizes are the file's: a table of 8\n"
    "entries is 8 colours, 3 bits (it loads into a 4-bit bitmap). All of it is\n"
    "read from the file's block structure; no image is decoded, so any file is\n"
    "described in time linear in its size; only an image whose data the file\n"
    "cuts short is loaded, to tell whether its pixels are whole. With --check,\n"
    "every image is loaded through the handler, up to -j N at once, and each\n"
    "one that fails is reported in order.\n"
    "A file that is not a GIF, that ends inside a block, or (with --check) an\n"
    "image that fails to load is reported on standard error and makes the exit\n"
    "status 1; the images after a failing one are still listed.",
    kInfoOptions,
    RunInfo,
};

}  // namespace

// kInfo has static storage, so the reference stays valid for the whole run.
const CommandDef& InfoCommand() { return kInfo; }

}  // namespace pxl
