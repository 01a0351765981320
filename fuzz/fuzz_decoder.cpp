// fuzz_decoder.cpp - LZWDecode and GetNextCode driven directly, each checked
// against a small reference written from the stream format.
//
// Input: bytes 0-1 width, bytes 2-3 height, byte 4 flags, then the image data
// as it stands in a GIF (minimum code size, sub-blocks, terminator).
//   flags bits 0-2: bits per pixel - 1
//   flags bit 3:    interlaced
//   flags bit 4:    the header says width 0 (the bitmap itself is 1 wide)
//   flags bit 5:    a height past 32768 rows, 1 to 4 wide
//   flags bit 7:    code reader mode: GetNextCode with pseudo-random widths
//                   from 3 to 12, compared code by code
//
// In decoder mode the reference decides every result and every pixel for
// data made only of codes the table defines; for other data (a code beyond
// the next free slot, a first code after a clear that names a string) it
// only requires a documented code and no memory fault.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "gifpriv.h"

using namespace pxlfuzz;

namespace {

// The code stream as the format defines it: sub-blocks loaded only when one
// of their bits is needed, codes packed least significant bit first.
class RefBits {
public:
    RefBits(const uint8_t* p, size_t n, size_t pos) : p_(p), n_(n), pos_(pos) {}
    bool Code(unsigned width, uint16_t* code) {
        while (nacc_ < width) {
            uint8_t b = 0;
            if (!NextByte(&b)) return false;
            acc_ |= static_cast<uint32_t>(b) << nacc_;
            nacc_ += 8;
        }
        *code = static_cast<uint16_t>(acc_ & ((1u << width) - 1));
        acc_ >>= width;
        nacc_ -= width;
        return true;
    }
    size_t pos() const { return pos_; }
    unsigned bitsLeft() const { return nacc_; }

private:
    bool NextByte(uint8_t* b) {
        if (bi_ >= blockLen_) {
            if (pos_ >= n_) return false;
            blockLen_ = p_[pos_++];
            bi_ = 0;
            if (blockLen_ == 0) return false;
            if (n_ - pos_ < blockLen_) {
                pos_ = n_;
                return false;
            }
            block_ = p_ + pos_;
            pos_ += blockLen_;
        }
        *b = block_[bi_++];
        return true;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_;
    const uint8_t* block_ = nullptr;
    size_t blockLen_ = 0, bi_ = 0;
    uint32_t acc_ = 0;
    unsigned nacc_ = 0;
};

enum class RefKind { SizeUnreadable, BadSize, Undefined, Defined };

struct RefResult {
    RefKind kind = RefKind::Defined;
    APIRET rc = 0;                 // Defined: IFH_ERR_END_OF_DATA, IFH_ERR_SET_BITS, or 0
    bool skipFailed = false;       // Defined, 0 expected: the chain after the end code is cut off
    size_t endPos = 0;             // Defined, rc 0: just past the block terminator
    std::vector<uint8_t> image;    // top row first
    std::vector<uint8_t> known;    // 0 where the pixel is left to the decoder
};

class RefDecoder {
public:
    RefDecoder(uint16_t width, uint16_t height, uint16_t bits, bool interlace)
        : w_(width), h_(height), mask_(static_cast<uint16_t>((1u << bits) - 1)), interlace_(interlace),
          row_(width, 0), cy_(static_cast<int16_t>(height - 1)) {
        r_.image.assign(static_cast<size_t>(w_) * h_, 0);
        r_.known.assign(r_.image.size(), 1);
    }

