// imagestream.cpp - a read stream that splices the file's head (signature,
// screen, global table) to one image's own blocks, so the handler loads that
// image as its first without walking the images before it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "gifscan.h"

namespace gifscan {

namespace {

// A piece of the spliced stream: bytes in memory, or a range of the base
// stream (data == nullptr), at positions counted from the scan's origin.
struct Segment {
    const uint8_t* data = nullptr;
    uint64_t from = 0;  // base stream offset from the origin (data == nullptr)
    uint64_t size = 0;
};

struct Splice {
    Segment seg[3];
    unsigned count = 0;
    uint64_t total = 0;
    uint64_t pos = 0;
    HGSTREAM base = 0;
    uint64_t origin = 0;
    uint64_t basePos = UINT64_MAX;  // where `base` stands (absolute), when known
    uint8_t trailer = kTrailer;

    void Add(const uint8_t* data, uint64_t from, uint64_t size) {
        if (size == 0) return;
        seg[count++] = Segment{data, from, size};
        total += size;
    }

    // Copies up to want bytes at pos into dst; *got gets the count.
    APIRET ReadAt(uint8_t* dst, ULONG want, ULONG* got) {
        ULONG done = 0;
        uint64_t segStart = 0;
        for (unsigned i = 0; i < count && done < want; ++i) {
            const Segment& s = seg[i];
            const uint64_t segEnd = segStart + s.size;
            if (pos < segEnd) {
                const uint64_t within = pos - segStart;
                const uint64_t avail = s.size - within;
                const ULONG n = static_cast<ULONG>(avail < want - done ? avail : want - done);
                if (s.data) {
                    std::memcpy(dst + done, s.data + within, n);
                } else {
                    APIRET rc = ReadBase(s.from + within, dst + done, n);
                    if (rc != 0) {
                        *got = done;
                        return rc;
                    }
                }
                done += n;
                pos += n;
            }
            segStart = segEnd;
        }
        *got = done;
        return done == want ? 0 : GSI_ERR_END_OF_DATA;
    }

