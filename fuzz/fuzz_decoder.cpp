// fuzz_decoder.cpp - LZWDecode and GetNextCode driven directly, each checked
// against a small reference written from the stream format.
//
// Input: bytes 0-1 width, bytes 2-3 height, byte 4 flags, then the image data
// as it stands in a GIF (minimum code size, sub-blocks, terminator).
//   flags bits 0-2: bits per pixel - 1
//   flags bit 3:    interlaced
//   flags bit 4:    the header says width 0 (the bitmap itself is 1 wide)
//   flags bit 5:    a height past 32768 rows, 1 to 4 wide
//   flags bit 6:    encoder mode: the rest is options and pixels, which an
//                   encoder of the tests (lzwcodes.h) turns into valid data the
//                   project's encoder would not write (clears anywhere, no
//                   clear on a full table, matches cut short, any sub-block
//                   size); the decode must give exactly those pixels
//   flags bit 7:    code reader mode: GetNextCode with pseudo-random widths
//                   from 3 to 12, compared code by code
//
// In decoder mode the reference, a literal decoder that follows the
// handler's choices for codes the table does not define as well, decides
// every result, every pixel and the final stream position: the fast decoder
// must agree with it on any data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "gifpriv.h"
#include "lzwcodes.h"
#include "ref_decoder.h"

using namespace pxlfuzz;

namespace {

bool IsDefinedDecodeCode(APIRET rc) {
    return rc == 0 || rc == IFH_ERR_END_OF_DATA || rc == IFH_ERR_SET_BITS || rc == IFH_ERR_BAD_CODE_SIZE ||
           rc == IFH_ERR_BAD_DATA || rc == IFH_ERR_NO_MEMORY || IsStreamEndCode(rc);
}

void DecoderMode(uint16_t width, uint16_t height, uint16_t bits, bool interlace, bool zeroWidth,
                 const uint8_t* p, size_t n) {
    const uint16_t hdrWidth = zeroWidth ? 0 : width;
    const unsigned ncolors = 1u << bits;
    std::vector<RGB2> colors(ncolors);
    for (unsigned i = 0; i < ncolors; ++i) {
        BYTE v = static_cast<BYTE>(i * 255 / (ncolors - 1));
        colors[i] = RGB2{v, v, v, 0};
    }
    HBITMAP hbm = 0;
    if (PxlCreateBitmapFromBits(width, height, bits, nullptr, colors.data(), ncolors, &hbm) != 0)
        Fail("cannot create a %ux%u bitmap", width, height);
    HPS hps = 0;
    if (PxlCreatePS(&hps) != 0 || GpiSetBitmap(hps, hbm) == HBM_ERROR) Fail("cannot select the bitmap");

    alignas(8) BYTE info[LOAD_BITMAPINFO_SIZE] = {};
    auto* pbi2 = reinterpret_cast<PBITMAPINFO2>(info);
    pbi2->cbFix = 64;
    pbi2->cx = hdrWidth;
    pbi2->cy = height;
    pbi2->cPlanes = 1;
    pbi2->cBitCount = bits;
    pbi2->ulIdentifier = 0x55555555u;
    std::memcpy(info + 64, colors.data(), 4 * ncolors);

    static const uint8_t kEmpty = 0;
    HGSTREAM hgs = 0;
    if (PxlOpenMemoryStream(n ? p : &kEmpty, n, &hgs) != 0) Fail("cannot open memory stream");
    const APIRET rc = LZWDecode(hgs, hps, pbi2, interlace ? 1 : 0);
    const ULONG pos = StreamPos(hgs);
    PxlCloseStream(hgs);
    FUZZ_CHECK(IsDefinedDecodeCode(rc), "undocumented decoder result 0x%X", rc);

    std::vector<uint8_t> got(static_cast<size_t>(width) * height);
    if (PxlQueryBitmapIndices(hbm, got.data(), got.size()) != 0) Fail("cannot read the bitmap");
    GpiSetBitmap(hps, 0);
    GpiDestroyPS(hps);
    PxlDeleteBitmap(hbm);

    if (zeroWidth) {
        for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == 0, "pixel written for a 0-wide image");
        return;
    }
    RefDecoder ref(width, height, bits, interlace);
    const RefResult r = ref.Run(p, n);
    switch (r.kind) {
        case RefKind::SizeUnreadable:
            FUZZ_CHECK(IsStreamEndCode(rc), "missing code size byte gave 0x%X", rc);
            return;
        case RefKind::BadSize:
            FUZZ_CHECK(rc == IFH_ERR_BAD_CODE_SIZE, "code size %u gave 0x%X", p[0], rc);
            FUZZ_CHECK(pos == 1, "after a bad code size the stream is at %lu", (unsigned long)pos);
            for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == 0, "pixel written after a bad code size");
            return;
        case RefKind::Defined:
            break;
    }
    if (r.rc == 0 && r.skipFailed) {
        FUZZ_CHECK(IsStreamEndCode(rc), "cut-off chain after the end code gave 0x%X", rc);
    } else {
        FUZZ_CHECK(rc == r.rc, "%ux%u %u-bit%s: result 0x%X, expected 0x%X", width, height, bits,
                   interlace ? " interlaced" : "", rc, r.rc);
    }
    if (rc == 0) FUZZ_CHECK(pos == r.endPos, "decoded, stream at %lu, expected %zu", (unsigned long)pos, r.endPos);
    FUZZ_CHECK(pbi2->ulIdentifier == 0, "ulIdentifier not cleared");
    for (size_t i = 0; i < got.size(); ++i) {
        if (r.known[i] && got[i] != r.image[i])
            Fail("%ux%u %u-bit%s: pixel %zu (row %zu col %zu) is %u, expected %u", width, height, bits,
                 interlace ? " interlaced" : "", i, i / width, i % width, got[i], r.image[i]);
    }
}

