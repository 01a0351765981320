// deflate.cpp - piecewise parallel deflate, in the manner of pigz.
#include "deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

namespace pxl {

namespace {

// 1 MiB pieces: a 12-Mpixel image gives a dozen, enough for every thread,
// and the few bytes each boundary costs are lost in the noise.
constexpr size_t kPiece = size_t{1} << 20;
constexpr size_t kWindow = size_t{1} << 15;  // deflate's history window
constexpr unsigned kMaxThreads = 8;

struct Piece {
    const uint8_t* data = nullptr;
    size_t size = 0;
    const uint8_t* dictionary = nullptr;  // the window before data, or null
    size_t dictionarySize = 0;
    bool last = false;
    std::vector<uint8_t> out;
    bool ok = false;
};

void CompressPiece(Piece* piece, int level) {
    z_stream z{};
    // Raw deflate (negative window bits): the zlib wrapper is written once,
    // around all the pieces.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    bool ok = true;
    if (piece->dictionary)
        ok = deflateSetDictionary(&z, piece->dictionary, static_cast<uInt>(piece->dictionarySize)) == Z_OK;
    try {
        // Room for the worst case plus the sync marker (an empty stored block).
        piece->out.resize(deflateBound(&z, static_cast<uLong>(piece->size)) + 16);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok) {
        z.next_in = const_cast<Bytef*>(piece->data);
        z.avail_in = static_cast<uInt>(piece->size);
        z.next_out = piece->out.data();
        z.avail_out = static_cast<uInt>(piece->out.size());
        int rc = deflate(&z, piece->last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = piece->last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
        piece->out.resize(piece->out.size() - z.avail_out);
    }
    deflateEnd(&z);
    piece->ok = ok;
}

}  // namespace

unsigned DefaultCompressThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return std::clamp(n, 1u, kMaxThreads);
}

bool ZlibCompress(const uint8_t* data, size_t size, int level, unsigned threads,
                  std::vector<uint8_t>* out) {
    std::vector<Piece> pieces;
    try {
        size_t count = size == 0 ? 1 : (size + kPiece - 1) / kPiece;
        pieces.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece& p = pieces[i];
        size_t start = i * kPiece;
        p.data = data + start;
        p.size = std::min(kPiece, size - start);
        p.last = i + 1 == pieces.size();
        if (i > 0) {
            p.dictionarySize = std::min(kWindow, start);
            p.dictionary = data + start - p.dictionarySize;
        }
    }

    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < pieces.size();) CompressPiece(&pieces[i], level);
    };
    std::vector<std::thread> pool;
    const size_t helpers = std::min<size_t>(threads ? threads : 1, pieces.size()) - 1;
    try {
        for (size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than hoped: the ones running (and this one) do it all.
    } catch (const std::bad_alloc&) {
    }
    work();
    for (std::thread& t : pool) t.join();

    size_t total = 2 + 4;
    for (const Piece& p : pieces) {
        if (!p.ok) return false;
        total += p.out.size();
    }
    try {
        out->clear();
        out->reserve(total);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // zlib header: deflate with a 32 KiB window; the level bits only
    // describe, and 0x78 0x5E is a valid check pair for them.
    out->push_back(0x78);
    out->push_back(0x5E);
    for (const Piece& p : pieces) out->insert(out->end(), p.out.begin(), p.out.end());
    uLong adler = adler32(0L, Z_NULL, 0);
    // adler32 takes at most a uInt at a time.
    for (size_t at = 0; at < size; at += kPiece)
        adler = adler32(adler, data + at, static_cast<uInt>(std::min(kPiece, size - at)));
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(adler >> shift));
    return true;
}

}  // namespace pxl
