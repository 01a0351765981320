// bitmaps.cpp - bitmaps, presentation spaces, the Gpi* functions the handler
// calls, PxlCreateBitmap and the host-side bitmap API.
//
// A bitmap keeps its rows bottom row first, each padded to 32 bits, pixels
// packed from the most significant end, at a stored depth of 1, 4, 8 or 24
// bits. A presentation space only names the bitmap selected into it; every
// Gpi call looks that handle up again, so deleting a selected bitmap leaves
// the space with no usable bitmap rather than a dangling pointer.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "handletable.h"
#include "pxlhost.h"
#include "streamimpl.h"

namespace pxlhost {
namespace {

// A bitmap is one block: this record, its colour table (cColors entries) and,
// up to kInlineDataMax bytes, its rows. Larger rows live in a block of their
// own from calloc, whose fresh pages come zeroed without a pass over them.
struct Bitmap {
    ULONG cx;
    ULONG cy;
    USHORT bits;       // stored depth: 1, 4, 8 or 24
    bool ownData;      // data is a block of its own
    ULONG cbLine;      // bytes per stored row
    ULONG cColors;     // 2^bits, 0 at 24 bits
    BYTE* data;        // cbLine * cy bytes
    RGB2* colors() { return reinterpret_cast<RGB2*>(this + 1); }
};
static_assert(sizeof(Bitmap) % alignof(RGB2) == 0, "the colours follow the record");

struct PresSpace {
    HBITMAP hbm = 0;  // selected bitmap; may have gone stale
};

constinit HandleTable<Bitmap> g_bitmaps{HandleKind::Bitmap};
constinit HandleTable<PresSpace> g_pses{HandleKind::PresSpace};
constinit std::atomic<unsigned long long> g_maxPixels{PXL_DEFAULT_MAX_PIXELS};

constexpr ULONG kHeaderSize = sizeof(BITMAPINFOHEADER2);  // 64
// Smallest cbFix that reaches cBitCount.
constexpr ULONG kMinHeaderSize = offsetof(BITMAPINFOHEADER2, cBitCount) + sizeof(USHORT);  // 16

// Bitmaps beyond any address space are refused before calloc sees them (so
// a raised pixel cap still gives a code, even under a sanitizer's allocator).
constexpr uint64_t kMaxBitmapBytes = (uint64_t{1} << 46) < SIZE_MAX ? uint64_t{1} << 46 : SIZE_MAX;

bool FieldPresent(ULONG cbFix, size_t offset, size_t size) { return cbFix >= offset + size; }

// The depth a bitmap asked for at cBitCount is stored at; 0 for none.
// (The library's own callers use this, not the exported function, which a
// call from inside would reach through the procedure linkage table.)
USHORT StoredDepth(USHORT cBitCount) {
    switch (cBitCount) {
        case 1: return 1;
        case 2:
        case 3:
        case 4: return 4;
        case 5:
        case 6:
        case 7:
        case 8: return 8;
        case 24: return 24;
        default: return 0;
    }
}

// Rows of up to this many bytes share the bitmap's block: zeroing them there
// costs what calloc's own zeroing would, and one allocation is saved.
constexpr uint64_t kInlineDataMax = 64 * 1024;
constexpr size_t kDataAlign = 16;

void FreeBitmap(Bitmap* bm) {
    if (!bm) return;
    if (bm->ownData) std::free(bm->data);
    ::operator delete(bm);
}

// Makes a bitmap and publishes it: count of colors (more than the depth
// holds are ignored; the rest are black) and the rows from bits, or all zero
// when bits is null.
APIRET NewBitmap(LONG cx, LONG cy, USHORT cBitCount, const RGB2* colors, ULONG count, const BYTE* bits,
                 Bitmap** out, HBITMAP* phbm) {
    if (cx <= 0 || cy <= 0) return PXL_ERR_BAD_SIZE;
    USHORT depth = StoredDepth(cBitCount);
    if (depth == 0) return PXL_ERR_BAD_DEPTH;
    uint64_t pels = static_cast<uint64_t>(cx) * static_cast<uint64_t>(cy);
    if (pels > g_maxPixels.load(std::memory_order_relaxed)) return PXL_ERR_TOO_LARGE;
    uint64_t cbLine = PXL_ROW_BYTES(cx, depth);
    // cx < 2^31 and bits <= 24 keep cbLine below 2^33; the product may not fit size_t.
    uint64_t total = cbLine * static_cast<uint64_t>(cy);
    if (cbLine > 0xFFFFFFFFu || total > kMaxBitmapBytes) return PXL_ERR_NO_MEMORY;
    const ULONG cColors = depth == 24 ? 0 : 1u << depth;
    const size_t cbHead = (sizeof(Bitmap) + cColors * sizeof(RGB2) + kDataAlign - 1) & ~(kDataAlign - 1);
    const bool inlineData = total <= kInlineDataMax;
    void* block = ::operator new(cbHead + (inlineData ? static_cast<size_t>(total) : 0), std::nothrow);
    if (!block) return PXL_ERR_NO_MEMORY;
    auto* bm = static_cast<Bitmap*>(block);
    bm->cx = static_cast<ULONG>(cx);
    bm->cy = static_cast<ULONG>(cy);
    bm->bits = depth;
    bm->ownData = !inlineData;
    bm->cbLine = static_cast<ULONG>(cbLine);
    bm->cColors = cColors;
    if (inlineData) {
        bm->data = static_cast<BYTE*>(block) + cbHead;
        if (bits) std::memcpy(bm->data, bits, static_cast<size_t>(total));
        else std::memset(bm->data, 0, static_cast<size_t>(total));
    } else {
        bm->data = static_cast<BYTE*>(bits ? std::malloc(static_cast<size_t>(total))
                                           : std::calloc(static_cast<size_t>(total), 1));
        if (!bm->data) {
            ::operator delete(block);
            return PXL_ERR_NO_MEMORY;
        }
        if (bits) std::memcpy(bm->data, bits, static_cast<size_t>(total));
    }
    const ULONG copied = colors ? (count < cColors ? count : cColors) : 0;
    if (copied) std::memcpy(bm->colors(), colors, copied * sizeof(RGB2));
    std::memset(bm->colors() + copied, 0, (cColors - copied) * sizeof(RGB2));
    HBITMAP h = g_bitmaps.Insert(bm);
    if (h == 0) {
        FreeBitmap(bm);
        return PXL_ERR_TOO_MANY;
    }
    *out = bm;
    *phbm = h;
    return 0;
}

void DestroyBitmap(HBITMAP hbm) { FreeBitmap(g_bitmaps.Remove(hbm)); }

// Makes a presentation space with no bitmap and publishes it.
APIRET NewPresSpace(PresSpace** out, HPS* phps) {
    auto* ps = new (std::nothrow) PresSpace;
    if (!ps) return PXL_ERR_NO_MEMORY;
    HPS h = g_pses.Insert(ps);
    if (h == 0) {
        delete ps;
        return PXL_ERR_TOO_MANY;
    }
    *out = ps;
    *phps = h;
    return 0;
}

Bitmap* SelectedBitmap(HPS hps) {
    PresSpace* ps = g_pses.Find(hps);
    return ps ? g_bitmaps.Find(ps->hbm) : nullptr;
}

// ---- Row conversion ---------------------------------------------------------

// Pixel x of a row packed at bits (1..8) per pel, from the most significant end.
inline unsigned GetPel(const BYTE* row, size_t x, unsigned bits) {
    switch (bits) {
        case 8: return row[x];
        case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        default: {
            size_t bit = x * bits;
            const BYTE* p = row + (bit >> 3);
            unsigned off = static_cast<unsigned>(bit & 7);
            unsigned w = static_cast<unsigned>(p[0]) << 8;
            if (off + bits > 8) w |= p[1];
            return (w >> (16 - off - bits)) & ((1u << bits) - 1u);
        }
    }
}

// Rewrites one stored row from a source row of srcBits per pel. Indices
// wider than the stored depth keep their low bits; for 24-bit bitmaps each
// index is looked up in the source's colour table (black past its end).
void ConvertRow(const Bitmap& bm, BYTE* dst, const BYTE* src, unsigned srcBits,
                const RGB2* palette, ULONG paletteCount) {
    const size_t cx = bm.cx;
    switch (bm.bits) {
        case 24:
            std::memset(dst + 3 * cx, 0, bm.cbLine - 3 * cx);
            for (size_t x = 0; x < cx; ++x) {
                unsigned v = GetPel(src, x, srcBits);
                RGB2 c = v < paletteCount ? palette[v] : RGB2{0, 0, 0, 0};
                dst[3 * x] = c.bBlue;
                dst[3 * x + 1] = c.bGreen;
                dst[3 * x + 2] = c.bRed;
            }
            break;
        case 8:
            std::memset(dst + cx, 0, bm.cbLine - cx);
            for (size_t x = 0; x < cx; ++x) dst[x] = static_cast<BYTE>(GetPel(src, x, srcBits));
            break;
        case 4: {
            std::memset(dst, 0, bm.cbLine);
            for (size_t x = 0; x < cx; ++x)
                dst[x >> 1] |= static_cast<BYTE>((GetPel(src, x, srcBits) & 0xFu) << ((x & 1) ? 0 : 4));
            break;
        }
        case 1: {
            std::memset(dst, 0, bm.cbLine);
            for (size_t x = 0; x < cx; ++x)
                dst[x >> 3] |= static_cast<BYTE>((GetPel(src, x, srcBits) & 1u) << (7 - (x & 7)));
            break;
        }
    }
}

// Copies cb bytes, a multiple of 4 (at least one padded row). A small
// image's rows are a few dozen bytes, which a few overlapping moves copy for
// less than a call to memcpy costs.
template <size_t N>
inline void MoveAt(BYTE* dst, const BYTE* src, size_t at) {
    std::memcpy(dst + at, src + at, N);
}
inline void CopyRows(BYTE* dst, const BYTE* src, size_t cb) {
    if (cb > 64) {
        std::memcpy(dst, src, cb);
    } else if (cb >= 16) {
        for (size_t at = 0; at + 16 < cb; at += 16) MoveAt<16>(dst, src, at);
        MoveAt<16>(dst, src, cb - 16);
    } else if (cb >= 8) {
        MoveAt<8>(dst, src, 0);
        MoveAt<8>(dst, src, cb - 8);
    } else {
        MoveAt<4>(dst, src, 0);
    }
}

// Stores rows rows at dst from those at pbBuffer, which have pbmi->cBitCount
// (1..8, not the stored depth) bits per pel. Out of line, so that the row copy
// of the common case keeps a small frame.
[[gnu::noinline]] void ConvertRows(const Bitmap& bm, BYTE* dst, ULONG rows, const BYTE* pbBuffer,
                                   const BITMAPINFO2* pbmi) {
    const unsigned srcBits = pbmi->cBitCount;
    const ULONG cbFix = pbmi->cbFix;
    size_t srcLine = PXL_ROW_BYTES(bm.cx, srcBits);
    ULONG paletteCount = 0;
    RGB2 palette[256];
    if (bm.bits == 24) {
        paletteCount = 1u << srcBits;
        if (FieldPresent(cbFix, offsetof(BITMAPINFOHEADER2, cclrUsed), sizeof(ULONG)) && pbmi->cclrUsed != 0 &&
            pbmi->cclrUsed < paletteCount)
            paletteCount = pbmi->cclrUsed;
        std::memcpy(palette, reinterpret_cast<const BYTE*>(pbmi) + cbFix, paletteCount * sizeof(RGB2));
    }
    for (ULONG r = 0; r < rows; ++r)
        ConvertRow(bm, dst + static_cast<size_t>(r) * bm.cbLine, pbBuffer + r * srcLine, srcBits, palette,
                   paletteCount);
}

}  // namespace

ULONG BitmapCount() { return g_bitmaps.Count(); }
ULONG PresSpaceCount() { return g_pses.Count(); }

}  // namespace pxlhost

