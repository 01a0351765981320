// Many threads at once, each on its own streams, bitmaps and presentation
// spaces, while handles are created, closed and probed stale all around them.
// Run it under -DPXL_SANITIZE=thread as well: the handle table is the only
// shared state and must not race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hosttest.h"

using pxltest::Bytes;
using pxltest::ObjectCounts;

namespace {

// Every thread repeats rounds of work on objects it creates itself, so the threads meet only
// inside the host library. A round function returns an empty string or the name of the step that
// failed, and ParallelCallsOnDifferentObjects stores that per thread and checks it after joining.
// Stream and bitmap work runs in each round until a thread fails, file work in some of them. The
// last test does the opposite and lets several threads fight over one handle.
constexpr int kThreads = 12;
constexpr int kRounds = 150;

// Returns "" when every step of one round behaved, else what went wrong.
std::string StreamRound(int t, int round, HGSTREAM& stale) {
    // Sizes vary from 100 to 3099 bytes; thread 1 in round 2 gets 100 + 165 = 265.
    const size_t n = 100 + static_cast<size_t>((t * 131 + round * 17) % 3000);
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * (t + 1) + round);

    HGSTREAM w = 0;
    if (PxlCreateMemoryStream(&w) != 0) return "create memory stream";
    // Writes in pieces of 37 with the remainder last, so 100 bytes go as 37, 37 and 26.
    for (size_t i = 0; i < n; i += 37) {
        ULONG cb = static_cast<ULONG>(std::min<size_t>(37, n - i));
        if (GsiWrite(w, data.data() + i, cb, nullptr) != 0) return "write";
    }
    BYTE* pb = nullptr;
    size_t cb = 0;
    if (PxlTakeMemoryStreamData(w, &pb, &cb) != 0) return "take";
    // Copied out because the buffer is freed before the comparison.
    Bytes written(pb, pb + cb);
    PxlFree(pb);
    if (PxlCloseStream(w) != 0) return "close write stream";
    if (written != data) return "written bytes differ";

    HGSTREAM r = 0;
    if (PxlOpenMemoryStream(data.data(), data.size(), &r) != 0) return "open memory stream";
    Bytes back;
    BYTE b = 0;
    while (GsiGetByte(r, &b) == 0) back.push_back(b);
    if (back != data) return "read bytes differ";
    ULONG pos = 0;
    if (GsiSetPos(r, -1, GSI_SEEK_END, &pos) != 0 || pos != n - 1) return "seek";
    // The handle closed in the last round must stay dead, whatever else
    // is being created meanwhile.
    if (stale && GsiGetByte(stale, &b) != GSI_ERR_BAD_HANDLE) return "stale handle answered";
    if (PxlCloseStream(r) != 0) return "close read stream";
    // The caller keeps this in a variable of its own thread for the next round. It starts at 0,
    // which skips the check in the first round.
    stale = r;
    return "";
}

