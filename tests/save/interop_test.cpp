// Our GIFs as other decoders see them: giflib's gif2rgb and Pillow must
// produce the same RGB pixels as the bitmap we saved, and as the indices the
// LZW library encoded at each code size. Skipped when absent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "savehelpers.h"

namespace {

using pxltest::BitmapHolder;
using pxltest::Bytes;
using pxltest::MemWriter;
using savetest::Image;

const char* const kGif2Rgb = "/usr/bin/gif2rgb";
const char* const kPython = "/usr/bin/python3";  // the system one, where Debian's Pillow lives

bool HavePillow() {
    static const bool have = pxltest::PathExists(kPython) &&
                             std::system("/usr/bin/python3 -c 'import PIL.Image' >/dev/null 2>&1") == 0;
    return have;
}

// A file in the test's temporary directory, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& suffix) {
        std::string pattern = ::testing::TempDir() + "pxlsave_XXXXXX" + suffix;
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        const int fd = mkstemps(buf.data(), static_cast<int>(suffix.size()));
        if (fd >= 0) {
            close(fd);
            path_ = buf.data();
        }
    }
    ~TempFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    bool Write(const Bytes& bytes) const {
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(f);
    }

private:
    std::string path_;
};

struct Saved {
    Image image;
    std::vector<RGB2> palette;
    Bytes gif;
    Bytes rgb;  // what a decoder should produce: 3 bytes per pixel, top row first
    bool fCodeSize = false;  // made by GifLzwEncode: image.bpp is the minimum code size
};

Saved SaveImage(const Image& img, std::mt19937& rng, USHORT usFlavor) {
    Saved s{img, savetest::RandomPalette(rng, 1u << img.bpp), {}, {}};
    BitmapHolder bm;
    EXPECT_EQ(PxlCreateBitmapFromIndices(img.cx, img.cy, img.bpp, img.pixels.data(), s.palette.data(),
                                         static_cast<ULONG>(s.palette.size()), bm.out()),
              0u);
    MemWriter out;
    SAVEIMAGEREQ sir{};
    sir.hgs = out.handle();
    sir.hbm = bm.get();
    sir.usFlavor = usFlavor;
    EXPECT_EQ(IfhSaveImage(&sir), 0u);
    s.gif = out.Take();
    for (BYTE p : img.pixels) {
        s.rgb.push_back(s.palette[p].bRed);
        s.rgb.push_back(s.palette[p].bGreen);
        s.rgb.push_back(s.palette[p].bBlue);
    }
    return s;
}

std::vector<Saved> Samples() {
    std::mt19937 rng(31337);
    std::vector<Saved> v;
    struct Shape { USHORT cx, cy, bpp; unsigned colours; };
    const Shape shapes[] = {
        {1, 1, 1, 2},      {3, 1, 1, 2},     {97, 61, 1, 2},  {1, 300, 4, 16}, {33, 17, 4, 16},
        {301, 7, 4, 3},    {2, 2, 8, 256},   {255, 3, 8, 256}, {640, 480, 8, 256}, {1001, 97, 8, 2},
        {500, 400, 8, 1},  // flat: strings up to the table's longest
    };
    for (const Shape& sp : shapes) {
        v.push_back(SaveImage(savetest::RandomImage(rng, sp.cx, sp.cy, sp.bpp, sp.colours), rng,
                              v.size() % 2 ? IFH_FLAVOR_GIF87A : IFH_FLAVOR_GIF89A));
    }
    // The LZW library's image data at every code size, in a GIF with a table
    // of exactly 2^k colours: noise (the table fills), and few colours.
    for (USHORT k = 2; k <= 8; ++k) {
        for (unsigned colours : {1u << k, 2u}) {
            Saved s{savetest::RandomImage(rng, 301, 67, k, colours), savetest::RandomPalette(rng, 1u << k), {}, {}, true};
            s.gif = savetest::GifOfIndices(s.image, s.palette);
            for (BYTE p : s.image.pixels) s.rgb.insert(s.rgb.end(), {s.palette[p].bRed, s.palette[p].bGreen, s.palette[p].bBlue});
            v.push_back(std::move(s));
        }
    }
    return v;
}

std::string Describe(const Saved& s) {
    return std::to_string(s.image.cx) + "x" + std::to_string(s.image.cy) +
           (s.fCodeSize ? " at code size " : " at ") + std::to_string(s.image.bpp) + (s.fCodeSize ? "" : " bits");
}

TEST(Interop, Gif2RgbDecodesOurGifs) {
    if (!pxltest::PathExists(kGif2Rgb)) GTEST_SKIP() << "giflib's gif2rgb is not installed (giflib-tools)";
    for (const Saved& s : Samples()) {
        SCOPED_TRACE(Describe(s));
        TempFile gif(".gif"), rgb(".rgb");
        ASSERT_FALSE(gif.path().empty());
        ASSERT_TRUE(gif.Write(s.gif));
        const std::string cmd = std::string(kGif2Rgb) + " -1 -o '" + rgb.path() + "' '" + gif.path() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const Bytes got = pxltest::ReadFileBytes(rgb.path());
        ASSERT_EQ(got.size(), s.rgb.size());
        EXPECT_TRUE(got == s.rgb) << "pixels differ";
    }
}

TEST(Interop, PillowDecodesOurGifs) {
    if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed for /usr/bin/python3 (python3-pil)";
    for (const Saved& s : Samples()) {
        SCOPED_TRACE(Describe(s));
        TempFile gif(".gif"), rgb(".rgb");
        ASSERT_FALSE(gif.path().empty());
        ASSERT_TRUE(gif.Write(s.gif));
        const std::string cmd = std::string(kPython) +
                                " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                "assert im.size == (int(sys.argv[3]), int(sys.argv[4])); "
                                "open(sys.argv[2], \"wb\").write(im.convert(\"RGB\").tobytes())' '" +
                                gif.path() + "' '" + rgb.path() + "' " + std::to_string(s.image.cx) + " " +
                                std::to_string(s.image.cy) + " 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const Bytes got = pxltest::ReadFileBytes(rgb.path());
        ASSERT_EQ(got.size(), s.rgb.size());
        EXPECT_TRUE(got == s.rgb) << "pixels differ";
    }
}

}  // namespace
