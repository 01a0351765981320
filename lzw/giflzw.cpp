// giflzw.cpp - the library's public entry points: a picture of one index per
// byte checked and handed to the encoding loop, and the memory buffer sink.
#include "giflzw.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "lzwencoder.h"

namespace {

// Whether any of the cb bytes at pb has a bit of ulHigh set; eight bytes a
// step.
bool AnyBitsOf(const BYTE* pb, size_t cb, uint64_t ullHigh) {
    uint64_t ullAcc = 0;
    // The words are only ORed together and tested once at the end, so byte order does not matter
    // as long as the mask repeats one byte pattern in all eight positions. memcpy allows pb to be
    // unaligned.
    size_t i = 0;
    for (; i + 8 <= cb; i += 8) {
        uint64_t ullWord;
        std::memcpy(&ullWord, pb + i, 8);
        ullAcc |= ullWord;
    }
    // The last 0 to 7 bytes fold into the lowest byte of the accumulator, which the repeated mask
    // covers as well.
    for (; i < cb; ++i) ullAcc |= pb[i];
    return (ullAcc & ullHigh) != 0;
}

// Rows at most this far apart keep every row address within ptrdiff_t.
constexpr size_t MAX_STRIDE = PTRDIFF_MAX / GIFLZW_MAX_EXTENT;

constexpr size_t BUFFER_FIRST_CAPACITY = 4096;

}  // namespace

GifLzwStatus CheckImage(const GifLzwImage* image, const GifLzwSink* sink) noexcept {
    if (image == nullptr || sink == nullptr || sink->write == nullptr || image->indices == nullptr)
        return GIFLZW_ERR_ARGUMENT;
    if (image->width == 0 || image->width > GIFLZW_MAX_EXTENT) return GIFLZW_ERR_ARGUMENT;
    if (image->height == 0 || image->height > GIFLZW_MAX_EXTENT) return GIFLZW_ERR_ARGUMENT;
    if (image->stride < image->width || image->stride > MAX_STRIDE) return GIFLZW_ERR_ARGUMENT;
    if (image->minCodeSize < GIFLZW_MIN_CODE_SIZE_LOW || image->minCodeSize > GIFLZW_MIN_CODE_SIZE_HIGH)
        return GIFLZW_ERR_ARGUMENT;
    // At code size 8 every byte value is a valid index, so the scan is skipped. At size 2 the mask
    // byte is 0xFC: index 3 passes, index 4 is refused.
    if (image->minCodeSize < 8) {
        // Bits at and above bit minCodeSize of every byte.
        const uint64_t ullHigh = 0x0101010101010101ull * static_cast<BYTE>(0xFFu << image->minCodeSize);
        // Only width bytes of each row are tested, so padding between rows may hold anything.
        for (ULONG y = 0; y < image->height; ++y) {
            if (AnyBitsOf(image->indices + y * image->stride, image->width, ullHigh)) return GIFLZW_ERR_INDEX;
        }
    }
    return GIFLZW_OK;
}

GifLzwResult GifLzwEncode(const GifLzwImage* image, const GifLzwSink* sink) noexcept {
    return GifLzwEncodeIn(image, nullptr, sink);
}

GifLzwResult GifLzwEncodeIn(const GifLzwImage* image, GifLzwWorkspace* workspace, const GifLzwSink* sink) noexcept {
    // The whole picture is checked before encoding starts, so a refused one never reaches the
    // sink.
    const GifLzwStatus checked = CheckImage(image, sink);
    if (checked != GIFLZW_OK) return GifLzwResult{checked, 0};
    const LZWROWS rows{image->indices, static_cast<ptrdiff_t>(image->stride), image->width, image->height, 8,
                       static_cast<USHORT>(image->minCodeSize)};
    return LzwEncodeRows(&rows, sink, false, workspace);
}

unsigned GifLzwMinCodeSize(unsigned maxIndex) noexcept {
    // For maxIndex 4, k goes from 2 to 3 because 1 << 2 is not above 4, then stops since 8 is.
    unsigned k = GIFLZW_MIN_CODE_SIZE_LOW;
    while (k < GIFLZW_MIN_CODE_SIZE_HIGH && (1u << k) <= maxIndex) ++k;
    return k;
}

int GifLzwBufferWrite(void* context, const uint8_t* bytes, size_t count) noexcept {
    GifLzwBuffer* const pbuf = static_cast<GifLzwBuffer*>(context);
    if (count == 0) return 0;
    // Written as a subtraction because size + count could wrap around.
    if (count > SIZE_MAX - pbuf->size) return GIFLZW_ERR_NO_MEMORY;
    const size_t cbNeeded = pbuf->size + count;
    if (cbNeeded > pbuf->capacity) {
        // Capacity doubles from 4096, so an empty buffer given 5000 bytes gets 8192. Where
        // doubling would overflow, the exact need is taken.
        size_t cbNew = pbuf->capacity < BUFFER_FIRST_CAPACITY ? BUFFER_FIRST_CAPACITY : pbuf->capacity;
        while (cbNew < cbNeeded) cbNew = cbNew > SIZE_MAX / 2 ? cbNeeded : cbNew * 2;
        uint8_t* const pbNew = new (std::nothrow) uint8_t[cbNew];
        if (pbNew == nullptr) return GIFLZW_ERR_NO_MEMORY;
        if (pbuf->size != 0) std::memcpy(pbNew, pbuf->data, pbuf->size);
        // The old block goes only after its bytes are copied, so a failed allocation leaves the
        // buffer intact.
        delete[] pbuf->data;
        pbuf->data = pbNew;
        pbuf->capacity = cbNew;
    }
    std::memcpy(pbuf->data + pbuf->size, bytes, count);
    pbuf->size = cbNeeded;
    return 0;
}

void GifLzwBufferFree(GifLzwBuffer* buffer) noexcept {
    if (buffer == nullptr) return;
    delete[] buffer->data;
    *buffer = GifLzwBuffer{nullptr, 0, 0};
}
