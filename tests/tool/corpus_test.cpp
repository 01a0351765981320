// corpus_test.cpp - pxl decode and info on the shared corpus of real GIF
// files: every image that must load comes out of the tool as a BMP with the
// expected size, colours and pixels (SHA-256 of the indices), and every image
// after the last is reported as missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "harness.h"
#include "sha256.h"

namespace tooltest {
namespace {

using pxltest::Sha256Hex;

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
            EXPECT_NE(r.err.find(": image " + std::to_string(row.image) + " does not exist (the file holds "), std::string::npos) << what << ": " << r.err;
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