std::string BitmapRound(int t, int round) {
    // Depths cycle through 1 to 8: thread 3 in round 6 gets 1 + 9 % 8 = 2.
    const USHORT bits = static_cast<USHORT>(1 + (t + round) % 8);
    const LONG cx = 1 + (t * 7 + round) % 40;
    const LONG cy = 1 + (t + round * 3) % 20;
    BITMAPINFOHEADER2 bih = {};
    bih.cbFix = 64;
    bih.cx = static_cast<ULONG>(cx);
    bih.cy = static_cast<ULONG>(cy);
    bih.cPlanes = 1;
    bih.cBitCount = bits;
    COLORTABLE table = {};
    table.cclrUsed = 1u << bits;
    IMAGEINFO ii = {};
    ii.pbih2 = &bih;
    ii.pclrtbl = &table;
    SIZEL size = {cx, cy};
    HBITMAP hbm = 0;
    HPS hps = 0;
    if (PxlCreateBitmap(&hbm, &ii, &hps, nullptr, &size) != 0) return "create bitmap";

    // Room for the 64-byte header and 256 four-byte colors, the most that 8 bits need, aligned for
    // the cast to the info structure.
    alignas(4) BYTE infoBytes[64 + 4 * 256] = {};
    auto* info = reinterpret_cast<PBITMAPINFO2>(infoBytes);
    std::memcpy(info, &bih, 64);
    // Keeps values within the depth: 3 bits give 7, so 9 is stored as 1.
    const USHORT mask = static_cast<USHORT>((1u << bits) - 1);
    Bytes want(static_cast<size_t>(cx * cy));  // top row first
    Bytes row(PXL_ROW_BYTES(cx, bits));
    for (LONG y = 0; y < cy; ++y) {  // stream row y goes to scan line cy-1-y
        PBYTE p = row.data();
        for (LONG x = 0; x < cx; ++x) {
            BYTE v = static_cast<BYTE>((x * 3 + y * 5 + t) & mask);
            want[static_cast<size_t>(y * cx + x)] = v;
            // The returned pointer is where the next pixel goes, so it must be carried from pixel
            // to pixel.
            p = AlignPixel(v, static_cast<USHORT>(x), p, bits);
        }
        if (GpiSetBitmapBits(hps, cy - 1 - y, 1, row.data(), info) != 1) return "set bits";
    }
    // Takes the bitmap out of the space before the space goes; hbm itself lives on for the second
    // half.
    GpiSetBitmap(hps, 0);
    GpiDestroyPS(hps);

    // Save shape: a fresh space over the same bitmap, then every row at once.
    HPS save = 0;
    if (PxlCreateBitmap(&hbm, nullptr, &save, nullptr, nullptr) != 0) return "save shape";
    BITMAPINFOHEADER2 q = {};
    q.cbFix = 64;
    if (!GpiQueryBitmapInfoHeader(hbm, &q)) return "query header";
    // The buffer is sized by the depth the bitmap reports, so the info passed with it has to carry
    // the same header.
    std::memcpy(info, &q, 64);
    Bytes all(PXL_ROW_BYTES(cx, q.cBitCount) * static_cast<size_t>(cy));
    if (GpiQueryBitmapBits(save, 0, cy, all.data(), info) != cy) return "query bits";
    GpiSetBitmap(save, 0);
    GpiDestroyPS(save);
    Bytes idx(want.size());
    // Reads one byte per pixel from the top row down, the layout of want, so the two compare
    // directly whatever the depth.
    if (PxlQueryBitmapIndices(hbm, idx.data(), idx.size()) != 0) return "query indices";
    if (PxlDeleteBitmap(hbm) != 0) return "delete";
    if (idx != want) return "pixels differ";
    if (PxlDeleteBitmap(hbm) != PXL_ERR_BAD_HANDLE) return "deleted twice";
    return "";
}

std::string FileRound(int t, int round) {
    hosttest::TempFile f;
    Bytes data = hosttest::Pattern(70000 + static_cast<size_t>(t * 100 + round));
    hosttest::StreamHolder w;
    if (PxlOpenFileStream(f.path(), PXL_STREAM_WRITE, &w.h) != 0) return "open for write";
    if (GsiWrite(w.h, data.data(), static_cast<ULONG>(data.size()), nullptr) != 0) return "file write";
    // Closed before the file is opened for reading, with the result checked because a close can
    // fail too.
    if (w.Close() != 0) return "file close";
    hosttest::StreamHolder r;
    if (PxlOpenFileStream(f.path(), PXL_STREAM_READ, &r.h) != 0) return "open for read";
    Bytes back(data.size());
    ULONG cb = static_cast<ULONG>(back.size());
    if (GsiRead(r.h, back.data(), cb, &cb) != 0 || back != data) return "file read";
    return "";
}

TEST(Threads, ParallelCallsOnDifferentObjects) {
    ObjectCounts before = ObjectCounts::Now();
    // One slot per thread, sized before any thread starts, so the threads write their errors
    // without a lock.
    std::vector<std::string> errors(kThreads);
    // Holds the threads back until all have been started, so that their rounds overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            HGSTREAM stale = 0;
            for (int round = 0; round < kRounds && errors[t].empty(); ++round) {
                std::string e = StreamRound(t, round, stale);
                if (e.empty()) e = BitmapRound(t, round);
                // Runs in rounds 0, 25, 50, 75, 100 and 125, six times per thread.
                if (e.empty() && round % 25 == 0) e = FileRound(t, round);
                if (!e.empty()) errors[t] = "round " + std::to_string(round) + ": " + e;
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
    // Counted after the joins, when no thread can still hold an object; a difference means
    // something leaked.
    EXPECT_EQ(ObjectCounts::Now(), before);
}

// Closes racing for one handle: exactly one wins, the rest see a bad handle.
TEST(Threads, OneCloseWinsARace) {
    // Repeated because a single try may happen to run the closes one after another.
    for (int round = 0; round < 50; ++round) {
        const BYTE byte = 0;
        HGSTREAM h = 0;
        ASSERT_EQ(PxlOpenMemoryStream(&byte, 1, &h), 0u);
        std::atomic<int> wins{0}, bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                APIRET rc = PxlCloseStream(h);
                if (rc == 0) ++wins;
                else if (rc == GSI_ERR_BAD_HANDLE) ++bad;
            });
        }
        for (auto& th : threads) th.join();
        // One win and seven refusals account for all eight threads, so no close returned any other
        // code.
        EXPECT_EQ(wins.load(), 1);
        EXPECT_EQ(bad.load(), 7);
    }
}

}  // namespace
