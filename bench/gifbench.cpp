// gifbench.cpp - decode and encode throughput of our GIF handler beside giflib,
// stb_image and a memcpy of the pixel indices, on the first image of each file.
//
// Our handler is reached the way a host reaches it: libpxlgif.so is opened
// with dlopen and its entry points are called by name; streams and bitmaps
// come from libpxlhost. Every codec runs once per round, the rounds are
// interleaved (so drift of the machine hits all codecs alike), and the median
// of the rounds is reported.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codecs.h"

namespace {

using bench::Bytes;
using bench::Indexed;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Takes the vector by value, so sorting leaves the caller's round order alone. An even count gives
// the mean of the two middle values: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and yields (2 + 3) / 2 =
// 2.5. An empty vector yields 0, which the table code takes as "no time" and turns into a dash
// rather than a ratio.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string BaseName(const std::string& path) {
    size_t k = path.rfind('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

struct Options {
    // These initialisers are the defaults that the usage text quotes, so the two have to change
    // together. An empty module path makes main fall back to DefaultModulePath, and an empty
    // before path means that no second build is loaded.
    int repeat = 9;
    bool tsv = false;
    std::string tsvOut;
    bool slurp = false;
    std::string mode = "table";
    std::vector<int> threads = {1, 2, 4, 8};
    std::string module;
    std::string before;  // --before: an earlier build of the handler, timed beside ours
    std::vector<std::string> files;
};

void Usage(std::FILE* f) {
    std::fputs(
        "usage: gifbench [--repeat N] [--tsv] [--slurp] [--module PATH] [--mode MODE] FILE...\n"
        "  --repeat N     timed rounds per file, median reported (default 9)\n"
        "  --tsv          tab-separated output\n"
        "  --tsv-out FILE also write the table, tab-separated, to FILE\n"
        "  --slurp        time giflib's decode as DGifSlurp (every image of the file)\n"
        "                 instead of reading the first image only\n"
        "  --module PATH  the handler module (default: the one built beside this program)\n"
        "  --before PATH  another build of the handler (an earlier one), whose decode is\n"
        "                 timed in the same rounds (\"before decode\", and its speed as a\n"
        "                 multiple of ours)\n"
        "  --threads LIST thread counts for --mode threads (default 1,2,4,8)\n"
        "  --mode table   decode and encode per codec (default)\n"
        "  --mode streams our decode from a file stream against a memory stream\n"
        "  --mode threads N threads decoding (and encoding) N different files at once\n"
        "  --mode rss     peak resident memory of one decode and one save, each in a child\n"
        "Exit status 1 when a check finds that two codecs disagree on the pixels.\n",
        f);
}

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the following argument by advancing the loop's own index, so the main loop does
        // not see the value again. A null return means the option was last on the line; callers
        // must test it before assigning to a std::string.
        auto next = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "gifbench: %s needs a value\n", what);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--repeat") {
            const char* v = next("--repeat");
            if (!v) return false;
            o->repeat = std::atoi(v);
            // atoi gives 0 for text that is not a number, so such a value, like zero or a negative
            // one, becomes a single round. At least one round is needed for a median to exist.
            if (o->repeat < 1) o->repeat = 1;
        } else if (a == "--tsv") {
            o->tsv = true;
        } else if (a == "--tsv-out") {
            const char* v = next("--tsv-out");
            if (!v) return false;
            o->tsvOut = v;
        } else if (a == "--slurp") {
            o->slurp = true;
        } else if (a == "--module") {
            const char* v = next("--module");
            if (!v) return false;
            o->module = v;
        } else if (a == "--before") {
            const char* v = next("--before");
            if (!v) return false;
            o->before = v;
        } else if (a == "--mode") {
            const char* v = next("--mode");
            if (!v) return false;
            o->mode = v;
            if (o->mode != "table" && o->mode != "streams" && o->mode != "threads" && o->mode != "rss") {
                std::fprintf(stderr, "gifbench: unknown mode %s\n", v);
                return false;
            }
        } else if (a == "--threads") {
            const char* v = next("--threads");
            if (!v) return false;
            // The given list replaces the default instead of adding to it. Entries that are not
            // positive are dropped: "1,,4" reads 1, then 0 at the second comma, then 4, leaving
            // {1, 4}. If nothing remains the parse fails, since BenchThreads reads the first entry
            // as the base of its scaling figures.
            o->threads.clear();
            for (const char* p = v; *p;) {
                int n = std::atoi(p);
                if (n > 0) o->threads.push_back(n);
                p = std::strchr(p, ',');
                if (!p) break;
                ++p;
            }
            if (o->threads.empty()) return false;
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            std::exit(0);
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "gifbench: unknown option %s\n", a.c_str());
            return false;
        } else {
            o->files.push_back(a);
        }
    }
    // A command line without files is an error as well; main then prints the usage text and exits
    // with 2.
    return !o->files.empty();
}

// ---- One file, every codec, interleaved -------------------------------------

struct Codec {
    // The first three fields are filled by position in braces, as in Codec{"before decode", base,
    // "ours decode"}, so their order must stay. Names double as keys: base and peer have to match
    // another row's name exactly, or its median is taken as 0 and no ratio is shown.
    std::string name;
    std::string base;                 // codec the ratio column compares with
    std::string peer;                 // a second codec to compare with, in the check column
    // The closures hold references to the Prepared of the current file, so a Codec must not be run
    // after that object is gone. It may be left empty when error is set, because RunRounds skips
    // such rows.
    std::function<double()> run;      // one timed run: seconds, or < 0 on failure
    std::vector<double> times;
    std::string check = "-";          // outcome of the correctness check
    std::string error;                // non-empty: codec not timed
    double bytes = 0;                 // bytes per run for the MB/s column
    size_t outBytes = 0;              // encoders: size of what they wrote
};

// Checks that found a difference; any makes the exit status 1.
int g_cDiffers = 0;

