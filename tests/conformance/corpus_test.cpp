// Loads every image listed in the corpus's expected.tsv and compares result,
// size, colours and pixels. Rows are grouped by corpus folder; every row runs
// and each mismatch is named by file, image and note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gifpriv.h"
#include "sha256.h"
#include "testsupport.h"

using pxltest::BitmapHolder;
using pxltest::Bytes;
using pxltest::MemReader;
using pxltest::ObjectCounts;

namespace {

struct Row {
    std::string file;
    unsigned image = 0;
    std::string expect;  // ok, error, either
    long width = -1, height = -1;
    unsigned ncolors = 0;
    std::string palette;
    long npix = -1;
    std::string sha256;
    std::string result;  // 0, a handler code name, or host
    std::string note;
    int line = 0;
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

long Number(const std::string& s) { return s == "-" || s.empty() ? -1 : std::stol(s); }

std::string ExpectedPath() { return pxltest::CorpusDir() + "/expected.tsv"; }

std::vector<Row> ReadRows() {
    std::vector<Row> rows;
    std::ifstream in(ExpectedPath());
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#' || line.rfind("file\t", 0) == 0) continue;
        std::vector<std::string> f = SplitTabs(line);
        if (f.size() < 11) {
            ADD_FAILURE() << "expected.tsv line " << lineNo << ": " << f.size() << " fields";
            continue;
        }
        Row r;
        r.file = f[0];
        r.image = static_cast<unsigned>(Number(f[1]));
        r.expect = f[2];
        r.width = Number(f[3]);
        r.height = Number(f[4]);
        r.ncolors = static_cast<unsigned>(std::max(0L, Number(f[5])));
        r.palette = f[6];
        r.npix = Number(f[7]);
        r.sha256 = f[8];
        r.result = f[9];
        r.note = f.size() > 11 ? f[11] : "";
        r.line = lineNo;
        rows.push_back(r);
    }
    return rows;
}

// The words of the table's result column: 0, the name of a handler code, or
// "host" for a stream or bitmap service's own code.
std::string CodeName(APIRET rc) {
    if (rc == 0) return "0";
    const std::string name = PxlResultName(rc);
    return name.rfind("IFH_", 0) == 0 ? name : "host";
}

std::string Hex6(const RGB2& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.bRed, c.bGreen, c.bBlue);
    return buf;
}

// Our outcome against the result the table records, for rows where they differ
// but the row's expectation still holds (kept for the summary).
struct Difference {
    std::string where, ours, recorded, note;
};

// Loads one row's image and returns the failures as text (empty: the row holds).
std::string CheckRow(const Row& row, const Bytes& file, std::vector<Difference>& differences) {
    std::ostringstream fail;
    MemReader in(file);
    const ObjectCounts before = ObjectCounts::Now();

    USHORT usSubImage = static_cast<USHORT>(row.image);
    USHORT usFlavor = 0;
    BitmapHolder bitmap;
    LOADIMAGEREQ lir = {};
    lir.hgs = in.handle();
    lir.pusFlavor = &usFlavor;
    lir.pusSubImage = &usSubImage;
    lir.phbm = bitmap.out();
    const APIRET rc = IfhLoadImage(&lir);
    const std::string name = CodeName(rc);

    if (lir.hps != 0) fail << "presentation space handed over with flLoad 0; ";
    if (rc != 0 && bitmap.get() != 0 && in.pos() != 0) fail << "stream not set back after failure; ";

    if (row.expect == "ok" && rc != 0) fail << "load failed: " << name << " (" << std::hex << rc << std::dec << "); ";
    if (row.expect == "error") {
        if (rc == 0) {
            fail << "load succeeded, expected " << row.result << "; ";
        } else if (row.result != "host" && name != row.result) {
            fail << "got " << name << ", expected " << row.result << "; ";
        }
    }
    if (name != row.result && fail.str().empty()) {
        differences.push_back({row.file + " image " + std::to_string(row.image), name, row.result, row.note});
    }

    if (rc == 0 && row.expect != "error") {
        PXLBITMAPDESC desc = {};
        if (PxlQueryBitmap(bitmap.get(), &desc) != 0) {
            fail << "bitmap cannot be queried; ";
        } else {
            if (static_cast<long>(desc.cx) != row.width || static_cast<long>(desc.cy) != row.height)
                fail << "size " << desc.cx << "x" << desc.cy << ", expected " << row.width << "x" << row.height << "; ";
            if (row.ncolors > 0) {
                std::vector<RGB2> colors(256);
                ULONG cColors = 0;
                PxlQueryBitmapColors(bitmap.get(), colors.data(), 256, &cColors);
                if (cColors < row.ncolors) {
                    fail << cColors << " colours, expected at least " << row.ncolors << "; ";
                } else {
                    std::string pal;
                    for (unsigned i = 0; i < row.ncolors; ++i) pal += Hex6(colors[i]);
                    if (pal != row.palette) fail << "palette differs; ";
                }
            }
            if (row.npix > 0) {
                std::vector<uint8_t> indices(size_t{desc.cx} * desc.cy);
                if (PxlQueryBitmapIndices(bitmap.get(), indices.data(), indices.size()) != 0 ||
                    static_cast<size_t>(row.npix) > indices.size()) {
                    fail << "pixels cannot be read; ";
                } else if (pxltest::Sha256Hex(indices.data(), static_cast<size_t>(row.npix)) != row.sha256) {
                    fail << "pixels differ; ";
                }
            }
        }
    }

    bitmap.reset();
    if (!(ObjectCounts::Now() == before)) fail << "host objects leaked; ";
    return fail.str();
}

