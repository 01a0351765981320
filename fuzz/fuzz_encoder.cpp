// fuzz_encoder.cpp - the fast encoder against the model encoder, byte for
// byte, on the same stored bitmap.
//
// Input: byte 0 selects the depth (bits 0-1: 1, 4, 8, 8) and how the pixels
// are made (bits 2-3): 0 the input bytes repeated; 1 runs, from (value,
// length) byte pairs scaled by byte 4, so long runs meet short ones and
// strings of one value grow past what a row holds; 2 pseudo-random pixels
// with runs of the input's lengths between them (tables fill while runs go
// on); 3 pseudo-random pixels of at most byte 4 % 4 + 1 bits, few colours.
// Bytes 1-2: the width - 1 (mod 4096); byte 3: the height - 1; the pixels
// are capped at 2^18. The padding and the unused low bits of every stored
// row are filled with input bytes, so a read of them shows as a difference.
//
// Aborts when LZWEncode and ReferenceLZWEncode differ in their result or in
// any byte written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "gifpriv.h"
#include "refencoder.h"

using namespace pxlfuzz;

namespace {

constexpr size_t kMaxPixels = 1u << 18;

struct Picture {
    USHORT cx = 1, cy = 1, bits = 1;
    std::vector<uint8_t> indices;  // top row first, masked to the depth
};

Picture MakePicture(const uint8_t* data, size_t size) {
    auto at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
    Picture pic;
    const uint8_t mode = at(0);
    static const USHORT kBits[4] = {1, 4, 8, 8};
    pic.bits = kBits[mode & 3];
    pic.cx = static_cast<USHORT>(1 + ((at(1) | at(2) << 8) % 4096));
    pic.cy = static_cast<USHORT>(1 + at(3));
    if (static_cast<size_t>(pic.cx) * pic.cy > kMaxPixels) pic.cy = static_cast<USHORT>(kMaxPixels / pic.cx);
    const size_t total = static_cast<size_t>(pic.cx) * pic.cy;
    const uint8_t mask = static_cast<uint8_t>((1u << pic.bits) - 1);
    const uint8_t* px = size > 5 ? data + 5 : nullptr;
    const size_t npx = size > 5 ? size - 5 : 0;
    const unsigned scale = 1 + at(4);

    uint32_t state = 0x9E3779B9u;
    for (size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 0x01000193u;
    auto random = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };

    pic.indices.resize(total);
    size_t i = 0;
    switch ((mode >> 2) & 3) {
        case 0:
            for (; i < total; ++i) pic.indices[i] = npx ? px[i % npx] : 0;
            break;
        case 1:
            for (size_t k = 0; i < total; k += 2) {
                const uint8_t v = npx ? px[k % npx] : 0;
                const size_t n = npx > 1 ? 1 + static_cast<size_t>(px[(k + 1) % npx]) * scale : total;
                for (size_t j = 0; j < n && i < total; ++j) pic.indices[i++] = v;
            }
            break;
        case 2:
            for (size_t k = 0; i < total; ++k) {
                const size_t cNoise = npx ? px[k % npx] : 16;
                for (size_t j = 0; j < cNoise && i < total; ++j) pic.indices[i++] = static_cast<uint8_t>(random() >> 24);
                const uint8_t v = static_cast<uint8_t>(random() >> 24);
                const size_t cRun = npx ? 1 + static_cast<size_t>(px[(k * 7 + 3) % npx]) * (scale % 64 + 1) : 100;
                for (size_t j = 0; j < cRun && i < total; ++j) pic.indices[i++] = v;
            }
            break;
        default: {
            const unsigned shift = 32 - (at(4) % 4 + 1);
            for (; i < total; ++i) pic.indices[i] = static_cast<uint8_t>(random() >> shift);
            break;
        }
    }
    for (uint8_t& v : pic.indices) v &= mask;
    return pic;
}

// Bottom row first, rows padded to 32 bits, packed from the most significant
// end; every bit that holds no pixel comes from the input.
std::vector<uint8_t> StoredRows(const Picture& pic, const uint8_t* data, size_t size) {
    const size_t cbLine = PXL_ROW_BYTES(pic.cx, pic.bits);
    std::vector<uint8_t> bits(cbLine * pic.cy);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = size ? static_cast<uint8_t>(data[i % size] ^ 0xA5) : 0xA5;
    for (size_t y = 0; y < pic.cy; ++y) {
        uint8_t* row = bits.data() + (pic.cy - 1 - y) * cbLine;
        for (size_t x = 0; x < pic.cx; ++x) {
            const size_t bit = x * pic.bits;
            const unsigned shift = 8 - pic.bits - static_cast<unsigned>(bit % 8);
            const uint8_t m = static_cast<uint8_t>(((1u << pic.bits) - 1) << shift);
            uint8_t& b = row[bit / 8];
            b = static_cast<uint8_t>((b & ~m) | ((pic.indices[y * pic.cx + x] << shift) & m));
        }
    }
    return bits;
}

// The bytes an encoder wrote into a fresh memory stream, and its result.
struct Written {
    APIRET rc = 0;
    std::vector<uint8_t> bytes;
};

template <typename Encode>
Written Capture(Encode encode) {
    Written w;
    HGSTREAM hgs = 0;
    FUZZ_CHECK(PxlCreateMemoryStream(&hgs) == 0, "cannot create a memory stream");
    w.rc = encode(hgs);
    BYTE* pb = nullptr;
    size_t cb = 0;
    FUZZ_CHECK(PxlTakeMemoryStreamData(hgs, &pb, &cb) == 0, "cannot take the stream's data");
    w.bytes.assign(pb, pb + cb);
    PxlFree(pb);
    PxlCloseStream(hgs);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Picture pic = MakePicture(data, size);
    std::vector<uint8_t> stored = StoredRows(pic, data, size);
    const std::vector<uint8_t> original = stored;

    const Written fast = Capture([&](HGSTREAM hgs) {
        SAVEIMAGEREQ sir{};
        sir.hgs = hgs;
        GID gid{};
        gid.cWidth = pic.cx;
        gid.cHeight = pic.cy;
        gid.cLColorTableSize = static_cast<BYTE>(pic.bits - 1);
        return LZWEncode(&sir, &gid, stored.data());
    });
    FUZZ_CHECK(stored == original, "LZWEncode wrote into the bitmap's rows");
    const Written model = Capture(
        [&](HGSTREAM hgs) { return ReferenceLZWEncode(hgs, pic.cx, pic.cy, pic.bits, stored.data()); });

    FUZZ_CHECK(fast.rc == 0 && model.rc == 0, "%ux%u, %u bits: results 0x%X (fast) and 0x%X (model)", pic.cx,
               pic.cy, pic.bits, fast.rc, model.rc);
    if (fast.bytes != model.bytes) {
        const auto diff = std::mismatch(fast.bytes.begin(), fast.bytes.end(), model.bytes.begin(), model.bytes.end());
        Fail("%ux%u, %u bits: the fast encoder's %zu bytes differ from the model's %zu at byte %zu", pic.cx, pic.cy,
             pic.bits, fast.bytes.size(), model.bytes.size(),
             static_cast<size_t>(diff.first - fast.bytes.begin()));
    }
    return 0;
}