// An empty diff means the pixels match. Besides making the text this bumps the counter behind the
// exit status, so call it once per check; a second call for the same result would count the
// difference twice.
std::string Verdict(const std::string& diff, const std::string& okText) {
    if (diff.empty()) return "ok " + okText;
    ++g_cDiffers;
    return "DIFFERS " + diff;
}

// For output that could not be read back at all, where there is no pixel comparison to report. It
// counts towards the exit status just as a pixel difference does.
std::string Differs(const std::string& why) {
    ++g_cDiffers;
    return "DIFFERS " + why;
}

std::string Decoded(APIRET rc) {
    return std::string("error ") + bench::ResultName(rc);
}

// Prints the rows as text or tab-separated on stdout, and tab-separated to a
// second file when one is given.
class Table {
public:
    Table(bool tsv, const std::string& tsvOut, const char* vsLabel) : tsv_(tsv), vs_(vsLabel) {
        if (!tsvOut.empty()) {
            // Failing to open the copy is reported but does not stop the run: copy_ stays null,
            // and the later uses test it before writing.
            copy_ = std::fopen(tsvOut.c_str(), "w");
            if (!copy_) std::fprintf(stderr, "gifbench: cannot write %s\n", tsvOut.c_str());
        }
    }
    ~Table() {
        if (copy_) std::fclose(copy_);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    void Header() {
        if (tsv_) TsvHeader(stdout);
        else
            std::printf("%-34s %-11s %4s %-20s %9s %9s %8s %9s %9s %10s  %s\n", "file", "size", "bpp", "codec",
                        "ms", "Mpix/s", "MB/s", vs_.c_str(), "vs memcpy", "out bytes", "check");
        if (copy_) TsvHeader(copy_);
        std::fflush(stdout);
    }
    void Rows(const std::string& path, const Indexed& ref, size_t fileBytes, const std::vector<Codec>& codecs) {
        // Finds a row by name and gives its median time, or 0 when the codec is absent or has an
        // error. A base that failed therefore suppresses the ratios taken against it instead of
        // producing a false one.
        auto median = [&](const std::string& name) -> double {
            for (const Codec& c : codecs)
                if (c.name == name && c.error.empty()) return Median(c.times);
            return 0;
        };
        double tMemcpy = median("memcpy");
        Row row;
        row.file = BaseName(path);
        row.ref = &ref;
        row.fileBytes = fileBytes;
        for (const Codec& c : codecs) {
            // Holds the check text with the peer note added. row.check may point at it, so it has
            // to live until the row is printed at the end of this iteration.
            std::string check;
            row.c = &c;
            row.check = &c.check;
            row.t = c.error.empty() ? Median(c.times) : 0;
            row.mpix = row.t > 0 ? double(ref.Pixels()) / row.t / 1e6 : 0;
            row.mbs = row.t > 0 ? c.bytes / row.t / 1e6 : 0;
            double tBase = c.base.empty() ? 0 : median(c.base);
            // One Row is reused for all codecs, so the text cells are reset here; otherwise a
            // codec without a ratio would show the one of the row before.
            std::snprintf(row.vs, sizeof row.vs, "-");
            std::snprintf(row.vsMem, sizeof row.vsMem, "-");
            std::snprintf(row.out, sizeof row.out, "-");
            // The ratio is base time over own time, so more than 1 means faster than the base: a
            // base of 10 ms against 4 ms gives 2.50x. Logarithms are summed for the geometric
            // mean, and the count tells the first sample, which sets min and max, from later ones.
            if (tBase > 0 && row.t > 0) {
                std::snprintf(row.vs, sizeof row.vs, "%.2fx", tBase / row.t);
                Ratio& s = ratios_[c.name];
                s.logSum += std::log(tBase / row.t);
                s.min = s.count ? std::min(s.min, tBase / row.t) : tBase / row.t;
                s.max = s.count ? std::max(s.max, tBase / row.t) : tBase / row.t;
                ++s.count;
            }
            const double tPeer = c.peer.empty() ? 0 : median(c.peer);
            // The same kind of ratio against the second codec goes into the check column, as in
            // "ok = giflib; 0.80x wuffs" when the peer takes 4 ms and this codec 5 ms. The totals
            // are keyed by both names, apart from those of the ratio column.
            if (tPeer > 0 && row.t > 0) {
                char note[48];
                std::snprintf(note, sizeof note, "; %.2fx %s", tPeer / row.t, c.peer.c_str());
                check = c.check + note;
                row.check = &check;
                Ratio& s = peerRatios_[c.name + " vs " + c.peer];
                s.logSum += std::log(tPeer / row.t);
                s.min = s.count ? std::min(s.min, tPeer / row.t) : tPeer / row.t;
                s.max = s.count ? std::max(s.max, tPeer / row.t) : tPeer / row.t;
                ++s.count;
            }
            // This is the fraction of memcpy speed reached: 0.1 ms for the copy and 4 ms for the
            // codec give 0.0250. Hence the four decimals where the other ratios have two.
            if (tMemcpy > 0 && row.t > 0 && c.name != "memcpy")
                std::snprintf(row.vsMem, sizeof row.vsMem, "%.4f", tMemcpy / row.t);
            if (c.outBytes) std::snprintf(row.out, sizeof row.out, "%zu", c.outBytes);
            if (tsv_) TsvRow(stdout, row);
            else TextRow(row);
            if (copy_) TsvRow(copy_, row);
        }
        std::fflush(stdout);
        if (copy_) std::fflush(copy_);
    }

    // One line per codec: the geometric mean of its ratio over the files.
    void Summary() {
        // Tab-separated output gets no summary, so its rows keep one layout. The mean of the
        // logarithms makes opposite ratios cancel: 2.00x on one file and 0.50x on another give
        // exp(0) = 1.00x, where a plain average would say 1.25x.
        if (tsv_ || ratios_.empty()) return;
        std::printf("\n");
        for (const auto& [name, s] : ratios_)
            std::printf("%-20s %s: geometric mean %.2fx over %d files (min %.2fx, max %.2fx)\n", name.c_str(),
                        vs_.c_str(), std::exp(s.logSum / s.count), s.count, s.min, s.max);
        for (const auto& [name, s] : peerRatios_)
            std::printf("%s: geometric mean %.2fx over %d files (min %.2fx, max %.2fx)\n", name.c_str(),
                        std::exp(s.logSum / s.count), s.count, s.min, s.max);
    }

private:
    struct Ratio {
        double logSum = 0, min = 0, max = 0;
        int count = 0;
    };
    std::map<std::string, Ratio> ratios_;
    std::map<std::string, Ratio> peerRatios_;  // by codec and peer
    // Borrows the image, the codec and the check text through pointers, so it is valid just while
    // Rows works on one codec. Both output forms print from it, which keeps their numbers the
    // same.
    struct Row {
        std::string file;
        const Indexed* ref = nullptr;
        size_t fileBytes = 0;
        const Codec* c = nullptr;
        const std::string* check = nullptr;  // the codec's check, with the peer ratio when there is one
        double t = 0, mpix = 0, mbs = 0;
        char vs[32], vsMem[32], out[32];
    };
    void TsvHeader(std::FILE* f) {
        // Column names get underscores for spaces, so "vs giflib" becomes vs_giflib and can serve
        // as a field name in scripts.
        std::string vs = vs_;
        std::replace(vs.begin(), vs.end(), ' ', '_');
        std::fprintf(f, "file\twidth\theight\tbits\tfile_bytes\tcodec\tmedian_ms\tmpix_s\tmb_s\t%s\tvs_memcpy\tout_bytes\tcheck\n",
                     vs.c_str());
    }
    void TsvRow(std::FILE* f, const Row& r) {
        const Indexed& ref = *r.ref;
        // A codec with an error leaves its six number fields empty and puts the error in the check
        // column. The row still has 13 fields, so columns stay aligned with the header; a new
        // column must be added to both formats.
        if (!r.c->error.empty())
            std::fprintf(f, "%s\t%u\t%u\t%d\t%zu\t%s\t\t\t\t\t\t\t%s\n", r.file.c_str(), ref.cx, ref.cy, ref.bits,
                         r.fileBytes, r.c->name.c_str(), r.c->error.c_str());
        else
            std::fprintf(f, "%s\t%u\t%u\t%d\t%zu\t%s\t%.3f\t%.2f\t%.2f\t%s\t%s\t%s\t%s\n", r.file.c_str(), ref.cx,
                         ref.cy, ref.bits, r.fileBytes, r.c->name.c_str(), r.t * 1e3, r.mpix, r.mbs, r.vs, r.vsMem,
                         r.out, r.check->c_str());
    }
    void TextRow(const Row& r) {
        const Indexed& ref = *r.ref;
        char size[32];
        std::snprintf(size, sizeof size, "%ux%u", ref.cx, ref.cy);
        if (!r.c->error.empty())
            std::printf("%-34s %-11s %4d %-20s %9s %9s %8s %9s %9s %10s  %s\n", r.file.c_str(), size, ref.bits,
                        r.c->name.c_str(), "-", "-", "-", "-", "-", "-", r.c->error.c_str());
        else
            std::printf("%-34s %-11s %4d %-20s %9.3f %9.2f %8.2f %9s %9s %10s  %s\n", r.file.c_str(), size, ref.bits,
                        r.c->name.c_str(), r.t * 1e3, r.mpix, r.mbs, r.vs, r.vsMem, r.out, r.check->c_str());
    }

    bool tsv_;
    std::string vs_;
    std::FILE* copy_ = nullptr;
};

// Rounds form the outer loop and codecs the inner one, which is what interleaves them. Times are
// appended to the codecs, so the caller's vector carries the result on to Table::Rows.
void RunRounds(int repeat, std::vector<Codec>& codecs) {
    for (int r = 0; r < repeat; ++r) {
        for (Codec& c : codecs) {
            // This test also guards the closures: a row with an error may have an empty run, whose
            // call would throw, or one that dereferences a module pointer that is null.
            if (!c.error.empty()) continue;
            double s = c.run();
            if (s < 0) {
                // One failure retires the codec for the rest of the rounds. Times it gathered
                // earlier stay in the vector but are ignored, since a row with an error is printed
                // without numbers.
                c.error = "failed while timed";
                continue;
            }
            c.times.push_back(s);
        }
    }
}

// Returns an empty string on success and otherwise the error text, which Prepare relies on to set
// gifOk.
std::string GifDecode(const Options& o, const Bytes& data, Indexed* out) {
    return o.slurp ? bench::GiflibSlurp(data.data(), data.size(), out)
                   : bench::GiflibDecode(data.data(), data.size(), out);
}

// The work shared by every mode: read the file, decode it once with each
// decoder, and settle the reference indices.
struct Prepared {
    std::string path;
    Bytes data;
    Indexed ours, gif;
    bool oursOk = false, gifOk = false;
    std::string oursErr, gifErr;
    bench::Bitmap bitmap;  // ours, kept for the encoders
    // Points at ours or gif inside this same object, so a Prepared must not be copied or moved
    // once Prepare has filled it. The closures of the codecs hold references to it too;
    // BenchThreads keeps each one behind a unique_ptr for that reason.
    const Indexed* ref = nullptr;
    size_t firstBytes = 0; // bytes up to the end of image 1 (the MB/s of a decode)
    std::string RefName() const { return oursOk ? "ours" : "giflib"; }
};

bool Prepare(const Options& o, const bench::Module* m, const std::string& path, Prepared* p) {
    p->path = path;
    if (!bench::ReadFile(path, &p->data)) {
        std::fprintf(stderr, "gifbench: cannot read %s\n", path.c_str());
        return false;
    }
    if (m) {
        ULONG ulEnd = 0;
        APIRET rc = bench::OursDecode(*m, p->data.data(), p->data.size(), &p->bitmap.h, &ulEnd);
        // The end offset is accepted just when it lies within the file. With a 90,000-byte file
        // whose first image ends at 12,000, the decode rows base their MB/s on 12,000 bytes.
        // Without a usable offset the whole file size is used further down.
        if (rc == 0 && ulEnd > 0 && ulEnd <= p->data.size()) p->firstBytes = ulEnd;
        // A decode that succeeds can still leave ours unusable if the bitmap cannot be turned into
        // indices. oursOk therefore means both steps worked, and the encoders and thread tests
        // depend on it.
        if (rc != 0) p->oursErr = Decoded(rc);
        else if (!bench::BitmapToIndexed(p->bitmap.h, &p->ours)) p->oursErr = "bitmap unreadable";
        else p->oursOk = true;
    } else {
        p->oursErr = "module not loaded";
    }
    if (bench::HaveGiflib()) {
        p->gifErr = GifDecode(o, p->data, &p->gif);
        p->gifOk = p->gifErr.empty();
        if (!p->gifOk) p->gifErr = "error " + p->gifErr;
    } else {
        p->gifErr = "not built in";
    }
    if (p->firstBytes == 0) p->firstBytes = p->data.size();
    // Our indices are preferred and giflib's are the fallback, the same choice RefName reports.
    // With neither, the file is skipped in all modes, as there would be nothing to check against
    // and no pixel count for the rates.
    p->ref = p->oursOk ? &p->ours : p->gifOk ? &p->gif : nullptr;
    if (!p->ref) {
        std::fprintf(stderr, "gifbench: %s: no decoder read it (ours: %s; giflib: %s)\n", path.c_str(),
                     p->oursErr.c_str(), p->gifErr.c_str());
        return false;
    }
    return true;
}

// Every ratio column compares with this peer; our decode is also compared
// with kDecodeGoal's, the speed it is to reach.
constexpr std::string_view kRatioBase = "giflib";
constexpr std::string_view kDecodeGoal = "wuffs";

// The peers built in; with --slurp, a peer's decode of every image replaces
// its decode of the first where it has one.
std::vector<bench::Peer> PeersInUse(const Options& o) {
    std::vector<bench::Peer> peers;
    // Each peer is copied, so putting decodeAll in place of decode changes this run's list and not
    // the table that Peers() returns.
    for (bench::Peer peer : bench::Peers()) {
        if (!peer.available()) continue;
        if (o.slurp && peer.decodeAll) peer.decode = peer.decodeAll;
        peers.push_back(peer);
    }
    return peers;
}

// A codec's column name ("giflib decode"), and the column its ratio is
// taken against (none for the base itself).
std::string Column(std::string_view codec, const char* op) { return std::string(codec) + " " + op; }
std::string RatioBase(std::string_view codec, const char* op) {
    // The empty name stops giflib from being compared with itself; Rows then prints a dash and
    // keeps it out of the summary.
    return codec == kRatioBase ? "" : Column(kRatioBase, op);
}

// One timed operation each: seconds, or < 0 on failure. What a decoder made
// is released after the clock stops.
double TimeOursDecode(const bench::Module& m, const Bytes& data) {
    // Starting from 0 lets the clean-up test whether a bitmap was handed out. It is deleted even
    // when the call reports an error but has set the handle, so repeated rounds do not pile up
    // bitmaps.
    HBITMAP h = 0;
    auto t0 = Clock::now();
    APIRET rc = bench::OursDecode(m, data.data(), data.size(), &h);
    double s = Seconds(t0, Clock::now());
    if (h) PxlDeleteBitmap(h);
    return rc == 0 ? s : -1;
}

double TimeOursEncode(const bench::Module& m, HBITMAP hbm) {
    size_t cb = 0;
    auto t0 = Clock::now();
    APIRET rc = bench::OursEncode(m, hbm, nullptr, &cb);
    double s = Seconds(t0, Clock::now());
    return rc == 0 ? s : -1;
}

double TimePeerDecode(const bench::Peer& peer, const Bytes& data) {
    // Declared before the clock starts and destroyed on return, after the elapsed time has been
    // taken, so releasing the pixels is not part of the decode time.
    bench::PeerImage img;
    auto t0 = Clock::now();
    std::string e = peer.decode(data.data(), data.size(), &img);
    double s = Seconds(t0, Clock::now());
    return e.empty() ? s : -1;
}

double TimePeerEncode(const bench::Peer& peer, const Indexed& img) {
    // A fresh, empty buffer per run means that whatever growth the encoder causes in it is timed
    // in each round, rather than in the first one alone.
    Bytes out;
    auto t0 = Clock::now();
    std::string e = peer.encode(img, &out);
    double s = Seconds(t0, Clock::now());
    return e.empty() ? s : -1;
}

Codec OursDecoder(const bench::Module* m, const Prepared& p, const std::vector<bench::Peer>& peers) {
    Codec c{"ours decode", RatioBase("ours", "decode")};
    for (const bench::Peer& peer : peers)
        if (peer.name == kDecodeGoal && peer.decode) c.peer = Column(peer.name, "decode");
    c.bytes = double(p.firstBytes);
    if (!p.oursOk) c.error = p.oursErr;
    else if (p.gifOk) c.check = Verdict(bench::CompareIndexed(p.ours, p.gif), "= giflib");
    // The closure is made even when m is null. That is harmless, because oursErr is then set and
    // RunRounds skips the row before *m is evaluated.
    c.run = [m, &p] { return TimeOursDecode(*m, p.data); };
    return c;
}

// A peer's decode is checked against the reference indices, where it gives
// the image itself (wuffs and stb_image decode into the logical screen).
Codec PeerDecoder(const bench::Peer& peer, const Prepared& p) {
    Codec c{Column(peer.name, "decode"), RatioBase(peer.name, "decode")};
    c.bytes = double(p.firstBytes);
    const Indexed& ref = *p.ref;
    // This first, untimed decode serves for the check. The order of the branches matters: an error
    // comes first, then giflib standing as its own reference, then a size mismatch, and the pixel
    // comparison last, where both images have equal dimensions.
    bench::PeerImage img;
    std::string err = peer.decode(p.data.data(), p.data.size(), &img);
    if (!err.empty()) c.error = "error " + err;
    else if (p.ref == &p.gif && peer.name == kRatioBase) c.check = "reference";
    else if (img.cx != ref.cx || img.cy != ref.cy)
        c.check = "n/a: " + std::string(peer.name) + " gives the " + std::to_string(img.cx) + "x" +
                  std::to_string(img.cy) + " screen";
    else c.check = Verdict(bench::ComparePeer(ref, img), "= " + p.RefName() + (img.channels == 4 ? " via palette" : ""));
    // The peer is copied into the closure, so the decode function chosen by PeersInUse goes with
    // it. p is held by reference and must outlive the rounds.
    c.run = [peer, &p] { return TimePeerDecode(peer, p.data); };
    return c;
}

// Our encoder's output must read back to our indices through giflib (else
// through ours).
Codec OursEncoder(const bench::Module* m, const Prepared& p) {
    Codec c{"ours encode", RatioBase("ours", "encode")};
    // Our encoder starts from the bitmap our own decoder made, so it cannot run when that decode
    // failed. The early return leaves run empty, which is allowed because error is set.
    if (!p.oursOk) {
        c.error = p.oursErr;
        return c;
    }
    Bytes enc;
    APIRET rc = bench::OursEncode(*m, p.bitmap.h, &enc, nullptr);
    if (rc != 0) {
        c.error = Decoded(rc);
        return c;
    }
    c.outBytes = enc.size();
    // Encoder throughput in MB/s counts the bytes written, not the pixels read. Two encoders of
    // equal speed on the same image differ in this column if one compresses better; Mpix/s is the
    // figure to compare.
    c.bytes = double(enc.size());
    Indexed back;
    std::string err;
    if (bench::HaveGiflib()) {
        err = bench::GiflibDecode(enc.data(), enc.size(), &back);
    } else {
        bench::Bitmap bm;
        rc = bench::OursDecode(*m, enc.data(), enc.size(), &bm.h);
        if (rc != 0 || !bench::BitmapToIndexed(bm.h, &back)) err = "reload failed";
    }
    c.check = err.empty() ? Verdict(bench::CompareIndexed(p.ours, back),
                                    bench::HaveGiflib() ? "giflib reads it back" : "reads back")
                          : Differs(err);
    c.run = [m, &p] { return TimeOursEncode(*m, p.bitmap.h); };
    return c;
}

// A peer's encoder: what it writes must read back (through our decoder,
// else giflib's) to the reference indices.
Codec PeerEncoder(const bench::Peer& peer, const Prepared& p, const bench::Module* m) {
    Codec c{Column(peer.name, "encode"), RatioBase(peer.name, "encode")};
    const Indexed& ref = *p.ref;
    Bytes enc;
    std::string err = peer.encode(ref, &enc);
    if (!err.empty()) {
        c.error = "error " + err;
        return c;
    }
    c.outBytes = enc.size();
    c.bytes = double(enc.size());
    Indexed back;
    std::string how = "reads back";
    // Reading back with our decoder checks the peer's output by code other than its own. The
    // giflib branch needs no test of its own: without our module, Prepare succeeds just when
    // giflib has decoded the file.
    if (m) {
        bench::Bitmap bm;
        APIRET rc = bench::OursDecode(*m, enc.data(), enc.size(), &bm.h);
        if (rc != 0) err = Decoded(rc);
        else if (!bench::BitmapToIndexed(bm.h, &back)) err = "bitmap unreadable";
        how = "ours reads it back";
    } else {
        err = bench::GiflibDecode(enc.data(), enc.size(), &back);
    }
    c.check = err.empty() ? Verdict(bench::CompareIndexed(ref, back), how) : Differs(err);
    c.run = [peer, &ref] { return TimePeerEncode(peer, ref); };
    return c;
}

// An earlier build of our handler (--before), in the same rounds: its
// indices must be ours.
Codec BeforeDecoder(const bench::Module& before, const Prepared& p) {
    // Its ratio column uses giflib like the other decoders, and the third field adds the
    // comparison with our present build. If this build takes 4 ms and ours 2 ms, the check column
    // ends in "0.50x ours decode".
    Codec c{"before decode", RatioBase("ours", "decode"), "ours decode"};
    c.bytes = double(p.firstBytes);
    bench::Bitmap bm;
    Indexed img;
    APIRET rc = bench::OursDecode(before, p.data.data(), p.data.size(), &bm.h);
    if (rc != 0) c.error = Decoded(rc);
    else if (!bench::BitmapToIndexed(bm.h, &img)) c.error = "bitmap unreadable";
    else c.check = Verdict(bench::CompareIndexed(*p.ref, img), "= " + p.RefName());
    c.run = [&before, &p] { return TimeOursDecode(before, p.data); };
    return c;
}

// One row per codec: a memcpy of the indices, then every decoder, then every
// encoder, ours first.
void BenchTable(const Options& o, const bench::Module* m, const bench::Module* pBefore, const std::string& path,
                Table& table) {
    Prepared p;
    if (!Prepare(o, m, path, &p)) return;
    const Indexed& ref = *p.ref;
    const std::vector<bench::Peer> peers = PeersInUse(o);
    std::vector<Codec> codecs;

    // Filling the buffer with 1 touches its pages now. The page faults of a fresh allocation thus
    // fall outside the timed copy, which would otherwise look slower in the first round.
    Bytes dst(ref.indices.size(), 1);
    Codec copy{"memcpy"};
    copy.bytes = double(ref.indices.size());
    // Captures dst and ref by reference. Both are locals of this function and live until the
    // rounds are over.
    copy.run = [&] {
        auto t0 = Clock::now();
        std::memcpy(dst.data(), ref.indices.data(), ref.indices.size());
        bench::Escape(dst.data());
        return Seconds(t0, Clock::now());
    };
    codecs.push_back(std::move(copy));
    codecs.push_back(OursDecoder(m, p, peers));
    if (pBefore) codecs.push_back(BeforeDecoder(*pBefore, p));
    for (const bench::Peer& peer : peers)
        if (peer.decode) codecs.push_back(PeerDecoder(peer, p));
    codecs.push_back(OursEncoder(m, p));
    for (const bench::Peer& peer : peers)
        if (peer.encode) codecs.push_back(PeerEncoder(peer, p, m));
    // The checks were done while the rows were built, so the first timed round does not meet code
    // and data for the first time. Rows must come after this call, since it reads the times
    // gathered here.
    RunRounds(o.repeat, codecs);
    table.Rows(path, ref, p.data.size(), codecs);
}

// ---- File stream against memory stream ---------------------------------------

void BenchStreams(const Options& o, const bench::Module* m, const std::string& path, Table& table) {
    Prepared p;
    if (!Prepare(o, m, path, &p)) return;
    const Bytes& data = p.data;
    std::vector<Codec> codecs;
    Codec mem{"ours decode memory"};
    mem.bytes = double(p.firstBytes);
    if (!p.oursOk) mem.error = p.oursErr;
    mem.run = [&] { return TimeOursDecode(*m, data); };
    // Taking the memory row as base makes the ratio column show the cost of the file stream: 2.0
    // ms from memory against 2.5 ms from the file prints 0.80x.
    Codec file{"ours decode file", "ours decode memory"};
    file.bytes = double(p.firstBytes);
    if (!p.oursOk) {
        file.error = p.oursErr;
    } else {
        bench::Bitmap bm;
        Indexed back;
        APIRET rc = bench::OursDecodeFile(*m, path, &bm.h);
        if (rc != 0) file.error = Decoded(rc);
        else if (!bench::BitmapToIndexed(bm.h, &back)) file.error = "bitmap unreadable";
        else file.check = Verdict(bench::CompareIndexed(p.ours, back), "= memory stream");
    }
    // The file has been read by Prepare and by the check above, so the rounds normally find it in
    // the page cache. What is timed is then the stream's overhead, not the disk.
    file.run = [&] {
        HBITMAP h = 0;
        auto t0 = Clock::now();
        APIRET rc = bench::OursDecodeFile(*m, path, &h);
        double s = Seconds(t0, Clock::now());
        if (h) PxlDeleteBitmap(h);
        return rc == 0 ? s : -1;
    };
    codecs.push_back(std::move(mem));
    codecs.push_back(std::move(file));
    RunRounds(o.repeat, codecs);
    // The indices follow the order of the two push_back calls above. The errors are tested again
    // after the rounds because a codec may have failed while timed.
    if (codecs[0].error.empty() && codecs[1].error.empty()) {
        double extra = Median(codecs[1].times) - Median(codecs[0].times);
        char note[96];
        // Turns the difference of the medians into a cost per input byte. With 2.1 ms, 2.0 ms and
        // 50,000 bytes it is 0.0001 s * 1e9 / 50,000 = +2.00 ns/byte; the sign is printed because
        // the file may also come out faster.
        std::snprintf(note, sizeof note, "; file stream %+.2f ns/byte", extra * 1e9 / double(p.firstBytes));
        codecs[1].check += note;
    }
    table.Rows(path, *p.ref, data.size(), codecs);
}

// ---- Thread scaling ------------------------------------------------------------

// Each of N threads works on its own file (files[k % count]) with its own
// bitmap; a round is timed from a common start until the last one finishes.
void BenchThreads(const Options& o, const bench::Module* m) {
    std::vector<std::unique_ptr<Prepared>> files;
    for (const std::string& f : o.files) {
        auto p = std::make_unique<Prepared>();
        // Moving the unique_ptr leaves the Prepared at its address, so its internal ref pointer
        // stays valid. In the other branch p has not been moved from, and a set ref means that
        // giflib alone read the file; Prepare has already reported the rest.
        if (Prepare(o, m, f, p.get()) && p->oursOk) files.push_back(std::move(p));
        else if (p->ref) std::fprintf(stderr, "gifbench: %s: ours cannot read it, left out\n", f.c_str());
    }
    if (files.empty()) {
        std::fprintf(stderr, "gifbench: no file our decoder reads\n");
        return;
    }
    enum Op { kOursDecode, kOursEncode, kBaseDecode };
    struct Result {
        std::string name;
        Op op;
        std::vector<double> mpix;  // per thread count
    };
    std::vector<Result> results = {{"ours decode", kOursDecode, {}}, {"ours encode", kOursEncode, {}}};
    // Points into the peers vector below, which must therefore not change while threads use it.
    // The loop takes its elements by reference so that the stored address is that of the vector's
    // element and not of a loop copy.
    const bench::Peer* base = nullptr;  // the peer of the ratio columns, for its decode
    const std::vector<bench::Peer> peers = PeersInUse(o);
    for (const bench::Peer& peer : peers)
        if (peer.name == kRatioBase && peer.decode) base = &peer;
    if (base) results.push_back({Column(base->name, "decode"), kBaseDecode, {}});

    for (Result& res : results) {
        for (int n : o.threads) {
            // Each thread encodes from its own bitmap, made here before the threads start, so no
            // two of them share a handle. With 3 files and 4 threads, thread 3 works on file 0
            // again but has a separate bitmap of it.
            std::vector<bench::Bitmap> bitmaps(n);
            uint64_t pixels = 0;
            for (int k = 0; k < n; ++k) {
                const Prepared& p = *files[k % files.size()];
                pixels += p.ours.Pixels();
                if (res.op == kOursEncode)
                    bench::OursDecode(*m, p.data.data(), p.data.size(), &bitmaps[k].h);
            }
            // One place for each worker and one for the timing loop below. Both sides arrive twice
            // per round, at the start and at the end; a path that left out an arrival would leave
            // the others waiting for good.
            std::barrier sync(n + 1);
            std::atomic<bool> failed{false};
            std::vector<std::thread> threads;
            for (int k = 0; k < n; ++k) {
                threads.emplace_back([&, k] {
                    const Prepared& p = *files[k % files.size()];
                    for (int r = 0; r < o.repeat; ++r) {
                        sync.arrive_and_wait();
                        bool ok = true;
                        if (res.op == kOursDecode) {
                            // In all three branches the result is released after the second
                            // arrival, so clean-up is not timed. It still ends before the worker
                            // arrives for the next start, so no round begins while another thread
                            // is freeing memory.
                            HBITMAP h = 0;
                            ok = bench::OursDecode(*m, p.data.data(), p.data.size(), &h) == 0;
                            sync.arrive_and_wait();
                            if (h) PxlDeleteBitmap(h);
                        } else if (res.op == kOursEncode) {
                            size_t cb = 0;
                            ok = bench::OursEncode(*m, bitmaps[k].h, nullptr, &cb) == 0;
                            sync.arrive_and_wait();
                        } else {
                            bench::PeerImage img;
                            ok = base->decode(p.data.data(), p.data.size(), &img).empty();
                            sync.arrive_and_wait();
                        }
                        // A failure is noted without leaving the loop, because the barrier still
                        // counts on this thread. One failed run sets the figure for this thread
                        // count to 0.
                        if (!ok) failed = true;
                    }
                });
            }
            std::vector<double> walls;
            for (int r = 0; r < o.repeat; ++r) {
                // This arrival releases the workers, and the clock is read right after it. The
                // next one completes when the slowest worker is done, so the wall time covers the
                // whole group.
                sync.arrive_and_wait();
                auto t0 = Clock::now();
                sync.arrive_and_wait();
                walls.push_back(Seconds(t0, Clock::now()));
            }
            for (std::thread& t : threads) t.join();
            double wall = Median(walls);
            // pixels sums one image per thread, so this is the combined rate: four threads with 1
            // Mpix each in 0.05 s give 80 Mpix/s.
            res.mpix.push_back(failed || wall <= 0 ? 0 : double(pixels) / wall / 1e6);
        }
    }
    if (o.tsv) std::printf("codec\tthreads\tmpix_s\tscaling\tefficiency\n");
    else std::printf("%-16s %8s %10s %9s %11s\n", "codec", "threads", "Mpix/s", "scaling", "efficiency");
    for (const Result& res : results) {
        for (size_t i = 0; i < o.threads.size(); ++i) {
            // The rate that perfect scaling from the first listed count would give; it hides the
            // peer pointer of the same name. With 180 Mpix/s at 2 threads and 540 at 8, this is
            // 720, scaling is 3.00 and efficiency 0.75. The first entry of the list is the
            // yardstick, whether or not it is 1.
            double base = res.mpix[0] > 0 ? res.mpix[0] * o.threads[i] / o.threads[0] : 0;
            double scaling = res.mpix[0] > 0 ? res.mpix[i] / res.mpix[0] : 0;
            double eff = base > 0 ? res.mpix[i] / base : 0;
            if (o.tsv)
                std::printf("%s\t%d\t%.2f\t%.2f\t%.2f\n", res.name.c_str(), o.threads[i], res.mpix[i], scaling, eff);
            else
                std::printf("%-16s %8d %10.2f %8.2fx %10.0f%%\n", res.name.c_str(), o.threads[i], res.mpix[i], scaling,
                            eff * 100);
        }
    }
    std::printf("(%zu distinct files; thread k works on file k mod %zu)\n", files.size(), files.size());
}

// ---- Peak resident memory -------------------------------------------------------

long StatusKiB(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        // Testing for the colon keeps a key from matching a longer name that starts with it. atol
        // skips the blanks before the number and stops at the unit. A key that is not found leaves
        // -1.
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
            v = std::atol(line + n + 1);
            break;
        }
    }
    std::fclose(f);
    return v;
}

