// fuzz_support.h - what the fuzz targets share: a loud failure, the result
// codes a call may return, a byte cursor, and where a load of the n-th image
// must end up according to the structure scanner.
//
// The scanner is a reading of the stream layout independent of the handler's
// block reader; the targets compare the handler's results and stream
// positions against it.
#ifndef PXL_FUZZ_SUPPORT_H
#define PXL_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gifscan.h"
#include "loadcodes.h"
#include "pxlhost.h"

namespace pxlfuzz {

// Prints what went wrong and aborts, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("FUZZ CHECK FAILED: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

#define FUZZ_CHECK(cond, ...)                   \
    do {                                        \
        if (!(cond)) ::pxlfuzz::Fail(__VA_ARGS__); \
    } while (0)

// Loads sub-image `image` (counted from 1) of the stream: [out] *phbm the
// bitmap, if one was made.
inline APIRET LoadSubImage(HGSTREAM hgs, USHORT image, HBITMAP* phbm) {
    USHORT flavor = 0;
    LOADIMAGEREQ req = {};
    req.hgs = hgs;
    req.pusFlavor = &flavor;
    req.pusSubImage = &image;
    req.phbm = phbm;
    return IfhLoadImage(&req);
}

// The result codes a load may return, as the tests check them.
using loadcodes::IsDefinedLoadCode;
using loadcodes::IsStreamEndCode;

// Where a walk to the n-th image stopped.
enum class WalkEnd {
    NotGif,     // 6 bytes present but not "GIF87a"/"GIF89a"
    Truncated,  // the data ended before the wanted image's data began
    Trailer,    // the trailer came before the wanted image
    Reached,    // stream stands at the wanted image's minimum code size byte
};

struct GifWalk {
    WalkEnd end = WalkEnd::Truncated;
    size_t dataPos = 0;        // offset of the minimum code size byte (Reached)
    size_t trailerEnd = 0;     // offset just past the trailer byte (Trailer)
    bool chainComplete = false;  // the image's sub-block chain ends inside the data
    size_t chainEnd = 0;       // offset just past its block terminator (chainComplete)
    uint16_t width = 0, height = 0;
    uint16_t bitCount = 8;     // from the local table, else the global one, else 8
    bool hasTable = false;     // a global or local table was read
    bool interlace = false;
    uint8_t table[768] = {};   // the colour table in effect, as stored (r, g, b)
    unsigned tableEntries = 0;
};

class Cursor {
public:
    Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Byte(uint8_t* b) {
        if (pos_ >= n_) return false;
        *b = p_[pos_++];
        return true;
    }
    bool Take(size_t cb, const uint8_t** pp) {
        if (n_ - pos_ < cb) return false;
        *pp = p_ + pos_;
        pos_ += cb;
        return true;
    }
    // Seeking to the very end is allowed; past it is not.
    bool Skip(size_t cb) {
        if (n_ - pos_ < cb) return false;
        pos_ += cb;
        return true;
    }
    // A chain of sub-blocks up to and including its zero-size terminator.
    bool SkipChain() {
        uint8_t size = 0;
        if (!Byte(&size)) return false;
        while (size != 0) {
            if (!Skip(size) || !Byte(&size)) return false;
        }
        return true;
    }
    size_t pos() const { return pos_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// Where a load of image `wanted` (from 1) must end up, from the structure
// scanner's reading of the blocks: the scanner, not the handler, decides
// where each image and its data lie.
inline GifWalk WalkToImage(const uint8_t* p, size_t n, unsigned wanted) {
    GifWalk w;
    if (n < 6) return w;
    const gifscan::Scan s = gifscan::ScanMemory({p, n});
    if (s.end == gifscan::ScanEnd::NotGif) {
        w.end = WalkEnd::NotGif;
        return w;
    }
    if (wanted == 0) wanted = 1;
    const gifscan::ColorTable* table = s.screen.globalTable.present() ? &s.screen.globalTable : nullptr;
    if (s.images.size() < wanted) {
        if (s.end == gifscan::ScanEnd::Trailer) {
            w.end = WalkEnd::Trailer;
            w.trailerEnd = s.endOffset;
        }
        return w;
    }
    const gifscan::Image& img = s.images[wanted - 1];
    if (img.localTable.present()) {
        if (img.dataOffset == 0) return w;  // the local table is cut short
        table = &img.localTable;
    }
    if (table) {
        const std::span<const uint8_t> t = gifscan::TableBytes({p, n}, *table);
        std::copy(t.begin(), t.end(), w.table);
        w.tableEntries = table->entries;
        w.bitCount = table->bits;
        w.hasTable = true;
    }
    w.width = img.width;
    w.height = img.height;
    w.interlace = img.interlaced;
    w.end = WalkEnd::Reached;
    w.dataPos = img.dataOffset;
    w.chainComplete = img.complete;
    w.chainEnd = img.complete ? img.dataEnd : 0;
    return w;
}

inline ULONG StreamPos(HGSTREAM hgs) {
    ULONG pos = 0;
    if (GsiQueryPos(hgs, &pos) != 0) Fail("GsiQueryPos failed on a memory stream");
    return pos;
}

struct Counts {
    ULONG streams = 0, bitmaps = 0, pses = 0;
    static Counts Now() {
        Counts c;
        PxlCountObjects(&c.streams, &c.bitmaps, &c.pses);
        return c;
    }
    bool operator==(const Counts&) const = default;
};

// Runs one input under the host pixel cap `maxPixels` (set on the first
// call) and aborts when it leaves a host object behind.
template <typename Run>
void RunCapped(unsigned long long maxPixels, Run&& run) {
    static const bool capped = (PxlSetMaxPixels(maxPixels), true);
    (void)capped;
    const Counts before = Counts::Now();
    run();
    FUZZ_CHECK(Counts::Now() == before, "a host object was left behind");
}

}  // namespace pxlfuzz

#endif  // PXL_FUZZ_SUPPORT_H
