// fuzz_scan.cpp - any bytes to the structure scanner, from memory and from a
// host stream, and image streams of what it found through the handler.
//
// Aborts when the two scans differ in any field, when a scan breaks its own
// invariants (offsets out of order or outside the data, a table size that is
// not a power of two, an end that does not match the bytes there), when the
// handler finds an image the scanner does not list or the reverse, when image
// n loaded from its own stream (over the bytes or over a host stream)
// differs from sub-image n of the whole data in result or pixels, when a
// scan under tight limits is not a prefix of the full one, or when a host
// object is left behind.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "gifscan.h"

using namespace pxlfuzz;
using gifscan::Image;
using gifscan::Scan;
using gifscan::ScanEnd;

namespace {

// Passed to PxlSetMaxPixels before the first input. An image over 1,048,576 pixels, say 2000x2000,
// then fails with PXL_ERR_TOO_LARGE, which LoadFrom still counts as found.
constexpr unsigned long long kMaxPixels = 1024ull * 1024;
constexpr size_t kLoadedImages = 3;  // the first images and the last are loaded through the handler

bool SameTable(const gifscan::ColorTable& a, const gifscan::ColorTable& b) {
    return a.offset == b.offset && a.entries == b.entries && a.bits == b.bits && a.sorted == b.sorted;
}

bool SameControl(const gifscan::GraphicControl& a, const gifscan::GraphicControl& b) {
    return a.present == b.present && a.disposal == b.disposal && a.userInput == b.userInput &&
           a.hasTransparent == b.hasTransparent && a.transparentIndex == b.transparentIndex && a.delayCs == b.delayCs;
}

// Compares absolute offsets as well as sizes and flags, so it fits only two scans of the same
// bytes. CheckSame uses it for memory against stream, CheckLimited for tight against full.
bool SameImage(const Image& a, const Image& b) {
    return a.blocksOffset == b.blocksOffset && a.descriptorOffset == b.descriptorOffset &&
           a.dataOffset == b.dataOffset && a.dataEnd == b.dataEnd && a.dataBytes == b.dataBytes && a.left == b.left &&
           a.top == b.top && a.width == b.width && a.height == b.height && a.interlaced == b.interlaced &&
           a.complete == b.complete && a.minCodeSize == b.minCodeSize && SameTable(a.localTable, b.localTable) &&
           SameControl(a.control, b.control);
}

void CheckSame(const Scan& m, const Scan& s) {
    FUZZ_CHECK(m.end == s.end && m.endOffset == s.endOffset, "end %d at %llu from memory, %d at %llu from a stream",
               static_cast<int>(m.end), (unsigned long long)m.endOffset, static_cast<int>(s.end),
               (unsigned long long)s.endOffset);
    FUZZ_CHECK(m.gif89a == s.gif89a && m.screenEnd == s.screenEnd && m.screen.width == s.screen.width &&
                   m.screen.height == s.screen.height && m.screen.background == s.screen.background &&
                   m.screen.aspect == s.screen.aspect && SameTable(m.screen.globalTable, s.screen.globalTable) &&
                   m.globalColors == s.globalColors,
               "screens differ");
    FUZZ_CHECK(m.loopCount == s.loopCount && m.commentCount == s.commentCount &&
                   m.applicationCount == s.applicationCount && m.plainTextCount == s.plainTextCount &&
                   m.otherBlockCount == s.otherBlockCount,
               "extension counts differ");
    // The list sizes are compared before the loops below, which index both scans by the size of
    // the first.
    FUZZ_CHECK(m.comments.size() == s.comments.size() && m.applications.size() == s.applications.size(),
               "kept extensions differ");
    for (size_t i = 0; i < m.comments.size(); ++i)
        FUZZ_CHECK(m.comments[i].text == s.comments[i].text && m.comments[i].offset == s.comments[i].offset &&
                       m.comments[i].bytes == s.comments[i].bytes,
                   "comment %zu differs", i);
    for (size_t i = 0; i < m.applications.size(); ++i)
        FUZZ_CHECK(m.applications[i].name == s.applications[i].name, "application %zu differs", i);
    FUZZ_CHECK(m.images.size() == s.images.size(), "%zu images from memory, %zu from a stream", m.images.size(),
               s.images.size());
    for (size_t i = 0; i < m.images.size(); ++i) FUZZ_CHECK(SameImage(m.images[i], s.images[i]), "image %zu differs", i);
}

// A table that is there has 2 to 256 entries, always a power of two: bits 3 must go with 8
// entries. One that is not there must have its bits and offset at zero, so that no leftover values
// pass for a table.
void CheckTable(const gifscan::ColorTable& t) {
    if (!t.present()) {
        FUZZ_CHECK(t.bits == 0 && t.offset == 0, "absent table with a size");
        return;
    }
    FUZZ_CHECK(t.bits >= 1 && t.bits <= 8 && t.entries == 1u << t.bits, "table of %u entries, %u bits", t.entries,
               t.bits);
}

// Runs on the memory scan alone; CheckSame has by then shown the stream scan equal to it. The
// checks are ordered so that an offset used to index the data is mostly bounded first, as
// endOffset is before the trailer byte is read.
void CheckInvariants(const uint8_t* data, size_t size, const Scan& s) {
    const gifscan::ScanLimits limits;
    // A foreign stream has no structure to walk, so only the signature and the empty image list
    // are checked before returning.
    if (s.end == ScanEnd::NotGif) {
        FUZZ_CHECK(size < 6 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0),
                   "a GIF signature taken as foreign");
        FUZZ_CHECK(s.images.empty(), "images listed in a foreign stream");
        return;
    }
    FUZZ_CHECK(s.endOffset <= size, "end offset %llu past %zu bytes", (unsigned long long)s.endOffset, size);
    // endOffset is one past the last byte taken: a trailer at offset 99 gives an end of 100.
    if (s.end == ScanEnd::Trailer) FUZZ_CHECK(data[s.endOffset - 1] == 0x3B, "trailer end not after a 0x3B");
    if (s.end == ScanEnd::NoTrailer) FUZZ_CHECK(s.endOffset == size, "no trailer, but the data goes on");
    FUZZ_CHECK(s.end != ScanEnd::TooManyImages && s.end != ScanEnd::StreamError && s.end != ScanEnd::NoMemory,
               "end %d from a small memory stream", static_cast<int>(s.end));
    CheckTable(s.screen.globalTable);
    // Position where the next image's blocks must begin. The first begins at the end of the screen
    // part, each later one at the data end of the image before, so the images cover the stream
    // without gaps or overlaps. If image 0 ends at 40, image 1 must have blocksOffset 40.
    uint64_t after = s.screenEnd;
    for (size_t i = 0; i < s.images.size(); ++i) {
        const Image& img = s.images[i];
        CheckTable(img.localTable);
        // Extensions may stand between blocksOffset and the descriptor; with none the two are
        // equal. 0x2C is the byte that introduces an image descriptor.
        FUZZ_CHECK(img.blocksOffset == after && img.blocksOffset <= img.descriptorOffset &&
                       data[img.descriptorOffset] == 0x2C,
                   "image %zu: blocks at %llu, descriptor at %llu", i, (unsigned long long)img.blocksOffset,
                   (unsigned long long)img.descriptorOffset);
        // A dataOffset of zero means the scan did not get as far as the image data. Otherwise 10
        // is the introducer plus nine descriptor bytes: a descriptor at 13 with a 12-byte local
        // table puts the data at 35.
        if (img.dataOffset) {
            FUZZ_CHECK(img.dataOffset == img.descriptorOffset + 10 + img.localTable.bytes(),
                       "image %zu: data not behind descriptor and table", i);
            FUZZ_CHECK(img.dataOffset < img.dataEnd || !img.complete, "image %zu: data ends before it starts", i);
        }
        FUZZ_CHECK(img.dataEnd <= size, "image %zu: data end past the bytes", i);
        // An image followed by another must be complete, since the scan got past it. The last one
        // may be incomplete only if the scan is not whole and its end offset is not beyond that
        // image's descriptor. With the descriptor at 40, an end at 40 means the image itself was
        // cut, while an end at 90 means the cut came in a later block.
        FUZZ_CHECK(img.complete == (i + 1 < s.images.size() || s.whole() || s.endOffset > img.descriptorOffset),
                   "image %zu: complete flag", i);
        if (img.complete) FUZZ_CHECK(data[img.dataEnd - 1] == 0, "image %zu: no terminator before its end", i);
        after = img.dataEnd;
    }
    // The kept text may be shorter than the comment's full byte count because of the limit.
    // beforeImage may equal the number of images, for a comment after the last one.
    for (const gifscan::Comment& c : s.comments)
        FUZZ_CHECK(c.text.size() <= limits.maxCommentBytes && c.text.size() <= c.bytes && c.beforeImage <= s.images.size(),
                   "comment out of bounds");
    FUZZ_CHECK(s.comments.size() == std::min<size_t>(s.commentCount, limits.maxComments) ||
                   s.end == ScanEnd::Truncated,
               "comments kept: %zu of %u", s.comments.size(), s.commentCount);
}

