// scan.cpp - the one-pass block walk, over memory or over a host stream.
#include <cstring>
#include <new>

#include "gifscan.h"

namespace gifscan {

namespace {

// Walks a GIF's blocks once and fills a Scan with offsets, sizes and extension details, leaving
// the LZW data undecoded. ScanMemory and ScanStream each wrap their input in a source class, and
// RunCatching runs Walker over it: signature, screen, then block after block until a trailer, the
// end of the data, a limit or a failure. A source reports failure by returning false and keeps the
// reason in why(), which Walker turns into a ScanEnd. The first failed read ends the walk, so no
// source has to recover. Offsets count from the signature in both cases.
constexpr size_t kSignatureSize = 6;
constexpr size_t kScreenSize = 7;
constexpr size_t kDescriptorSize = 9;
constexpr size_t kApplicationNameSize = 11;  // 8-byte identifier, 3-byte authentication code
constexpr size_t kMaxSubBlock = 255;

// Why a read came up short.
enum class Short : uint8_t { None, OutOfData, StreamError };

// Reads the bytes of one buffer. The position only moves on success; a
// short read leaves it where the failing read began.
class MemorySource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : p_(bytes.data()), n_(bytes.size()) {}
    // Leaves *b untouched on failure, as Read does with dst.
    bool Byte(uint8_t* b) {
        if (pos_ >= n_) return Fail();
        *b = p_[pos_++];
        return true;
    }
    bool Read(uint8_t* dst, size_t cb) {
        // pos_ never passes n_, so the subtraction cannot wrap, whereas pos_ + cb could for a huge
        // cb.
        if (n_ - pos_ < cb) return Fail();
        std::memcpy(dst, p_ + pos_, cb);
        pos_ += cb;
        return true;
    }
    bool Skip(size_t cb) {
        if (n_ - pos_ < cb) return Fail();
        pos_ += cb;
        return true;
    }
    uint64_t Pos() const { return pos_; }
    uint64_t DataEnd() { return n_; }
    Short why() const { return why_; }
    APIRET code() const { return 0; }

private:
    bool Fail() {
        why_ = Short::OutOfData;
        return false;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    Short why_ = Short::None;
};

// Reads a host stream from where it stands; the data is passed over with
// forward seeks. Positions count from the start position.
class StreamSource {
public:
    StreamSource(HGSTREAM hgs, uint64_t origin) : hgs_(hgs), origin_(origin) {}
    bool Byte(uint8_t* b) {
        APIRET rc = GsiGetByte(hgs_, b);
        if (rc != 0) return Fail(rc);
        ++pos_;
        return true;
    }
    bool Read(uint8_t* dst, size_t cb) {
        ULONG got = static_cast<ULONG>(cb);
        APIRET rc = GsiRead(hgs_, dst, static_cast<ULONG>(cb), &got);
        // Unlike MemorySource, this counts the bytes a failing read still delivered, so that
        // DataEnd's fallback to pos_ reaches as far as the reading got.
        pos_ += got;
        if (rc != 0) return Fail(rc);
        return true;
    }
    bool Skip(size_t cb) {
        ULONG newPos = 0;
        // Relies on the stream refusing a seek past its end: that refusal is how a sub-block or
        // table cut short is noticed here, as no byte of it is read.
        APIRET rc = GsiSetPos(hgs_, static_cast<LONG>(cb), GSI_SEEK_CUR, &newPos);
        if (rc != 0) return Fail(rc);
        pos_ += cb;
        return true;
    }
    uint64_t Pos() const { return pos_; }
    // Where the data ends, for an image cut short: the stream's end when it
    // can seek there, else the last position reached.
    uint64_t DataEnd() {
        ULONG end = 0;
        // Moves the stream to its end without updating pos_, so nothing may be read through this
        // source afterwards. It bypasses Fail, so why() still tells what stopped the walk. With
        // the signature at stream position 100 and the end at 1100, the result is 1000.
        if (GsiSetPos(hgs_, 0, GSI_SEEK_END, &end) == 0 && end >= origin_) return end - origin_;
        return pos_;
    }
    Short why() const { return why_; }
    APIRET code() const { return code_; }

private:
    bool Fail(APIRET rc) {
        // Running out of data shows as a short read or a refused seek.
        const bool end = rc == GSI_ERR_END_OF_DATA || rc == GSI_ERR_BAD_SEEK;
        why_ = end ? Short::OutOfData : Short::StreamError;
        code_ = rc;
        return false;
    }
    HGSTREAM hgs_;
    uint64_t origin_;
    uint64_t pos_ = 0;
    Short why_ = Short::None;
    APIRET code_ = 0;
};

// Little-endian, as GIF stores its 16-bit numbers: bytes 0x40 0x01 give 0x0140, or 320.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads a table flag and size field (packed bits 7 and 0..2) into t; the
// table's bytes start at offset.
ColorTable TableFromPacked(uint8_t packed, bool sortBit, uint64_t offset) {
    // Without the flag the all-zero table is returned, and present() is false. With packed 0x82
    // the low bits are 2, so bits is 3, entries is 8 and the table takes 24 bytes. The sort flag
    // comes in separately because it is bit 3 in the screen's packed byte but bit 5 in an image's.
    ColorTable t;
    if (!(packed & kTableFlag)) return t;
    t.bits = static_cast<uint8_t>((packed & 7) + 1);
    t.entries = static_cast<uint16_t>(1u << t.bits);
    t.sorted = sortBit;
    t.offset = offset;
    return t;
}

bool IsLoopingName(const uint8_t* name, size_t n) {
    // The length is tested first so that memcmp only compares bytes belonging to the sub-block; a
    // longer one that merely starts with the name does not match.
    return n == kApplicationNameSize &&
           (std::memcmp(name, "NETSCAPE2.0", kApplicationNameSize) == 0 ||
            std::memcmp(name, "ANIMEXTS1.0", kApplicationNameSize) == 0);
}

// The block grammar, written once for both sources; Source needs Byte, Read, Skip, Pos, DataEnd,
// why and code. It writes straight into the caller's Scan, so what was found before a failure or
// an exception remains there. The source, limits and Scan are held by reference and must outlive
// it.
template <class Source>
class Walker {
public:
    Walker(Source& src, const ScanLimits& limits, Scan* scan) : src_(src), limits_(limits), s_(*scan) {}

