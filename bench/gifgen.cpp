// gifgen.cpp - writes the synthetic benchmark corpus with giflib (an encoder
// independent of ours), and lists it, with the real files of the wuffs test
// folder when present (by path, never copied), in OUTDIR/manifest.txt.
// Files for the thread-scaling run are listed in OUTDIR/threads.txt.
//
// usage: gifgen [--quick] [--force] [--corpus DIR] OUTDIR
//   --quick   leave out the 16 and 64 Mpixel sizes and shrink the text page
//   --force   rewrite files that already exist (the output is deterministic)
//   --corpus  the folder of real GIF files (default: the wuffs test folder)
#include <dirent.h>
#include <sys/stat.h>

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each picture travels in one Image: a generator calls Init to size the buffers, fills palette and
// indices, and WriteGif hands the result to giflib. main drives this from a table of jobs and
// skips a picture whose file is already there unless forced. It sets interlace after the generator
// returns, since Init leaves that field alone. Every generator seeds its own Rng, so no picture
// depends on which others were made before it. A path enters a list only if its file already
// existed or was written without error.
struct Image {
    uint32_t cx = 0, cy = 0;
    int bits = 8;
    std::vector<uint8_t> px;   // cx * cy indices, top row first
    std::vector<uint8_t> rgb;  // 3 << bits entries
    bool interlace = false;
    void Init(uint32_t w, uint32_t h, int b) {
        cx = w;
        cy = h;
        bits = b;
        // The cast comes before the multiplication so that the product is not cut to 32 bits. The
        // zero fill matters too: Flat and Text paint only parts of the picture and leave index 0
        // as background.
        px.assign(size_t(w) * h, 0);
        rgb.assign(size_t(3) << b, 0);
    }
};

// splitmix64: small, fast, and the same sequence everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t Next() {
        // The increment is odd, so the state visits all 2^64 values before repeating, and a seed
        // of 0 works as well as any other.
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
    // is at least 0 and strictly below 1.
    double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
    // Both ends are included, and hi must not be below lo: hi = lo - 1 would divide by zero.
    // Range(2, 9) takes the draw modulo 8 and adds 2.
    int Range(int lo, int hi) { return lo + int(Next() % uint64_t(hi - lo + 1)); }
    // Roughly normal with unit variance: the sum of four uniforms, centred.
    float Gauss() {
        uint64_t r = Next();
        float s = 0;
        // One 64-bit draw is cut into four 16-bit uniforms, so a noise sample costs a single Next.
        for (int i = 0; i < 4; ++i, r >>= 16) s += float(r & 0xFFFF);
        // The scaled sum runs from 0 to 4 with mean 2 and variance 4/12, so multiplying by the
        // square root of 3 gives unit variance. Results cannot pass about 3.46 either way.
        return (s / 65535.0f - 2.0f) * 1.7320508f;
    }

private:
    uint64_t s_;
};

