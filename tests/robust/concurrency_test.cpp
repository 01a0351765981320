// concurrency_test.cpp - many threads load and save different images through
// the entry points at once; every result must equal the one a single thread
// got, also when every load decodes in pieces on the shared workers. Each thread has its own streams, bitmaps and presentation spaces, so
// only the host's handle table is shared. Half the threads call the built
// module (dlopen), half the same code linked in. Run it in the
// ThreadSanitizer build (-DPXL_SANITIZE=thread) to check for races.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "gifbuild.h"
#include "loadcheck.h"
#include "piecetuning.h"
#include "testsupport.h"

using namespace gifbuild;
using pxltest::Bytes;
using pxltest::MemReader;
using pxltest::MemWriter;

namespace {

// Odd-numbered threads call the module and even ones the linked-in code, so 20 threads give ten of
// each.
constexpr unsigned kThreads = 20;
constexpr unsigned kRounds = 3;

// One load and its input. The expected code is checked against the single-threaded run only; the
// threads are then compared with that run's whole result, so a failing load must also fail
// identically everywhere.
struct LoadJob {
    std::string name;
    Bytes gif;
    unsigned image;
    ULONG flLoad;
    APIRET expect;  // what a single thread must get
};

// The defaulted comparison covers every field, so a differing size, depth, pixel or colour byte
// counts as a mismatch even when the return codes agree.
struct LoadResult {
    APIRET rc = 0;
    ULONG cx = 0, cy = 0;
    USHORT bits = 0;
    std::vector<uint8_t> indices;
    std::vector<uint8_t> colors;  // RGB2 bytes
    bool operator==(const LoadResult&) const = default;
};

struct SaveJob {
    std::string name;
    LONG cx, cy;
    USHORT bits;
    USHORT flavor;
    std::vector<uint8_t> pixels;
};

std::vector<LoadJob> MakeLoadJobs() {
    std::vector<LoadJob> jobs;
    const MultiImage mi = MakeMultiImage();
    // The multi image stream is asked for images 1 to 3 and then for number 4, which must run out
    // of data. The parity gives images 1 and 3 flLoad 1, and images 2 and 4 flLoad 0.
    for (unsigned image = 1; image <= 4; ++image)
        jobs.push_back({"multi image " + std::to_string(image), mi.gif.bytes(), image, image % 2,
                        image == 4 ? IFH_ERR_END_OF_DATA : 0});
    const Full fulls[] = {Full::Clear4096, Full::Clear4095, Full::Never};
    for (unsigned i = 0; i < 3; ++i) {
        GifWriter g(160, 100, 8);
        g.Image(160, 100, EncodePixels(Pixels(160 * 100, 8, 100 + i), 8, fulls[i])).Trailer();
        jobs.push_back({"full table " + std::to_string(i), g.bytes(), 1, 0, 0});
    }
    for (unsigned bits : {1u, 3u, 5u, 7u}) {
        const unsigned w = 97, h = 61;
        GifWriter g(w, h, bits, "GIF87a");
        // The pixels are put into interlaced row order before encoding, because the image is
        // marked as interlaced and the loader has to undo that order.
        g.Image(w, h, EncodePixels(InterlaceOrder(Pixels(w * h, bits, bits, 4), w, h), bits), 0, true).Trailer();
        jobs.push_back({"interlaced " + std::to_string(bits) + " bits", g.bytes(), 1, 1, 0});
    }
    // With a minimum code size of 2 the clear code is 4 and the end code would be 5. The data is
    // therefore a clear and the three pixels 1, 2 and 3, far short of the 1600 that 40 x 40 needs.
    GifWriter bad(40, 40, 4);
    bad.Image(40, 40, ImageData(2, WithWidths({4, 1, 2, 3}, 2))).Trailer();  // ends before the end code
    jobs.push_back({"no end code", bad.bytes(), 1, 0, IFH_ERR_END_OF_DATA});
    jobs.push_back({"not a GIF", Bytes{'G', 'I', 'F', '8', '8', 'a', 0, 0}, 1, 0, IFH_ERR_UNSUPPORTED});
    return jobs;
}

std::vector<SaveJob> MakeSaveJobs() {
    std::vector<SaveJob> jobs;
    const struct {
        LONG cx, cy;
        USHORT bits;
        unsigned run;
    } shapes[] = {{1, 1, 1, 1}, {300, 40, 1, 7}, {33, 65, 4, 1}, {128, 128, 8, 1}, {257, 3, 8, 20}, {64, 64, 4, 9}};
    // The seed gives each shape its own pixels and also picks the flavour: 500 is even and gives
    // GIF89a, 501 gives GIF87a, and so on in turn.
    unsigned seed = 500;
    for (const auto& s : shapes) {
        jobs.push_back({std::to_string(s.cx) + "x" + std::to_string(s.cy) + " " + std::to_string(s.bits) + " bits",
                        s.cx, s.cy, s.bits, static_cast<USHORT>(seed % 2 ? IFH_FLAVOR_GIF87A : IFH_FLAVOR_GIF89A),
                        Pixels(static_cast<size_t>(s.cx) * s.cy, s.bits, seed, s.run)});
        ++seed;
    }
    return jobs;
}

// Defaults to the linked-in functions; the first test overwrites both pointers with the module's.
struct EntryPoints {
    PFN_IFHLOADIMAGE load = &IfhLoadImage;
    PFN_IFHSAVEIMAGE save = &IfhSaveImage;
};

// Runs one job on a stream of its own and flattens the outcome into a comparable value. Nothing is
// asserted here, so worker threads can call it and leave the reporting to the test.
LoadResult RunLoad(const LoadJob& job, const EntryPoints& ep = {}) {
    MemReader in(job.gif);
    HPS callerPs = 0;
    // Jobs for image 3 load into a presentation space supplied by the caller, which stays the
    // caller's to destroy. If it cannot be created, the 0xDEAD code makes the job count as a
    // mismatch instead of passing unnoticed.
    const bool useCallerPs = job.image == 3;
    if (useCallerPs && PxlCreatePS(&callerPs) != 0) return LoadResult{0xDEAD};
    const loadcheck::Loaded r = loadcheck::Load(in.handle(), job.image, job.flLoad, callerPs, ep.load);
    if (callerPs) GpiDestroyPS(callerPs);
    LoadResult out;
    out.rc = r.rc;
    out.cx = r.cx;
    out.cy = r.cy;
    out.bits = r.bits;
    out.indices = r.indices;
    // Colours are copied as raw bytes, four to an entry, so that the vectors can be compared
    // directly; the fourth byte of each entry takes part too.
    const auto* c = reinterpret_cast<const uint8_t*>(r.colors.data());
    out.colors.assign(c, c + 4 * r.colors.size());
    return out;
}

Bytes RunSave(const SaveJob& job, const EntryPoints& ep = {}) {
    // The palette has one entry per possible index, 16 for 4 bits. Entry 3 is 15, 3, 252; the
    // first byte wraps at 8 bits, so entry 52 holds 260 - 256 = 4.
    std::vector<RGB2> colors(1u << job.bits);
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = RGB2{static_cast<BYTE>(i * 5), static_cast<BYTE>(i), static_cast<BYTE>(~i), 0};
    HBITMAP hbm = 0;
    if (PxlCreateBitmapFromIndices(job.cx, job.cy, job.bits, job.pixels.data(), colors.data(),
                                   static_cast<ULONG>(colors.size()), &hbm) != 0)
        return {};
    MemWriter out;
    SAVEIMAGEREQ sr = {};
    sr.hgs = out.handle();
    sr.hbm = hbm;
    sr.usFlavor = job.flavor;
    const APIRET rc = ep.save(&sr);
    PxlDeleteBitmap(hbm);
    if (rc != 0) return {static_cast<uint8_t>(rc)};
    return out.Take();
}

TEST(Concurrency, ThreadsAgreeWithOneThread) {
    void* module = dlopen(pxltest::ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EntryPoints fromModule;
    fromModule.load = reinterpret_cast<PFN_IFHLOADIMAGE>(dlsym(module, "IfhLoadImage"));
    fromModule.save = reinterpret_cast<PFN_IFHSAVEIMAGE>(dlsym(module, "IfhSaveImage"));
    ASSERT_TRUE(fromModule.load && fromModule.save);
    const pxltest::ObjectCounts before = pxltest::ObjectCounts::Now();
    const std::vector<LoadJob> loads = MakeLoadJobs();
    const std::vector<SaveJob> saves = MakeSaveJobs();
    // The reference results come from this thread through the linked-in code, before any other
    // thread starts. The module's results are held to the same values.
    std::vector<LoadResult> loadWant;
    for (const LoadJob& j : loads) loadWant.push_back(RunLoad(j));
    std::vector<Bytes> saveWant;
    for (const SaveJob& j : saves) saveWant.push_back(RunSave(j));
    // The baseline itself must be sound: successes where expected, and every
    // saved stream loads back to its pixels.
    for (size_t i = 0; i < loads.size(); ++i) ASSERT_EQ(loadWant[i].rc, loads[i].expect) << loads[i].name;
    for (size_t i = 0; i < saves.size(); ++i) {
        MemReader in(saveWant[i]);
        const loadcheck::Loaded r = loadcheck::Load(in.handle(), 1);
        ASSERT_EQ(r.rc, 0u) << saves[i].name;
        ASSERT_EQ(r.indices, saves[i].pixels) << saves[i].name;
    }

    // One list per thread, sized beforehand: each thread appends only to its own element, so no
    // lock is needed, and the lists are read after the joins.
    std::vector<std::vector<std::string>> errors(kThreads);
    // The latch holds the threads back until all have arrived, so their work overlaps. Its count
    // must equal the number of threads started, or the wait never ends.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const EntryPoints ep = t % 2 ? fromModule : EntryPoints{};
            start.arrive_and_wait();
            const size_t jobs = loads.size() + saves.size();
            for (unsigned round = 0; round < kRounds; ++round) {
                for (size_t k = 0; k < jobs; ++k) {
                    // The step of 7 visits each job once per round only while the job count is no
                    // multiple of 7. With 13 loads and 6 saves there are 19: thread 1 in round 0
                    // takes 5, 12, 0, 7 and so on. Indices 13 to 18 are the saves.
                    const size_t j = (k * 7 + t * 5 + round) % jobs;  // a different order per thread
                    if (j < loads.size()) {
                        if (!(RunLoad(loads[j], ep) == loadWant[j])) errors[t].push_back("load " + loads[j].name);
                    } else {
                        const size_t s = j - loads.size();
                        if (RunSave(saves[s], ep) != saveWant[s]) errors[t].push_back("save " + saves[s].name);
                    }
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (unsigned t = 0; t < kThreads; ++t)
        for (const std::string& e : errors[t]) ADD_FAILURE() << "thread " << t << ": " << e << " differs";
    EXPECT_EQ(pxltest::ObjectCounts::Now(), before);
    // The module may be unloaded only after the joins, since half the threads run code inside it.
    dlclose(module);
}

// Many threads load at once, every image read ahead and decoded in pieces
// on the one pool of workers they share: each result is the one a single
// thread gets from the stream.
TEST(Concurrency, LoadsInPiecesAgreeWithOneThreadFromTheStream) {
    const pxltest::ObjectCounts before = pxltest::ObjectCounts::Now();
    std::vector<LoadJob> loads = MakeLoadJobs();
    // The argument puts a clear code into the image data every few codes, which gives the decoder
    // places to divide it.
    const MultiImage mi = MakeMultiImage(4);
    for (unsigned image = 1; image <= 3; ++image)
        loads.push_back({"multi image in pieces " + std::to_string(image), mi.gif.bytes(), image, 0, 0});
    // The value serves as pixel seed and clear interval alike, and the stream with a clear every 7
    // codes is also the interlaced one.
    for (unsigned every : {7u, 60u}) {
        GifWriter g(210, 130, 8);
        g.Image(210, 130, EncodePixels(Pixels(210 * 130, 8, every, 3), 8, Full::Clear4096, 255, every), 0,
                every == 7)
            .Trailer();
        loads.push_back({"a clear every " + std::to_string(every) + " codes", g.bytes(), 1, 0, 0});
    }
    // These results must be taken before InPieces is constructed below; otherwise decoding in
    // pieces would be compared with itself.
    std::vector<LoadResult> want;
    for (const LoadJob& j : loads) want.push_back(RunLoad(j));
    for (size_t i = 0; i < loads.size(); ++i) ASSERT_EQ(want[i].rc, loads[i].expect) << loads[i].name;

    // Stays in force until the end of the test, so it outlives the threads, which are joined
    // before it is destroyed.
    pxltest::InPieces inPieces(0, 2);
    std::vector<std::vector<std::string>> errors(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (unsigned round = 0; round < kRounds; ++round) {
                for (size_t k = 0; k < loads.size(); ++k) {
                    // There are 18 loads here, 13 shared with the other test and 5 added above,
                    // and 7 has no common factor with 18, so each round still covers every load.
                    const size_t j = (k * 7 + t * 5 + round) % loads.size();
                    if (!(RunLoad(loads[j]) == want[j])) errors[t].push_back(loads[j].name);
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (unsigned t = 0; t < kThreads; ++t)
        for (const std::string& e : errors[t]) ADD_FAILURE() << "thread " << t << ": " << e << " differs";
    EXPECT_EQ(pxltest::ObjectCounts::Now(), before);
}

}  // namespace