    void Run() {
        uint8_t sig[kSignatureSize];
        if (!src_.Read(sig, kSignatureSize)) {
            if (src_.why() == Short::StreamError) StreamFailed(0);
            // The Scan starts out as NotGif, so this return and the one after the signature test
            // need not set end.
            return;  // NotGif: too short for a signature
        }
        if (std::memcmp(sig, "GIF87a", kSignatureSize) != 0 && std::memcmp(sig, "GIF89a", kSignatureSize) != 0)
            return;
        s_.gif89a = sig[4] == '9';
        if (!ReadScreen()) return;
        s_.screenEnd = src_.Pos();
        // Start of the blocks belonging to the next image. It moves only past images, so the
        // extensions read in between fall into that image's range.
        uint64_t blocksOffset = s_.screenEnd;
        for (;;) {
            const uint64_t blockStart = src_.Pos();
            uint8_t introducer = 0;
            // Running out exactly here is a clean block boundary, hence NoTrailer and not
            // Truncated.
            if (!src_.Byte(&introducer)) {
                if (src_.why() == Short::StreamError) return StreamFailed(blockStart);
                s_.end = ScanEnd::NoTrailer;
                s_.endOffset = blockStart;
                return;
            }
            if (introducer == kTrailer) {
                s_.end = ScanEnd::Trailer;
                s_.endOffset = src_.Pos();
                return;
            }
            bool ok;
            if (introducer == kImageIntroducer) {
                // Tested only when another image turns up, so a file with exactly maxImages images
                // can still reach its trailer and end normally.
                if (s_.images.size() >= limits_.maxImages) {
                    s_.end = ScanEnd::TooManyImages;
                    s_.endOffset = blockStart;
                    return;
                }
                ok = ReadImage(blockStart, blocksOffset);
                blocksOffset = src_.Pos();
            } else {
                ok = ReadExtension(introducer, blockStart);
                // Only a block read past its terminator is listed; one cut short goes to Cut
                // below.
                if (ok && limits_.listBlocks) {
                    if (s_.blocks.size() >= limits_.maxBlocks) {
                        s_.end = ScanEnd::TooManyImages;
                        s_.endOffset = blockStart;
                        return;
                    }
                    s_.blocks.push_back(Block{static_cast<uint32_t>(s_.images.size()), blockStart, src_.Pos()});
                }
            }
            if (!ok) return Cut(blockStart);
        }
    }

private:
    // The block at blockStart could not be read to its end.
    void Cut(uint64_t blockStart) {
        if (src_.why() == Short::StreamError) return StreamFailed(blockStart);
        s_.end = ScanEnd::Truncated;
        s_.endOffset = blockStart;
    }
    void StreamFailed(uint64_t at) {
        s_.end = ScanEnd::StreamError;
        s_.streamCode = src_.code();
        s_.endOffset = at;
    }