// Smooth colour fields built from separable waves, plus sensor-like noise,
// error-diffused (Floyd-Steinberg) to a 6x7x6 colour cube and 4 greys.
void Photo(Image* img, uint32_t w, uint32_t h, uint64_t seed) {
    img->Init(w, h, 8);
    constexpr int kR = 6, kG = 7, kB = 6;
    // Blue varies fastest, so entry i is (r * 7 + g) * 6 + b. The index written for each pixel
    // below uses the same formula, and the two must change together.
    for (int r = 0, i = 0; r < kR; ++r)
        for (int g = 0; g < kG; ++g)
            for (int b = 0; b < kB; ++b, ++i) {
                img->rgb[3 * i] = uint8_t(r * 255 / (kR - 1));
                img->rgb[3 * i + 1] = uint8_t(g * 255 / (kG - 1));
                img->rgb[3 * i + 2] = uint8_t(b * 255 / (kB - 1));
            }
    // The cube ends at index 251, so 252 to 255 take the greys 40, 90, 140 and 190.
    for (int i = 252; i < 256; ++i) img->rgb[3 * i] = img->rgb[3 * i + 1] = img->rgb[3 * i + 2] = uint8_t(40 + 50 * (i - 252));

    Rng rng(seed);
    constexpr int kWaves = 4;
    // A wave is the product of a column factor and a row factor, so sines and cosines are computed
    // w + h times per wave instead of once per pixel.
    struct Wave {
        float amp[3];
        std::vector<float> col, row;
    } waves[kWaves];
    for (Wave& wv : waves) {
        // The order of the draws is part of the output: adding or moving one changes every later
        // wave and all the noise.
        for (float& a : wv.amp) a = float(rng.Uniform() * 70 - 35);
        double fx = 1 + rng.Uniform() * 5, fy = 1 + rng.Uniform() * 5;
        double px = rng.Uniform() * 6.283, py = rng.Uniform() * 6.283;
        wv.col.resize(w);
        wv.row.resize(h);
        for (uint32_t x = 0; x < w; ++x) wv.col[x] = float(std::sin(6.283 * fx * x / w + px));
        for (uint32_t y = 0; y < h; ++y) wv.row[y] = float(std::cos(6.283 * fy * y / h + py));
    }
    const float noise = 7.0f;
    const int levels[3] = {kR, kG, kB};
    // err[c][x]: error carried into this row (cur) and the next (next).
    std::vector<float> cur(size_t(w + 2) * 3, 0), next(size_t(w + 2) * 3, 0);
    for (uint32_t y = 0; y < h; ++y) {
        // After the swap, next still holds errors already spent on the row just finished, so it
        // must be cleared before it collects new ones.
        std::fill(next.begin(), next.end(), 0.0f);
        float base[3] = {110.0f + 60.0f * float(y) / float(h), 120.0f, 140.0f - 50.0f * float(y) / float(h)};
        uint8_t* out = &img->px[size_t(y) * w];
        for (uint32_t x = 0; x < w; ++x) {
            int q[3];
            for (int c = 0; c < 3; ++c) {
                float v = base[c] + 40.0f * float(x) / float(w);
                for (const Wave& wv : waves) v += wv.amp[c] * wv.col[x] * wv.row[y];
                // Pixel x keeps its error in slot x + 1. The spare slot at each end takes what
                // spills past the left and right edges, so the diffusion needs no edge tests; this
                // is why the rows are w + 2 wide.
                v += noise * rng.Gauss() + cur[3 * (x + 1) + c];
                float step = 255.0f / float(levels[c] - 1);
                int k = int(std::lround(v / step));
                // Waves, noise and carried error can push v outside the range of the cube, and an
                // unclamped level would give an index of some other colour.
                k = std::clamp(k, 0, levels[c] - 1);
                // For red the step is 51: v = 130 rounds to level 3, which is 153, so e is -23 and
                // the pixel to the right receives about -10.
                float e = v - float(k) * step;
                q[c] = k;
                cur[3 * (x + 2) + c] += e * (7.0f / 16);
                next[3 * x + c] += e * (3.0f / 16);
                next[3 * (x + 1) + c] += e * (5.0f / 16);
                next[3 * (x + 2) + c] += e * (1.0f / 16);
            }
            // Levels 2, 3 and 1 give (2 * 7 + 3) * 6 + 1 = 103.
            out[x] = uint8_t((q[0] * kG + q[1]) * kB + q[2]);
        }
        std::swap(cur, next);
    }
}

// Uniform random indices: the LZW worst case, codes at full width and
// frequent table resets.
void Noise(Image* img, uint32_t w, uint32_t h, uint64_t seed) {
    img->Init(w, h, 8);
    Rng rng(seed);
    for (uint8_t& c : img->rgb) c = uint8_t(rng.Next());
    // Each draw fills eight indices, lowest byte first; the inner bound stops the last group when
    // the pixel count is not a multiple of 8.
    for (size_t i = 0; i < img->px.size(); i += 8) {
        uint64_t r = rng.Next();
        for (size_t k = 0; k < 8 && i + k < img->px.size(); ++k, r >>= 8) img->px[i + k] = uint8_t(r);
    }
}