    RefResult Run(const uint8_t* p, size_t n) {
        if (n == 0) return Kind(RefKind::SizeUnreadable);
        const unsigned m = p[0];
        if (m < 2 || m > 8) return Kind(RefKind::BadSize);
        const uint16_t clear = static_cast<uint16_t>(1u << m), end = clear + 1, first = clear + 2;
        unsigned slot = first, size = m + 1, top = 1u << size;
        uint16_t old = 0, fin = 0, in = 0;
        RefBits bits(p, n, 1);
        if (!bits.Code(size, &in)) return Rc(IFH_ERR_END_OF_DATA);
        // Data that does not open with a clear code starts as if it did (the
        // handler's choice: its first code makes no table entry).
        bool firstOfTable = true;
        while (in != end) {
            if (in == clear || firstOfTable) {
                if (in == clear) {
                    size = m + 1;
                    slot = first;
                    top = 1u << size;
                    do {
                        if (!bits.Code(size, &in)) return Rc(IFH_ERR_END_OF_DATA);
                    } while (in == clear);
                    if (in == end) break;
                }
                firstOfTable = false;
                in &= mask_;
                if (in >= first) return Kind(RefKind::Undefined);
                old = fin = in;
                if (!Store(in)) return Rc(IFH_ERR_SET_BITS);
            } else {
                stack_.clear();
                uint16_t cur = in;
                if (in >= slot) {
                    if (in > slot) return Kind(RefKind::Undefined);
                    cur = old;
                    stack_.push_back(fin);
                }
                while (cur >= first) {
                    stack_.push_back(suffix_[cur]);
                    cur = prefix_[cur];
                }
                stack_.push_back(cur);
                if (slot < top) {
                    fin = cur;
                    suffix_[slot] = fin;
                    prefix_[slot] = old;
                    ++slot;
                    old = in;
                }
                if (slot >= top && size < 12) {
                    top *= 2;
                    ++size;
                }
                for (size_t i = stack_.size(); i-- > 0;) {
                    if (!Store(stack_[i])) return Rc(IFH_ERR_SET_BITS);
                }
            }
            if (!bits.Code(size, &in)) return Rc(IFH_ERR_END_OF_DATA);
        }
        if (col_ != 0) {
            if (rowsDone_ == 0) {
                for (size_t x = col_; x < w_; ++x) unknownCols_.push_back(x);
            }
            if (!PutRow()) return Rc(IFH_ERR_SET_BITS);
        }
        Cursor rest(p, n);
        rest.Skip(bits.pos());
        if (!rest.SkipChain()) {
            r_.skipFailed = true;
        } else {
            r_.endPos = rest.pos();
        }
        return Rc(0);
    }

private:
    RefResult Kind(RefKind k) {
        r_.kind = k;
        return r_;
    }
    RefResult Rc(APIRET rc) {
        r_.rc = rc;
        return r_;
    }
    bool Store(uint16_t v) {
        row_[col_++] = static_cast<uint8_t>(v & mask_);
        if (col_ < w_) return true;
        col_ = 0;
        return PutRow();
    }
    // Row placement: refused outside the bitmap, advanced either way.
    bool PutRow() {
        const bool ok = cy_ >= 0 && cy_ < h_;
        if (ok) {
            const size_t top = static_cast<size_t>(h_ - 1 - cy_) * w_;
            std::memcpy(&r_.image[top], row_.data(), w_);
            for (size_t x : unknownCols_) r_.known[top + x] = 0;
        }
        unknownCols_.clear();
        ++rowsDone_;
        if (!interlace_) {
            cy_ = static_cast<int16_t>(cy_ - 1);
        } else {
            static const int kStep[5] = {8, 8, 4, 2, 0};
            cy_ = static_cast<int16_t>(cy_ - kStep[pass_ - 1]);
            while (cy_ < 0 && pass_ <= 4) {
                if (pass_ == 1) cy_ = static_cast<int16_t>(h_ - 5);
                if (pass_ == 2) cy_ = static_cast<int16_t>(h_ - 3);
                if (pass_ == 3) cy_ = static_cast<int16_t>(h_ - 2);
                ++pass_;
            }
        }
        return ok;
    }

    uint16_t w_, h_, mask_;
    bool interlace_;
    std::vector<uint8_t> row_;
    size_t col_ = 0, rowsDone_ = 0;
    std::vector<size_t> unknownCols_;
    int16_t cy_;
    unsigned pass_ = 1;
    uint16_t prefix_[4096] = {}, suffix_[4096] = {};
    std::vector<uint16_t> stack_;
    RefResult r_;
};

bool IsDefinedDecodeCode(APIRET rc) {
    return rc == 0 || rc == IFH_ERR_END_OF_DATA || rc == IFH_ERR_SET_BITS || rc == IFH_ERR_BAD_CODE_SIZE ||
           rc == IFH_ERR_BAD_DATA || rc == IFH_ERR_NO_MEMORY || IsStreamEndCode(rc);
}

void DecoderMode(uint16_t width, uint16_t height, uint16_t bits, bool interlace, bool zeroWidth,
                 const uint8_t* p, size_t n) {
    const uint16_t hdrWidth = zeroWidth ? 0 : width;
    const unsigned ncolors = 1u << bits;
    std::vector<RGB2> colors(ncolors);
    for (unsigned i = 0; i < ncolors; ++i) {
        BYTE v = static_cast<BYTE>(i * 255 / (ncolors - 1));
        colors[i] = RGB2{v, v, v, 0};
    }
    HBITMAP hbm = 0;
    if (PxlCreateBitmapFromBits(width, height, bits, nullptr, colors.data(), ncolors, &hbm) != 0)
        Fail("cannot create a %ux%u bitmap", width, height);
    HPS hps = 0;
    if (PxlCreatePS(&hps) != 0 || GpiSetBitmap(hps, hbm) == HBM_ERROR) Fail("cannot select the bitmap");

    alignas(8) BYTE info[LOAD_BITMAPINFO_SIZE] = {};
    auto* pbi2 = reinterpret_cast<PBITMAPINFO2>(info);
    pbi2->cbFix = 64;
    pbi2->cx = hdrWidth;
    pbi2->cy = height;
    pbi2->cPlanes = 1;
    pbi2->cBitCount = bits;
    pbi2->ulIdentifier = 0x55555555u;
    std::memcpy(info + 64, colors.data(), 4 * ncolors);

    static const uint8_t kEmpty = 0;
    HGSTREAM hgs = 0;
    if (PxlOpenMemoryStream(n ? p : &kEmpty, n, &hgs) != 0) Fail("cannot open memory stream");
    const APIRET rc = LZWDecode(hgs, hps, pbi2, interlace ? 1 : 0);
    const ULONG pos = StreamPos(hgs);
    PxlCloseStream(hgs);
    FUZZ_CHECK(IsDefinedDecodeCode(rc), "undocumented decoder result 0x%X", rc);

    std::vector<uint8_t> got(static_cast<size_t>(width) * height);
    if (PxlQueryBitmapIndices(hbm, got.data(), got.size()) != 0) Fail("cannot read the bitmap");
    GpiSetBitmap(hps, 0);
    GpiDestroyPS(hps);
    PxlDeleteBitmap(hbm);

    if (zeroWidth) {
        for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == 0, "pixel written for a 0-wide image");
        return;
    }
    RefDecoder ref(width, height, bits, interlace);
    const RefResult r = ref.Run(p, n);
    switch (r.kind) {
        case RefKind::SizeUnreadable:
            FUZZ_CHECK(IsStreamEndCode(rc), "missing code size byte gave 0x%X", rc);
            return;
        case RefKind::BadSize:
            FUZZ_CHECK(rc == IFH_ERR_BAD_CODE_SIZE, "code size %u gave 0x%X", p[0], rc);
            FUZZ_CHECK(pos == 1, "after a bad code size the stream is at %lu", (unsigned long)pos);
            for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == 0, "pixel written after a bad code size");
            return;
        case RefKind::Undefined:
            return;
        case RefKind::Defined:
            break;
    }
    if (r.rc == 0 && r.skipFailed) {
        FUZZ_CHECK(IsStreamEndCode(rc), "cut-off chain after the end code gave 0x%X", rc);
    } else {
        FUZZ_CHECK(rc == r.rc, "%ux%u %u-bit%s: result 0x%X, expected 0x%X", width, height, bits,
                   interlace ? " interlaced" : "", rc, r.rc);
    }
    if (rc == 0) FUZZ_CHECK(pos == r.endPos, "decoded, stream at %lu, expected %zu", (unsigned long)pos, r.endPos);
    FUZZ_CHECK(pbi2->ulIdentifier == 0, "ulIdentifier not cleared");
    for (size_t i = 0; i < got.size(); ++i) {
        if (r.known[i] && got[i] != r.image[i])
            Fail("%ux%u %u-bit%s: pixel %zu (row %zu col %zu) is %u, expected %u", width, height, bits,
                 interlace ? " interlaced" : "", i, i / width, i % width, got[i], r.image[i]);
    }
}

