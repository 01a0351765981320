// read.cpp - a GIF's blocks into the animation model, through the structure
// scanner; no pixel is decoded.
#include <new>

#include "gifread.h"
#include "gifscan.h"
#include "gifwriter.h"

namespace gifwriter {

namespace {

// Copies the palette out as RGB triples, in file order so that pixel indices keep their meaning.
// The loop bound drops an incomplete last triple: 8 bytes would give two colours, and an empty
// span gives an empty table.
ColorTable TableAt(std::span<const uint8_t> bytes, const gifscan::ColorTable& table) {
    ColorTable t;
    const std::span<const uint8_t> raw = gifscan::TableBytes(bytes, table);
    t.colors.reserve(raw.size() / 3);
    for (size_t i = 0; i + 2 < raw.size(); i += 3) t.colors.push_back(Rgb{raw[i], raw[i + 1], raw[i + 2]});
    t.sorted = table.sorted;
    return t;
}

Placement PlacementOf(std::span<const uint8_t> bytes, const gifscan::Image& im) {
    Placement p;
    p.left = im.left;
    p.top = im.top;
    p.width = im.width;
    p.height = im.height;
    p.interlaced = im.interlaced;
    p.localTable = TableAt(bytes, im.localTable);
    const gifscan::GraphicControl& gc = im.control;
    p.graphicControl = gc.present;
    p.delayCs = gc.delayCs;
    p.disposal = gc.disposal;
    p.userInput = gc.userInput;
    // Set only when the flag is there, because index 0 is itself a valid transparent index and
    // could not stand for "none".
    if (gc.hasTransparent) p.transparent = gc.transparentIndex;
    return p;
}

// A missing trailer still counts as a whole read. A truncated scan is told apart by screenEnd: at
// 0 the screen was never passed, so there is nothing to show and it is kNotGif; otherwise it is
// kCutShort. Stream errors share the out-of-memory result.
ReadStatus StatusOf(const gifscan::Scan& scan) {
    switch (scan.end) {
        case gifscan::ScanEnd::Trailer:
        case gifscan::ScanEnd::NoTrailer: return ReadStatus::kOk;
        case gifscan::ScanEnd::Truncated: return scan.screenEnd == 0 ? ReadStatus::kNotGif : ReadStatus::kCutShort;
        case gifscan::ScanEnd::NotGif: return ReadStatus::kNotGif;
        case gifscan::ScanEnd::TooManyImages: return ReadStatus::kTooLarge;
        case gifscan::ScanEnd::StreamError:
        case gifscan::ScanEnd::NoMemory: break;
    }
    return ReadStatus::kNoMemory;
}

// Builds everything in a local and moves it to *out last, so an allocation that throws midway
// leaves the caller's animation as it was.
void Read(std::span<const uint8_t> bytes, const gifscan::Scan& scan, Animation* out) {
    Animation a;
    a.gif89a = scan.gif89a;
    const gifscan::Screen& sc = scan.screen;
    a.screen = Screen{sc.width, sc.height, sc.background, sc.aspect, sc.colorResolution};
    a.globalTable = TableAt(bytes, sc.globalTable);
    a.loop = scan.loopCount;
    a.frames.resize(scan.images.size());
    for (size_t i = 0; i < scan.images.size(); ++i) {
        const gifscan::Image& im = scan.images[i];
        Frame& f = a.frames[i];
        f.placement = PlacementOf(bytes, im);
        f.complete = im.complete;
        // Both offsets must describe a non-empty range, or the subtraction could wrap; a frame
        // that fails this keeps its default data but still holds its place in the list.
        if (im.dataOffset != 0 && im.dataEnd > im.dataOffset)
            f.data = ImageData::Borrow(bytes.subspan(im.dataOffset, im.dataEnd - im.dataOffset));
    }
    for (const gifscan::Block& b : scan.blocks) {
        // The graphic control an image took is its placement's now, and the
        // looping extension is Animation::loop.
        const bool taken = b.beforeImage < scan.images.size() && scan.images[b.beforeImage].control.present &&
                           scan.images[b.beforeImage].control.offset == b.offset;
        // The offset is compared only when a loop count was found, since loopOffset has no use
        // without one.
        if (taken || (scan.loopCount && b.offset == scan.loopOffset)) continue;
        // beforeImage is the index of the image that follows the block. With 3 images, a block
        // with 1 goes before the second frame, and one with 3 has no frame after it and goes to
        // `after`.
        std::vector<Extension>& list = b.beforeImage < a.frames.size() ? a.frames[b.beforeImage].before : a.after;
        list.push_back(Extension{std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(b.offset),
                                                      bytes.begin() + static_cast<ptrdiff_t>(b.end))});
    }
    *out = std::move(a);
}

}  // namespace

// Scans passed to ReadScannedAnimation need listBlocks, as Read takes the extensions from
// scan.blocks alone.
gifscan::ScanLimits ReadLimits() noexcept {
    gifscan::ScanLimits limits;
    limits.maxComments = 0;  // every block is listed whole instead
    limits.maxApplications = 0;
    limits.listBlocks = true;
    return limits;
}

// The scan must come from these same bytes, because its offsets are used to slice them. kCutShort
// and kTooLarge still fill *animation with what the scan listed; after kNotGif or kNoMemory it is
// untouched.
ReadStatus ReadScannedAnimation(std::span<const uint8_t> bytes, const gifscan::Scan& scan,
                                Animation* animation) noexcept {
    const ReadStatus status = StatusOf(scan);
    if (status == ReadStatus::kNotGif || status == ReadStatus::kNoMemory) return status;
    try {
        Read(bytes, scan, animation);
    } catch (const std::bad_alloc&) {
        return ReadStatus::kNoMemory;
    }
    return status;
}

ReadStatus ReadAnimation(std::span<const uint8_t> bytes, Animation* animation) noexcept {
    return ReadScannedAnimation(bytes, gifscan::ScanMemory(bytes, ReadLimits()), animation);
}

const char* ReadStatusText(ReadStatus status) noexcept {
    switch (status) {
        case ReadStatus::kOk: return "read";
        case ReadStatus::kCutShort: return "cut short";
        case ReadStatus::kNotGif: return "not a GIF file";
        case ReadStatus::kTooLarge: return "more images or blocks than can be listed";
        case ReadStatus::kNoMemory: return "not enough memory";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}

}  // namespace gifwriter