// Options of the harness encoder, from the bytes after the header:
//   byte 0 bits 0-1: on a full table clear at 4096, at 4095, never (2, 3)
//   byte 0 bit 2:    no clear code before the first code
//   byte 0 bit 3:    at 1 bit per pixel, minimum code size 1 (else 2)
//   byte 1 bits 0-3: a clear after every 64 * n codes as well (0: none)
//   byte 1 bits 4-7: each pixel byte stands for n + 1 pixels
//   byte 2:          stop a match short every (n & 15) extensions (0: never)
//   byte 3:          sub-block size (0: 255)
void EncoderMode(uint16_t width, uint16_t bits, bool interlace, const uint8_t* p, size_t n) {
    if (n < 4) return;
    static const lzwcodes::Full kFull[4] = {lzwcodes::Full::Clear4096, lzwcodes::Full::Clear4095,
                                            lzwcodes::Full::Never, lzwcodes::Full::Never};
    lzwcodes::EncodeOptions o;
    o.full = kFull[p[0] & 3];
    o.leadingClear = (p[0] & 4) == 0;
    o.clearEvery = 64u * (p[1] & 15);
    const unsigned repeat = 1u + (p[1] >> 4);
    o.stopEvery = p[2] & 15;
    const size_t chunk = p[3] ? p[3] : 255;
    const uint8_t mask = static_cast<uint8_t>((1u << bits) - 1);
    std::vector<uint8_t> stream;  // pixels in the order the data holds them
    for (size_t i = 4; i < n && stream.size() < (1u << 18); ++i)
        stream.insert(stream.end(), repeat, static_cast<uint8_t>(p[i] & mask));
    if (stream.empty()) return;
    if (stream.size() < width) width = static_cast<uint16_t>(stream.size());
    const uint16_t height = static_cast<uint16_t>(std::min<size_t>(stream.size() / width, 4096));
    stream.resize(static_cast<size_t>(width) * height);

    // Where each stored row belongs in the picture, top row first.
    std::vector<unsigned> rowOf;
    if (interlace) {
        static const unsigned kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (unsigned r = kStart[pass]; r < height; r += kStep[pass]) rowOf.push_back(r);
    } else {
        for (unsigned r = 0; r < height; ++r) rowOf.push_back(r);
    }
    std::vector<uint8_t> picture(stream.size());
    for (unsigned i = 0; i < height; ++i)
        std::memcpy(&picture[static_cast<size_t>(rowOf[i]) * width], &stream[static_cast<size_t>(i) * width], width);

    const unsigned m = bits >= 2 ? bits : (p[0] & 8) ? 1 : 2;
    const std::vector<uint8_t> data = lzwcodes::ImageData(m, lzwcodes::Encode(stream, m, o), chunk);
    RefDecoder ref(width, height, bits, interlace);
    const RefResult r = ref.Run(data.data(), data.size());
    FUZZ_CHECK(r.kind == RefKind::Defined && r.rc == 0 && r.image == picture,
               "harness encoder and reference decoder disagree (kind %d, rc 0x%X)", static_cast<int>(r.kind), r.rc);
    DecoderMode(width, height, bits, interlace, false, data.data(), data.size());
}

