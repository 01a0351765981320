// On every file of the corpus the scanner finds the images the handler
// finds, with the same sizes, interlace and tables, and each image loads from
// a stream of the file's head and its own blocks exactly as from the whole
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../robust/loadcheck.h"
#include "gifscan.h"
#include "testsupport.h"

using gifscan::Scan;
using pxltest::Bytes;

namespace {

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pxltest::CorpusDir(), ec))
        if (e.is_regular_file() && e.path().extension() == ".gif") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Row of the image that the k-th row of interlaced data lands on.
std::vector<uint32_t> InterlaceRows(uint32_t height) {
    std::vector<uint32_t> rows;
    static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t r = kStart[pass]; r < height; r += kStep[pass]) rows.push_back(r);
    return rows;
}

// The handler's pixels of image i with its interlace flag flipped in a copy
// of the file: the rows come out in the other order exactly when the scan
// and the handler agree on which flag is the image's.
void ExpectInterlaceAsScanned(const Bytes& bytes, const gifscan::Image& img, unsigned number,
                              const loadcheck::Loaded& asIs, const std::string& what) {
    Bytes flipped = bytes;
    flipped[img.descriptorOffset + 9] ^= 0x40;
    pxltest::MemReader file(flipped);
    const loadcheck::Loaded other = loadcheck::Load(file.handle(), number);
    if (other.rc != 0 || other.indices.size() != asIs.indices.size()) return;
    const std::vector<uint32_t> rows = InterlaceRows(img.height);
    const loadcheck::Loaded& plain = img.interlaced ? other : asIs;
    const loadcheck::Loaded& laced = img.interlaced ? asIs : other;
    for (uint32_t k = 0; k < img.height; ++k) {
        const auto row = [&](const loadcheck::Loaded& l, uint32_t r) {
            return std::vector<uint8_t>(l.indices.begin() + static_cast<long>(size_t{r} * img.width),
                                        l.indices.begin() + static_cast<long>(size_t{r + 1} * img.width));
        };
        ASSERT_EQ(row(laced, rows[k]), row(plain, k)) << what << ": data row " << k;
    }
}

// The handler found image n when it made a bitmap or the host refused one.
bool Found(const loadcheck::Loaded& l) {
    return l.bitmapMade || l.rc == PXL_ERR_BAD_SIZE || l.rc == PXL_ERR_TOO_LARGE || l.rc == PXL_ERR_NO_MEMORY;
}

TEST(ScanCorpus, AgreesWithTheHandler) {
    const std::vector<std::string> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << pxltest::CorpusDir();
    size_t images = 0, interlaced = 0;
    for (const std::string& path : files) {
        const Bytes bytes = pxltest::ReadFileBytes(path);
        const Scan s = gifscan::ScanMemory(bytes);
        const size_t count = std::min<size_t>(s.images.size(), 0xFFFE);
        for (size_t i = 0; i <= count; ++i) {
            const std::string what = path + " image " + std::to_string(i + 1);
            pxltest::MemReader file(bytes);
            const loadcheck::Loaded l = loadcheck::Load(file.handle(), static_cast<unsigned>(i + 1));
            // The handler finds an image once its descriptor and table are whole.
            const bool listed = i < s.images.size() && (!s.images[i].localTable.present() || s.images[i].dataOffset);
            ASSERT_EQ(Found(l), listed) << what << ": load gave " << PxlResultName(l.rc) << ", scan ended "
                                        << gifscan::ScanEndText(s.end);
            if (!listed) continue;
            HGSTREAM hgs = 0;
            ASSERT_EQ(gifscan::OpenImageStream(bytes, s, i, &hgs), 0u) << what;
            const loadcheck::Loaded alone = loadcheck::Load(hgs, 1);
            PxlCloseStream(hgs);
            EXPECT_EQ(alone.rc, l.rc) << what;
            EXPECT_TRUE(alone.indices == l.indices) << what << ": pixels differ";
            if (l.rc != 0) continue;
            const gifscan::Image& img = s.images[i];
            ++images;
            interlaced += img.interlaced;
            ExpectInterlaceAsScanned(bytes, img, static_cast<unsigned>(i + 1), l, what);
            EXPECT_EQ(l.cx, img.width) << what;
            EXPECT_EQ(l.cy, img.height) << what;
            const gifscan::ColorTable& table = img.localTable.present() ? img.localTable : s.screen.globalTable;
            EXPECT_EQ(l.bits, PxlStoredBitCount(table.present() ? table.bits : 8)) << what;
            if (table.present()) {
                // The bitmap holds the file's entries, black behind them.
                const std::span<const uint8_t> t = gifscan::TableBytes(bytes, table);
                ASSERT_EQ(t.size(), 3u * table.entries) << what;
                for (size_t c = 0; c < l.colors.size(); ++c) {
                    const bool inTable = c < table.entries;
                    EXPECT_EQ(l.colors[c].bRed, inTable ? t[3 * c] : 0) << what << " colour " << c;
                    EXPECT_EQ(l.colors[c].bBlue, inTable ? t[3 * c + 2] : 0) << what << " colour " << c;
                }
            }
        }
    }
    EXPECT_GT(images, 300u);
    EXPECT_GT(interlaced, 0u);
}

}  // namespace