using namespace pxlhost;

// Emit the exported copy of the inline AlignPixel.
[[gnu::used]] static PBYTE (*const g_keepAlignPixel)(USHORT, USHORT, PBYTE, USHORT) = &AlignPixel;

extern "C" USHORT PxlStoredBitCount(USHORT cBitCount) { return StoredDepth(cBitCount); }

extern "C" void PxlSetMaxPixels(unsigned long long cMax) {
    g_maxPixels.store(cMax ? cMax : PXL_DEFAULT_MAX_PIXELS, std::memory_order_relaxed);
}

extern "C" unsigned long long PxlQueryMaxPixels(void) { return g_maxPixels.load(std::memory_order_relaxed); }

extern "C" void PxlCountObjects(PULONG pcStreams, PULONG pcBitmaps, PULONG pcPS) {
    if (pcStreams) *pcStreams = StreamCount();
    if (pcBitmaps) *pcBitmaps = BitmapCount();
    if (pcPS) *pcPS = PresSpaceCount();
}

// ---- Presentation spaces ------------------------------------------------------

extern "C" APIRET PxlCreatePS(PHPS phps) {
    if (!phps) return PXL_ERR_INVALID_ARG;
    PresSpace* ps = nullptr;
    return NewPresSpace(&ps, phps);
}