// Large single-colour rectangles and discs, as in diagrams and screenshots.
void Flat(Image* img, uint32_t w, uint32_t h, uint64_t seed) {
    img->Init(w, h, 8);
    Rng rng(seed);
    for (uint8_t& c : img->rgb) c = uint8_t(rng.Next());
    for (int i = 0; i < 300; ++i) {
        int rw = rng.Range(20, 800), rh = rng.Range(20, 600);
        // The corner lies inside the picture, so clipping is needed only at the right and bottom,
        // and each row has at least one pixel to set. Later shapes cover earlier ones.
        int x0 = rng.Range(0, int(w) - 1), y0 = rng.Range(0, int(h) - 1);
        uint8_t c = uint8_t(rng.Next());
        for (int y = y0; y < std::min(int(h), y0 + rh); ++y)
            std::memset(&img->px[size_t(y) * w + x0], c, size_t(std::min(int(w), x0 + rw) - x0));
    }
    for (int i = 0; i < 100; ++i) {
        int r = rng.Range(10, 300);
        int xc = rng.Range(0, int(w) - 1), yc = rng.Range(0, int(h) - 1);
        uint8_t c = uint8_t(rng.Next());
        for (int y = std::max(0, yc - r); y < std::min(int(h), yc + r + 1); ++y) {
            int dy = y - yc;
            // dy stays within -r to r, so the root is never taken of a negative number. With r =
            // 10 and dy = 6, dx is 8 and the unclipped row is 17 pixels wide.
            int dx = int(std::sqrt(double(r * r - dy * dy)));
            int xa = std::max(0, xc - dx), xb = std::min(int(w) - 1, xc + dx);
            if (xa <= xb) std::memset(&img->px[size_t(y) * w + xa], c, size_t(xb - xa + 1));
        }
    }
}

// A scanned page of text, 1 bit: lines of words in a made-up 5x7 font
// scaled up, paragraphs, and a sprinkle of scanner specks.
void Text(Image* img, uint32_t w, uint32_t h, uint64_t seed) {
    img->Init(w, h, 1);
    // Replaces the zeroed palette with one of the same six bytes: index 0, the background, is
    // white and index 1, the ink, is black.
    img->rgb = {255, 255, 255, 0, 0, 0};
    Rng rng(seed);
    constexpr int kGlyphs = 80, kGw = 5, kGh = 7;
    // Each row of a glyph is five random bits, with bit 0 as the leftmost column.
    uint8_t font[kGlyphs][kGh];
    for (auto& g : font)
        for (uint8_t& row : g) row = uint8_t(rng.Next() & 0x1F);
    // Truncates: a width of 8000 gives scale 5, and 4000 gives 2.
    const int scale = int(std::max<uint32_t>(2, w / 1600));
    // The advance includes one blank column and the line height five blank rows. At a width of
    // 8000 that makes 30 and 60 pixels, with a margin of 500.
    const int adv = (kGw + 1) * scale, lineH = (kGh + 5) * scale, margin = int(w / 16);
    int y = margin;
    int lineInPara = 0;
    while (y + kGh * scale < int(h) - margin) {
        int x = margin + (lineInPara == 0 ? 4 * adv : 0);
        // About one line in six stops a third of the page width early, like the end of a
        // paragraph.
        int lineEnd = int(w) - margin - (rng.Range(0, 5) == 0 ? int(w) / 3 : 0);
        while (x < lineEnd) {
            int len = rng.Range(2, 9);
            // A word that would cross the line end is dropped and closes the line. This check is
            // what keeps the unclipped glyph writes below inside the row.
            if (x + len * adv > lineEnd) break;
            for (int k = 0; k < len; ++k, x += adv) {
                const uint8_t* g = font[rng.Range(0, kGlyphs - 1)];
                for (int gy = 0; gy < kGh; ++gy)
                    for (int gx = 0; gx < kGw; ++gx) {
                        if (!(g[gy] >> gx & 1)) continue;
                        for (int sy = 0; sy < scale; ++sy)
                            std::memset(&img->px[size_t(y + gy * scale + sy) * w + x + gx * scale], 1, size_t(scale));
                    }
            }
            // x already stands just past the last letter, so this adds the space between words.
            x += adv;
        }
        y += lineH;
        // The limit is drawn anew after every line, so a paragraph may end from its sixth line on
        // and must end by its twentieth.
        if (++lineInPara >= rng.Range(6, 20)) {
            lineInPara = 0;
            y += lineH;
        }
    }
    // Flips one randomly chosen pixel for every 5000, giving dark specks on paper and light ones
    // in ink. A pixel chosen twice returns to its old value.
    for (size_t n = img->px.size() / 5000; n > 0; --n) img->px[rng.Next() % img->px.size()] ^= 1;
}