void CodeReaderMode(uint32_t seed, const uint8_t* p, size_t n) {
    static const uint8_t kEmpty = 0;
    HGSTREAM hgs = 0;
    if (PxlOpenMemoryStream(n ? p : &kEmpty, n, &hgs) != 0) Fail("cannot open memory stream");
    READCODEBUFF rcb;
    std::memset(&rcb, 0xCD, sizeof rcb);
    rcb.sBytesLeft = 0;
    rcb.usBitsLeft = 0;
    rcb.pbNext = rcb.abBuffer;
    RefBits ref(p, n, 0);
    uint32_t x = seed | 1;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        const USHORT width = static_cast<USHORT>(3 + (x >> 16) % 10);
        USHORT code = 0xFFFF;
        uint16_t want = 0;
        const SHORT got = GetNextCode(hgs, &code, width, &rcb);
        const bool ok = ref.Code(width, &want);
        if (!ok) {
            FUZZ_CHECK(got < 0, "code %d (%u bits): read %u where the data has ended", i, width, code);
            FUZZ_CHECK(code == 0xFFFF, "code %d: a failed read stored a code", i);
            break;
        }
        FUZZ_CHECK(got == static_cast<SHORT>(width), "code %d (%u bits): result %d", i, width, got);
        FUZZ_CHECK(code == want, "code %d (%u bits): %u, expected %u", i, width, code, want);
        FUZZ_CHECK(rcb.usBitsLeft == ref.bitsLeft(), "code %d: %u bits left, expected %u", i, rcb.usBitsLeft,
                   ref.bitsLeft());
        FUZZ_CHECK(StreamPos(hgs) == ref.pos(), "code %d: stream at %lu, expected %zu", i,
                   (unsigned long)StreamPos(hgs), ref.pos());
    }
    PxlCloseStream(hgs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const Counts before = Counts::Now();
    const uint16_t w16 = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint16_t h16 = static_cast<uint16_t>(data[2] | data[3] << 8);
    const uint8_t flags = data[4];
    if (flags & 0x80) {
        CodeReaderMode(static_cast<uint32_t>(w16) << 16 | h16, data + 5, size - 5);
    } else if (flags & 0x40) {
        EncoderMode(static_cast<uint16_t>(1 + w16 % 300), static_cast<uint16_t>((flags & 7) + 1), (flags & 8) != 0,
                    data + 5, size - 5);
    } else {
        const uint16_t bits = static_cast<uint16_t>((flags & 7) + 1);
        uint16_t width = static_cast<uint16_t>(1 + w16 % 300);
        uint16_t height = static_cast<uint16_t>(1 + h16 % 300);
        if (flags & 0x20) {
            width = static_cast<uint16_t>(1 + w16 % 4);
            height = static_cast<uint16_t>(32760 + h16 % 16);
        }
        DecoderMode(width, height, bits, (flags & 8) != 0, (flags & 0x10) != 0, data + 5, size - 5);
    }
    FUZZ_CHECK(Counts::Now() == before, "host objects left behind");
    return 0;
}
