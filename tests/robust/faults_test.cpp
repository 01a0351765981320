// faults_test.cpp - every stream call of a load and of a save made to fail in
// turn, and reads made short: the injected code (or the decoder's own
// end-of-data code where the code reader checks counts) comes back, nothing
// the handler made stays alive, a caller's presentation space survives, a
// failed decode sets the stream back, and a save never reports success after
// a write failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "gifbuild.h"
#include "loadcheck.h"
#include "piecetuning.h"
#include "testsupport.h"

using namespace gifbuild;
using pxltest::Bytes;
using pxltest::CallKind;
using pxltest::FaultStream;
using pxltest::ObjectCounts;

namespace {

constexpr APIRET kInjected = FaultStream::kInjected;
constexpr ULONG kStart = 3;  // the GIF starts 3 bytes into the stream

enum class PsMode { Destroy, Keep, Caller };
const PsMode kPsModes[] = {PsMode::Destroy, PsMode::Keep, PsMode::Caller};
const char* PsModeName(PsMode m) {
    return m == PsMode::Destroy ? "flLoad 0" : m == PsMode::Keep ? "flLoad 1" : "caller's PS";
}

struct Outcome {
    APIRET rc = 0;
    bool bitmapMade = false;
    std::vector<uint8_t> pixels;
};

// One load through a fault stream, with every object it made released again.
// The caller's presentation space, when there is one, must still exist.
Outcome LoadVia(FaultStream& fs, unsigned image, PsMode mode) {
    Outcome out;
    HPS callerPs = 0;
    if (mode == PsMode::Caller) {
        EXPECT_EQ(PxlCreatePS(&callerPs), 0u);
    }
    USHORT sub = static_cast<USHORT>(image);
    HBITMAP hbm = 0;
    LOADIMAGEREQ req = {};
    req.flLoad = mode == PsMode::Keep ? 1 : 0;
    req.hgs = fs.handle();
    req.pusSubImage = &sub;
    req.phbm = &hbm;
    req.hps = callerPs;
    out.rc = IfhLoadImage(&req);
    out.bitmapMade = hbm != 0;
    if (out.rc == 0) {
        PXLBITMAPDESC d = {};
        EXPECT_EQ(PxlQueryBitmap(hbm, &d), 0u);
        out.pixels.resize(static_cast<size_t>(d.cx) * d.cy);
        EXPECT_EQ(PxlQueryBitmapIndices(hbm, out.pixels.data(), out.pixels.size()), 0u);
    }
    if (mode == PsMode::Caller) {
        HBITMAP selected = 0;
        EXPECT_EQ(PxlQueryPSBitmap(callerPs, &selected), 0u) << "the caller's presentation space is gone";
        EXPECT_EQ(req.hps, callerPs);
        GpiSetBitmap(callerPs, 0);
        GpiDestroyPS(callerPs);
    } else if (mode == PsMode::Keep && out.rc == 0) {
        EXPECT_NE(req.hps, 0u);
        GpiSetBitmap(req.hps, 0);
        GpiDestroyPS(req.hps);
    } else {
        EXPECT_EQ(req.hps, 0u) << "a presentation space was handed back on " << std::hex << out.rc;
    }
    if (hbm) PxlDeleteBitmap(hbm);
    return out;
}

// Built in one piece: gcc 12 at -O3 warns, wrongly, on insert after a fill.
Bytes Prefixed(const Bytes& gif, size_t len) {
    Bytes b(kStart + len, 0x99);
    std::copy(gif.begin(), gif.begin() + static_cast<long>(len), b.begin() + kStart);
    return b;
}

// The stream calls of one clean load, and the number of the call that reads
// the minimum code size byte: the first call of the decoder.
struct LoadCalls {
    std::vector<CallKind> log;
    unsigned decoderStart = 0;
};

LoadCalls CountLoadCalls(const MultiImage& mi, unsigned image) {
    LoadCalls lc;
    const Bytes& gif = mi.gif.bytes();
    {
        FaultStream fs(Prefixed(gif, gif.size()));
        fs.SetPosition(kStart);
        const Outcome o = LoadVia(fs, image, PsMode::Destroy);
        EXPECT_EQ(o.rc, 0u);
        EXPECT_EQ(o.pixels, mi.pixels[image - 1]);
        lc.log = fs.log();
    }
    // Cut just before the code size byte: that read fails and the set-back follows.
    FaultStream cut(Prefixed(gif, mi.gif.images()[image - 1].dataPos));
    cut.SetPosition(kStart);
    const Outcome o = LoadVia(cut, image, PsMode::Destroy);
    EXPECT_TRUE(o.rc == GSI_ERR_END_OF_DATA) << std::hex << o.rc;
    EXPECT_GE(cut.calls(), 2u);
    lc.decoderStart = cut.calls() - 1;
    EXPECT_EQ(cut.log()[lc.decoderStart - 1], CallKind::GetByte);
    EXPECT_EQ(cut.log().back(), CallKind::SetPos);
    return lc;
}

// The load tests run along both paths: from the stream, and read ahead and
// decoded in pieces, the images then holding a clear code every few codes.
struct LoadPath {
    const char* name;
    bool fInPieces;
};
constexpr LoadPath kLoadPaths[] = {{"from the stream", false}, {"in pieces", true}};
constexpr unsigned kClearEvery = 4;

// Runs body once along each path, the path switched on while it runs.
template <typename Body>
void AlongEachPath(Body&& body) {
    for (const LoadPath& path : kLoadPaths) {
        SCOPED_TRACE(path.name);
        std::optional<pxltest::InPieces> inPieces;
        if (path.fInPieces) inPieces.emplace();
        body(MakeMultiImage(path.fInPieces ? kClearEvery : 0));
    }
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override { before_ = ObjectCounts::Now(); }
    void TearDown() override { EXPECT_EQ(ObjectCounts::Now(), before_) << "host objects left behind"; }
    ObjectCounts before_;
};

// Fail call n of the load of each image, for every n. The calls and what
// their failure must give:
//   1              the position query: the load goes on and succeeds
//   2 .. D-1       signature, descriptors, tables, the image search: the
//                  injected code, nothing created, no set-back
//   D              the code size byte: the injected code, stream set back
//   D+1 .. last-1  the code reader's counts and sub-block reads: it checks
//                  what it got, so the decoder's end-of-data code; set back
//   last           the block terminator after the end code: the injected
//                  code; set back
TEST_F(Faults, EveryLoadCallFails) {
    AlongEachPath([&](const MultiImage& mi) {
        const Bytes stream = Prefixed(mi.gif.bytes(), mi.gif.bytes().size());
        for (unsigned image = 1; image <= 3; ++image) {
            const LoadCalls lc = CountLoadCalls(mi, image);
            const unsigned last = static_cast<unsigned>(lc.log.size());
            ASSERT_EQ(lc.log.front(), CallKind::QueryPos);
            ASSERT_EQ(lc.log.back(), CallKind::GetByte);
            for (PsMode mode : kPsModes) {
                for (unsigned n = 1; n <= last; ++n) {
                    SCOPED_TRACE("image " + std::to_string(image) + ", " + PsModeName(mode) + ", call " +
                                 std::to_string(n) + " (" + pxltest::CallKindName(lc.log[n - 1]) + ") of " +
                                 std::to_string(last));
                    FaultStream fs(stream);
                    fs.SetPosition(kStart);
                    fs.FailAt(n, kInjected);
                    const ObjectCounts before = ObjectCounts::Now();
                    const Outcome o = LoadVia(fs, image, mode);
                    ASSERT_EQ(ObjectCounts::Now(), before);
                    if (n == 1) {
                        ASSERT_EQ(o.rc, 0u);
                        ASSERT_EQ(o.pixels, mi.pixels[image - 1]);
                        continue;
                    }
                    if (n < lc.decoderStart) {
                        ASSERT_EQ(o.rc, kInjected);
                        ASSERT_FALSE(o.bitmapMade);
                        continue;
                    }
                    ASSERT_EQ(o.rc, n == lc.decoderStart || n == last ? kInjected : IFH_ERR_END_OF_DATA);
                    ASSERT_EQ(fs.position(), kStart) << "a failed decode must set the stream back";
                }
            }
        }
    });
}

// When the position cannot be queried the load goes on; if decoding then
// fails there is no position to go back to, and the stream stays where the
// decoder stopped.
TEST_F(Faults, PositionQueryFailsThenDecodeFails) {
    AlongEachPath([&](const MultiImage& mi) {
        const ImageAt at = mi.gif.images()[0];
        const struct {
            const char* name;
            size_t cut;
            APIRET rc;
        } cases[] = {
            {"code size byte missing", at.dataPos, GSI_ERR_END_OF_DATA},
            {"data cut inside", at.dataPos + 3, IFH_ERR_END_OF_DATA},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            FaultStream fs(Prefixed(mi.gif.bytes(), c.cut));
            fs.SetPosition(kStart);
            fs.FailAt(1, kInjected);
            const Outcome o = LoadVia(fs, 1, PsMode::Destroy);
            ASSERT_EQ(fs.log().front(), CallKind::QueryPos);
            EXPECT_EQ(o.rc, c.rc) << std::hex << o.rc;
            EXPECT_EQ(fs.position(), kStart + c.cut) << "moved although no position was obtained";
        }
    });
}

// Reads that deliver one byte. With an end-of-data code, the readers before
// the image data report that code; the code reader judges by the count, so
// it fails with the decoder's code unless the one byte was all it wanted.
// With a success code on a short count (a stream that lies), only the code
// reader can tell; elsewhere the load must still end with a documented code.
TEST_F(Faults, ShortReads) {
    AlongEachPath([&](const MultiImage& mi) {
        const Bytes stream = Prefixed(mi.gif.bytes(), mi.gif.bytes().size());
        for (unsigned image = 1; image <= 3; ++image) {
            const LoadCalls lc = CountLoadCalls(mi, image);
            for (unsigned n = 1; n <= lc.log.size(); ++n) {
                if (lc.log[n - 1] != CallKind::Read) continue;
                for (APIRET code : {GSI_ERR_END_OF_DATA, APIRET{0}}) {
                    SCOPED_TRACE("image " + std::to_string(image) + ", read at call " + std::to_string(n) +
                                 (code ? " returns end of data" : " returns success"));
                    FaultStream fs(stream);
                    fs.SetPosition(kStart);
                    fs.ShortReadAt(n, 1, code);
                    const ObjectCounts before = ObjectCounts::Now();
                    const Outcome o = LoadVia(fs, image, PsMode::Destroy);
                    ASSERT_EQ(ObjectCounts::Now(), before);
                    ASSERT_TRUE(loadcheck::IsDefinedLoadCode(o.rc)) << std::hex << o.rc;
                    if (n < lc.decoderStart) {
                        if (code) {
                            ASSERT_EQ(o.rc, GSI_ERR_END_OF_DATA);
                            ASSERT_FALSE(o.bitmapMade);
                        }
                        continue;
                    }
                    if (o.rc == 0) {
                        ASSERT_EQ(o.pixels, mi.pixels[image - 1]) << "success after a short read must be exact";
                    } else {
                        ASSERT_EQ(o.rc, IFH_ERR_END_OF_DATA);
                        ASSERT_EQ(fs.position(), kStart);
                    }
                }
            }
        }
    });
}

// ---- Saving ----------------------------------------------------------------

struct SaveCase {
    const char* name;
    LONG cx, cy;
    USHORT bits;
    unsigned runLen;
};

const SaveCase kSaveCases[] = {
    {"1 bit, 61 x 7", 61, 7, 1, 3},
    {"4 bits, 37 x 23", 37, 23, 4, 1},
    {"8 bits, 120 x 90 noise (several sub-blocks and clears)", 120, 90, 8, 1},
};

struct Source {
    HBITMAP hbm = 0;
    std::vector<uint8_t> pixels;
    explicit Source(const SaveCase& c) {
        pixels = Pixels(static_cast<size_t>(c.cx) * c.cy, c.bits, 91, c.runLen);
        std::vector<RGB2> colors(1u << c.bits);
        for (size_t i = 0; i < colors.size(); ++i)
            colors[i] = RGB2{static_cast<BYTE>(i), static_cast<BYTE>(i * 3), static_cast<BYTE>(255 - i), 0};
        EXPECT_EQ(PxlCreateBitmapFromIndices(c.cx, c.cy, c.bits, pixels.data(), colors.data(),
                                             static_cast<ULONG>(colors.size()), &hbm),
                  0u);
    }
    ~Source() { PxlDeleteBitmap(hbm); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
};

APIRET SaveVia(FaultStream& fs, HBITMAP hbm, bool callerPs) {
    HPS ps = 0;
    if (callerPs) {
        EXPECT_EQ(PxlCreatePS(&ps), 0u);
        EXPECT_NE(GpiSetBitmap(ps, hbm), HBM_ERROR);
    }
    SAVEIMAGEREQ sr = {};
    sr.hgs = fs.handle();
    sr.hbm = hbm;
    sr.usFlavor = IFH_FLAVOR_GIF89A;
    sr.hps = ps;
    const APIRET rc = IfhSaveImage(&sr);
    if (ps) {
        HBITMAP selected = 0;
        EXPECT_EQ(PxlQueryPSBitmap(ps, &selected), 0u) << "the caller's presentation space is gone";
        EXPECT_EQ(selected, hbm);
        GpiSetBitmap(ps, 0);
        GpiDestroyPS(ps);
    }
    return rc;
}

// A clean save only writes (it never seeks or asks for the position), and
// its bytes load back exactly. Then each write fails in turn, and all
// writes from the n-th on (a full disk): the save returns the injected code,
// what was written before the failure is the clean save's beginning, and
// nothing of the save's own stays alive.
TEST_F(Faults, EverySaveWriteFails) {
    for (const SaveCase& c : kSaveCases) {
        SCOPED_TRACE(c.name);
        Source src(c);
        FaultStream clean;
        ASSERT_EQ(SaveVia(clean, src.hbm, false), 0u);
        const Bytes good = clean.output();
        for (CallKind k : clean.log()) ASSERT_EQ(k, CallKind::Write);
        {
            FaultStream back(good);
            const Outcome o = LoadVia(back, 1, PsMode::Destroy);
            ASSERT_EQ(o.rc, 0u);
            ASSERT_EQ(o.pixels, src.pixels);
        }
        const unsigned writes = clean.calls();
        for (bool callerPs : {false, true}) {
            for (unsigned n = 1; n <= writes; ++n) {
                for (bool fromN : {false, true}) {
                    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) +
                                 (fromN ? " and all after it" : "") + (callerPs ? ", caller's PS" : ""));
                    FaultStream fs;
                    if (fromN) {
                        fs.FailKindFrom(CallKind::Write, n, kInjected);
                    } else {
                        fs.FailAt(n, kInjected);
                    }
                    const ObjectCounts before = ObjectCounts::Now();
                    const APIRET rc = SaveVia(fs, src.hbm, callerPs);
                    ASSERT_EQ(ObjectCounts::Now(), before);
                    ASSERT_EQ(rc, kInjected) << "a save whose write failed reported 0x" << std::hex << rc;
                    const Bytes& out = fs.output();
                    ASSERT_LE(out.size(), good.size());
                    ASSERT_TRUE(std::equal(out.begin(), out.end(), good.begin()))
                        << "bytes written before the failure differ from a clean save";
                }
            }
        }
        std::vector<uint8_t> after(src.pixels.size());
        ASSERT_EQ(PxlQueryBitmapIndices(src.hbm, after.data(), after.size()), 0u);
        EXPECT_EQ(after, src.pixels) << "saving changed the bitmap";
    }
}

}  // namespace