// A scan under tight limits lists a prefix of the full scan's images and
// comments, and ends at the first image it has no room for.
void CheckLimited(const uint8_t* data, size_t size, const Scan& full) {
    gifscan::ScanLimits tight;
    tight.maxImages = 2;
    tight.maxComments = 1;
    tight.maxCommentBytes = 3;
    tight.maxApplications = 1;
    const Scan s = gifscan::ScanMemory({data, size}, tight);
    // True when the full scan lists a third image. With five images, the tight scan must list two
    // and stop at the descriptor of full.images[2].
    const bool cut = full.images.size() > tight.maxImages;
    FUZZ_CHECK(s.images.size() == std::min(full.images.size(), tight.maxImages), "tight scan lists %zu images",
               s.images.size());
    for (size_t i = 0; i < s.images.size(); ++i) FUZZ_CHECK(SameImage(s.images[i], full.images[i]), "tight image %zu", i);
    if (s.end == ScanEnd::TooManyImages) {
        // At the next image's introducer, even when its descriptor is cut.
        const bool cutNext = !cut && full.images.size() == tight.maxImages && full.end == ScanEnd::Truncated;
        FUZZ_CHECK(cut || cutNext, "tight scan stops at %llu with no image after", (unsigned long long)s.endOffset);
        // When the third image's descriptor is cut off, the full scan lists only two images and
        // ends as Truncated at that introducer. The tight scan stops at the same byte but reports
        // TooManyImages, so the full scan's end offset is the one to expect.
        const uint64_t at = cut ? full.images[tight.maxImages].descriptorOffset : full.endOffset;
        FUZZ_CHECK(s.endOffset == at, "tight scan stops at %llu, not %llu", (unsigned long long)s.endOffset,
                   (unsigned long long)at);
    } else {
        // Reaching the limit on kept comments or applications must not stop the scan: without a
        // third image, its end and offset equal those of the full scan.
        FUZZ_CHECK(!cut && s.end == full.end && s.endOffset == full.endOffset, "tight scan ends elsewhere");
    }
    FUZZ_CHECK(s.comments.size() <= 1 && s.applications.size() <= 1, "tight scan keeps too much");
    // An empty list is accepted, because the full scan's first comment may lie beyond the point
    // where the tight scan stopped. A kept one must hold the first three bytes, or all of a
    // shorter text: "hello" gives "hel", "ab" stays "ab".
    if (!s.comments.empty()) {
        FUZZ_CHECK(!full.comments.empty() && full.comments[0].text.compare(0, 3, s.comments[0].text) == 0 &&
                       s.comments[0].text.size() == std::min<size_t>(3, full.comments[0].text.size()),
                   "tight comment is not the start of the first");
    }
}

