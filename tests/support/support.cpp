// support.cpp - hex fixtures, owning wrappers and object counts.
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "testsupport.h"

namespace pxltest {

// Digits pair up high nibble first: "47" gives 4, then 4 * 16 + 7 = 0x47. Any character that is
// neither a hex digit nor '#' acts as a separator, but only between whole bytes, so "4 7" throws.
Bytes Hex(const std::string& text) {
    Bytes out;
    int nibbles = 0;
    unsigned value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            // i rests on the newline or at the end of the text; the loop's ++i steps past it.
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                         ? c - '0'
                                                         : std::tolower(c) - 'a' + 10);
            if (++nibbles == 2) {
                out.push_back(static_cast<uint8_t>(value));
                nibbles = 0;
                value = 0;
            }
        } else if (nibbles != 0) {
            throw std::invalid_argument("odd hex digit count in fixture");
        }
    }
    // Catches a lone digit at the very end, which no separator follows.
    if (nibbles != 0) throw std::invalid_argument("odd hex digit count in fixture");
    return out;
}

std::string ToHex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i) s += ' ';
        s += buf;
    }
    return s;
}

MemReader::MemReader(Bytes bytes) : bytes_(std::move(bytes)) {
    // Opens over the member, since the parameter has been moved from. A failed open leaves handle
    // 0, which the destructor skips.
    if (PxlOpenMemoryStream(bytes_.data(), bytes_.size(), &hgs_) != 0) hgs_ = 0;
}
MemReader::~MemReader() {
    if (hgs_) PxlCloseStream(hgs_);
}
ULONG MemReader::pos() const {
    ULONG p = 0;
    return GsiQueryPos(hgs_, &p) == 0 ? p : 0xFFFFFFFFu;
}

MemWriter::MemWriter() {
    if (PxlCreateMemoryStream(&hgs_) != 0) hgs_ = 0;
}
MemWriter::~MemWriter() {
    if (hgs_) PxlCloseStream(hgs_);
}
Bytes MemWriter::Take() {
    BYTE* pb = nullptr;
    size_t cb = 0;
    // A failure yields an empty result, the same as a stream with nothing written.
    if (PxlTakeMemoryStreamData(hgs_, &pb, &cb) != 0) return {};
    Bytes out(pb, pb + cb);
    // The buffer is the caller's to free once its bytes are copied.
    PxlFree(pb);
    return out;
}

BitmapHolder::~BitmapHolder() { reset(); }
void BitmapHolder::reset(HBITMAP hbm) {
    // The old handle is deleted first, so hbm must not be the one already held.
    if (hbm_) PxlDeleteBitmap(hbm_);
    hbm_ = hbm;
}

ObjectCounts ObjectCounts::Now() {
    ObjectCounts c;
    PxlCountObjects(&c.streams, &c.bitmaps, &c.pses);
    return c;
}

}  // namespace pxltest
