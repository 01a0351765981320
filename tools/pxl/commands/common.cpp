// common.cpp - pieces every command uses: error output, the handler, loads.
#include <algorithm>
#include <cstdio>
#include <map>

#include "batch.h"
#include "gifscan.h"
#include "commands.h"
#include "gsi.h"
#include "input.h"
#include "messages.h"

namespace pxl {

// Helpers for reporting errors, reading timing options, running batches and passing GIF images
// through the handler. RunInputBatch loads one handler and hands it to its jobs. LoadGifImage
// wraps bytes in a memory stream and leaves the rest to LoadGifImageFrom. Handler and stream calls
// answer with an APIRET, 0 for success, and DescribeLoadFailure turns a failed load's code and the
// block scan into a message. The last two move the stream's position, so callers must not count on
// it afterwards.
void PrintError(const std::string& message) { WriteStderrLine("pxl: " + message); }

// Values are stored as they are parsed and delays are appended, so pass a fresh TimingOptions and
// ignore its contents when a message comes back.
std::optional<std::string> ReadTimingOptions(const ParsedArgs& args, TimingOptions* timing) {
    if (auto text = args.Last("delay")) {
        auto n = ParseNumber(*text, 0, 0xFFFF);
        if (!n) return "--delay needs hundredths of a second from 0 to 65535, not '" + *text + "'";
        timing->delay = static_cast<uint16_t>(*n);
    }
    if (auto text = args.Last("delays")) {
        // A missing comma gives npos, which min turns into the text's end. For "10,20" the pieces
        // start at 0 and 3, then at becomes 6, past the size of 5, and the loop ends. The <= lets
        // a trailing comma hand ParseNumber one last empty piece instead of being silently
        // dropped.
        for (size_t at = 0; at <= text->size();) {
            size_t comma = std::min(text->find(',', at), text->size());
            auto n = ParseNumber(std::string_view(*text).substr(at, comma - at), 0, 0xFFFF);
            if (!n)
                return "--delays needs hundredths of a second from 0 to 65535, separated by commas, not '" + *text +
                       "'";
            timing->delays.push_back(static_cast<uint16_t>(*n));
            at = comma + 1;
        }
    }
    if (timing->delay && !timing->delays.empty()) return "give --delay or --delays, not both";
    if (auto text = args.Last("loop")) {
        // Set apart from the value because loop is 0 by default and nullopt for none; neither
        // alone tells whether the option was given.
        timing->loopGiven = true;
        if (*text == "none") {
            timing->loop = std::nullopt;
        } else {
            auto n = ParseNumber(*text, 0, 0xFFFF);
            if (!n) return "--loop needs a count from 0 (for ever) to 65535, or none, not '" + *text + "'";
            timing->loop = static_cast<uint16_t>(*n);
        }
    }
    return std::nullopt;
}

std::unique_ptr<HandlerModule> OpenHandler(const GlobalSettings& settings) {
    std::string error;
    auto handler = HandlerModule::Load(settings.modulePath, &error);
    if (!handler) PrintError(error);
    return handler;
}

bool OpenInputFile(const std::string& input, InputFile* file, StartCheck check) {
    std::string error;
    if (file->Open(input, &error, check)) return true;
    PrintError(DisplayName(input) + ": " + error);
    return false;
}

bool CouldBeGif(std::span<const uint8_t> start) { return PrefixAgrees(start, "GIF8"); }

std::optional<size_t> RunInputBatch(const GlobalSettings& settings, const BatchSettings& batch,
                                    const std::vector<std::string>& inputs,
                                    const std::function<bool(const HandlerModule&, size_t)>& job) {
    std::vector<std::string> clashes(inputs.size());  // the earlier input with the same output
    std::map<std::string, std::string> claimed;        // output stem -> the input that has it
    for (size_t i = 0; i < inputs.size(); ++i) {
        // emplace keeps the first entry, so a third input with the same stem is also reported
        // against the first one. With a/x.gif and b/x.gif, the second is the one skipped.
        auto [at, fresh] = claimed.emplace(OutputStem(inputs[i]), inputs[i]);
        if (!fresh) clashes[i] = at->second;
    }
    auto handler = OpenHandler(settings);
    if (!handler) return std::nullopt;
    return RunBatch(inputs.size(), batch, [&](size_t i) {
        // The clash list is complete before the batch starts and is only read here, so the threads
        // need no lock. A skipped input returns false and so counts as failed.
        if (!clashes[i].empty()) {
            PrintError(DisplayName(inputs[i]) + ": skipped: its output would replace that of " +
                       DisplayName(clashes[i]));
            return false;
        }
        return job(*handler, i);
    });
}

APIRET LoadGifImage(const HandlerModule& handler, std::span<const uint8_t> bytes, USHORT number,
                    Bitmap* bitmap) {
    // Cleared here too, because a failed open returns before LoadGifImageFrom gets to do it.
    bitmap->reset();
    Stream stream;
    APIRET rc = PxlOpenMemoryStream(bytes.data(), bytes.size(), stream.out());
    if (rc != 0) return rc;
    return LoadGifImageFrom(handler, stream.get(), number, bitmap);
}

APIRET LoadGifImageFrom(const HandlerModule& handler, HGSTREAM hgs, USHORT number, Bitmap* bitmap) {
    bitmap->reset();
    // The handler finds image n by walking from the file's start.
    ULONG pos = 0;
    APIRET rc = GsiSetPos(hgs, 0, GSI_SEEK_SET, &pos);
    if (rc != 0) return rc;
    USHORT flavor = 0;  // any
    // The request takes pointers, so these are local copies: whatever the handler stores through
    // them stays out of the caller's number.
    USHORT subImage = number;
    USHORT handlerType = 0;
    LOADIMAGEREQ req{};
    req.flLoad = 0;  // keep no presentation space: we only want the bitmap
    req.hgs = hgs;
    req.pusHandler = &handlerType;
    req.pusFlavor = &flavor;
    req.pusSubImage = &subImage;
    req.phbm = bitmap->out();
    req.hps = 0;
    return handler.LoadImage(&req);
}

APIRET SaveGifBitmap(const HandlerModule& handler, HGSTREAM hgs, HBITMAP hbm, USHORT flavor) {
    SAVEIMAGEREQ req{};
    req.hgs = hgs;
    req.hbm = hbm;
    req.usHandler = IFH_HANDLER_GIF;
    req.usFlavor = flavor;
    req.usSubImage = 1;
    req.hps = 0;
    return handler.SaveImage(&req);
}

Message DescribeLoadFailure(const gifscan::Scan& scan, HGSTREAM hgs, uint64_t fileSize, const std::string& file,
                            unsigned number, APIRET rc, bool bitmapCreated) {
    LoadFailure f;
    f.image = number;
    f.rc = rc;
    // A refused bitmap leaves bitmapCreated false although the image was reached, so the code is
    // checked as well.
    f.found = bitmapCreated || IsBitmapServiceCode(rc);
    f.fileSize = fileSize;
    f.maxPixels = PxlQueryMaxPixels();
    // A file the handler does not recognise, or too short to hold a
    // signature: say what it looks like instead.
    if (!f.found && (rc == IFH_ERR_UNSUPPORTED || (rc == GSI_ERR_END_OF_DATA && fileSize < 6))) {
        BYTE head[16] = {};
        ULONG got = sizeof head, pos = 0;
        APIRET readRc = GsiSetPos(hgs, 0, GSI_SEEK_SET, &pos);
        if (readRc == 0) readRc = GsiRead(hgs, head, sizeof head, &got);
        // Running out of data is expected for files under 16 bytes, and the bytes that were read
        // still count; after any other error none are used.
        if (readRc != 0 && readRc != GSI_ERR_END_OF_DATA) got = 0;
        return Message{file, 0, rc, NotGifText(std::span<const uint8_t>(head, got), fileSize)};
    }
    // The block structure tells the rest: the image's size and where its
    // data ends, how many images there are, where the blocks break off.
    ULONG pos = 0;
    if (scan.end != gifscan::ScanEnd::NotGif) {
        // Three cases: the scan reached the image, so its size is known; the scan is whole but has
        // fewer images, so the count is given; or the blocks break off first, so the place is
        // given. Asking for image 5 of a whole file with 3 takes the second.
        if (number >= 1 && number <= scan.images.size()) {
            const gifscan::Image& image = scan.images[number - 1];
            f.width = image.width;
            f.height = image.height;
            if (image.dataOffset != 0) f.dataEnd = image.dataEnd;
        } else if (scan.whole()) {
            f.imageCount = static_cast<unsigned>(scan.images.size());
        } else if (scan.end == gifscan::ScanEnd::Truncated) {
            f.brokenBlock = scan.endOffset;
            BYTE introducer = 0;
            if (GsiSetPos(hgs, static_cast<LONG>(scan.endOffset), GSI_SEEK_SET, &pos) == 0 &&
                GsiGetByte(hgs, &introducer) == 0)
                f.brokenIntroducer = introducer;
        }
    }
    return Message{file, number, rc, LoadFailureText(f)};
}

}  // namespace pxl
