// ref_decoder.h - a reference LZW decoder for the fuzz targets, written from
// the stream format and the handler's documented choices: codes least
// significant bit first across sub-blocks loaded only when needed; clear,
// end and string codes; minimum code sizes 1 to 8; widths growing to 12
// bits; a full table used without new entries; rows placed bottom-up,
// four-pass when interlaced; the image complete once its last row is stored,
// whatever follows (the rest of the chain is skipped, and a chain cut short
// there still decodes, the stream left at its end); a partial last row
// written with what the row buffer held; rows past the bitmap refused.
// Codes the table does not define follow the handler's own choices, written
// out literally: a first code after a clear is masked to the bitmap's bits
// and stored as a pixel even when it names a string; a code beyond the next
// free slot is taken as that slot (the previous string and its first index);
// every step of a walk is checked, and a walk that reaches an entry not
// defined since the clear, or would outgrow the 4096-entry stack, stops the
// decode with IFH_ERR_BAD_DATA (the partly filled row not handed over). So
// every input has one right result, and the fast decoder is held to it.
#ifndef PXL_FUZZ_REF_DECODER_H
#define PXL_FUZZ_REF_DECODER_H

#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace pxlfuzz {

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

enum class RefKind { SizeUnreadable, BadSize, Defined };

struct RefResult {
    RefKind kind = RefKind::Defined;
    APIRET rc = 0;                 // Defined: IFH_ERR_END_OF_DATA, IFH_ERR_SET_BITS, IFH_ERR_BAD_DATA, or 0
    bool skipFailed = false;       // Defined, 0 expected: the chain after the end code is cut off
    size_t endPos = 0;             // Defined, rc 0: just past the block terminator, or the end of the
                                   // data when the chain after the last pixel is cut off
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
        if (m < IFH_GIF_MIN_CODE_SIZE_LOW || m > IFH_GIF_MIN_CODE_SIZE_HIGH) return Kind(RefKind::BadSize);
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
                old = fin = in;
                // At m = 1 the first free slot is already 2^size.
                if (slot >= top && size < 12) {
                    top *= 2;
                    ++size;
                }
                if (!Store(in)) return Stopped(bits, p, n);
            } else {
                stack_.clear();
                uint16_t cur = in;
                if (in >= slot) {
                    if (old >= slot) return Rc(IFH_ERR_BAD_DATA);
                    cur = old;
                    stack_.push_back(fin);
                }
                while (cur >= first) {
                    if (cur >= slot || stack_.size() >= 4095) return Rc(IFH_ERR_BAD_DATA);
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
                    if (!Store(stack_[i])) return Stopped(bits, p, n);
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
    // A store refused a row, or completed the image: then the rest of the
    // chain is skipped, and a chain cut short still leaves the image whole.
    RefResult Stopped(const RefBits& bits, const uint8_t* p, size_t n) {
        if (!complete_) return Rc(IFH_ERR_SET_BITS);
        Cursor rest(p, n);
        rest.Skip(bits.pos());
        r_.endPos = rest.SkipChain() ? rest.pos() : n;
        return Rc(0);
    }
    // FALSE when the row is refused or the image's last row is stored.
    bool Store(uint16_t v) {
        row_[col_++] = static_cast<uint8_t>(v & mask_);
        if (col_ < w_) return true;
        col_ = 0;
        if (!PutRow()) return false;
        if (++rowsStored_ == h_) {
            complete_ = true;
            return false;
        }
        return true;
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
    size_t col_ = 0, rowsDone_ = 0, rowsStored_ = 0;
    bool complete_ = false;
    std::vector<size_t> unknownCols_;
    int16_t cy_;
    unsigned pass_ = 1;
    uint16_t prefix_[4096] = {}, suffix_[4096] = {};
    std::vector<uint16_t> stack_;
    RefResult r_;
};

}  // namespace pxlfuzz

#endif  // PXL_FUZZ_REF_DECODER_H
