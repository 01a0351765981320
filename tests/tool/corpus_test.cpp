// corpus_test.cpp - pxl decode and info on the shared corpus of real GIF
// files: every image that must load comes out of the tool as a BMP with the
// expected size, colours and pixels (SHA-256 of the indices), and every image
// after the last is reported as missing.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

// A compact SHA-256, enough to compare pixel indices with the corpus table.
std::string Sha256Hex(const Bytes& data) {
    static constexpr std::array<uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    Bytes msg = data;
    const uint64_t bits = uint64_t{data.size()} * 8;
    msg.push_back(0x80);
    while (msg.size() % 64 != 56) msg.push_back(0);
    for (int shift = 56; shift >= 0; shift -= 8) msg.push_back(static_cast<uint8_t>(bits >> shift));
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t at = 0; at < msg.size(); at += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{msg[at + 4 * i]} << 24 | uint32_t{msg[at + 4 * i + 1]} << 16 |
                   uint32_t{msg[at + 4 * i + 2]} << 8 | msg[at + 4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<uint32_t, 8> v = h;
        for (int i = 0; i < 64; ++i) {
            uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            uint32_t t2 = s0 + maj;
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
    std::string hex;
    char buf[9];
    for (uint32_t x : h) {
        std::snprintf(buf, sizeof buf, "%08x", x);
        hex += buf;
    }
    return hex;
}

TEST(Corpus, Sha256KnownAnswer) {
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct Row {
    std::string file;
    unsigned image = 0;
    std::string expect;
    unsigned width = 0, height = 0, colors = 0;
    std::string widthText, palette, sha256, result;
};

std::vector<Row> ReadRows(const std::string& path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
        if (f.size() < 10 || f[0] == "file") continue;  // the column header
        Row r;
        r.file = f[0];
        r.image = static_cast<unsigned>(std::stoul(f[1]));
        r.expect = f[2];
        r.widthText = f[3];
        if (r.expect == "ok") {
            r.width = static_cast<unsigned>(std::stoul(f[3]));
            r.height = static_cast<unsigned>(std::stoul(f[4]));
            r.colors = static_cast<unsigned>(std::stoul(f[5]));
        }
        r.palette = f[6];
        r.sha256 = f[8];
        r.result = f[9];
        rows.push_back(std::move(r));
    }
    return rows;
}

std::string PaletteHex(const std::vector<Rgb>& palette, size_t n) {
    std::string hex;
    char buf[8];
    for (size_t i = 0; i < n && i < palette.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x%02x%02x", palette[i].r, palette[i].g, palette[i].b);
        hex += buf;
    }
    return hex;
}

// Every image that must load decodes through the tool to exactly the
// expected pixels and colours, and survives a save and load unchanged; the
// image after the last of a file is "no such image" with status 1 and no
// output.
TEST(Corpus, DecodeMatchesExpectedTable) {
    const std::string corpus = pxltest::CorpusDir();
    const std::string table = corpus + "/expected.tsv";
    if (!pxltest::PathExists(table)) GTEST_SKIP() << "corpus not found at " << corpus;
    ScratchDir dir;
    size_t checked = 0;
    for (const Row& row : ReadRows(table)) {
        const std::string in = corpus + "/" + row.file;
        const std::string what = row.file + " image " + std::to_string(row.image);
        if (!pxltest::PathExists(in)) continue;  // a subfolder may be absent
        if (row.expect == "ok") {
            RunResult r = RunTool({"decode", in, "--image", std::to_string(row.image), "-o", dir / "out.bmp"});
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
            BmpView bmp;
            std::string why;
            ASSERT_TRUE(ParseBmp(pxltest::ReadFileBytes(dir / "out.bmp"), &bmp, &why)) << what << ": " << why;
            EXPECT_EQ(static_cast<unsigned>(bmp.width), row.width) << what;
            EXPECT_EQ(static_cast<unsigned>(bmp.height), row.height) << what;
            if (row.colors > 0) {
                EXPECT_EQ(PaletteHex(bmp.palette, row.colors), row.palette) << what;
            }
            EXPECT_EQ(Sha256Hex(bmp.indices), row.sha256) << what;
            ++checked;

            // Saved again as GIF and loaded back: the same bitmap.
            r = RunTool({"encode", dir / "out.bmp", "-o", dir / "again.gif"});
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
            r = RunTool({"decode", dir / "again.gif", "-o", dir / "again.bmp"});
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_TRUE(pxltest::ReadFileBytes(dir / "again.bmp") == pxltest::ReadFileBytes(dir / "out.bmp")) << what;
        } else if (row.expect == "error" && row.result == "IFH_ERR_END_OF_DATA" && row.widthText == "-") {
            // The trailer comes before this image.
            RunResult r = RunTool({"decode", in, "--image", std::to_string(row.image), "-o", dir / "none.bmp"});
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_NE(r.err.find("IFH_ERR_END_OF_DATA (0xFF09): no such image"), std::string::npos) << what << ": " << r.err;
            EXPECT_FALSE(pxltest::PathExists(dir / "none.bmp")) << what;
        }
    }
    EXPECT_GT(checked, 0u);
}

// The same images as PNG, read back by Pillow: one Python run checks them all.
TEST(Corpus, PngReadByPillow) {
    const std::string corpus = pxltest::CorpusDir();
    const std::string table = corpus + "/expected.tsv";
    if (!pxltest::PathExists(table)) GTEST_SKIP() << "corpus not found at " << corpus;
    if (!HavePillow()) GTEST_SKIP() << "Pillow not installed";
    ScratchDir dir;
    std::string list;
    unsigned n = 0;
    for (const Row& row : ReadRows(table)) {
        const std::string in = corpus + "/" + row.file;
        if (row.expect != "ok" || !pxltest::PathExists(in)) continue;
        const std::string out = dir / ("img" + std::to_string(n++) + ".png");
        RunResult r = RunTool({"decode", in, "--image", std::to_string(row.image), "-o", out});
        ASSERT_EQ(r.status, 0) << row.file << ": " << r.err;
        list += out + "\t" + std::to_string(row.width) + "\t" + std::to_string(row.height) + "\t" +
                std::to_string(row.colors) + "\t" + row.palette + "\t" + row.sha256 + "\t" + row.file + "\n";
    }
    WriteFile(dir / "list.tsv", list);
    RunResult check = RunPython(R"(
import hashlib, sys
from PIL import Image
bad = []
for line in open(sys.argv[1]):
    path, w, h, n, pal, sha, name = line.rstrip('\n').split('\t')
    im = Image.open(path)
    got = (im.mode, im.size, hashlib.sha256(im.tobytes()).hexdigest())
    if got != ('P', (int(w), int(h)), sha):
        bad.append('%s: %r' % (name, got))
    elif int(n) and bytes(im.getpalette()[:3 * int(n)]).hex() != pal:
        bad.append('%s: palette' % name)
print('\n'.join(bad))
sys.exit(1 if bad else 0)
)",
                                 {dir / "list.tsv"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
}  // namespace tooltest