extern "C" APIRET PxlQueryPSBitmap(HPS hps, PHBITMAP phbm) {
    PresSpace* ps = g_pses.Find(hps);
    if (!ps) return PXL_ERR_BAD_HANDLE;
    if (!phbm) return PXL_ERR_INVALID_ARG;
    *phbm = g_bitmaps.Find(ps->hbm) ? ps->hbm : 0;
    return 0;
}

extern "C" BOOL GpiDestroyPS(HPS hps) {
    PresSpace* ps = g_pses.Remove(hps);
    if (!ps) return FALSE;
    delete ps;
    return TRUE;
}

extern "C" HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm) {
    PresSpace* ps = g_pses.Find(hps);
    if (!ps) return HBM_ERROR;
    if (hbm != 0 && !g_bitmaps.Find(hbm)) return HBM_ERROR;
    HBITMAP prev = g_bitmaps.Find(ps->hbm) ? ps->hbm : 0;
    ps->hbm = hbm;
    return prev;
}

// ---- PxlCreateBitmap ------------------------------------------------------------

extern "C" APIRET PxlCreateBitmap(PHBITMAP phbm, PIMAGEINFO pii, PHPS phps, PHDC /*phdc*/, PSIZEL psizl) {
    if (!phbm || !phps) return PXL_ERR_INVALID_ARG;
    PresSpace* ps = nullptr;
    if (*phps != 0) {
        ps = g_pses.Find(*phps);
        if (!ps) return PXL_ERR_BAD_HANDLE;
    }
    HBITMAP hbm = 0;
    bool created = false;
    if (pii) {
        // Load: a new bitmap of the header's depth, the size's extent and
        // the table's colours (cclrUsed of them; the rest black).
        if (!psizl || !pii->pbih2) return PXL_ERR_INVALID_ARG;
        Bitmap* bm = nullptr;
        const PCOLORTABLE pct = pii->pclrtbl;
        APIRET rc = NewBitmap(psizl->cx, psizl->cy, pii->pbih2->cBitCount, pct ? pct->argb2Color : nullptr,
                              pct ? pct->cclrUsed : 0, nullptr, &bm, &hbm);
        if (rc != 0) return rc;
        created = true;
    } else {
        // Save: the bitmap named by *phbm.
        hbm = *phbm;
        if (!g_bitmaps.Find(hbm)) return PXL_ERR_BAD_HANDLE;
    }
    HPS hps = *phps;
    if (!ps) {
        APIRET rc = NewPresSpace(&ps, &hps);
        if (rc != 0) {
            if (created) DestroyBitmap(hbm);
            return rc;
        }
    }
    ps->hbm = hbm;
    *phps = hps;
    *phbm = hbm;
    return 0;
}