// found tells whether the handler reached the image, even if loading it then failed. pixels holds
// one index per pixel and stays empty without a bitmap.
struct LoadResult {
    APIRET rc = 0;
    bool found = false;
    std::vector<uint8_t> pixels;
};

LoadResult LoadFrom(HGSTREAM hgs, unsigned image) {
    LoadResult out;
    HBITMAP hbm = 0;
    out.rc = pxlfuzz::LoadSubImage(hgs, static_cast<USHORT>(image), &hbm);
    // A failed decode can still leave a bitmap, so rc alone does not tell. The size and memory
    // codes count as found too, because the handler needs the descriptor's dimensions before it
    // can refuse them; a zero-width image gives PXL_ERR_BAD_SIZE and no bitmap.
    out.found = hbm != 0 || out.rc == PXL_ERR_BAD_SIZE || out.rc == PXL_ERR_TOO_LARGE || out.rc == PXL_ERR_NO_MEMORY;
    if (hbm) {
        PXLBITMAPDESC d = {};
        if (PxlQueryBitmap(hbm, &d) == 0) {
            out.pixels.resize(static_cast<size_t>(d.cx) * d.cy);
            if (PxlQueryBitmapIndices(hbm, out.pixels.data(), out.pixels.size()) != 0) Fail("pixels cannot be read");
        }
        PxlDeleteBitmap(hbm);
    }
    return out;
}