// Resets the kernel's peak-RSS mark to the current RSS.
bool ResetPeak() {
    int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) return false;
    bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
}

// Runs op in a forked child after the setup the parent already did; returns
// the child's rise of peak RSS over its RSS just before op, in KiB (-1 on
// failure).
long PeakRiseKiB(const std::function<bool()>& op) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // Empties the stdio buffers before the fork, so the child does not inherit pending output that
    // could then be written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        // Returns free heap pages to the system first. Otherwise op could reuse pages that are
        // still resident from the parent's work, and its memory would not show up as a rise.
        malloc_trim(0);
        long rise = -1;
        // The order matters: lower the peak mark, read the current size, run op, then read the
        // peak. With 20,000 KiB before and a peak of 26,500 the rise is 6,500 KiB. If the mark
        // cannot be reset, op is not run and -1 is sent, since an old peak would distort the
        // result.
        if (ResetPeak()) {
            long before = StatusKiB("VmRSS");
            bool ok = op();
            long peak = StatusKiB("VmHWM");
            if (ok && before >= 0 && peak >= 0) rise = peak - before;
        }
        ssize_t w = write(fds[1], &rise, sizeof rise);
        // _exit skips the exit handlers, static destructors and stdio flushing that belong to the
        // parent's copy of the program.
        _exit(w == sizeof rise ? 0 : 1);
    }
    // The parent has to drop its write end; otherwise the read below would not see end of file,
    // and would hang, if the child died before writing. A short or empty read then becomes -1.
    close(fds[1]);
    long rise = -1;
    if (read(fds[0], &rise, sizeof rise) != sizeof rise) rise = -1;
    close(fds[0]);
    int status = 0;
    // Reaps the child so that no zombie is left per measurement. The status is not used, as the
    // value from the pipe already tells success from failure.
    waitpid(pid, &status, 0);
    return rise;
}

