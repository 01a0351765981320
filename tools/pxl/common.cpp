// common.cpp - pieces every command uses: error output, the handler, loads.
#include <cstdio>
#include <map>

#include "batch.h"
#include "commands.h"
#include "gsi.h"
#include "input.h"
#include "messages.h"

namespace pxl {

void PrintError(const std::string& message) { WriteStderrLine("pxl: " + message); }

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
        auto [at, fresh] = claimed.emplace(OutputStem(inputs[i]), inputs[i]);
        if (!fresh) clashes[i] = at->second;
    }
    auto handler = OpenHandler(settings);
    if (!handler) return std::nullopt;
    return RunBatch(inputs.size(), batch, [&](size_t i) {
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

namespace {

// A stream that passes every call to another and notes the furthest byte a
// read reached: where a failed load found its data ending.
struct ReachStream {
    HGSTREAM inner = 0;
    ULONG reach = 0;

    void Note() {
        ULONG pos = 0;
        if (GsiQueryPos(inner, &pos) == 0 && pos > reach) reach = pos;
    }
    static APIRET Read(void* ctx, void* buf, ULONG wanted, PULONG got) {
        auto* self = static_cast<ReachStream*>(ctx);
        *got = wanted;  // GsiRead takes the count wanted in *pcb
        APIRET rc = GsiRead(self->inner, buf, wanted, got);
        self->Note();
        return rc;
    }
    static APIRET GetByte(void* ctx, PBYTE pb) {
        auto* self = static_cast<ReachStream*>(ctx);
        BYTE b = 0;
        APIRET rc = GsiGetByte(self->inner, &b);
        if (pb) *pb = b;
        self->Note();
        return rc;
    }
    static APIRET Write(void*, const void*, ULONG, PULONG) { return GSI_ERR_WRONG_MODE; }
    static APIRET SetPos(void* ctx, LONG offset, ULONG mode, PULONG newPos) {
        return GsiSetPos(static_cast<ReachStream*>(ctx)->inner, offset, mode, newPos);
    }
    static APIRET QueryPos(void* ctx, PULONG pos) { return GsiQueryPos(static_cast<ReachStream*>(ctx)->inner, pos); }
};

// How far into the stream a load of image `number` reads; nullopt when the
// stream cannot be wrapped.
std::optional<uint64_t> LoadReach(const HandlerModule& handler, HGSTREAM hgs, USHORT number) {
    static constexpr PXLSTREAMFUNCS kFuncs = {ReachStream::Read,   ReachStream::Write,    ReachStream::GetByte,
                                              ReachStream::SetPos, ReachStream::QueryPos, nullptr};
    ReachStream reach;
    reach.inner = hgs;
    Stream wrapped;
    if (PxlRegisterStream(&kFuncs, &reach, wrapped.out()) != 0) return std::nullopt;
    Bitmap bitmap;
    LoadGifImageFrom(handler, wrapped.get(), number, &bitmap);
    return reach.reach;
}

// Whether a load of image `number` reaches that image.
bool ImageFound(const HandlerModule& handler, HGSTREAM hgs, USHORT number) {
    Bitmap bitmap;
    APIRET rc = LoadGifImageFrom(handler, hgs, number, &bitmap);
    return bitmap.get() != 0 || IsBitmapServiceCode(rc);
}

// How many images come before `missing`, which the handler did not find:
// the last one found, by bisection (the first guess is the one just before).
unsigned CountImagesBefore(const HandlerModule& handler, HGSTREAM hgs, unsigned missing) {
    if (missing <= 1) return 0;
    if (ImageFound(handler, hgs, static_cast<USHORT>(missing - 1))) return missing - 1;
    unsigned lo = 0, hi = missing - 1;  // image lo is found (or lo is 0), image hi is not
    while (hi - lo > 1) {
        unsigned mid = lo + (hi - lo) / 2;
        if (ImageFound(handler, hgs, static_cast<USHORT>(mid))) lo = mid;
        else hi = mid;
    }
    return lo;
}

}  // namespace

Message DescribeLoadFailure(const HandlerModule& handler, HGSTREAM hgs, uint64_t fileSize, const std::string& file,
                            unsigned number, APIRET rc, bool bitmapCreated) {
    LoadFailure f;
    f.image = number;
    f.rc = rc;
    f.found = bitmapCreated || IsBitmapServiceCode(rc);
    f.fileSize = fileSize;
    f.maxPixels = PxlQueryMaxPixels();
    const auto n = static_cast<USHORT>(number);
    if (f.found && (rc == IFH_ERR_END_OF_DATA || rc == GSI_ERR_END_OF_DATA)) f.dataEnd = LoadReach(handler, hgs, n);
    if (!f.found && rc == IFH_ERR_END_OF_DATA) f.imageCount = CountImagesBefore(handler, hgs, number);
    // A file the handler does not recognise, or too short to hold a
    // signature: say what it looks like instead.
    if (!f.found && (rc == IFH_ERR_UNSUPPORTED || (rc == GSI_ERR_END_OF_DATA && fileSize < 6))) {
        BYTE head[16] = {};
        ULONG got = sizeof head, pos = 0;
        APIRET readRc = GsiSetPos(hgs, 0, GSI_SEEK_SET, &pos);
        if (readRc == 0) readRc = GsiRead(hgs, head, sizeof head, &got);
        if (readRc != 0 && readRc != GSI_ERR_END_OF_DATA) got = 0;
        return Message{file, 0, rc, NotGifText(std::span<const uint8_t>(head, got), fileSize)};
    }
    return Message{file, number, rc, LoadFailureText(f)};
}

Message DescribeLoadFailure(const HandlerModule& handler, std::span<const uint8_t> bytes, const std::string& file,
                            unsigned number, APIRET rc, bool bitmapCreated) {
    Stream stream;
    if (PxlOpenMemoryStream(bytes.data(), bytes.size(), stream.out()) != 0)
        return Message{file, number, rc, LoadFailureText(LoadFailure{number, rc, bitmapCreated, bytes.size()})};
    return DescribeLoadFailure(handler, stream.get(), bytes.size(), file, number, rc, bitmapCreated);
}

}  // namespace pxl
