// deflate.cpp - piecewise parallel deflate, in the manner of pigz.
#include "deflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <thread>

#include "batch.h"

namespace pxl {

namespace {

constexpr size_t kPiece = kDeflatePieceBytes;
constexpr size_t kWindow = size_t{1} << 15;  // deflate's history window
constexpr unsigned kMaxThreads = 8;

struct Piece {
    size_t start = 0;  // offset of the piece's data
    size_t size = 0;
    size_t dictionarySize = 0;  // bytes before start it is primed with
    bool last = false;
    std::vector<uint8_t> out;
    uLong adler = 1;  // of the piece's own data
    bool ok = false;
};

void CompressPiece(Piece* piece, const ByteSource& source, int level) {
    std::vector<uint8_t> in;
    try {
        in.resize(piece->dictionarySize + piece->size);
    } catch (const std::bad_alloc&) {
        return;
    }
    source(piece->start - piece->dictionarySize, in.size(), in.data());
    const uint8_t* data = in.data() + piece->dictionarySize;
    piece->adler = adler32(adler32(0L, Z_NULL, 0), data, static_cast<uInt>(piece->size));
    z_stream z{};
    // Raw deflate (negative window bits): the zlib wrapper is written once,
    // around all the pieces.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    bool ok = true;
    if (piece->dictionarySize)
        ok = deflateSetDictionary(&z, in.data(), static_cast<uInt>(piece->dictionarySize)) == Z_OK;
    try {
        // Room for the worst case plus the sync marker (an empty stored block).
        piece->out.resize(deflateBound(&z, static_cast<uLong>(piece->size)) + 16);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(piece->size);
        z.next_out = piece->out.data();
        z.avail_out = static_cast<uInt>(piece->out.size());
        int rc = deflate(&z, piece->last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = piece->last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
        piece->out.resize(piece->out.size() - z.avail_out);
        piece->out.shrink_to_fit();
    }
    deflateEnd(&z);
    piece->ok = ok;
}

}  // namespace

unsigned DefaultCompressThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return std::clamp(n, 1u, kMaxThreads);
}

bool ZlibCompress(size_t size, const ByteSource& source, int level, unsigned threads,
                  std::vector<std::vector<uint8_t>>* parts) {
    std::vector<Piece> pieces;
    try {
        size_t count = size == 0 ? 1 : (size + kPiece - 1) / kPiece;
        pieces.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece& p = pieces[i];
        p.start = i * kPiece;
        p.size = std::min(kPiece, size - p.start);
        p.last = i + 1 == pieces.size();
        p.dictionarySize = std::min(kWindow, p.start);
    }

    {
        // One piece, or one thread, needs no helper.
        const size_t helpers = std::min<size_t>(threads ? threads : 1, pieces.size());
        TaskQueue pool(helpers > 1 ? static_cast<unsigned>(helpers) : 0);
        for (Piece& piece : pieces)
            pool.Add([&source, &piece, level] {
                CompressPiece(&piece, source, level);
                return true;
            });
        pool.Finish();
    }

    uLong adler = adler32(0L, Z_NULL, 0);
    for (const Piece& p : pieces) {
        if (!p.ok) return false;
        adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.size));
    }
    try {
        parts->clear();
        parts->reserve(pieces.size() + 2);
        // zlib header: deflate with a 32 KiB window; the level bits only
        // describe, and 0x78 0x5E is a valid check pair for them.
        parts->push_back({0x78, 0x5E});
        for (Piece& p : pieces) parts->push_back(std::move(p.out));
        std::vector<uint8_t> tail;
        for (int shift = 24; shift >= 0; shift -= 8) tail.push_back(static_cast<uint8_t>(adler >> shift));
        parts->push_back(std::move(tail));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace pxl