// ---- Gpi bits -------------------------------------------------------------------

extern "C" LONG GpiSetBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer, PBITMAPINFO2 pbmi) {
    Bitmap* bm = SelectedBitmap(hps);
    if (!bm || !pbBuffer || !pbmi) return GPI_ERROR;
    ULONG cbFix = pbmi->cbFix;
    if (cbFix < kMinHeaderSize || cbFix > kHeaderSize) return GPI_ERROR;
    if (pbmi->cPlanes > 1) return GPI_ERROR;
    if (FieldPresent(cbFix, offsetof(BITMAPINFOHEADER2, ulCompression), sizeof(ULONG)) &&
        pbmi->ulCompression != 0)
        return GPI_ERROR;
    if (pbmi->cx != 0 && pbmi->cx != bm->cx) return GPI_ERROR;
    unsigned srcBits = pbmi->cBitCount;
    bool sameDepth = srcBits == bm->bits;
    if (!sameDepth && (srcBits == 0 || srcBits > 8)) return GPI_ERROR;
    if (lScanStart < 0 || lScans <= 0 || static_cast<ULONG>(lScanStart) >= bm->cy) return GPI_ERROR;
    ULONG rows = static_cast<ULONG>(lScans);
    if (rows > bm->cy - static_cast<ULONG>(lScanStart)) rows = bm->cy - static_cast<ULONG>(lScanStart);

    BYTE* dst = bm->data + static_cast<size_t>(lScanStart) * bm->cbLine;
    if (sameDepth) {
        // The common case: rows already in the stored layout.
        CopyRows(dst, pbBuffer, static_cast<size_t>(rows) * bm->cbLine);
        return static_cast<LONG>(rows);
    }
    ConvertRows(*bm, dst, rows, pbBuffer, pbmi);
    return static_cast<LONG>(rows);
}