    bool ReadScreen() {
        uint8_t lsd[kScreenSize];
        if (!src_.Read(lsd, kScreenSize)) {
            // The block reported as cut is the screen descriptor, at offset 6, right behind the
            // signature. A cut global table is reported at the same place.
            Cut(kSignatureSize);
            return false;
        }
        Screen& sc = s_.screen;
        sc.width = Le16(lsd);
        sc.height = Le16(lsd + 2);
        // A packed byte of 0xF7 gives resolution 8, and through TableFromPacked an unsorted table
        // of 256 entries, whose 768 bytes just fill globalColors.
        sc.colorResolution = static_cast<uint8_t>(((lsd[4] >> 4) & 7) + 1);
        sc.background = lsd[5];
        sc.aspect = lsd[6];
        sc.globalTable = TableFromPacked(lsd[4], (lsd[4] & 0x08) != 0, src_.Pos());
        if (sc.globalTable.present() && !src_.Read(s_.globalColors.data(), sc.globalTable.bytes())) {
            // A failing stream read may already have stored part of the table; clearing it keeps
            // half a palette from being taken for a whole one.
            s_.globalColors.fill(0);
            Cut(kSignatureSize);
            return false;
        }
        return true;
    }

    // The image is listed once its descriptor is read, so an image whose
    // table or data is cut short still counts (the handler finds it too).
    bool ReadImage(uint64_t blockStart, uint64_t blocksOffset) {
        uint8_t d[kDescriptorSize];
        if (!src_.Read(d, kDescriptorSize)) return false;
        s_.images.emplace_back();
        // The reference stays good because nothing is added to images before this method returns.
        Image& img = s_.images.back();
        img.blocksOffset = blocksOffset;
        img.descriptorOffset = blockStart;
        img.left = Le16(d);
        img.top = Le16(d + 2);
        img.width = Le16(d + 4);
        img.height = Le16(d + 6);
        img.interlaced = (d[8] & 0x40) != 0;
        img.localTable = TableFromPacked(d[8], (d[8] & 0x20) != 0, src_.Pos());
        img.control = pending_;
        // Cleared so that the control applies to this image alone and does not carry over to the
        // next one.
        pending_ = GraphicControl{};
        // The local table is passed over, not copied; its offset and size are enough to fetch it
        // later, as TableBytes does from memory.
        bool ok = !img.localTable.present() || src_.Skip(img.localTable.bytes());
        if (ok) {
            img.dataOffset = src_.Pos();
            ok = src_.Byte(&img.minCodeSize);
        }
        if (ok) ok = SkipChain(&img.dataBytes);
        img.complete = ok;
        // DataEnd may move a stream to its end, so it comes last and only when the walk is about
        // to stop.
        img.dataEnd = ok ? src_.Pos() : src_.DataEnd();
        return ok;
    }

