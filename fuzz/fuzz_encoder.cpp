// fuzz_encoder.cpp - the LZW library against the model encoder, byte for
// byte: the handler's LZWEncode on a stored bitmap, or GifLzwEncode on one
// index per byte at any minimum code size.
//
// Input: byte 0 selects the entry point (bit 4: 0 LZWEncode, 1 GifLzwEncode),
// the depth (bits 0-1: 1, 4, 8, 8) for LZWEncode or the code size (bits 5-7:
// 2 + n % 7) for GifLzwEncode, and how the pixels are made (bits 2-3): 0 the
// input bytes repeated; 1 runs, from (value,
// length) byte pairs scaled by byte 4, so long runs meet short ones and
// strings of one value grow past what a row holds; 2 pseudo-random pixels
// with runs of the input's lengths between them (tables fill while runs go
// on); 3 pseudo-random pixels of at most byte 4 % 4 + 1 bits, few colours.
// Bytes 1-2: the width - 1 (mod 4096); byte 3: the height - 1; the pixels
// are capped at 2^18. The padding and the unused low bits of every stored
// row, and for GifLzwEncode the 0..7 bytes between rows (byte 4's top
// bits), are filled with input bytes, so a read of them shows as a
// difference. When the input's last byte is 0xFF and the code size below 8,
// one index is made 2^k or more: GifLzwEncode must refuse it unwritten.
//
// Aborts when the library and ReferenceLZWEncode differ in their result or in
// any byte written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "giflzw.h"
#include "gifpriv.h"
#include "refencoder.h"

using namespace pxlfuzz;

namespace {

constexpr size_t kMaxPixels = 1u << 18;

struct Picture {
    bool library = false;  // GifLzwEncode on one index per byte, else LZWEncode
    USHORT cx = 1, cy = 1, bits = 1;  // bits: the depth for LZWEncode, the code size for GifLzwEncode
    size_t gap = 0;                 // GifLzwEncode: bytes between rows beyond the width
    std::vector<uint8_t> indices;   // top row first, masked to the bits
};

Picture MakePicture(const uint8_t* data, size_t size) {
    auto at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
    Picture pic;
    const uint8_t mode = at(0);
    static const USHORT kBits[4] = {1, 4, 8, 8};
    pic.library = (mode & 0x10) != 0;
    pic.bits = pic.library ? static_cast<USHORT>(2 + (mode >> 5) % 7) : kBits[mode & 3];
    pic.gap = pic.library ? at(4) >> 5 : 0;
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

// One index per byte, top row first, pic.gap input bytes between rows.
std::vector<uint8_t> IndexRows(const Picture& pic, const uint8_t* data, size_t size) {
    const size_t stride = pic.cx + pic.gap;
    std::vector<uint8_t> rows(stride * pic.cy);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = size ? static_cast<uint8_t>(data[i % size] ^ 0x5A) : 0xFF;
    for (size_t y = 0; y < pic.cy; ++y)
        std::copy_n(pic.indices.begin() + static_cast<ptrdiff_t>(y * pic.cx), pic.cx, rows.begin() + static_cast<ptrdiff_t>(y * stride));
    return rows;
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

int CaptureToVector(void* context, const uint8_t* pb, size_t cb) {
    auto* const out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), pb, pb + cb);
    return 0;
}

void ExpectSame(const Picture& pic, const Written& fast, const Written& model) {
    FUZZ_CHECK(fast.rc == 0 && model.rc == 0, "%ux%u, %u bits: results 0x%X (fast) and 0x%X (model)", pic.cx,
               pic.cy, pic.bits, fast.rc, model.rc);
    if (fast.bytes != model.bytes) {
        const auto diff = std::mismatch(fast.bytes.begin(), fast.bytes.end(), model.bytes.begin(), model.bytes.end());
        Fail("%ux%u, %u bits%s: the fast encoder's %zu bytes differ from the model's %zu at byte %zu", pic.cx, pic.cy,
             pic.bits, pic.library ? " (code size)" : "", fast.bytes.size(), model.bytes.size(),
             static_cast<size_t>(diff.first - fast.bytes.begin()));
    }
}

void CheckLibrary(Picture& pic, const uint8_t* data, size_t size) {
    const size_t stride = pic.cx + pic.gap;
    const bool outOfRange = pic.bits < 8 && size > 1 && data[size - 1] == 0xFF;
    if (outOfRange) pic.indices[data[size - 2] % pic.indices.size()] |= static_cast<uint8_t>(1u << pic.bits);
    const std::vector<uint8_t> rows = IndexRows(pic, data, size);
    const std::vector<uint8_t> original = rows;

    Written fast;
    const GifLzwImage image{rows.data(), pic.cx, pic.cy, stride, pic.bits};
    const GifLzwSink sink{CaptureToVector, &fast.bytes};
    const GifLzwResult r = GifLzwEncode(&image, &sink);
    FUZZ_CHECK(rows == original, "GifLzwEncode wrote into the indices");
    if (outOfRange) {
        FUZZ_CHECK(r.status == GIFLZW_ERR_INDEX && fast.bytes.empty(),
                   "%ux%u, code size %u: an index above the code size gave status %d and %zu bytes", pic.cx, pic.cy,
                   pic.bits, static_cast<int>(r.status), fast.bytes.size());
        return;
    }
    FUZZ_CHECK(r.status == GIFLZW_OK, "%ux%u, code size %u: status %d", pic.cx, pic.cy, pic.bits,
               static_cast<int>(r.status));
    const Written model = Capture([&](HGSTREAM hgs) {
        return ReferenceLZWEncode(hgs, StartIndexWalk(rows.data(), pic.cx, pic.cy, stride), pic.bits);
    });
    ExpectSame(pic, fast, model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Picture pic = MakePicture(data, size);
    if (pic.library) {
        CheckLibrary(pic, data, size);
        return 0;
    }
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
    ExpectSame(pic, fast, model);
    return 0;
}
