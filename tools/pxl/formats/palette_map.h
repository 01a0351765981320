// palette_map.h - turning direct-colour pixels into palette indices.
#ifndef PXL_TOOL_PALETTE_MAP_H
#define PXL_TOOL_PALETTE_MAP_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pxlbase.h"

namespace pxl {

// Maps pixels to a palette of their distinct colours, numbered in order of
// first appearance; at most 256 colours. Fully transparent pixels (alpha 0)
// all share one entry, which is black and becomes the transparent index.
class ExactColorMap {
public:
    // Maps count pixels of `channels` bytes (red, green, blue, and with 4
    // channels alpha: 0 is transparent, anything else opaque) to one index
    // byte each. Returns false when a 257th colour turns up.
    bool MapRow(const uint8_t* pixels, uint32_t count, unsigned channels, uint8_t* out);

    const std::vector<RGB2>& colors() const { return colors_; }
    std::optional<uint8_t> transparent() const { return transparent_; }
    // The smallest bitmap depth of 1, 4 or 8 bits that holds the colours.
    uint16_t BitCount() const;

private:
    // 1024 slots for at most 257 keys: probes stay short.
    static constexpr uint32_t kSlotBits = 10;
    static constexpr uint32_t kSlots = 1u << kSlotBits;
    static constexpr uint32_t kEmpty = 0;  // keys carry 0xFF in the top byte, so never 0
    static constexpr uint32_t kTransparentKey = 1;  // no colour key is 1 either

    std::array<uint32_t, kSlots> keys_{};
    std::array<uint8_t, kSlots> values_{};
    std::vector<RGB2> colors_;
    uint32_t lastKey_ = kEmpty;
    uint8_t lastIndex_ = 0;
    std::optional<uint8_t> transparent_;
};

}  // namespace pxl

#endif  // PXL_TOOL_PALETTE_MAP_H