void CodeReaderMode(uint32_t seed, const uint8_t* p, size_t n) {
    static const uint8_t kEmpty = 0;
    HGSTREAM hgs = 0;
    if (PxlOpenMemoryStream(n ? p : &kEmpty, n, &hgs) != 0) Fail("cannot open memory stream");
    READCODEBUFF rcb;
    std::memset(&rcb, 0xCD, sizeof rcb);
    rcb.sBytesLeft = 0;
    rcb.usBitsLeft = 0;
    rcb.pbNext = rcb.abBuffer;
    RefBits ref(p, n, 0);
    uint32_t x = seed | 1;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        const USHORT width = static_cast<USHORT>(3 + (x >> 16) % 10);
        USHORT code = 0xFFFF;
        uint16_t want = 0;
        const SHORT got = GetNextCode(hgs, &code, width, &rcb);
        const bool ok = ref.Code(width, &want);
        if (!ok) {
            FUZZ_CHECK(got < 0, "code %d (%u bits): read %u where the data has ended", i, width, code);
            FUZZ_CHECK(code == 0xFFFF, "code %d: a failed read stored a code", i);
            break;
        }
        FUZZ_CHECK(got == static_cast<SHORT>(width), "code %d (%u bits): result %d", i, width, got);
        FUZZ_CHECK(code == want, "code %d (%u bits): %u, expected %u", i, width, code, want);
        FUZZ_CHECK(rcb.usBitsLeft == ref.bitsLeft(), "code %d: %u bits left, expected %u", i, rcb.usBitsLeft,
                   ref.bitsLeft());
        FUZZ_CHECK(StreamPos(hgs) == ref.pos(), "code %d: stream at %lu, expected %zu", i,
                   (unsigned long)StreamPos(hgs), ref.pos());
    }
    PxlCloseStream(hgs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const Counts before = Counts::Now();
    const uint16_t w16 = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint16_t h16 = static_cast<uint16_t>(data[2] | data[3] << 8);
    const uint8_t flags = data[4];
    if (flags & 0x80) {
        CodeReaderMode(static_cast<uint32_t>(w16) << 16 | h16, data + 5, size - 5);
    } else {
        const uint16_t bits = static_cast<uint16_t>((flags & 7) + 1);
        uint16_t width = static_cast<uint16_t>(1 + w16 % 300);
        uint16_t height = static_cast<uint16_t>(1 + h16 % 300);
        if (flags & 0x20) {
            width = static_cast<uint16_t>(1 + w16 % 4);
            height = static_cast<uint16_t>(32760 + h16 % 16);
        }
        DecoderMode(width, height, bits, (flags & 8) != 0, (flags & 0x10) != 0, data + 5, size - 5);
    }
    FUZZ_CHECK(Counts::Now() == before, "host objects left behind");
    return 0;
}