    // Reads a sub-block chain up to and past its terminator. While `reading`,
    // each sub-block is read and handed to onBlock(index, data, size), which
    // says whether to read the next one too; the rest are passed over.
    // *total gets the data bytes.
    template <class Fn>
    bool WalkChain(Fn&& onBlock, bool reading, uint64_t* total) {
        // A length byte of 0 ends the chain. If it is the first one, the chain is empty, onBlock
        // is never called and the result is still true.
        uint8_t size = 0;
        if (!src_.Byte(&size)) return false;
        for (unsigned index = 0; size != 0; ++index) {
            *total += size;
            if (reading) {
                // One length byte cannot exceed 255, so block_ holds any sub-block. It is
                // overwritten by the next one, so onBlock has to copy what it wants to keep.
                if (!src_.Read(block_, size)) return false;
                reading = onBlock(index, block_, size);
            } else if (!src_.Skip(size)) {
                return false;
            }
            if (!src_.Byte(&size)) return false;
        }
        return true;
    }

    // A chain passed over unread.
    bool SkipChain(uint64_t* total) {
        // The callback is there only to satisfy the template; with reading false it is never
        // called.
        return WalkChain([](unsigned, const uint8_t*, size_t) { return false; }, false, total);
    }

    bool ReadExtension(uint8_t introducer, uint64_t blockStart) {
        uint8_t label = 0;
        if (!src_.Byte(&label)) return false;
        uint64_t total = 0;
        if (introducer != kExtensionIntroducer) {
            // The counters go up before the chain is walked, so a block cut short is counted too.
            ++s_.otherBlockCount;
            return SkipChain(&total);
        }
        const uint32_t beforeImage = static_cast<uint32_t>(s_.images.size());
        switch (label) {
            case kLabelGraphicControl: {
                GraphicControl gc;
                bool ok = WalkChain(
                    [&](unsigned, const uint8_t* p, size_t n) {
                        if (n < 4) return false;  // too short to say anything: ignored
                        gc.present = true;
                        gc.offset = blockStart;
                        // With a first byte of 0x09, disposal is 2, the user input flag is off and
                        // the transparent flag is on.
                        gc.disposal = static_cast<uint8_t>((p[0] >> 2) & 7);
                        gc.userInput = (p[0] & 0x02) != 0;
                        gc.hasTransparent = (p[0] & 0x01) != 0;
                        gc.delayCs = Le16(p + 1);
                        gc.transparentIndex = p[3];
                        // Only the first sub-block matters; WalkChain passes over the others.
                        return false;
                    },
                    true, &total);
                // A later control replaces an earlier one, but one too short to use leaves the
                // earlier one in force.
                if (gc.present) pending_ = gc;
                return ok;
            }
            case kLabelComment: {
                ++s_.commentCount;
                const bool keep = s_.comments.size() < limits_.maxComments;
                Comment c;
                c.beforeImage = beforeImage;
                c.offset = blockStart;
                // Text is read while it is under the cap; the rest is passed over.
                const size_t cap = limits_.maxCommentBytes;
                bool ok = WalkChain(
                    [&](unsigned, const uint8_t* p, size_t n) {
                        // Cannot wrap, as the callback runs only while the text is below the cap.
                        // With a cap of 4096 and full 255-byte sub-blocks, 16 of them give 4080
                        // bytes, the 17th adds 16, and reading stops.
                        size_t room = cap - c.text.size();
                        c.text.append(reinterpret_cast<const char*>(p), n < room ? n : room);
                        return c.text.size() < cap;
                    },
                    keep && cap > 0, &total);
                c.bytes = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
                if (keep && ok) s_.comments.push_back(std::move(c));
                return ok;
            }
            case kLabelApplication: {
                ++s_.applicationCount;
                Application a;
                a.beforeImage = beforeImage;
                a.offset = blockStart;
                bool looping = false;
                // Optional because a count of 0 is a real value, meaning forever, and must differ
                // from no count found.
                std::optional<uint16_t> loop;
                bool ok = WalkChain(
                    [&](unsigned index, const uint8_t* p, size_t n) {
                        if (index == 0) {
                            size_t len = n < kApplicationNameSize ? n : kApplicationNameSize;
                            a.name.assign(reinterpret_cast<const char*>(p), len);
                            looping = IsLoopingName(p, n);
                        } else if (looping && n >= 3 && p[0] == 1) {
                            loop = Le16(p + 1);
                        }
                        return index == 0 && looping;
                    },
                    true, &total);
                // The first looping extension that yields a count wins; later ones are still
                // counted and listed.
                if (ok && loop && !s_.loopCount) {
                    s_.loopCount = loop;
                    s_.loopOffset = blockStart;
                }
                if (ok && s_.applications.size() < limits_.maxApplications) s_.applications.push_back(std::move(a));
                return ok;
            }
            case kLabelPlainText:
                ++s_.plainTextCount;
                pending_ = GraphicControl{};  // a graphic control before it is its own
                return SkipChain(&total);
            default:
                ++s_.otherBlockCount;
                return SkipChain(&total);
        }
    }