// index counts from 0 and the handler's sub-images from 1. An index equal to the number of images
// is allowed: it checks that the handler finds nothing there either.
void CheckImage(const uint8_t* data, size_t size, const Scan& s, size_t index) {
    HGSTREAM whole = 0;
    if (PxlOpenMemoryStream(data, size, &whole) != 0) Fail("cannot open memory stream");
    const LoadResult expect = LoadFrom(whole, static_cast<unsigned>(index + 1));
    PxlCloseStream(whole);
    // The scan also lists an image whose local table is cut off, with dataOffset left at zero, but
    // the handler is not expected to find that one. Without a local table the descriptor is
    // enough. The bounds test comes first because index may be one past the end.
    const bool listed =
        index < s.images.size() && (!s.images[index].localTable.present() || s.images[index].dataOffset != 0);
    FUZZ_CHECK(expect.found == listed, "image %zu: handler %s it (0x%X), the scan %s it", index + 1,
               expect.found ? "finds" : "does not find", expect.rc, listed ? "lists" : "does not list");
    if (!listed) return;
    HGSTREAM alone = 0;
    if (gifscan::OpenImageStream({data, size}, s, index, &alone) != 0) Fail("cannot open an image stream");
    // The separate stream presents the chosen image as its first, so sub-image 1 is requested
    // whatever index is.
    const LoadResult got = LoadFrom(alone, 1);
    PxlCloseStream(alone);
    // Failure codes must agree too, so damaged image data has to fail the same way through both
    // streams.
    FUZZ_CHECK(got.rc == expect.rc, "image %zu: 0x%X from its own stream, 0x%X from the whole", index + 1, got.rc,
               expect.rc);
    FUZZ_CHECK(got.pixels == expect.pixels, "image %zu: pixels differ from its own stream", index + 1);
    // The same spliced over a host stream of the whole data.
    HGSTREAM base = 0;
    if (PxlOpenMemoryStream(data, size, &base) != 0) Fail("cannot open memory stream");
    if (gifscan::OpenImageStream(base, s, index, &alone) != 0) Fail("cannot open an image stream over a stream");
    const LoadResult over = LoadFrom(alone, 1);
    // The image stream is closed before base, the stream it was opened over; base has to stay open
    // while the load reads.
    PxlCloseStream(alone);
    PxlCloseStream(base);
    FUZZ_CHECK(over.rc == expect.rc && over.pixels == expect.pixels, "image %zu: differs over a host stream (0x%X)",
               index + 1, over.rc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PxlSetMaxPixels(kMaxPixels);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Counts before = Counts::Now();
    static const uint8_t kEmpty = 0;
    // Gives empty input a valid address to point at, with the size still 0.
    const uint8_t* p = size ? data : &kEmpty;
    const Scan m = gifscan::ScanMemory({p, size});
    HGSTREAM hgs = 0;
    if (PxlOpenMemoryStream(p, size, &hgs) != 0) Fail("cannot open memory stream");
    const Scan s = gifscan::ScanStream(hgs);
    FUZZ_CHECK(StreamPos(hgs) == 0, "stream scan did not set the stream back");
    PxlCloseStream(hgs);
    CheckSame(m, s);
    CheckInvariants(p, size, m);
    if (m.end != ScanEnd::NotGif) {
        CheckLimited(p, size, m);
        const size_t n = m.images.size();
        // The bound i <= n takes in the index after the last image. One image gives indexes 0 and
        // 1, and the handler must not find the second.
        for (size_t i = 0; i < kLoadedImages && i <= n; ++i) CheckImage(p, size, m, i);
        // With more than three images, the last and the one after it are tried as well: five
        // images give 0, 1, 2, 4 and 5. CheckImage(n) asks for sub-image n + 1, which must fit a
        // USHORT; at n = 65535 it would wrap to 0.
        if (n > kLoadedImages && n < 0xFFFF) {
            CheckImage(p, size, m, n - 1);
            CheckImage(p, size, m, n);
        }
    }
    FUZZ_CHECK(Counts::Now() == before, "host objects left behind");
    return 0;
}
