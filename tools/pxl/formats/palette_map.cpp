// palette_map.cpp - exact colour mapping with a small open-addressed table
// and a one-colour cache (neighbouring pixels are mostly alike).
#include "palette_map.h"

namespace pxl {

bool ExactColorMap::MapRow(const uint8_t* pixels, uint32_t count, unsigned channels, uint8_t* out) {
    for (uint32_t i = 0; i < count; ++i, pixels += channels) {
        uint32_t key = channels == 4 && pixels[3] == 0
                           ? kTransparentKey
                           : 0xFF000000u | (uint32_t{pixels[0]} << 16) | (uint32_t{pixels[1]} << 8) | pixels[2];
        if (key != lastKey_) {
            uint32_t slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
            // At most 256 keys in 1024 slots: the probe ends at a match or a gap.
            while (keys_[slot] != kEmpty && keys_[slot] != key) slot = (slot + 1) & (kSlots - 1);
            if (keys_[slot] == kEmpty) {
                if (colors_.size() == 256) return false;
                keys_[slot] = key;
                values_[slot] = static_cast<uint8_t>(colors_.size());
                if (key == kTransparentKey) {
                    transparent_ = values_[slot];
                    colors_.push_back(RGB2{0, 0, 0, 0});
                } else {
                    colors_.push_back(RGB2{pixels[2], pixels[1], pixels[0], 0});
                }
            }
            lastKey_ = key;
            lastIndex_ = values_[slot];
        }
        out[i] = lastIndex_;
    }
    return true;
}

uint16_t ExactColorMap::BitCount() const {
    return colors_.size() <= 2 ? 1 : colors_.size() <= 16 ? 4 : 8;
}

}  // namespace pxl
