// anim_fixtures.cpp - the generated animations, one function each.
#include "anim_fixtures.h"

#include <algorithm>
#include <filesystem>

#include "browser_oracle.h"
#include "harness.h"
#include "testsupport.h"

namespace tooltest {

namespace {

using gifbuild::AnimFrame;
using gifbuild::Animation;
using gifbuild::Table;

// n distinct colours: the red byte alone (i * 37 mod 256) tells them apart.
Table Colors(size_t n, unsigned salt = 0) {
    Table t;
    for (size_t i = 0; i < n; ++i)
        t.push_back(static_cast<uint32_t>((i * 37 + salt * 16) % 256) << 16 |
                    static_cast<uint32_t>((255 - i * 5 - salt * 40) % 256) << 8 |
                    static_cast<uint32_t>((i * 101 + salt * 53) % 256));
    return t;
}

std::vector<uint8_t> Fill(unsigned w, unsigned h, uint8_t index) { return std::vector<uint8_t>(size_t{w} * h, index); }

// Deterministic indices below 2^bits, in runs of `run`.
std::vector<uint8_t> Noise(unsigned w, unsigned h, unsigned bits, uint32_t seed, unsigned run = 1) {
    return gifbuild::Pixels(size_t{w} * h, bits, seed, run);
}

AnimFrame At(unsigned left, unsigned top, unsigned w, unsigned h, std::vector<uint8_t> indices, unsigned disposal,
             int transparent = -1, unsigned delayCs = 10) {
    AnimFrame f;
    f.left = left;
    f.top = top;
    f.width = w;
    f.height = h;
    f.indices = std::move(indices);
    f.disposal = disposal;
    f.transparent = transparent;
    f.delayCs = delayCs;
    return f;
}

// Each defined disposal after frames of every other, at offsets and with
// transparent pixels, over a patterned first frame.
Animation Disposals() {
    Animation a{12, 10, Colors(8), 0, 0, {}};
    a.frames = {
        At(0, 0, 12, 10, Noise(12, 10, 3, 1, 3), 1),
        At(2, 2, 4, 4, Noise(4, 4, 3, 2), 2, 0),
        At(6, 5, 5, 3, Noise(5, 3, 3, 3), 3, 1),
        At(1, 6, 3, 3, Noise(3, 3, 3, 4), 0),
        At(0, 0, 12, 10, Noise(12, 10, 3, 5, 2), 3, 2),
        At(10, 8, 2, 2, Fill(2, 2, 7), 2),
        At(0, 0, 1, 1, Fill(1, 1, 6), 1),
        At(3, 1, 6, 6, Noise(6, 6, 3, 6), 2, 5),
    };
    return a;
}

// Restore to previous as the first frame (back to the empty canvas), three
// in a row over each other, and after a restore to background.
Animation RestorePrevious() {
    Animation a{8, 6, Colors(4), 0, 0, {}};
    a.frames = {
        At(1, 1, 3, 3, Noise(3, 3, 2, 7), 3),
        At(0, 0, 8, 6, Noise(8, 6, 2, 8, 4), 1),
        At(2, 1, 4, 4, Fill(4, 4, 1), 3),
        At(3, 2, 4, 3, Noise(4, 3, 2, 9), 3, 0),
        At(0, 0, 8, 6, Fill(8, 6, 2), 3),
        At(5, 3, 3, 3, Fill(3, 3, 3), 2),
        At(4, 2, 3, 3, Noise(3, 3, 2, 10), 3),
        At(0, 4, 8, 2, Noise(8, 2, 2, 11), 1),
    };
    return a;
}

// Transparent pixels in the first frame (the canvas shows through), a
// different transparent index in each frame, one the pixels never use, and a
// frame that is transparent throughout.
Animation Transparency() {
    Animation a{10, 8, Colors(16), 0, 0, {}};
    a.frames = {
        At(0, 0, 10, 8, Noise(10, 8, 2, 12, 3), 1, 3),
        At(2, 1, 6, 6, Noise(6, 6, 4, 13, 2), 1, 0),
        At(0, 0, 10, 8, Noise(10, 8, 4, 14), 0, 15),
        At(1, 1, 8, 6, Fill(8, 6, 9), 2, 9),
        At(4, 3, 5, 5, Noise(5, 5, 1, 15), 3, 1),
        At(0, 0, 10, 8, Noise(10, 8, 4, 16, 5), 1, 7),
    };
    return a;
}

// Frames at every corner and edge of the screen, one row and one column
// wide, and one that fills it exactly.
Animation Offsets() {
    Animation a{9, 7, Colors(8), 0, 0, {}};
    a.frames = {
        At(0, 0, 1, 1, Fill(1, 1, 1), 1),
        At(8, 0, 1, 1, Fill(1, 1, 2), 1),
        At(0, 6, 1, 1, Fill(1, 1, 3), 1),
        At(8, 6, 1, 1, Fill(1, 1, 4), 1),
        At(0, 6, 9, 1, Noise(9, 1, 3, 17), 2),
        At(8, 0, 1, 7, Noise(1, 7, 3, 18), 1),
        At(3, 2, 6, 5, Noise(6, 5, 3, 19), 3, 0),
        At(0, 0, 9, 7, Noise(9, 7, 3, 20, 2), 1),
    };
    return a;
}

// Frames reaching past the screen's right and bottom edges, one wholly
// outside it, the last across a corner, each drawn on a cleared canvas:
// drawn clipped to the screen, and so when an edit makes one of them the
// first frame as it stands.
Animation PastTheScreen() {
    Animation a{8, 6, Colors(8), 0, 0, {}};
    a.frames = {
        At(0, 0, 8, 6, Noise(8, 6, 3, 90, 2), 2),
        At(5, 1, 6, 3, Noise(6, 3, 3, 91), 2, 0),
        At(9, 7, 3, 2, Fill(3, 2, 4), 1),
        At(2, 3, 4, 3, Noise(4, 3, 3, 92), 3),
        At(6, 4, 5, 4, Noise(5, 4, 3, 93), 1, 2),
    };
    return a;
}

// A 256-colour global table, then local tables of 2, 3 (padded to 4), 8, 16,
// 32, 64, 128 and 256 entries, each used to its last entry, between frames on
// the global table; one image at a code size larger than its table needs.
Animation LocalTables() {
    Animation a{16, 16, Colors(256), 0, 0, {}};
    std::vector<uint8_t> all(256);
    for (unsigned i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    a.frames.push_back(At(0, 0, 16, 16, all, 1));
    const unsigned sizes[] = {2, 3, 8, 16, 32, 64, 128, 256};
    unsigned salt = 1;
    for (unsigned n : sizes) {
        const unsigned side = n < 16 ? 4 : 16;
        std::vector<uint8_t> px(size_t{side} * side);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7 + salt) % n);
        AnimFrame f = At(salt % 4, (salt * 3) % 5, side < 16 ? side : 12, side < 16 ? side : 12, {}, salt % 4);
        f.indices.assign(px.begin(), px.begin() + static_cast<long>(size_t{f.width} * f.height));
        f.indices.back() = static_cast<uint8_t>(n - 1);
        f.localTable = Colors(n, salt);
        if (n == 2) f.minCodeSize = 8;
        a.frames.push_back(f);
        a.frames.push_back(At(salt % 8, salt % 8, 4, 4, Noise(4, 4, 8, 20 + salt), 1, salt % 3 == 0 ? 5 : -1));
        ++salt;
    }
    return a;
}

// No global table: every image brings its own.
Animation NoGlobalTable() {
    Animation a{6, 6, {}, 0, 0, {}};
    AnimFrame f1 = At(1, 1, 4, 4, Noise(4, 4, 2, 30), 2);
    f1.localTable = Colors(4, 2);
    AnimFrame f2 = At(0, 0, 6, 6, Noise(6, 6, 3, 31, 2), 1, 4);
    f2.localTable = Colors(8, 3);
    AnimFrame f3 = At(2, 0, 3, 6, Noise(3, 6, 1, 32), 3);
    f3.localTable = Colors(2, 4);
    a.frames = {f1, f2, f3};
    return a;
}

// Interlaced images of every small height (1 to 8 rows reach each of the
// four passes differently) and one of 11, at offsets.
Animation Interlaced() {
    Animation a{13, 11, Colors(16), 0, 0, {}};
    const unsigned heights[] = {11, 1, 2, 3, 4, 5, 6, 7, 8};
    unsigned k = 0;
    for (unsigned h : heights) {
        const unsigned w = h == 11 ? 13 : 5 + k % 3;
        AnimFrame f = At(h == 11 ? 0 : k % 6, h == 11 ? 0 : 11 - h, w, h, Noise(w, h, 4, 40 + k), k % 4);
        f.interlaced = true;
        a.frames.push_back(f);
        ++k;
    }
    return a;
}

// Images without a graphic control between ones with it, delays of 0, and
// no looping extension.
Animation NoControls() {
    Animation a{7, 5, Colors(4), 0, -1, {}};
    AnimFrame f1 = At(0, 0, 7, 5, Noise(7, 5, 2, 50, 2), 0);
    f1.control = false;
    AnimFrame f3 = At(2, 1, 3, 3, Fill(3, 3, 3), 0);
    f3.control = false;
    a.frames = {f1, At(1, 1, 4, 3, Noise(4, 3, 2, 51), 2, -1, 0), f3, At(0, 2, 7, 3, Noise(7, 3, 2, 52), 1, 0, 0)};
    return a;
}

// Enough noise to fill the LZW table: cleared at 4096 entries, at 4095, and
// never (the codes go on at 12 bits without new entries).
Animation FullTable() {
    Animation a{120, 90, Colors(256), 0, 0, {}};
    a.frames = {At(0, 0, 120, 90, Noise(120, 90, 8, 60), 1), At(10, 10, 100, 70, Noise(100, 70, 8, 61), 3),
                At(0, 0, 120, 90, Noise(120, 90, 6, 62), 1)};
    a.frames[1].full = lzwcodes::Full::Never;
    a.frames[2].full = lzwcodes::Full::Clear4095;
    return a;
}

// 1,200 frames: a 2 x 2 block walks over the screen with each defined
// disposal in turn, every third frame with a transparent pixel.
Animation Long1200() {
    Animation a{20, 12, Colors(16), 0, 0, {}};
    a.frames.push_back(At(0, 0, 20, 12, Noise(20, 12, 4, 70, 6), 1));
    for (unsigned i = 1; i < 1200; ++i) {
        std::vector<uint8_t> px = {static_cast<uint8_t>(i % 16), static_cast<uint8_t>((i + 3) % 16),
                                   static_cast<uint8_t>((i + 7) % 16), static_cast<uint8_t>((i + 11) % 16)};
        a.frames.push_back(At(i % 19, (i / 19) % 11, 2, 2, px, i % 4, i % 3 == 0 ? static_cast<int>(px[1]) : -1,
                              1 + i % 7));
    }
    return a;
}

// A background index that is not 0 (browsers show transparency, not that
// colour, where no image is), restores to background, and a loop count of 3.
Animation BackgroundIndex() {
    Animation a{8, 8, Colors(8), 5, 3, {}};
    a.frames = {At(2, 2, 4, 4, Noise(4, 4, 3, 80), 1), At(0, 0, 3, 8, Noise(3, 8, 3, 81), 2),
                At(5, 0, 3, 3, Fill(3, 3, 5), 2), At(1, 5, 6, 3, Noise(6, 3, 3, 82), 1)};
    return a;
}

// A red frame, a blue frame with the reserved disposal d, then a 1-pixel
// frame: where d restores to previous, red shows again under it.
Animation ReservedDisposal(std::initializer_list<unsigned> disposals) {
    Animation a{4, 4, {0xFF0000, 0x0000FF, 0x00FF00, 0xFFFFFF}, 0, 0, {}};
    a.frames.push_back(At(0, 0, 4, 4, Fill(4, 4, 0), 1));
    unsigned k = 0;
    for (unsigned d : disposals) {
        a.frames.push_back(At(0, 0, 4, 4, Fill(4, 4, 1), d));
        a.frames.push_back(At(k, k, 1, 1, Fill(1, 1, k % 2 ? 2 : 3), 1));
        ++k;
    }
    return a;
}
Animation ReservedDisposal4() { return ReservedDisposal({4}); }
Animation ReservedDisposals5To7() { return ReservedDisposal({5, 6, 7}); }

}  // namespace

