// gifcoalesce.cpp - an animation's frames as a browser shows them, with the
// GIF writer library: the file is read into an animation, each frame decoded
// through the handler module (loaded at run time) and drawn on the canvas.
// Prints one line per frame: its place and timing, how many pixels of the
// canvas are opaque, and the first row of the canvas as RRGGBBAA.
//
//   gifcoalesce FILE.gif [MODULE]
//
// MODULE defaults to the installed handler (PXLGIF_HANDLER_MODULE, set by the
// build). Exit status: 0 ok, 1 failure, 2 usage.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gifwriter.h>

#ifndef PXLGIF_HANDLER_MODULE
#define PXLGIF_HANDLER_MODULE "libpxlgif.so"
#endif

static int Fail(const std::string& what) {
    std::fprintf(stderr, "gifcoalesce: %s\n", what.c_str());
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: gifcoalesce FILE.gif [MODULE]\n");
        return 2;
    }
    void* module = dlopen(argc > 2 ? argv[2] : PXLGIF_HANDLER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) return Fail(dlerror());
    // The handler decodes; the library reads blocks, composites and writes.
    gifwriter::Codec codec;
    codec.load = reinterpret_cast<PFN_IFHLOADIMAGE>(dlsym(module, "IfhLoadImage"));
    if (!codec.load) return Fail("the module has no IfhLoadImage");

    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && in.fail()) return Fail(std::string(argv[1]) + ": cannot be read");
    // The animation borrows the image data from bytes, which outlive it.
    gifwriter::Animation animation;
    const gifwriter::ReadStatus status = gifwriter::ReadAnimation(bytes, &animation);
    if (status != gifwriter::ReadStatus::kOk) return Fail(std::string(argv[1]) + ": " + gifwriter::ReadStatusText(status));
    std::printf("%u x %u, %zu frames, loop %s\n", animation.screen.width, animation.screen.height,
                animation.frames.size(), animation.loop ? std::to_string(*animation.loop).c_str() : "none");

    gifwriter::Compositor canvas;
    std::string error;
    if (!canvas.Start(animation.screen.width, animation.screen.height, &error)) return Fail(error);
    for (size_t i = 0; i < animation.frames.size(); ++i) {
        gifwriter::Frame& frame = animation.frames[i];
        const APIRET rc = gifwriter::DecodeFrame(codec, animation, i, &frame.pixels);
        if (rc != 0)
            return Fail("frame " + std::to_string(i + 1) + ": " + PxlResultMessage(rc) + " (" + PxlResultName(rc) + ")");
        if (!canvas.Add(animation, i, &error)) return Fail(error);
        frame.pixels.clear();  // drawn: only the canvas is needed from here on

        const gifwriter::RgbaImage& shown = canvas.canvas();
        size_t opaque = 0;
        for (size_t p = 3; p < shown.rgba.size(); p += 4) opaque += shown.rgba[p] != 0;
        const gifwriter::Placement& at = frame.placement;
        std::printf("frame %zu: %ux%u at %u,%u, delay %u cs, disposal %u, %zu opaque:", i + 1, at.width, at.height,
                    at.left, at.top, at.delayCs, at.disposal, opaque);
        for (uint32_t x = 0; x < shown.width && x < 8; ++x) {
            const uint8_t* p = shown.rgba.data() + size_t{x} * 4;
            std::printf(" %02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
        }
        std::printf("\n");
    }
    dlclose(module);
    return 0;
}