// 16 colours, 4 bits: a smooth ramp ordered-dithered (8x8 Bayer).
void Colors16(Image* img, uint32_t w, uint32_t h, uint64_t seed) {
    img->Init(w, h, 4);
    for (int i = 0; i < 16; ++i) {
        img->rgb[3 * i] = uint8_t(i * 17);
        img->rgb[3 * i + 1] = uint8_t(64 + i * 10);
        img->rgb[3 * i + 2] = uint8_t(255 - i * 15);
    }
    static const uint8_t kBayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    Rng rng(seed);
    double fx = 1 + rng.Uniform() * 3, fy = 1 + rng.Uniform() * 3;
    std::vector<float> col(w), row(h);
    for (uint32_t x = 0; x < w; ++x) col[x] = float(std::sin(6.283 * fx * x / w));
    for (uint32_t y = 0; y < h; ++y) row[y] = float(std::cos(6.283 * fy * y / h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float s = 0.5f + 0.25f * col[x] + 0.25f * row[y];
            // The matrix adds between 0 and 63/64 before truncation, so the fraction decides how
            // many cells round up. If s * 15 is 7.25, the 16 cells holding 48 or more give level 8
            // and the other 48 give 7.
            int level = int(s * 15 + float(kBayer[y & 7][x & 7]) / 64.0f);
            img->px[size_t(y) * w + x] = uint8_t(std::clamp(level, 0, 15));
        }
}

bool WriteGif(const Image& img, const std::string& path) {
    int err = 0;
    // Passing false lets giflib overwrite an existing file, which --force relies on.
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    if (!gif) {
        std::fprintf(stderr, "gifgen: %s: %s\n", path.c_str(), GifErrorString(err));
        return false;
    }
    // Selects GIF87a, and has to come before the screen descriptor, which writes the header.
    EGifSetGifVersion(gif, false);
    std::vector<GifColorType> colors(size_t(1) << img.bits);
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = {img.rgb[3 * i], img.rgb[3 * i + 1], img.rgb[3 * i + 2]};
    ColorMapObject* map = GifMakeMapObject(int(colors.size()), colors.data());
    // The screen descriptor must precede the image descriptor, and both must precede the pixel
    // rows; the chain stops at the first failure.
    bool ok = map && EGifPutScreenDesc(gif, int(img.cx), int(img.cy), img.bits, 0, map) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, int(img.cx), int(img.cy), img.interlace, nullptr) != GIF_ERROR;
    auto putRow = [&](uint32_t y) {
        // giflib takes the row through a non-const pointer, hence the cast.
        auto* row = const_cast<GifPixelType*>(&img.px[size_t(y) * img.cx]);
        return EGifPutLine(gif, row, int(img.cx)) != GIF_ERROR;
    };
    if (ok && img.interlace) {
        // giflib writes rows in the order it gets them, interlaced or not, so the four passes are
        // made here. A height of 10 sends rows 0 8, then 4, then 2 6, then 1 3 5 7 9.
        static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && ok; ++pass)
            for (uint32_t y = kStart[pass]; y < img.cy && ok; y += kStep[pass]) ok = putRow(y);
    } else {
        for (uint32_t y = 0; y < img.cy && ok; ++y) ok = putRow(y);
    }
    // The error is read before the close below, which frees the handle.
    if (!ok) std::fprintf(stderr, "gifgen: %s: %s\n", path.c_str(), GifErrorString(gif->Error));
    GifFreeMapObject(map);
    // Closing writes the end of the file and can fail by itself; its error is reported only if
    // nothing failed earlier.
    if (EGifCloseFile(gif, &err) == GIF_ERROR && ok) {
        std::fprintf(stderr, "gifgen: %s: %s\n", path.c_str(), GifErrorString(err));
        ok = false;
    }
    // A partial file left behind would pass Exists on the next run and be listed as finished.
    if (!ok) std::remove(path.c_str());
    return ok;
}

// The file name alone decides whether a picture is made again. After a change to a generator, size
// or seed under the same name, the old file stays until --force is given.
struct Job {
    std::string name;
    void (*make)(Image*, uint32_t, uint32_t, uint64_t);
    uint32_t cx, cy;
    uint64_t seed;
    bool interlace;
    bool threads;  // listed for the thread-scaling run, not the table
};

bool Exists(const std::string& path) {
    struct stat st;
    // An empty file counts as missing, so it is written again.
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Valid, still or animated images of the wuffs test folder; its deliberately
// broken and tiny artificial files say nothing about speed.
std::vector<std::string> RealFiles(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened yields an empty list, not an error.
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The length test comes first because size() - 4 would wrap on shorter names. The suffix
        // match is case-sensitive.
        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".gif") != 0) continue;
        if (n.rfind("artificial-gif_", 0) == 0 || n.find("truncated") != std::string::npos) continue;
        out.push_back(dir + "/" + n);
    }
    closedir(d);
    // readdir promises no order; sorting keeps the manifest the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false, force = false;