extern "C" LONG GpiQueryBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer, PBITMAPINFO2 pbmi) {
    Bitmap* bm = SelectedBitmap(hps);
    if (!bm || !pbmi) return GPI_ALTERROR;
    ULONG cbFix = pbmi->cbFix;
    if (cbFix < kMinHeaderSize || cbFix > kHeaderSize) return GPI_ALTERROR;
    if (pbmi->cBitCount != bm->bits) return GPI_ALTERROR;
    if (lScanStart < 0 || lScans < 0 || static_cast<ULONG>(lScanStart) >= bm->cy) return GPI_ALTERROR;
    if (lScans > 0 && !pbBuffer) return GPI_ALTERROR;
    ULONG rows = static_cast<ULONG>(lScans);
    if (rows > bm->cy - static_cast<ULONG>(lScanStart)) rows = bm->cy - static_cast<ULONG>(lScanStart);
    if (rows)
        std::memcpy(pbBuffer, bm->data + static_cast<size_t>(lScanStart) * bm->cbLine,
                    static_cast<size_t>(rows) * bm->cbLine);
    if (bm->cColors)
        std::memcpy(reinterpret_cast<BYTE*>(pbmi) + cbFix, bm->colors(), bm->cColors * sizeof(RGB2));
    return static_cast<LONG>(rows);
}

extern "C" BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, PBITMAPINFOHEADER2 pbmp) {
    Bitmap* bm = g_bitmaps.Find(hbm);
    if (!bm || !pbmp) return FALSE;
    ULONG cbFix = pbmp->cbFix;
    if (cbFix < kMinHeaderSize) return FALSE;
    if (cbFix > kHeaderSize) cbFix = kHeaderSize;
    BITMAPINFOHEADER2 h = {};
    h.cbFix = pbmp->cbFix;
    h.cx = bm->cx;
    h.cy = bm->cy;
    h.cPlanes = 1;
    h.cBitCount = bm->bits;
    uint64_t cbImage = static_cast<uint64_t>(bm->cbLine) * bm->cy;
    h.cbImage = cbImage > 0xFFFFFFFFu ? 0 : static_cast<ULONG>(cbImage);
    std::memcpy(pbmp, &h, cbFix);
    return TRUE;
}

// ---- Host-side bitmap API ---------------------------------------------------------

extern "C" APIRET PxlCreateBitmapFromBits(LONG cx, LONG cy, USHORT cBitCount, const BYTE* pbBits,
                                          const RGB2* pColors, ULONG cColors, PHBITMAP phbm) {
    if (!phbm || cColors > 256 || (cColors && !pColors)) return PXL_ERR_INVALID_ARG;
    Bitmap* bm = nullptr;
    HBITMAP hbm = 0;
    APIRET rc = NewBitmap(cx, cy, cBitCount, pColors, cColors, pbBits, &bm, &hbm);
    if (rc != 0) return rc;
    *phbm = hbm;
    return 0;
}

