// fuzz_roundtrip.cpp - input bytes make a small bitmap; save it, load it back.
//
// Input: byte 0 selects the depth (bits 0-1: 1, 4, 8, 8), the flavor (bit 2),
// pseudo-random pixels instead of repeated input bytes (bit 3, fills the
// encoder's table and forces clear codes) and a caller presentation space for
// the save (bit 4); bytes 1-2 the width - 1 (mod 512), byte 3 the height - 1
// (cut to at most 32K pixels); then the palette (3 bytes per colour, missing bytes made up), then the
// pixels, top row first, repeated as needed.
//
// Aborts when the save fails, the bytes before the compressed data are not
// the fixed layout for the depth, the reference decoder does not read the
// saved data back to the same pixels, the load fails, or the loaded pixels,
// depth or colours differ from the bitmap saved, or when an object is left.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "ref_decoder.h"

using namespace pxlfuzz;

namespace {

constexpr size_t kMaxPixels = 1u << 15;

struct Picture {
    LONG cx = 1, cy = 1;
    USHORT bits = 1;
    USHORT flavor = IFH_FLAVOR_GIF89A;
    bool callerPs = false;
    std::vector<RGB2> colors;
    std::vector<uint8_t> indices;  // one per pixel, top row first, masked to the depth
};

Picture MakePicture(const uint8_t* data, size_t size) {
    Picture pic;
    auto at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
    const uint8_t mode = at(0);
    static const USHORT kBits[4] = {1, 4, 8, 8};
    pic.bits = kBits[mode & 3];
    pic.flavor = (mode & 4) ? IFH_FLAVOR_GIF87A : IFH_FLAVOR_GIF89A;
    pic.callerPs = (mode & 16) != 0;
    pic.cx = 1 + ((at(1) | at(2) << 8) % 512);
    pic.cy = 1 + at(3);
    if (static_cast<size_t>(pic.cx) * pic.cy > kMaxPixels) pic.cy = static_cast<LONG>(kMaxPixels / pic.cx);

    size_t off = 4;
    const unsigned ncolors = 1u << pic.bits;
    pic.colors.resize(ncolors);
    for (unsigned i = 0; i < ncolors; ++i) {
        RGB2& c = pic.colors[i];
        c.bRed = off < size ? data[off] : static_cast<BYTE>(i * 37);
        c.bGreen = off + 1 < size ? data[off + 1] : static_cast<BYTE>(i * 91);
        c.bBlue = off + 2 < size ? data[off + 2] : static_cast<BYTE>(255 - i);
        c.fcOptions = 0;
        off += 3;
    }
    const uint8_t* px = off < size ? data + off : nullptr;
    const size_t npx = off < size ? size - off : 0;
    const size_t total = static_cast<size_t>(pic.cx) * pic.cy;
    const uint8_t mask = static_cast<uint8_t>(ncolors - 1);
    pic.indices.resize(total);
    uint32_t state = 0x9E3779B9u;
    for (size_t i = 0; i < npx; ++i) state = (state ^ px[i]) * 0x01000193u;
    for (size_t i = 0; i < total; ++i) {
        uint8_t v;
        if (mode & 8) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            v = static_cast<uint8_t>(state >> 24);
        } else {
            v = npx ? px[i % npx] : 0;
        }
        pic.indices[i] = v & mask;
    }
    return pic;
}

std::vector<uint8_t> Indices(HBITMAP hbm, const Picture& pic) {
    std::vector<uint8_t> out(pic.indices.size());
    FUZZ_CHECK(PxlQueryBitmapIndices(hbm, out.data(), out.size()) == 0, "cannot read bitmap pixels");
    return out;
}