#ifdef GIFGEN_CORPUS_DIR
    std::string corpus = GIFGEN_CORPUS_DIR;
#else
    std::string corpus;
#endif
    std::string outDir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A --corpus without a value, an unknown option and a second folder all fall through to
        // the usage message.
        if (a == "--quick") quick = true;
        else if (a == "--force") force = true;
        else if (a == "--corpus" && i + 1 < argc) corpus = argv[++i];
        else if (!a.empty() && a[0] != '-' && outDir.empty()) outDir = a;
        else {
            std::fputs("usage: gifgen [--quick] [--force] [--corpus DIR] OUTDIR\n", stderr);
            return 2;
        }
    }
    if (outDir.empty()) {
        std::fputs("usage: gifgen [--quick] [--force] [--corpus DIR] OUTDIR\n", stderr);
        return 2;
    }
    // The result is ignored because the folder often exists already. If it could not be made, the
    // writes below fail and are counted.
    mkdir(outDir.c_str(), 0777);

    // The page size is also part of the file name, so quick and full runs in one folder do not
    // reuse each other's text page.
    uint32_t page = quick ? 4000 : 8000;
    std::vector<Job> jobs = {
        {"photo-3000x2000.gif", Photo, 3000, 2000, 1, false, false},
        {"photo-4000x3000.gif", Photo, 4000, 3000, 7, false, false},
        {"photo-interlaced-2000x2000.gif", Photo, 2000, 2000, 2, true, false},
        {"noise-2000x2000.gif", Noise, 2000, 2000, 3, false, false},
        {"flat-4000x3000.gif", Flat, 4000, 3000, 4, false, false},
        {"text-" + std::to_string(page) + "x" + std::to_string(page) + "-1bit.gif", Text, page, page, 5, false,
         false},
        {"colors16-2000x2000-4bit.gif", Colors16, 2000, 2000, 6, false, false},
    };
    // The same kind of picture at sizes from 0.1 to 64 Mpixel: throughput
    // should not depend on size.
    struct Size {
        const char* label;
        uint32_t cx, cy;
    };
    const Size sizes[] = {{"0.1M", 400, 250},   {"0.25M", 500, 500},   {"1M", 1000, 1000},
                          {"4M", 2000, 2000},   {"16M", 4000, 4000},   {"64M", 8000, 8000}};
    for (const Size& s : sizes) {
        if (quick && s.cx >= 4000) continue;
        jobs.push_back({std::string("size-") + s.label + "-" + std::to_string(s.cx) + "x" + std::to_string(s.cy) +
                            ".gif",
                        Photo, s.cx, s.cy, 100 + s.cx, false, false});
    }
    // The eight files share one size but have seeds 201 to 208, so their pixels differ.
    for (int k = 1; k <= 8; ++k)
        jobs.push_back({"thread-" + std::to_string(k) + "-1000x1000.gif", Photo, 1000, 1000, uint64_t(200 + k), false,
                        true});

    std::string manifest, threads;
    int failures = 0;
    for (const Job& j : jobs) {
        std::string path = outDir + "/" + j.name;
        if (force || !Exists(path)) {
            Image img;
            j.make(&img, j.cx, j.cy, j.seed);
            img.interlace = j.interlace;
            if (!WriteGif(img, path)) {
                // A failed picture is left out of the lists and the others are still made; the
                // count turns the exit status into 1.
                ++failures;
                continue;
            }
            std::fprintf(stderr, "gifgen: wrote %s\n", path.c_str());
        }
        (j.threads ? threads : manifest) += path + "\n";
    }
    std::vector<std::string> real = corpus.empty() ? std::vector<std::string>() : RealFiles(corpus);
    // Having no real files is only reported and does not count as a failure.
    if (real.empty()) std::fprintf(stderr, "gifgen: no real files found in %s\n", corpus.c_str());
    for (const std::string& r : real) manifest += r + "\n";

    auto write = [&](const std::string& name, const std::string& text) {
        std::string path = outDir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "w");
        bool ok = f && std::fputs(text.c_str(), f) >= 0;
        // The text is buffered, so a full disk may show up only when the file is closed.
        if (f && std::fclose(f) != 0) ok = false;
        if (!ok) {
            std::fprintf(stderr, "gifgen: cannot write %s\n", path.c_str());
            ++failures;
        }
    };
    write("manifest.txt", manifest);
    write("threads.txt", threads);
    return failures ? 1 : 0;
}
