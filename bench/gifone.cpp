// gifone.cpp - does one decode or one encode of one file, for instruction
// counts under callgrind. The setup (reading the file, loading the module,
// decoding the bitmap an encode needs) happens outside PxlBenchMeasured, so
// `valgrind --tool=callgrind --toggle-collect=PxlBenchMeasured` counts the
// operation alone.
//
// usage: gifone [--module PATH] OP FILE
//   OP: ours-decode ours-encode giflib-decode giflib-encode stb-decode memcpy
// Prints "pixels=N in_bytes=N out_bytes=N" on success.
#include <cstdio>
#include <cstring>
#include <string>

#include "codecs.h"

namespace {

enum class Op { OursDecode, OursEncode, GiflibDecode, GiflibEncode, StbDecode, Memcpy };

struct Work {
    Op op;
    const bench::Module* module;
    const bench::Bytes* data;
    HBITMAP hbmIn;             // ours-encode: the bitmap saved
    const bench::Indexed* img; // giflib-encode, memcpy: the pixels
    bench::Bytes* copy;        // memcpy: destination
    size_t outBytes;
    bench::Bitmap bmOut;       // ours-decode: the bitmap made
    bench::Indexed imgOut;     // giflib-decode
    bench::StbImage stbOut;    // stb-decode
    bench::Bytes bytesOut;     // giflib-encode
};

} // namespace

// The measured operation; nothing else runs while callgrind collects.
extern "C" __attribute__((noinline)) bool PxlBenchMeasured(Work* w) {
    switch (w->op) {
    case Op::OursDecode:
        return bench::OursDecode(*w->module, w->data->data(), w->data->size(), &w->bmOut.h) == 0;
    case Op::OursEncode:
        return bench::OursEncode(*w->module, w->hbmIn, nullptr, &w->outBytes) == 0;
    case Op::GiflibDecode:
        return bench::GiflibDecode(w->data->data(), w->data->size(), &w->imgOut).empty();
    case Op::GiflibEncode: {
        bool ok = bench::GiflibEncode(*w->img, &w->bytesOut).empty();
        w->outBytes = w->bytesOut.size();
        return ok;
    }
    case Op::StbDecode:
        return bench::StbDecode(w->data->data(), w->data->size(), &w->stbOut).empty();
    case Op::Memcpy:
        std::memcpy(w->copy->data(), w->img->indices.data(), w->img->indices.size());
        bench::Escape(w->copy->data());
        return true;
    }
    return false;
}

int main(int argc, char** argv) {
    std::string modulePath;
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--module") == 0) {
        modulePath = argv[i + 1];
        i += 2;
    }
    if (argc - i != 2) {
        std::fputs("usage: gifone [--module PATH] "
                   "ours-decode|ours-encode|giflib-decode|giflib-encode|stb-decode|memcpy FILE\n",
                   stderr);
        return 2;
    }
    std::string opName = argv[i], path = argv[i + 1];
    Work w{};
    if (opName == "ours-decode") w.op = Op::OursDecode;
    else if (opName == "ours-encode") w.op = Op::OursEncode;
    else if (opName == "giflib-decode") w.op = Op::GiflibDecode;
    else if (opName == "giflib-encode") w.op = Op::GiflibEncode;
    else if (opName == "stb-decode") w.op = Op::StbDecode;
    else if (opName == "memcpy") w.op = Op::Memcpy;
    else {
        std::fprintf(stderr, "gifone: unknown operation %s\n", opName.c_str());
        return 2;
    }
    bool needGiflib = w.op == Op::GiflibDecode || w.op == Op::GiflibEncode;
    if (needGiflib && !bench::HaveGiflib()) {
        std::fputs("gifone: giflib not built in\n", stderr);
        return 3;
    }
    if (w.op == Op::StbDecode && !bench::HaveStb()) {
        std::fputs("gifone: stb_image not built in\n", stderr);
        return 3;
    }

    bench::Bytes data;
    if (!bench::ReadFile(path, &data)) {
        std::fprintf(stderr, "gifone: cannot read %s\n", path.c_str());
        return 1;
    }
    w.data = &data;

    // The pixel count, and the inputs the encoders need, from our decoder when
    // the module loads, else from giflib.
    bench::Module module;
    bool haveModule = module.Open(modulePath.empty() ? bench::DefaultModulePath() : modulePath);
    w.module = &module;
    bench::Bitmap input;
    bench::Indexed img;
    if (haveModule) {
        APIRET rc = bench::OursDecode(module, data.data(), data.size(), &input.h);
        if (rc != 0 || !bench::BitmapToIndexed(input.h, &img)) {
            std::fprintf(stderr, "gifone: our decoder fails on %s: %s\n", path.c_str(), bench::ResultName(rc));
            input.Reset();
        }
    }
    if (!input.h) {
        if (w.op == Op::OursDecode || w.op == Op::OursEncode) {
            std::fprintf(stderr, "gifone: our handler is not usable: %s\n",
                         haveModule ? "decode failed" : module.error.c_str());
            return 1;
        }
        std::string err = bench::GiflibDecode(data.data(), data.size(), &img);
        if (!err.empty()) {
            std::fprintf(stderr, "gifone: giflib fails on %s: %s\n", path.c_str(), err.c_str());
            return 1;
        }
    }
    w.hbmIn = input.h;
    w.img = &img;
    bench::Bytes copy(img.indices.size(), 1);
    w.copy = &copy;

    if (!PxlBenchMeasured(&w)) {
        std::fprintf(stderr, "gifone: %s failed on %s\n", opName.c_str(), path.c_str());
        return 1;
    }
    std::printf("pixels=%llu in_bytes=%zu out_bytes=%zu\n", static_cast<unsigned long long>(img.Pixels()),
                data.size(), w.outBytes);
    return 0;
}
