// assemble.cpp - frames encoded by the handler, put together as one GIF.
#include "assemble.h"

#include <cstdlib>
#include <functional>
#include <memory>

#include "gifscan.h"
#include "commands.h"
#include "hostobj.h"

namespace pxl {

namespace {

using gifscan::kExtensionIntroducer;
using gifscan::kImageIntroducer;
using gifscan::kLabelApplication;
using gifscan::kLabelGraphicControl;
using gifscan::kTableFlag;
using gifscan::kTrailer;

// Deleter for the buffer taken out of a memory stream, so that each return path of EncodeImage
// hands it back to PxlFree.
struct FreeBytes {
    void operator()(BYTE* p) const { PxlFree(p); }
};

// Low byte first, as GIF stores its 16-bit fields: 300 (0x012C) goes out as 2C 01.
void PutWord(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v & 0xFF));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

// The size field of a table's packed byte: 2^(n+1) entries.
uint8_t TableSizeField(const std::vector<uint8_t>& table) {
    // 6 << n is the byte size of 2^(n+1) entries of 3 bytes: 12 bytes give 1, 768 give 7, the
    // largest value the three-bit field holds. A size between two powers is rounded up, so a table
    // must already be padded, or a reader would take the bytes after it as colours.
    uint8_t n = 0;
    while ((6u << n) < table.size()) ++n;
    return n;
}

}  // namespace

bool EncodeImage(const HandlerModule& handler, const PaletteImage& image, EncodedImage* out, std::string* error) {
    Bitmap bitmap;
    APIRET rc = MakeBitmap(image, &bitmap);
    if (rc != 0) {
        *error = "cannot make a bitmap: " + CodeExplained(rc);
        return false;
    }
    Stream stream;
    rc = PxlCreateMemoryStream(stream.out());
    // Each step runs only while rc is still 0, so the one check below covers them all and reports
    // the first failure.
    if (rc == 0) rc = SaveGifBitmap(handler, stream.get(), bitmap.get(), IFH_FLAVOR_GIF89A);
    BYTE* taken = nullptr;
    size_t size = 0;
    if (rc == 0) rc = PxlTakeMemoryStreamData(stream.get(), &taken, &size);
    // Takes ownership before rc is looked at, so the buffer is freed on failure as well as on
    // success.
    std::unique_ptr<BYTE, FreeBytes> bytes(taken);
    if (rc != 0) {
        *error = "cannot encode: " + CodeExplained(rc);
        return false;
    }
    const std::span<const uint8_t> gif(bytes.get(), size);
    const gifscan::Scan scan = gifscan::ScanMemory(gif);
    // The handler writes a global table and one complete image.
    if (scan.end != gifscan::ScanEnd::Trailer || scan.images.size() != 1 || !scan.images[0].complete ||
        !scan.screen.globalTable.present()) {
        *error = "internal error: the handler's GIF does not scan as one image";
        return false;
    }
    const gifscan::Image& im = scan.images[0];
    const auto table = gifscan::TableBytes(gif, scan.screen.globalTable);
    out->width = im.width;
    out->height = im.height;
    out->colorResolution = scan.screen.colorResolution;
    // Copied, since the scan's offsets point into a buffer that is freed on return.
    out->table.assign(table.begin(), table.end());
    out->data.assign(gif.begin() + static_cast<ptrdiff_t>(im.dataOffset),
                     gif.begin() + static_cast<ptrdiff_t>(im.dataEnd));
    return true;
}

namespace {

// Puts the animation's bytes, piece by piece, to put; stops at the first
// false it returns.
bool PutAnimation(const AnimationLayout& layout, const std::vector<AnimationFrame>& frames,
                  const std::function<bool(const void*, size_t)>& put) {
    // One differing table gives every frame a local one. Starting from false for no frames keeps
    // frames[0] from being read below.
    bool shared = !frames.empty();
    for (const AnimationFrame& f : frames) shared = shared && f.image.table == frames[0].image.table;
    // Stored as bits less one, in bits 4 to 6: 8 bits give 0x70. The first frame's value stands
    // for the whole file.
    const uint8_t resolution =
        frames.empty() ? 0 : static_cast<uint8_t>(((frames[0].image.colorResolution - 1) & 7) << 4);

    std::vector<uint8_t> head = {'G', 'I', 'F', '8', '9', 'a'};
    PutWord(&head, layout.width);
    PutWord(&head, layout.height);
    head.push_back(shared ? static_cast<uint8_t>(kTableFlag | resolution | TableSizeField(frames[0].image.table))
                          : resolution);
    head.push_back(0);  // background index
    head.push_back(0);  // no aspect ratio
    if (shared) head.insert(head.end(), frames[0].image.table.begin(), frames[0].image.table.end());
    if (layout.loop) {
        // 11 is the length of the name and version after it; then comes a sub-block of 3 bytes,
        // the 1 and the loop count, closed by the zero pushed last.
        static const uint8_t kLooping[] = {kExtensionIntroducer, kLabelApplication, 11, 'N', 'E', 'T', 'S', 'C',
                                           'A', 'P', 'E', '2', '.', '0', 3, 1};
        head.insert(head.end(), std::begin(kLooping), std::end(kLooping));
        PutWord(&head, *layout.loop);
        head.push_back(0);
    }
    if (!put(head.data(), head.size())) return false;

    for (const AnimationFrame& f : frames) {
        std::vector<uint8_t> block = {kExtensionIntroducer, kLabelGraphicControl, 4};
        // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: disposal 2 with a
        // transparent index gives 9.
        block.push_back(static_cast<uint8_t>(static_cast<uint8_t>(f.disposal) << 2 | (f.transparent ? 1 : 0)));
        PutWord(&block, f.delayCs);
        // The index byte has a fixed place in the block, so it is written even without
        // transparency; the clear flag then makes readers ignore it.
        block.push_back(f.transparent.value_or(0));
        block.push_back(0);
        block.push_back(kImageIntroducer);
        PutWord(&block, f.left);
        PutWord(&block, f.top);
        PutWord(&block, f.image.width);
        PutWord(&block, f.image.height);
        block.push_back(shared ? 0 : static_cast<uint8_t>(kTableFlag | TableSizeField(f.image.table)));
        // A local table belongs between the image descriptor and the image data.
        if (!shared) block.insert(block.end(), f.image.table.begin(), f.image.table.end());
        if (!put(block.data(), block.size()) || !put(f.image.data.data(), f.image.data.size()))
            return false;
    }
    return put(&kTrailer, 1);
}

}  // namespace

bool WriteAnimation(const AnimationLayout& layout, const std::vector<AnimationFrame>& frames, OutputSink* sink) {
    return PutAnimation(layout, frames, [sink](const void* data, size_t size) { return sink->Write(data, size); });
}

size_t AnimationSize(const AnimationLayout& layout, const std::vector<AnimationFrame>& frames) {
    size_t total = 0;
    // Counting through the same code that writes keeps the size equal to the output: no frames and
    // no loop make 14 bytes, 13 of header and screen plus the trailer.
    PutAnimation(layout, frames, [&total](const void*, size_t size) {
        total += size;
        return true;
    });
    return total;
}

}  // namespace pxl