std::vector<uint8_t> Save(HBITMAP hbm, const Picture& pic) {
    HGSTREAM out = 0;
    if (PxlCreateMemoryStream(&out) != 0) Fail("cannot create a memory write stream");
    HPS ps = 0;
    if (pic.callerPs) {
        if (PxlCreatePS(&ps) != 0) Fail("cannot create a presentation space");
        if (GpiSetBitmap(ps, hbm) == HBM_ERROR) Fail("cannot select the bitmap");
    }
    SAVEIMAGEREQ sr = {};
    sr.hgs = out;
    sr.hbm = hbm;
    sr.usFlavor = pic.flavor;
    sr.hps = ps;
    APIRET rc = IfhSaveImage(&sr);
    FUZZ_CHECK(rc == 0, "save of %ldx%ld at %u bits failed: 0x%X", (long)pic.cx, (long)pic.cy, pic.bits, rc);
    if (ps) {
        HBITMAP selected = 0;
        FUZZ_CHECK(PxlQueryPSBitmap(ps, &selected) == 0 && selected == hbm,
                   "save changed the caller's presentation space");
        GpiSetBitmap(ps, 0);
        GpiDestroyPS(ps);
    }
    BYTE* pb = nullptr;
    size_t cb = 0;
    if (PxlTakeMemoryStreamData(out, &pb, &cb) != 0) Fail("cannot take the saved bytes");
    std::vector<uint8_t> bytes(pb, pb + cb);
    PxlFree(pb);
    PxlCloseStream(out);
    return bytes;
}