void RunRows(const std::string& folder, const std::string& onlyFile = "") {
    if (!pxltest::PathExists(ExpectedPath())) GTEST_SKIP() << "corpus absent: " << ExpectedPath();
    if (!pxltest::PathExists(pxltest::CorpusDir() + "/" + folder)) GTEST_SKIP() << "corpus folder absent: " << folder;

    std::map<std::string, Bytes> files;
    std::vector<Difference> differences;
    unsigned cRows = 0;
    for (const Row& row : ReadRows()) {
        if (row.file.rfind(folder + "/", 0) != 0) continue;
        if (!onlyFile.empty() && row.file != onlyFile) continue;
        ++cRows;
        auto it = files.find(row.file);
        if (it == files.end()) it = files.emplace(row.file, pxltest::ReadFileBytes(pxltest::CorpusDir() + "/" + row.file)).first;
        if (it->second.empty()) {
            ADD_FAILURE() << row.file << ": cannot be read";
            continue;
        }
        std::string failure = CheckRow(row, it->second, differences);
        if (!failure.empty()) {
            ADD_FAILURE() << row.file << " image " << row.image << " (" << row.expect << ", line " << row.line
                          << "): " << failure << "\n  note: " << row.note;
        }
    }
    EXPECT_GT(cRows, 0u) << "no rows for " << folder;
    // Where a permitted outcome is not the recorded one, say so: not a failure.
    std::map<std::string, unsigned> tally;
    for (const Difference& d : differences) ++tally[d.ours + " where recorded " + d.recorded];
    for (const auto& [what, n] : tally) std::printf("[ note ] %s: %u row(s) give %s\n", folder.c_str(), n, what.c_str());
    if (std::getenv("PXL_CONFORMANCE_VERBOSE") != nullptr) {
        for (const Difference& d : differences)
            std::printf("[ note ] %s: %s, recorded %s (%s)\n", d.where.c_str(), d.ours.c_str(), d.recorded.c_str(),
                        d.note.c_str());
    }
}

class Corpus : public ::testing::TestWithParam<const char*> {};

TEST_P(Corpus, EveryListedImage) { RunRows(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Folders, Corpus, ::testing::Values("wuffs", "nsgif", "suite"),
                         [](const auto& info) { return std::string(info.param); });

// Image data that opens without a clear code decodes as if it had one: the
// first code is a plain index and defines no table entry. The 15 frames of
// this file depend on it, and the image after the last must still fail.
TEST(Corpus, DataWithoutLeadingClearCode) { RunRows("wuffs", "wuffs/muybridge.gif"); }

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input, digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first padding block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pxltest::Sha256Hex(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()), c.digest)
            << c.input;
    }
}

}  // namespace