    Source& src_;
    const ScanLimits& limits_;
    Scan& s_;
    GraphicControl pending_;  // the last graphic control since the last image
    uint8_t block_[kMaxSubBlock];
};

template <class Source>
void RunCatching(Source& src, const ScanLimits& limits, Scan* scan) noexcept {
    // Exceptions must stop here, since this function and its callers are noexcept and one getting
    // out would end the program.
    try {
        Walker<Source>(src, limits, scan).Run();
    } catch (const std::bad_alloc&) {
        // A list that could not grow: what was listed stays, the last entry whole.
        scan->end = ScanEnd::NoMemory;
        // The position reached when memory ran out, not necessarily a block's start. The source
        // was made by the caller, so it is still there after the Walker is gone.
        scan->endOffset = src.Pos();
    } catch (...) {
        // Anything else thrown is reported as NoMemory as well.
        scan->end = ScanEnd::NoMemory;
        scan->endOffset = src.Pos();
    }
}

}  // namespace

Scan ScanMemory(std::span<const uint8_t> bytes, const ScanLimits& limits) noexcept {
    Scan scan;
    MemorySource src(bytes);
    RunCatching(src, limits, &scan);
    return scan;
}

Scan ScanStream(HGSTREAM hgs, const ScanLimits& limits) noexcept {
    Scan scan;
    ULONG start = 0;
    APIRET rc = GsiQueryPos(hgs, &start);
    if (rc != 0) {
        scan.end = ScanEnd::StreamError;
        scan.streamCode = rc;
        return scan;
    }
    // Kept for opening streams on the scan later: they add it to the scan's offsets to get
    // positions in the host stream.
    scan.origin = start;
    StreamSource src(hgs, start);
    RunCatching(src, limits, &scan);
    rc = GsiSetPos(hgs, static_cast<LONG>(start), GSI_SEEK_SET, nullptr);
    // A failure to go back turns even a complete scan into StreamError, since the caller's stream
    // is no longer where it was. An earlier stream error keeps its own code.
    if (rc != 0 && scan.end != ScanEnd::StreamError) {
        scan.end = ScanEnd::StreamError;
        scan.streamCode = rc;
    }
    return scan;
}

std::span<const uint8_t> TableBytes(std::span<const uint8_t> bytes, const ColorTable& table) noexcept {
    // The offset is checked before the subtraction, which would otherwise wrap. An 8-entry table
    // at offset 13 needs 24 bytes, so a 36-byte buffer gives an empty span and a 37-byte one the
    // table.
    if (!table.present() || table.offset > bytes.size() || bytes.size() - table.offset < table.bytes()) return {};
    return bytes.subspan(static_cast<size_t>(table.offset), table.bytes());
}

const char* ScanEndText(ScanEnd end) noexcept {
    switch (end) {
        case ScanEnd::Trailer: return "trailer";
        case ScanEnd::NoTrailer: return "no trailer";
        case ScanEnd::Truncated: return "cut short";
        case ScanEnd::NotGif: return "not a GIF";
        case ScanEnd::TooManyImages: return "too many images";
        case ScanEnd::StreamError: return "read error";
        case ScanEnd::NoMemory: return "out of memory";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from a number.
    return "unknown";
}

}  // namespace gifscan