    APIRET ReadBase(uint64_t at, uint8_t* dst, ULONG n) {
        const uint64_t abs = origin + at;
        if (abs != basePos) {
            basePos = UINT64_MAX;
            if (abs > UINT32_MAX) return GSI_ERR_TOO_LARGE;
            APIRET rc = GsiSetPos(base, static_cast<LONG>(static_cast<ULONG>(abs)), GSI_SEEK_SET, nullptr);
            if (rc != 0) return rc;
        }
        ULONG got = n;
        APIRET rc = GsiRead(base, dst, n, &got);
        basePos = rc == 0 ? abs + n : UINT64_MAX;
        return rc;
    }
};

APIRET SpliceRead(void* ctx, void* buf, ULONG want, PULONG got) {
    return static_cast<Splice*>(ctx)->ReadAt(static_cast<uint8_t*>(buf), want, got);
}

APIRET SpliceGetByte(void* ctx, PBYTE pb) {
    uint8_t b = 0;
    ULONG got = 0;
    APIRET rc = static_cast<Splice*>(ctx)->ReadAt(&b, 1, &got);
    if (rc == 0 && pb) *pb = b;
    return rc;
}

APIRET SpliceWrite(void*, const void*, ULONG, PULONG written) {
    if (written) *written = 0;
    return GSI_ERR_WRONG_MODE;
}

// Seeks as the host's streams do: before 0 or past the end is refused and the
// position stays.
APIRET SpliceSetPos(void* ctx, LONG offset, ULONG mode, PULONG newPos) {
    auto* s = static_cast<Splice*>(ctx);
    int64_t target;
    switch (mode) {
        case GSI_SEEK_SET: target = static_cast<ULONG>(offset); break;
        case GSI_SEEK_CUR: target = static_cast<int64_t>(s->pos) + offset; break;
        case GSI_SEEK_END: target = static_cast<int64_t>(s->total) + offset; break;
        default: return GSI_ERR_BAD_SEEK;
    }
    if (target < 0 || static_cast<uint64_t>(target) > s->total) return GSI_ERR_BAD_SEEK;
    s->pos = static_cast<uint64_t>(target);
    if (newPos) *newPos = static_cast<ULONG>(s->pos);
    return 0;
}

APIRET SpliceQueryPos(void* ctx, PULONG pos) {
    *pos = static_cast<ULONG>(static_cast<Splice*>(ctx)->pos);
    return 0;
}

APIRET SpliceClose(void* ctx) {
    delete static_cast<Splice*>(ctx);
    return 0;
}

constexpr PXLSTREAMFUNCS kSpliceFuncs = {SpliceRead, SpliceWrite, SpliceGetByte, SpliceSetPos, SpliceQueryPos,
                                         SpliceClose};

// The file's head, then the image's blocks; the trailer only behind a whole
// image, so an image cut short ends where the file does.
std::unique_ptr<Splice> Plan(const Scan& scan, size_t index, const uint8_t* bytes) {
    std::unique_ptr<Splice> sp(new (std::nothrow) Splice);
    if (!sp) return sp;
    const Image& img = scan.images[index];
    sp->Add(bytes, 0, scan.screenEnd);
    sp->Add(bytes ? bytes + img.blocksOffset : nullptr, img.blocksOffset, img.dataEnd - img.blocksOffset);
    if (img.complete) sp->Add(&sp->trailer, 0, 1);
    return sp;
}

APIRET Publish(std::unique_ptr<Splice> sp, PHGSTREAM phgs) {
    APIRET rc = PxlRegisterStream(&kSpliceFuncs, sp.get(), phgs);
    if (rc == 0) sp.release();  // the stream's close deletes it now
    return rc;
}

bool Usable(const Scan& scan, size_t index) {
    if (index >= scan.images.size()) return false;
    const Image& img = scan.images[index];
    // Positions of a host stream are 32-bit.
    return img.blocksOffset >= scan.screenEnd && img.dataEnd >= img.blocksOffset &&
           scan.screenEnd + (img.dataEnd - img.blocksOffset) < UINT32_MAX;
}

}  // namespace

APIRET OpenImageStream(std::span<const uint8_t> bytes, const Scan& scan, size_t index, PHGSTREAM phgs) noexcept {
    if (!phgs || !Usable(scan, index) || scan.images[index].dataEnd > bytes.size()) return GSI_ERR_INVALID_ARG;
    std::unique_ptr<Splice> sp = Plan(scan, index, bytes.data());
    if (!sp) return GSI_ERR_NO_MEMORY;
    return Publish(std::move(sp), phgs);
}

namespace {

// The head, then bytes [from, size) of the file, from memory (bytes) or the base stream.
APIRET OpenFrom(const uint8_t* bytes, HGSTREAM base, uint64_t size, const Scan& scan, uint64_t from,
                PHGSTREAM phgs) {
    if (!phgs || scan.screenEnd == 0 || from < scan.screenEnd || from > size) return GSI_ERR_INVALID_ARG;
    // Nothing after the trailer is read; the rest is cut to what a host
    // stream's 32-bit positions reach.
    uint64_t end = scan.end == ScanEnd::Trailer && scan.endOffset >= from && scan.endOffset <= size ? scan.endOffset
                                                                                                    : size;
    end = std::min<uint64_t>(end, from + (UINT32_MAX - 1 - scan.screenEnd));
    std::unique_ptr<Splice> sp(new (std::nothrow) Splice);
    if (!sp) return GSI_ERR_NO_MEMORY;
    sp->Add(bytes, 0, scan.screenEnd);
    sp->Add(bytes ? bytes + from : nullptr, from, end - from);
    sp->base = base;
    sp->origin = scan.origin;
    return Publish(std::move(sp), phgs);
}

}  // namespace

APIRET OpenStreamFrom(std::span<const uint8_t> bytes, const Scan& scan, uint64_t from, PHGSTREAM phgs) noexcept {
    if (bytes.empty()) return GSI_ERR_INVALID_ARG;
    return OpenFrom(bytes.data(), 0, bytes.size(), scan, from, phgs);
}

APIRET OpenStreamFrom(HGSTREAM base, uint64_t size, const Scan& scan, uint64_t from, PHGSTREAM phgs) noexcept {
    return OpenFrom(nullptr, base, size, scan, from, phgs);
}

APIRET OpenImageStream(HGSTREAM base, const Scan& scan, size_t index, PHGSTREAM phgs) noexcept {
    if (!phgs || !Usable(scan, index)) return GSI_ERR_INVALID_ARG;
    std::unique_ptr<Splice> sp = Plan(scan, index, nullptr);
    if (!sp) return GSI_ERR_NO_MEMORY;
    sp->base = base;
    sp->origin = scan.origin;
    return Publish(std::move(sp), phgs);
}

}  // namespace gifscan
