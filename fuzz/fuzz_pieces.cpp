// fuzz_pieces.cpp - any bytes as a GIF stream, each of images 1 and 2 loaded
// twice: decoded from the stream, and read ahead and decoded in pieces on
// four workers, with the piece thresholds set so low that small images are
// cut at nearly every clear code.
//
// Aborts when the two loads differ in anything the caller can see: the
// result, whether a bitmap was made, any of its pixels (the rows stored
// before a failure included), where the stream stands afterwards, or the
// handler and flavor reported; or when a load leaves a host object behind.
// The cut (how far apart pieces start, how large their buffers are, how many
// decode at a time) follows from the input's bytes, so that buffers that
// overflow and groups of one piece are tried too.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "gifpriv.h"

using namespace pxlfuzz;

namespace {

constexpr unsigned long long kMaxPixels = 1024ull * 1024;

struct Seen {
    APIRET rc = 0;
    bool bitmapMade = false;
    ULONG pos = 0;
    USHORT handler = 0, flavor = 0;
    std::vector<uint8_t> indices;  // the whole bitmap, loaded or not
};

Seen Load(const uint8_t* data, size_t size, USHORT image) {
    static const uint8_t kEmpty = 0;
    HGSTREAM hgs = 0;
    if (PxlOpenMemoryStream(size ? data : &kEmpty, size, &hgs) != 0) Fail("cannot open memory stream");
    Seen seen;
    USHORT sub = image;
    HBITMAP hbm = 0;
    LOADIMAGEREQ req = {};
    req.hgs = hgs;
    req.pusHandler = &seen.handler;
    req.pusFlavor = &seen.flavor;
    req.pusSubImage = &sub;
    req.phbm = &hbm;
    seen.rc = IfhLoadImage(&req);
    seen.pos = StreamPos(hgs);
    seen.bitmapMade = hbm != 0;
    if (hbm) {
        PXLBITMAPDESC d = {};
        FUZZ_CHECK(PxlQueryBitmap(hbm, &d) == 0, "bitmap cannot be queried");
        seen.indices.resize(static_cast<size_t>(d.cx) * d.cy);
        FUZZ_CHECK(PxlQueryBitmapIndices(hbm, seen.indices.data(), seen.indices.size()) == 0,
                   "pixels cannot be read");
        PxlDeleteBitmap(hbm);
    }
    PxlCloseStream(hgs);
    return seen;
}

// A cut that depends on the input: a hash of its bytes.
PIECETUNING CutFor(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    PIECETUNING t = {};
    t.cMinPixels = 1;
    t.cbMinPiece = 1 + (h & 15);                                       // 1..16 bytes
    t.cMinPieces = 2;
    t.cMaxPieceBuffer = (h >> 4) & 1 ? 0 : 1 + ((h >> 5) & 255);      // as budgeted, or 1..256 pixels
    t.cPiecesPerGroup = 1 + ((h >> 13) & 7);                          // 1..8
    t.cMaxPixelsPerByte = 0xFFFFFFFFu;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PxlSetMaxPixels(kMaxPixels);
    PxlSetWorkers(4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Counts before = Counts::Now();
    PIECETUNING fromStream = {};
    fromStream.cMinPixels = 0xFFFFFFFFu;  // never in pieces
    const PIECETUNING inPieces = CutFor(data, size);
    for (USHORT image = 1; image <= 2; ++image) {
        SetPieceTuning(&fromStream);
        const Seen s = Load(data, size, image);
        SetPieceTuning(&inPieces);
        const Seen p = Load(data, size, image);
        SetPieceTuning(nullptr);
        FUZZ_CHECK(p.rc == s.rc, "image %u: in pieces 0x%X, from the stream 0x%X", image, p.rc, s.rc);
        FUZZ_CHECK(p.bitmapMade == s.bitmapMade, "image %u: a bitmap made by one load only", image);
        FUZZ_CHECK(p.pos == s.pos, "image %u (rc 0x%X): stream at %lu in pieces, %lu from the stream", image, s.rc,
                   (unsigned long)p.pos, (unsigned long)s.pos);
        FUZZ_CHECK(p.handler == s.handler && p.flavor == s.flavor, "image %u: handler or flavor differ", image);
        FUZZ_CHECK(p.indices.size() == s.indices.size(), "image %u: bitmaps of different sizes", image);
        for (size_t i = 0; i < s.indices.size(); ++i)
            if (p.indices[i] != s.indices[i])
                Fail("image %u (rc 0x%X): pixel %zu is %u in pieces, %u from the stream", image, s.rc, i,
                     p.indices[i], s.indices[i]);
    }
    FUZZ_CHECK(Counts::Now() == before, "host objects left behind");
    return 0;
}
