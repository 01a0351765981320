// fuzz_load.cpp - any bytes as a GIF stream: query, then load images 1, 2 and 3.
//
// Aborts when a call returns a code outside the documented set, when the
// result or stream position disagrees with an independent walk of the block
// structure (wrong code for a truncated, foreign or trailer-ended stream; a
// failed bitmap creation or decode that does not put the stream back where
// the load began; a success that does not stop after the image's block
// terminator), when a loaded bitmap has the wrong size, depth or colours,
// when the result or the pixels differ from the reference decoder's, or when
// a host object is left behind.
//
// Each image is loaded with a different presentation-space arrangement:
// image 1 with flLoad 0 (the load's PS is destroyed), image 2 with flLoad 1
// (the PS is handed back) from a stream that starts 3 bytes in, image 3 into
// a presentation space the caller made.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "ref_decoder.h"

using namespace pxlfuzz;

namespace {

constexpr unsigned long long kMaxPixels = 1024ull * 1024;  // keeps runs fast; larger sizes only take longer
constexpr size_t kPrefix = 3;  // junk before the GIF data for image 2

void CheckQuery(const uint8_t* data, size_t size) {
    static const uint8_t kEmpty = 0;
    HGSTREAM hgs = 0;
    if (PxlOpenMemoryStream(size ? data : &kEmpty, size, &hgs) != 0) Fail("cannot open memory stream");
    IMAGEINFO ii = {};
    ii.usFlavor = 0x7777;
    ii.usHandler = 0x7777;
    APIRET rc = IfhQueryImageInfo(hgs, 0, &ii);
    ULONG pos = StreamPos(hgs);
    bool gif = size >= 6 && std::memcmp(data, "GIF8", 4) == 0 && (data[4] == '7' || data[4] == '9') &&
               data[5] == 'a';
    if (size < 6) {
        FUZZ_CHECK(IsStreamEndCode(rc), "query of %zu bytes: rc 0x%X", size, rc);
    } else if (gif) {
        FUZZ_CHECK(rc == 0, "query of a GIF signature: rc 0x%X", rc);
        FUZZ_CHECK(ii.usHandler == IFH_HANDLER_GIF, "query: handler %u", ii.usHandler);
        FUZZ_CHECK(ii.usFlavor == (data[4] == '7' ? IFH_FLAVOR_GIF87A : IFH_FLAVOR_GIF89A),
                   "query: flavor %u", ii.usFlavor);
        FUZZ_CHECK(pos == 0, "query did not set the stream back (pos %lu)", (unsigned long)pos);
    } else {
        FUZZ_CHECK(rc == IFH_ERR_UNSUPPORTED, "query of a foreign signature: rc 0x%X", rc);
        FUZZ_CHECK(ii.usFlavor == 0x7777 && ii.usHandler == 0x7777, "query wrote into IMAGEINFO on failure");
        FUZZ_CHECK(pos == 0, "query did not set the stream back (pos %lu)", (unsigned long)pos);
    }
    PxlCloseStream(hgs);
}

void CheckLoadedBitmap(HBITMAP hbm, const GifWalk& w, unsigned image) {
    PXLBITMAPDESC desc = {};
    FUZZ_CHECK(PxlQueryBitmap(hbm, &desc) == 0, "image %u: loaded bitmap cannot be queried", image);
    FUZZ_CHECK(desc.cx == w.width && desc.cy == w.height, "image %u: bitmap %lux%lu, descriptor %ux%u",
               image, (unsigned long)desc.cx, (unsigned long)desc.cy, w.width, w.height);
    FUZZ_CHECK(desc.cBitCount == PxlStoredBitCount(w.bitCount), "image %u: depth %u for %u bits", image,
               desc.cBitCount, w.bitCount);
    if (!w.hasTable) return;
    RGB2 colors[256] = {};
    ULONG count = 0;
    FUZZ_CHECK(PxlQueryBitmapColors(hbm, colors, 256, &count) == 0, "image %u: colours cannot be read", image);
    FUZZ_CHECK(count >= w.tableEntries, "image %u: %lu colours for a %u-entry table", image,
               (unsigned long)count, w.tableEntries);
    for (unsigned i = 0; i < w.tableEntries; ++i) {
        const RGB2& c = colors[i];
        FUZZ_CHECK(c.bRed == w.table[3 * i] && c.bGreen == w.table[3 * i + 1] && c.bBlue == w.table[3 * i + 2],
                   "image %u: colour %u differs from the stream's table", image, i);
    }
}

// The decode of an image has one right result, which the reference decoder
// gives: code, pixels (rows stored before a failure included) and the end of
// the data.
void CheckAgainstReference(const uint8_t* p, size_t n, const GifWalk& w, unsigned image, APIRET rc, HBITMAP hbm) {
    // Rows go to the bitmap at its stored depth: indices are masked to that.
    RefDecoder ref(w.width, w.height, PxlStoredBitCount(w.bitCount), w.interlace);
    const RefResult r = ref.Run(p, n);
    if (r.kind != RefKind::Defined) return;
    if (r.rc == 0 && r.skipFailed) {
        FUZZ_CHECK(IsStreamEndCode(rc), "image %u: cut-off chain after the end code gave 0x%X", image, rc);
    } else {
        FUZZ_CHECK(rc == r.rc, "image %u (%ux%u, %u bits%s): result 0x%X, reference 0x%X", image, w.width,
                   w.height, w.bitCount, w.interlace ? ", interlaced" : "", rc, r.rc);
    }
    if (rc == 0) {
        FUZZ_CHECK(r.endPos == (w.chainComplete ? w.chainEnd - w.dataPos : n), "image %u: reference ends elsewhere",
                   image);
    }
    if (hbm == 0) return;
    std::vector<uint8_t> got(static_cast<size_t>(w.width) * w.height);
    FUZZ_CHECK(PxlQueryBitmapIndices(hbm, got.data(), got.size()) == 0, "image %u: pixels cannot be read", image);
    for (size_t i = 0; i < got.size(); ++i) {
        if (r.known[i] && got[i] != r.image[i])
            Fail("image %u (%ux%u, %u bits%s): pixel %zu (row %zu col %zu) is %u, reference %u", image, w.width,
                 w.height, w.bitCount, w.interlace ? ", interlaced" : "", i, i / w.width, i % w.width, got[i],
                 r.image[i]);
    }
}

void CheckLoad(const uint8_t* data, size_t size, unsigned image) {
    const size_t start = image == 2 ? kPrefix : 0;
    std::vector<uint8_t> buf(start + size + 1, 0xA5);
    if (size) std::memcpy(buf.data() + start, data, size);
    buf.back() = 0;  // never empty; the extra byte is outside the stream
    HGSTREAM hgs = 0;
    if (PxlOpenMemoryStream(buf.data(), buf.size() - 1, &hgs) != 0) Fail("cannot open memory stream");
    if (start && GsiSetPos(hgs, static_cast<LONG>(start), GSI_SEEK_SET, nullptr) != 0) Fail("cannot seek");

    HPS callerPs = 0;
    if (image == 3 && PxlCreatePS(&callerPs) != 0) Fail("cannot create a presentation space");
    const Counts before = Counts::Now();

    USHORT usHandler = 0x7777, usFlavor = 0, usSubImage = static_cast<USHORT>(image);
    HBITMAP hbm = 0;
    LOADIMAGEREQ req = {};
    req.flLoad = image == 2 ? 1 : 0;
    req.hgs = hgs;
    req.pusHandler = &usHandler;
    req.pusFlavor = &usFlavor;
    req.pusSubImage = &usSubImage;
    req.phbm = &hbm;
    req.hps = callerPs;
    APIRET rc = IfhLoadImage(&req);
    const ULONG pos = StreamPos(hgs);
    const GifWalk w = WalkToImage(data, size, image);

    FUZZ_CHECK(IsDefinedLoadCode(rc), "image %u: undocumented result 0x%X", image, rc);
    FUZZ_CHECK(usSubImage == image, "image %u: wanted-image variable changed to %u", image, usSubImage);
    switch (w.end) {
        case WalkEnd::NotGif:
            FUZZ_CHECK(rc == IFH_ERR_UNSUPPORTED, "image %u: foreign signature gave 0x%X", image, rc);
            FUZZ_CHECK(usHandler == 0x7777 && usFlavor == 0, "image %u: handler/flavor written for a foreign stream",
                       image);
            break;
        case WalkEnd::Truncated:
            FUZZ_CHECK(IsStreamEndCode(rc), "image %u: stream ends before the image data, rc 0x%X", image, rc);
            FUZZ_CHECK(hbm == 0, "image %u: bitmap created for a truncated header", image);
            break;
        case WalkEnd::Trailer:
            FUZZ_CHECK(rc == IFH_ERR_END_OF_DATA, "image %u: trailer before the image gave 0x%X", image, rc);
            FUZZ_CHECK(pos == start + w.trailerEnd, "image %u: after the trailer the stream is at %lu, not %zu",
                       image, (unsigned long)pos, start + w.trailerEnd);
            FUZZ_CHECK(hbm == 0, "image %u: bitmap created with no image", image);
            break;
        case WalkEnd::Reached: {
            const unsigned long long pixels = 1ull * w.width * w.height;
            if (w.width == 0 || w.height == 0) {
                FUZZ_CHECK(rc == PXL_ERR_BAD_SIZE, "image %u: %ux%u image gave 0x%X", image, w.width, w.height, rc);
            } else if (pixels > kMaxPixels) {
                FUZZ_CHECK(rc == PXL_ERR_TOO_LARGE, "image %u: %llu pixels over the cap gave 0x%X", image, pixels,
                           rc);
            } else if (w.dataPos >= size) {
                FUZZ_CHECK(IsStreamEndCode(rc), "image %u: missing code size byte gave 0x%X", image, rc);
            } else if (data[w.dataPos] < IFH_GIF_MIN_CODE_SIZE_LOW || data[w.dataPos] > IFH_GIF_MIN_CODE_SIZE_HIGH) {
                FUZZ_CHECK(rc == IFH_ERR_BAD_CODE_SIZE, "image %u: code size %u gave 0x%X", image,
                           data[w.dataPos], rc);
            } else {
                CheckAgainstReference(data + w.dataPos, size - w.dataPos, w, image, rc, hbm);
            }
            if (rc == 0) {
                // A whole image whose chain the data's end cuts short leaves
                // the stream at the end.
                const size_t end = start + (w.chainComplete ? w.chainEnd : size);
                FUZZ_CHECK(pos == end, "image %u: loaded, stream at %lu instead of %zu", image, (unsigned long)pos,
                           end);
                FUZZ_CHECK(hbm != 0, "image %u: success without a bitmap", image);
                CheckLoadedBitmap(hbm, w, image);
            } else {
                FUZZ_CHECK(pos == start, "image %u: failed with 0x%X but the stream is at %lu, not set back to %zu",
                           image, rc, (unsigned long)pos, start);
            }
            break;
        }
    }
    if (w.end != WalkEnd::NotGif && w.end != WalkEnd::Truncated) {
        FUZZ_CHECK(usHandler == IFH_HANDLER_GIF, "image %u: handler variable %u", image, usHandler);
        FUZZ_CHECK(usFlavor == (data[4] == '7' ? IFH_FLAVOR_GIF87A : IFH_FLAVOR_GIF89A),
                   "image %u: flavor variable %u", image, usFlavor);
    }

    // Presentation spaces: handed back only on a kept success, the caller's never touched.
    if (image == 2 && rc == 0) {
        FUZZ_CHECK(req.hps != 0, "image 2: flLoad 1 success without a presentation space");
        HBITMAP selected = 0;
        FUZZ_CHECK(PxlQueryPSBitmap(req.hps, &selected) == 0 && selected == hbm,
                   "image 2: handed-back presentation space does not hold the bitmap");
        GpiSetBitmap(req.hps, 0);
        GpiDestroyPS(req.hps);
    } else if (image == 3) {
        FUZZ_CHECK(req.hps == callerPs, "image 3: caller's presentation space replaced");
        HBITMAP selected = 0;
        FUZZ_CHECK(PxlQueryPSBitmap(callerPs, &selected) == 0, "image 3: caller's presentation space destroyed");
        if (rc == 0) FUZZ_CHECK(selected == hbm, "image 3: bitmap not selected in the caller's space");
        GpiSetBitmap(callerPs, 0);
    } else {
        FUZZ_CHECK(req.hps == 0, "image %u: presentation space left in the request (rc 0x%X)", image, rc);
    }
    if (hbm != 0) PxlDeleteBitmap(hbm);
    const Counts after = Counts::Now();
    FUZZ_CHECK(after == before, "image %u: objects left behind (rc 0x%X): streams %lu->%lu bitmaps %lu->%lu ps %lu->%lu",
               image, rc, (unsigned long)before.streams, (unsigned long)after.streams,
               (unsigned long)before.bitmaps, (unsigned long)after.bitmaps, (unsigned long)before.pses,
               (unsigned long)after.pses);
    if (callerPs) GpiDestroyPS(callerPs);
    PxlCloseStream(hgs);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PxlSetMaxPixels(kMaxPixels);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Counts before = Counts::Now();
    CheckQuery(data, size);
    for (unsigned image = 1; image <= 3; ++image) CheckLoad(data, size, image);
    FUZZ_CHECK(Counts::Now() == before, "host objects left behind");
    return 0;
}