void BenchRss(const Options& o, const bench::Module* m) {
    const std::vector<bench::Peer> peers = PeersInUse(o);
    if (o.tsv) std::printf("file\twidth\theight\tbits\top\tpeak_rise_kib\tbytes_per_pixel\n");
    else std::printf("%-34s %-11s %4s %-18s %14s %10s\n", "file", "size", "bpp", "op", "peak rise KiB", "B/pixel");
    for (const std::string& path : o.files) {
        Prepared p;
        if (!Prepare(o, m, path, &p)) continue;
        const Indexed& ref = *p.ref;
        struct Item {
            std::string name;
            std::function<bool()> op;
        };
        std::vector<Item> items;
        if (p.oursOk) {
            items.push_back({"ours decode", [&] {
                                 HBITMAP h = 0;
                                 // The bitmap is not deleted here, because this runs in a child
                                 // that exits right afterwards and takes its memory with it. The
                                 // parent's objects are not affected.
                                 return bench::OursDecode(*m, p.data.data(), p.data.size(), &h) == 0;
                             }});
            items.push_back({"ours save", [&] {
                                 size_t cb = 0;
                                 return bench::OursEncode(*m, p.bitmap.h, nullptr, &cb) == 0;
                             }});
        }
        // The closures refer to elements of peers and to p, and they are run below within the same
        // pass of the file loop, while both still exist.
        for (const bench::Peer& peer : peers) {
            if (peer.decode)
                items.push_back({Column(peer.name, "decode"), [&] {
                                     bench::PeerImage img;
                                     return peer.decode(p.data.data(), p.data.size(), &img).empty();
                                 }});
            if (peer.encode)
                items.push_back({Column(peer.name, "encode"), [&] {
                                     Bytes out;
                                     bool ok = peer.encode(ref, &out).empty();
                                     bench::Escape(out.data());
                                     return ok;
                                 }});
        }
        char size[32];
        std::snprintf(size, sizeof size, "%ux%u", ref.cx, ref.cy);
        for (const Item& it : items) {
            long kib = PeakRiseKiB(it.op);
            // Rise in bytes per pixel: 6,500 KiB for a 2000x1000 image is 6,656,000 / 2,000,000 =
            // 3.328. A failed measurement shows as -1 in both columns.
            double bpp = kib >= 0 ? double(kib) * 1024 / double(ref.Pixels()) : -1;
            if (o.tsv)
                std::printf("%s\t%u\t%u\t%d\t%s\t%ld\t%.3f\n", BaseName(path).c_str(), ref.cx, ref.cy, ref.bits,
                            it.name.c_str(), kib, bpp);
            else
                std::printf("%-34s %-11s %4d %-18s %14ld %10.3f\n", BaseName(path).c_str(), size, ref.bits,
                            it.name.c_str(), kib, bpp);
        }
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        Usage(stderr);
        return 2;
    }
    bench::Module module;
    std::string modulePath = o.module.empty() ? bench::DefaultModulePath() : o.module;
    // Stays null when the handler cannot be opened, and the run goes on with the peers alone. Code
    // that takes m must allow for null, or be reached just when oursOk is set. A --before module
    // that does not open ends the program instead, as it was asked for by name.
    const bench::Module* m = nullptr;
    if (module.Open(modulePath)) m = &module;
    else std::fprintf(stderr, "gifbench: our handler is left out: %s\n", module.error.c_str());
    bench::Module before;
    const bench::Module* pBefore = nullptr;
    if (!o.before.empty()) {
        if (!before.Open(o.before)) {
            std::fprintf(stderr, "gifbench: --before %s: %s\n", o.before.c_str(), before.error.c_str());
            return 2;
        }
        pBefore = &before;
    }

    // The line naming the codecs is left out of tab-separated output, where the column names must
    // come first.
    if (!o.tsv) {
        std::printf("# ours: %s (dlopen)", m ? modulePath.c_str() : "not loaded");
        for (const bench::Peer& peer : bench::Peers())
            std::printf("; %s: %s%s%s", peer.name, peer.available() ? "yes" : "no (",
                        peer.available() ? "" : peer.absent, peer.available() ? "" : ")");
        if (o.mode == "rss") std::printf("; one run each, in a child process\n");
        else std::printf("; median of %d rounds\n", o.repeat);
    }
    if (o.mode == "threads") {
        // The thread test needs our handler, since it uses just files that our decoder has read;
        // the other modes can do without it. This mode and rss return before the table is made, so
        // --tsv-out has no effect on them.
        if (!m) return 1;
        BenchThreads(o, m);
        return 0;
    }
    if (o.mode == "rss") {
        BenchRss(o, m);
        return 0;
    }
    Table table(o.tsv, o.tsvOut, o.mode == "streams" ? "vs memory" : "vs giflib");
    table.Header();
    for (const std::string& f : o.files) {
        if (o.mode == "streams") BenchStreams(o, m, f, table);
        else BenchTable(o, m, pBefore, f, table);
    }
    table.Summary();
    if (g_cDiffers) std::fprintf(stderr, "gifbench: %d check(s) found different pixels\n", g_cDiffers);
    // Status 1 covers pixel differences and output that could not be read back. Codecs that merely
    // failed to run are shown in their rows and leave the status at 0; bad arguments gave 2 above.
    return g_cDiffers ? 1 : 0;
}
