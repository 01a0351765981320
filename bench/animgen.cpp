// animgen - writes the generated animations of the animation benchmarks,
// block by block with the tests' GIF builder (tests/robust/gifbuild.h) and
// the LZW model of tests/support/lzwcodes.h: an encoder independent of ours.
//
//   animgen bounds DIR     the three hostile shapes of bench/bounds.sh
//   animgen optimize DIR   animations for bench/anim_optimize.sh
//
// Files that exist are kept. Output is deterministic.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gifbuild.h"

namespace {

using gifbuild::AnimFrame;
using gifbuild::Animation;
using gifbuild::Table;

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool Write(const std::string& path, const Animation& a) {
    if (Exists(path)) return true;
    const std::vector<uint8_t> bytes = gifbuild::WriteAnimation(a);
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) return false;
    std::printf("%s\t%zu bytes\t%zu frames\n", path.c_str(), bytes.size(), a.frames.size());
    return true;
}

// A 6 x 7 x 6 colour cube and 4 greys: 256 entries.
Table Cube() {
    Table t;
    for (unsigned r = 0; r < 6; ++r)
        for (unsigned g = 0; g < 7; ++g)
            for (unsigned b = 0; b < 6; ++b) t.push_back((r * 51) << 16 | (g * 255 / 6) << 8 | (b * 51));
    for (unsigned k = 1; k <= 4; ++k) t.push_back(0x010101u * (k * 51 - 25));
    return t;
}

// Photo-like: smooth colour waves plus a little noise, ordered-dithered into
// the cube. (dx, dy) shifts the picture, as a camera pan does.
std::vector<uint8_t> Photo(unsigned w, unsigned h, int dx, int dy, uint32_t seed) {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    std::vector<uint8_t> out(size_t{w} * h);
    uint32_t x32 = seed * 2654435761u + 1;
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            const double u = (static_cast<int>(x) + dx) / 37.0, v = (static_cast<int>(y) + dy) / 29.0;
            x32 ^= x32 << 13;
            x32 ^= x32 >> 17;
            x32 ^= x32 << 5;
            const double noise = static_cast<double>(x32 & 15) / 16.0 - 0.5;
            const double d = (kBayer[y & 3][x & 3] + 0.5) / 16.0;
            auto level = [&](double s, unsigned steps) {
                const double f = (0.5 + 0.5 * s) * (steps - 1) + 0.15 * noise;
                const int q = static_cast<int>(std::floor(f + d));
                return static_cast<unsigned>(q < 0 ? 0 : q > static_cast<int>(steps) - 1 ? steps - 1 : q);
            };
            const unsigned r = level(std::sin(u) * std::cos(v * 0.7), 6);
            const unsigned g = level(std::sin(u * 0.6 + v), 7);
            const unsigned b = level(std::cos(u * 0.3 - v * 0.9), 6);
            out[size_t{y} * w + x] = static_cast<uint8_t>((r * 7 + g) * 6 + b);
        }
    }
    return out;
}

AnimFrame Whole(unsigned w, unsigned h, std::vector<uint8_t> indices, unsigned disposal, unsigned delay) {
    AnimFrame f;
    f.width = w;
    f.height = h;
    f.indices = std::move(indices);
    f.disposal = disposal;
    f.delayCs = delay;
    return f;
}

int Square(unsigned v, unsigned side) {
    const int d = static_cast<int>(v) - static_cast<int>(side / 2);
    return d * d;
}

// A round sprite drawn into a copy of the background at (x, y).
std::vector<uint8_t> WithSprite(std::vector<uint8_t> bg, unsigned w, unsigned x, unsigned y, unsigned side,
                                uint8_t index) {
    for (unsigned j = 0; j < side; ++j)
        for (unsigned i = 0; i < side; ++i)
            if (Square(i, side) + Square(j, side) <= static_cast<int>(side * side / 4))
                bg[size_t{y + j} * w + x + i] = static_cast<uint8_t>(index + (i + j) % 3);
    return bg;
}

