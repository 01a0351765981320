// palette_map.cpp - exact colour mapping with a small open-addressed table.
#include "palette_map.h"

#include <array>

namespace pxl {

namespace {

// 1024 slots for at most 257 keys: probes stay short.
constexpr uint32_t kSlotBits = 10;
constexpr uint32_t kSlots = 1u << kSlotBits;
constexpr uint32_t kEmpty = 0;  // keys carry 0xFF in the top byte, so never 0

uint32_t Slot(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kSlotBits); }

}  // namespace

bool MapExactColors(std::vector<uint8_t>* rgba, uint32_t width, uint32_t height,
                    PaletteImage* image, std::string* error) {
    std::array<uint32_t, kSlots> keys{};
    std::array<uint8_t, kSlots> values{};
    std::vector<RGB2> colors;
    colors.reserve(256);

    uint8_t* px = rgba->data();
    const uint64_t count = uint64_t{width} * height;
    uint32_t lastKey = kEmpty;
    uint8_t lastIndex = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = px + 4 * i;
        uint32_t key = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        if (key != lastKey) {
            uint32_t slot = Slot(key);
            // At most 257 keys in 1024 slots: the probe ends at a match or a gap.
            while (keys[slot] != kEmpty && keys[slot] != key) slot = (slot + 1) & (kSlots - 1);
            if (keys[slot] == kEmpty) {
                if (colors.size() == 256) {
                    *error = "the image has more than 256 distinct colours; pxl maps colours "
                             "exactly and does not reduce them";
                    return false;
                }
                keys[slot] = key;
                values[slot] = static_cast<uint8_t>(colors.size());
                colors.push_back(RGB2{p[2], p[1], p[0], 0});
            }
            lastKey = key;
            lastIndex = values[slot];
        }
        px[i] = lastIndex;  // i <= 4 * i: never overwrites a pixel not yet read
    }
    rgba->resize(count);
    rgba->shrink_to_fit();

    image->width = width;
    image->height = height;
    image->bitCount = colors.size() <= 2 ? 1 : colors.size() <= 16 ? 4 : 8;
    image->layout = PixelLayout::kByteIndices;
    image->pixels = std::move(*rgba);
    image->colors = std::move(colors);
    return true;
}

}  // namespace pxl