const std::vector<AnimFixture>& AnimFixtures() {
    static const std::vector<AnimFixture> set = {
        {"disposals", "every defined disposal, at offsets, with transparency", Disposals},
        {"restore-previous", "restore to previous first, in a row, after restore to background", RestorePrevious},
        {"transparency", "a transparent index per frame, a frame transparent throughout", Transparency},
        {"offsets", "frames at the corners and edges of the screen", Offsets},
        {"past-the-screen", "frames reaching past the screen, one wholly outside it", PastTheScreen},
        {"local-tables", "local tables of 2 to 256 entries between global-table frames", LocalTables},
        {"no-global-table", "every image with a local table", NoGlobalTable},
        {"interlaced", "interlaced images of heights 1 to 8 and 11", Interlaced},
        {"no-controls", "images without a graphic control, delays of 0, no loop", NoControls},
        {"full-table", "LZW tables cleared at 4096, at 4095 and never", FullTable},
        {"long-1200", "1,200 frames with every defined disposal", Long1200},
        {"background-index", "a background index of 5 and restores to background", BackgroundIndex},
        {"reserved-disposal-4", "disposal 4 (restore to previous in Chromium)", ReservedDisposal4},
        {"reserved-disposals-5-7", "disposals 5 to 7 (kept in Chromium, restored in Pillow)", ReservedDisposals5To7},
    };
    return set;
}

std::vector<std::string> WriteAnimFixtures(const std::string& dir, const std::vector<InBrowser>& which) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (const AnimFixture& f : AnimFixtures()) {
        if (std::find(which.begin(), which.end(), f.inBrowser) == which.end()) continue;
        paths.push_back(dir + "/" + f.name + ".gif");
        WriteFile(paths.back(), gifbuild::WriteAnimation(f.make()));
    }
    return paths;
}

namespace {

size_t ImageCount(const std::string& gif) {
    const std::string json = RunTool({"info", "--json", gif}).out;
    size_t n = 0;
    for (size_t at = json.find("{\"number\": "); at != std::string::npos; at = json.find("{\"number\": ", at + 1)) ++n;
    return n;
}

}  // namespace

std::vector<std::string> IntactCorpusAnimations() {
    std::vector<std::string> out;
    for (const std::string& gif : GifFilesUnder(pxltest::CorpusDir()))
        if (RunTool({"info", "--check", gif}).status == 0 && ImageCount(gif) >= 2) out.push_back(gif);
    return out;
}

}  // namespace tooltest
