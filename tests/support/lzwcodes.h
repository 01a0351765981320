// lzwcodes.h - LZW code streams for tests and fuzz targets: a plain encoder
// of our own, the code widths a GIF decoder reads at, and the bit packing
// into data sub-blocks. A model kept only to build inputs and check the
// handler; production encodes with the LZW library (lzw/). Header-only and free of
// the test framework, so the fuzz targets include it too.
#ifndef PXL_TEST_LZWCODES_H
#define PXL_TEST_LZWCODES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace lzwcodes {

struct Code {
    uint16_t value;
    uint16_t width;  // bits it is packed in, 3..12
};

// The width a decoder reads the next code at. Its next free slot moves on
// with every code except the first after a clear (or the first of the data
// when it opens without one), whether or not the table defines the code;
// the width grows by one bit as that slot reaches a power of two, 12 at most.
class Widths {
public:
    // [in] m: minimum code size 1..8; afterClear: the next code makes no entry
    explicit Widths(unsigned m, bool afterClear = true)
        : clear_(1u << m), first_(clear_ + 2), width_(m + 1), slot_(first_), m_(m), afterClear_(afterClear) {}
    uint16_t width() const { return static_cast<uint16_t>(width_); }
    // Moves past `code`, read at width().
    void Take(uint16_t code) {
        if (code == clear_) {
            width_ = m_ + 1;
            slot_ = first_;
            afterClear_ = true;
            return;
        }
        if (afterClear_) {
            afterClear_ = false;
        } else if (slot_ < 4096) {
            ++slot_;
        }
        // At m = 1 the first free slot, 4, is already 2^width: the width
        // grows after the first code.
        if (slot_ >= (1u << width_) && width_ < 12) ++width_;
    }

private:
    unsigned clear_, first_, width_, slot_, m_;
    bool afterClear_;
};

// Code values given by hand, each with the width a decoder reads it at.
inline std::vector<Code> WithWidths(const std::vector<uint16_t>& values, unsigned m, bool clearFirst = true) {
    std::vector<Code> out;
    Widths w(m, clearFirst);
    for (uint16_t v : values) {
        out.push_back({v, w.width()});
        w.Take(v);
    }
    return out;
}

// What the encoder does once its table is full.
enum class Full { Clear4096, Clear4095, Never };

struct EncodeOptions {
    Full full = Full::Clear4096;
    bool leadingClear = true;  // a clear code before the first code
    unsigned clearEvery = 0;   // also clear after this many string codes (0: never)
    unsigned stopEvery = 0;    // cut a match short at every n-th pixel (0: never); the
                               // string emitted is one the table already holds
};

// LZW codes for `pixels` (each below 2^m) at minimum code size m, ending with
// the end code; widths as a decoder reads them.
inline std::vector<Code> Encode(const std::vector<uint8_t>& pixels, unsigned m, const EncodeOptions& o = {}) {
    const uint16_t clear = static_cast<uint16_t>(1u << m), end = clear + 1, first = clear + 2;
    const unsigned limit = o.full == Full::Clear4096 ? 4096 : o.full == Full::Clear4095 ? 4095 : 0;
    std::vector<Code> out;
    Widths widths(m);
    auto emit = [&](uint16_t code) {
        out.push_back({code, widths.width()});
        widths.Take(code);
    };
    std::unordered_map<uint32_t, uint16_t> table;  // prefix * 256 + pixel -> code
    unsigned next = first, sinceClear = 0, extensions = 0;
    if (o.leadingClear) emit(clear);
    int prefix = -1;
    for (uint8_t px : pixels) {
        if (prefix < 0) {
            prefix = px;
            continue;
        }
        const uint32_t key = static_cast<uint32_t>(prefix) * 256u + px;
        const bool cut = o.stopEvery != 0 && ++extensions % o.stopEvery == 0;
        const auto it = table.find(key);
        if (it != table.end() && !cut) {
            prefix = it->second;
            continue;
        }
        emit(static_cast<uint16_t>(prefix));
        if (next < 4096) table.emplace(key, static_cast<uint16_t>(next++));
        ++sinceClear;
        if ((limit != 0 && next >= limit) || (o.clearEvery != 0 && sinceClear >= o.clearEvery)) {
            emit(clear);
            table.clear();
            next = first;
            sinceClear = 0;
        }
        prefix = px;
    }
    if (prefix >= 0) emit(static_cast<uint16_t>(prefix));
    emit(end);
    return out;
}

// Image data as it stands in a GIF: the minimum code size byte m, then the
// codes packed least significant bit first, cut into sub-blocks of `chunk`
// bytes (1..255), closed by the zero-size terminator.
inline std::vector<uint8_t> ImageData(unsigned m, const std::vector<Code>& codes, size_t chunk = 255) {
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    unsigned nacc = 0;
    for (const Code& c : codes) {
        acc |= static_cast<uint32_t>(c.value) << nacc;
        nacc += c.width;
        while (nacc >= 8) {
            data.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            nacc -= 8;
        }
    }
    if (nacc) data.push_back(static_cast<uint8_t>(acc));
    std::vector<uint8_t> out{static_cast<uint8_t>(m)};
    for (size_t i = 0; i < data.size(); i += chunk) {
        const size_t n = std::min(chunk, data.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
}

}  // namespace lzwcodes

#endif  // PXL_TEST_LZWCODES_H
