// common.cpp - pieces every command uses: error output, the handler, loads.
#include <cstdio>
#include <map>

#include "batch.h"
#include "commands.h"
#include "gsi.h"
#include "input.h"

namespace pxl {

void PrintError(const std::string& message) { WriteStderrLine("pxl: " + message); }

std::unique_ptr<HandlerModule> OpenHandler(const GlobalSettings& settings) {
    std::string error;
    auto handler = HandlerModule::Load(settings.modulePath, &error);
    if (!handler) PrintError(error);
    return handler;
}

bool ReadInputFile(const std::string& input, std::vector<uint8_t>* bytes) {
    std::string error;
    if (ReadWholeFile(input, bytes, &error)) return true;
    PrintError(DisplayName(input) + ": " + error);
    return false;
}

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

APIRET LoadGifImage(const HandlerModule& handler, const std::vector<uint8_t>& bytes, USHORT number,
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

std::string LoadFailureText(APIRET rc, bool bitmapCreated) {
    const char* message = PxlResultMessage(rc);
    if (rc == IFH_ERR_UNSUPPORTED) message = "not a GIF file";
    else if (rc == IFH_ERR_END_OF_DATA)
        message = bitmapCreated ? "the image data ends before its end code" : "no such image";
    return CodeText(rc) + ": " + message;
}

}  // namespace pxl