void CheckLayout(const std::vector<uint8_t>& f, const Picture& pic) {
    const size_t n = 1u << pic.bits;
    const size_t head = 23 + 3 * n;  // bytes before the minimum code size
    FUZZ_CHECK(f.size() >= head + 3, "saved stream of %zu bytes is too short", f.size());
    FUZZ_CHECK(std::memcmp(f.data(), pic.flavor == IFH_FLAVOR_GIF87A ? "GIF87a" : "GIF89a", 6) == 0,
               "wrong signature");
    FUZZ_CHECK((f[6] | f[7] << 8) == pic.cx && (f[8] | f[9] << 8) == pic.cy, "screen size differs");
    FUZZ_CHECK(f[10] == (0xB0 | (pic.bits - 1)) && f[11] == 0 && f[12] == 0, "screen descriptor flags 0x%02X",
               f[10]);
    for (size_t i = 0; i < n; ++i) {
        const RGB2& c = pic.colors[i];
        FUZZ_CHECK(f[13 + 3 * i] == c.bRed && f[14 + 3 * i] == c.bGreen && f[15 + 3 * i] == c.bBlue,
                   "global table entry %zu differs", i);
    }
    const uint8_t* d = f.data() + 13 + 3 * n;
    FUZZ_CHECK(d[0] == 0x2C && d[1] == 0 && d[2] == 0 && d[3] == 0 && d[4] == 0, "image descriptor start");
    FUZZ_CHECK((d[5] | d[6] << 8) == pic.cx && (d[7] | d[8] << 8) == pic.cy, "image size differs");
    FUZZ_CHECK(d[9] == pic.bits - 1, "image descriptor flags 0x%02X", d[9]);
    FUZZ_CHECK(f[head] == (pic.bits == 1 ? 2 : pic.bits), "minimum code size %u", f[head]);
    FUZZ_CHECK(f.back() == 0x3B && f[f.size() - 2] == 0, "stream does not end with terminator and trailer");
    // One image whose sub-block chain is well formed and ends just before the trailer.
    const gifscan::Scan s = gifscan::ScanMemory(f);
    FUZZ_CHECK(s.end == gifscan::ScanEnd::Trailer && s.endOffset == f.size() && s.images.size() == 1 &&
                   s.images[0].complete && s.images[0].dataOffset == head && s.images[0].dataEnd == f.size() - 1,
               "sub-block chain malformed");
    // A decoder written from the format, not the handler's own, must read the
    // data back exactly: an encoder and decoder that agree on a mistake would
    // pass the round trip alone.
    RefDecoder ref(static_cast<uint16_t>(pic.cx), static_cast<uint16_t>(pic.cy), pic.bits, false);
    const RefResult r = ref.Run(f.data() + head, f.size() - head);
    FUZZ_CHECK(r.kind == RefKind::Defined && r.rc == 0 && !r.skipFailed,
               "reference decoder rejects the saved data (kind %d, rc 0x%X)", static_cast<int>(r.kind), r.rc);
    FUZZ_CHECK(r.endPos == f.size() - head - 1, "reference decoder ends the data elsewhere");
    FUZZ_CHECK(r.image == pic.indices, "reference decoder reads other pixels from the saved data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Counts before = Counts::Now();
    const Picture pic = MakePicture(data, size);

    HBITMAP hbm = 0;
    APIRET rc = PxlCreateBitmapFromIndices(pic.cx, pic.cy, pic.bits, pic.indices.data(), pic.colors.data(),
                                           static_cast<ULONG>(pic.colors.size()), &hbm);
    if (rc != 0) Fail("cannot create the source bitmap: 0x%X", rc);
    const std::vector<uint8_t> original = Indices(hbm, pic);
    FUZZ_CHECK(original == pic.indices, "host changed the source pixels");

    const std::vector<uint8_t> file = Save(hbm, pic);
    CheckLayout(file, pic);
    FUZZ_CHECK(Indices(hbm, pic) == original, "save changed the bitmap's pixels");
    PxlDeleteBitmap(hbm);

    HGSTREAM in = 0;
    if (PxlOpenMemoryStream(file.data(), file.size(), &in) != 0) Fail("cannot open the saved bytes");
    HBITMAP loaded = 0;
    USHORT flavor = 0;
    LOADIMAGEREQ req = {};
    req.hgs = in;
    req.pusFlavor = &flavor;
    req.phbm = &loaded;
    rc = IfhLoadImage(&req);
    FUZZ_CHECK(rc == 0, "loading a saved %ldx%ld %u-bit image failed: 0x%X", (long)pic.cx, (long)pic.cy,
               pic.bits, rc);
    FUZZ_CHECK(flavor == pic.flavor, "flavor %u read back as %u", pic.flavor, flavor);
    FUZZ_CHECK(StreamPos(in) == file.size() - 1, "load did not stop at the trailer");
    PxlCloseStream(in);

    PXLBITMAPDESC desc = {};
    FUZZ_CHECK(PxlQueryBitmap(loaded, &desc) == 0, "loaded bitmap cannot be queried");
    FUZZ_CHECK(desc.cx == static_cast<ULONG>(pic.cx) && desc.cy == static_cast<ULONG>(pic.cy) &&
                   desc.cBitCount == pic.bits,
               "loaded %lux%lu at %u bits", (unsigned long)desc.cx, (unsigned long)desc.cy, desc.cBitCount);
    const std::vector<uint8_t> back = Indices(loaded, pic);
    if (back != original) {
        size_t i = 0;
        while (back[i] == original[i]) ++i;
        Fail("%ldx%ld %u-bit: pixel %zu (row %zu col %zu) is %u, saved %u", (long)pic.cx, (long)pic.cy, pic.bits,
             i, i / pic.cx, i % pic.cx, back[i], original[i]);
    }
    RGB2 colors[256] = {};
    ULONG count = 0;
    FUZZ_CHECK(PxlQueryBitmapColors(loaded, colors, 256, &count) == 0 && count >= pic.colors.size(),
               "loaded colours cannot be read");
    for (size_t i = 0; i < pic.colors.size(); ++i) {
        FUZZ_CHECK(colors[i].bRed == pic.colors[i].bRed && colors[i].bGreen == pic.colors[i].bGreen &&
                       colors[i].bBlue == pic.colors[i].bBlue,
                   "colour %zu differs after the round trip", i);
    }
    PxlDeleteBitmap(loaded);
    FUZZ_CHECK(Counts::Now() == before, "host objects left behind");
    return 0;
}