extern "C" APIRET PxlCreateBitmapFromIndices(LONG cx, LONG cy, USHORT cBitCount, const BYTE* pbIndices,
                                             const RGB2* pColors, ULONG cColors, PHBITMAP phbm) {
    if (!phbm || !pbIndices || cColors > 256 || (cColors && !pColors)) return PXL_ERR_INVALID_ARG;
    if (cBitCount == 24) return PXL_ERR_BAD_DEPTH;
    Bitmap* bm = nullptr;
    HBITMAP hbm = 0;
    APIRET rc = NewBitmap(cx, cy, cBitCount, pColors, cColors, nullptr, &bm, &hbm);
    if (rc != 0) return rc;
    const BYTE mask = static_cast<BYTE>((1u << cBitCount) - 1u);  // cBitCount is 1..8 here
    const size_t w = bm->cx;
    for (ULONG y = 0; y < bm->cy; ++y) {
        const BYTE* src = pbIndices + static_cast<size_t>(bm->cy - 1 - y) * w;  // top row first
        PBYTE pos = bm->data + static_cast<size_t>(y) * bm->cbLine;
        for (size_t x = 0; x < w; ++x)
            pos = AlignPixel(static_cast<USHORT>(src[x] & mask), static_cast<USHORT>(x), pos, bm->bits);
    }
    *phbm = hbm;
    return 0;
}

extern "C" APIRET PxlQueryBitmap(HBITMAP hbm, PPXLBITMAPDESC pdesc) {
    Bitmap* bm = g_bitmaps.Find(hbm);
    if (!bm) return PXL_ERR_BAD_HANDLE;
    if (!pdesc) return PXL_ERR_INVALID_ARG;
    pdesc->cx = bm->cx;
    pdesc->cy = bm->cy;
    pdesc->cBitCount = bm->bits;
    pdesc->cColors = bm->cColors;
    pdesc->cbLine = bm->cbLine;
    return 0;
}

extern "C" APIRET PxlQueryBitmapData(HBITMAP hbm, BYTE* pb, size_t cb) {
    Bitmap* bm = g_bitmaps.Find(hbm);
    if (!bm) return PXL_ERR_BAD_HANDLE;
    size_t need = static_cast<size_t>(bm->cbLine) * bm->cy;
    if (!pb || cb < need) return PXL_ERR_INVALID_ARG;
    std::memcpy(pb, bm->data, need);
    return 0;
}

extern "C" APIRET PxlQueryBitmapRows(HBITMAP hbm, const BYTE** ppbRows) {
    if (!ppbRows) return PXL_ERR_INVALID_ARG;
    Bitmap* bm = g_bitmaps.Find(hbm);
    if (!bm) return PXL_ERR_BAD_HANDLE;
    *ppbRows = bm->data;
    return 0;
}

extern "C" APIRET PxlQueryBitmapIndices(HBITMAP hbm, BYTE* pb, size_t cb) {
    Bitmap* bm = g_bitmaps.Find(hbm);
    if (!bm) return PXL_ERR_BAD_HANDLE;
    if (bm->bits == 24) return PXL_ERR_BAD_DEPTH;
    const size_t w = bm->cx;
    if (!pb || cb / w < bm->cy) return PXL_ERR_INVALID_ARG;
    for (ULONG y = 0; y < bm->cy; ++y) {
        const BYTE* row = bm->data + static_cast<size_t>(bm->cy - 1 - y) * bm->cbLine;
        BYTE* out = pb + static_cast<size_t>(y) * w;
        if (bm->bits == 8) {
            std::memcpy(out, row, w);
        } else {
            for (size_t x = 0; x < w; ++x) out[x] = static_cast<BYTE>(GetPel(row, x, bm->bits));
        }
    }
    return 0;
}

extern "C" APIRET PxlQueryBitmapColors(HBITMAP hbm, RGB2* pColors, ULONG cMax, PULONG pcColors) {
    Bitmap* bm = g_bitmaps.Find(hbm);
    if (!bm) return PXL_ERR_BAD_HANDLE;
    if (cMax && !pColors) return PXL_ERR_INVALID_ARG;
    ULONG n = cMax < bm->cColors ? cMax : bm->cColors;
    if (n) std::memcpy(pColors, bm->colors(), n * sizeof(RGB2));
    if (pcColors) *pcColors = bm->cColors;
    return 0;
}

extern "C" APIRET PxlDeleteBitmap(HBITMAP hbm) {
    Bitmap* bm = g_bitmaps.Remove(hbm);
    if (!bm) return PXL_ERR_BAD_HANDLE;
    FreeBitmap(bm);
    return 0;
}