bool Optimize(const std::string& dir) {
    bool ok = true;
    {
        // A naive writer's output: every frame whole, a sprite moving over
        // a still photo; some frames repeat the one before.
        Animation a{320, 240, Cube(), 0, 0, {}};
        const std::vector<uint8_t> bg = Photo(320, 240, 0, 0, 1);
        for (unsigned i = 0; i < 60; ++i) {
            const unsigned step = i % 10 == 9 ? i - 1 : i;  // every tenth frame repeats the one before
            a.frames.push_back(Whole(320, 240, WithSprite(bg, 320, 10 + step * 4, 40 + (step * 7) % 150, 28, 10), 1, 5));
        }
        ok &= Write(dir + "/sprite-over-photo.gif", a);
    }
    {
        // A camera pan: every pixel changes, one global table.
        Animation a{240, 180, Cube(), 0, 0, {}};
        for (unsigned i = 0; i < 40; ++i) a.frames.push_back(Whole(240, 180, Photo(240, 180, static_cast<int>(i * 3), static_cast<int>(i), 2), 1, 4));
        ok &= Write(dir + "/camera-pan.gif", a);
    }
    {
        // A local table per frame, each the cube in another order: the
        // frames show more than 256 colours in all only through the orders.
        Animation a{200, 150, {}, 0, 0, {}};
        const Table cube = Cube();
        for (unsigned i = 0; i < 24; ++i) {
            AnimFrame f = Whole(200, 150, Photo(200, 150, static_cast<int>(i * 2), 0, 3), 1, 6);
            Table local(256);
            std::vector<uint8_t> map(256);
            for (unsigned k = 0; k < 256; ++k) map[k] = static_cast<uint8_t>((k * 67 + i * 31) % 256);
            for (unsigned k = 0; k < 256; ++k) local[map[k]] = cube[k] ^ (i * 0x010203u & 0x0F0F0F);
            for (uint8_t& px : f.indices) px = map[px];
            f.localTable = local;
            a.frames.push_back(f);
        }
        ok &= Write(dir + "/local-tables.gif", a);
    }
    {
        // A spinner on a transparent canvas: each frame whole, mostly the
        // transparent index, restored to background.
        Animation a{64, 64, Cube(), 0, 0, {}};
        for (unsigned i = 0; i < 36; ++i) {
            std::vector<uint8_t> px(64 * 64, 255);
            const double t = i * 3.14159265 / 18;
            for (unsigned k = 0; k < 8; ++k) {
                const double r = 8 + k * 2.5;
                const unsigned x = static_cast<unsigned>(31 + r * std::cos(t + k * 0.3));
                const unsigned y = static_cast<unsigned>(31 + r * std::sin(t + k * 0.3));
                for (unsigned j = 0; j < 4; ++j)
                    for (unsigned m = 0; m < 4; ++m) px[size_t{y + j - 2} * 64 + x + m - 2] = static_cast<uint8_t>(40 + k * 20);
            }
            AnimFrame f = Whole(64, 64, px, 2, 3);
            f.transparent = 255;
            a.frames.push_back(f);
        }
        ok &= Write(dir + "/transparent-spinner.gif", a);
    }
    {
        // 1,200 small frames of a clock-like counter: a few blocks change
        // each frame; every fifth frame is a repeat.
        Animation a{48, 16, Cube(), 0, 0, {}};
        std::vector<uint8_t> px(48 * 16, 0);
        for (unsigned i = 0; i < 1200; ++i) {
            if (i % 5 != 4) {
                const unsigned digit = i % 6;
                for (unsigned j = 2; j < 14; ++j)
                    for (unsigned k = 0; k < 6; ++k) px[j * 48 + digit * 8 + 1 + k] = static_cast<uint8_t>((i * 13 + j + k) % 216);
            }
            a.frames.push_back(Whole(48, 16, px, 1, 2));
        }
        ok &= Write(dir + "/counter-1200.gif", a);
    }
    return ok;
}

// The three hostile shapes: each at most about 1 MB.
bool Bounds(const std::string& dir) {
    bool ok = true;
    {
        // Four 16384 x 16384 frames of one colour each, the image data the
        // model encoder makes for them (about 190 KB a frame).
        Animation a{16384, 16384, Cube(), 0, 0, {}};
        for (unsigned i = 0; i < 4; ++i) {
            AnimFrame f = Whole(16384, 16384, {}, 1, 10);
            f.data = gifbuild::SolidData(8, static_cast<uint8_t>(i * 50), uint64_t{16384} * 16384);
            a.frames.push_back(f);
        }
        ok &= Write(dir + "/four-16384x16384.gif", a);
    }
    {
        // 43,000 full-screen 16384 x 16384 frames whose data ends with an
        // end code after one pixel (the rest of each is index 0): 23 bytes a
        // frame.
        Animation a{16384, 16384, {0x000000, 0xFFFFFF, 0xFF0000, 0x0000FF}, 0, 0, {}};
        for (unsigned i = 0; i < 43000; ++i) {
            AnimFrame f = Whole(16384, 16384, {}, 1, 2);
            f.data = gifbuild::SolidData(2, static_cast<uint8_t>(i % 4), 1);
            a.frames.push_back(f);
        }
        ok &= Write(dir + "/many-16384x16384.gif", a);
    }
    {
        // 40,000 one-pixel frames that restore to previous, spread over an
        // 8000 x 8000 screen.
        Animation a{8000, 8000, {0x000000, 0xFFFFFF, 0xFF0000, 0x0000FF}, 0, 0, {}};
        for (unsigned i = 0; i < 40000; ++i) {
            AnimFrame f = Whole(1, 1, {}, 3, 1);
            f.left = (i * 7919u) % 8000;
            f.top = (i * 104729u / 8000 + i) % 8000;
            f.data = gifbuild::SolidData(2, static_cast<uint8_t>(1 + i % 3), 1);
            a.frames.push_back(f);
        }
        ok &= Write(dir + "/restore-previous-40000.gif", a);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "bounds") != 0 && std::strcmp(argv[1], "optimize") != 0)) {
        std::fprintf(stderr, "usage: animgen bounds|optimize DIR\n");
        return 2;
    }
    ::mkdir(argv[2], 0777);
    const bool ok = std::strcmp(argv[1], "bounds") == 0 ? Bounds(argv[2]) : Optimize(argv[2]);
    if (!ok) std::fprintf(stderr, "animgen: cannot write into %s\n", argv[2]);
    return ok ? 0 : 1;
}
