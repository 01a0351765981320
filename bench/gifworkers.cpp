// gifworkers.cpp - one image decoded on several workers: our load with 1,
// 2, 4 and 8 workers (PxlSetWorkers) beside wuffs and giflib, which decode
// on one thread, in one interleaved run.
//
//   gifworkers [--repeat N] [--workers LIST] FILE...
//
// Our load is IfhLoadImage from a memory stream into a bitmap, through the
// module loaded with dlopen, as in gifbench. Each round runs every codec
// once on the file; before each of our runs the pool is set to its count of
// workers and warmed (its threads started) outside the clock. The median of
// the rounds is printed, with each of our counts as a multiple of wuffs's
// and giflib's speed. Every count's pixels are checked against one worker's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs.h"

namespace {

using bench::Bytes;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Starts the pool's threads, so that a timed load does not.
void Warm(ULONG cWorkers) {
    PxlSetWorkers(cWorkers);
    (void)PxlRunTasks([](PVOID, ULONG) {}, nullptr, cWorkers);
}

struct Codec {
    std::string name;
    std::function<double()> run;  // seconds, or < 0 on failure
    std::vector<double> times;
    std::string error;
};

bool SameImage(const bench::Indexed& a, const bench::Indexed& b) {
    return a.cx == b.cx && a.cy == b.cy && a.indices == b.indices;
}

void BenchFile(const bench::Module& m, const std::string& path, const std::vector<ULONG>& workers, int repeat) {
    Bytes data;
    if (!bench::ReadFile(path, &data)) {
        std::fprintf(stderr, "gifworkers: cannot read %s\n", path.c_str());
        return;
    }
    // Reference pixels from one worker; every count must give them.
    bench::Indexed ref;
    {
        Warm(1);
        bench::Bitmap bm;
        if (bench::OursDecode(m, data.data(), data.size(), &bm.h) != 0 || !bench::BitmapToIndexed(bm.h, &ref)) {
            std::fprintf(stderr, "gifworkers: %s: our load fails\n", path.c_str());
            return;
        }
    }
    std::vector<Codec> codecs;
    for (ULONG n : workers) {
        Codec c{"ours, " + std::to_string(n) + (n == 1 ? " worker" : " workers")};
        Warm(n);
        bench::Bitmap bm;
        bench::Indexed got;
        if (bench::OursDecode(m, data.data(), data.size(), &bm.h) != 0 || !bench::BitmapToIndexed(bm.h, &got) ||
            !SameImage(ref, got))
            c.error = "DIFFERS from one worker";
        c.run = [&m, &data, n] {
            Warm(n);
            HBITMAP h = 0;
            auto t0 = Clock::now();
            const APIRET rc = bench::OursDecode(m, data.data(), data.size(), &h);
            const double s = Seconds(t0, Clock::now());
            if (h) PxlDeleteBitmap(h);
            return rc == 0 ? s : -1;
        };
        codecs.push_back(std::move(c));
    }
    const size_t cOurs = codecs.size();
    for (const bench::Peer& peer : bench::Peers()) {
        const std::string name = peer.name;
        if (!peer.available() || !peer.decode || (name != "wuffs" && name != "giflib")) continue;
        Codec c{name};
        c.run = [&data, &peer] {
            bench::PeerImage img;
            auto t0 = Clock::now();
            const std::string e = peer.decode(data.data(), data.size(), &img);
            const double s = Seconds(t0, Clock::now());
            return e.empty() ? s : -1;
        };
        codecs.push_back(std::move(c));
    }
    for (int r = 0; r < repeat; ++r) {
        for (Codec& c : codecs) {
            if (!c.error.empty()) continue;
            const double s = c.run();
            if (s < 0) c.error = "failed while timed";
            else c.times.push_back(s);
        }
    }
    auto medianOf = [&](const char* name) {
        for (const Codec& c : codecs)
            if (c.name == name && c.error.empty()) return Median(c.times);
        return 0.0;
    };
    const double tWuffs = medianOf("wuffs"), tGiflib = medianOf("giflib");
    std::string file = path.substr(path.find_last_of('/') + 1);
    std::printf("%-32s %5.1f Mpix\n", file.c_str(), double(ref.Pixels()) / 1e6);
    for (size_t i = 0; i < codecs.size(); ++i) {
        const Codec& c = codecs[i];
        if (!c.error.empty()) {
            std::printf("  %-18s %s\n", c.name.c_str(), c.error.c_str());
            continue;
        }
        const double t = Median(c.times);
        std::printf("  %-18s %9.3f ms %9.1f Mpix/s", c.name.c_str(), t * 1e3, double(ref.Pixels()) / t / 1e6);
        if (i < cOurs && tWuffs > 0) std::printf("  %6.2fx wuffs", tWuffs / t);
        if (i < cOurs && tGiflib > 0) std::printf("  %6.2fx giflib", tGiflib / t);
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 9;
    std::vector<ULONG> workers = {1, 2, 4, 8};
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--workers" && i + 1 < argc) {
            workers.clear();
            for (const char* p = argv[++i]; p; p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : nullptr)
                if (std::atoi(p) > 0) workers.push_back(static_cast<ULONG>(std::atoi(p)));
        } else if (!a.empty() && a[0] != '-') {
            files.push_back(a);
        } else {
            std::fputs("usage: gifworkers [--repeat N] [--workers LIST] FILE...\n", stderr);
            return 2;
        }
    }
    if (files.empty() || workers.empty()) {
        std::fputs("usage: gifworkers [--repeat N] [--workers LIST] FILE...\n", stderr);
        return 2;
    }
    bench::Module m;
    if (!m.Open(bench::DefaultModulePath())) {
        std::fprintf(stderr, "gifworkers: %s\n", m.error.c_str());
        return 1;
    }
    std::printf("# our load with 1..n workers against wuffs and giflib (one thread); median of %d rounds\n",
                repeat);
    for (const std::string& f : files) BenchFile(m, f, workers, repeat);
    return 0;
}
