// scanned.cpp - loading image n of a scanned GIF from its own blocks.
#include "scanned.h"

#include <algorithm>

#include "commands.h"

namespace pxl {

ScannedGif ScanGif(HGSTREAM hgs, uint64_t size, std::span<const uint8_t> bytes, const gifscan::ScanLimits& limits) {
    ScannedGif gif;
    gif.hgs = hgs;
    gif.size = size;
    gif.bytes = bytes;
    if (!bytes.empty()) {
        gif.scan = gifscan::ScanMemory(bytes, limits);
    } else {
        ULONG pos = 0;
        if (GsiSetPos(hgs, 0, GSI_SEEK_SET, &pos) == 0) gif.scan = gifscan::ScanStream(hgs, limits);
    }
    return gif;
}

namespace {

// Sub-image `sub` of a stream of the head and the file from `from` on.
APIRET LoadFrom(const HandlerModule& handler, const ScannedGif& gif, uint64_t from, size_t sub, Bitmap* bitmap) {
    Stream stream;
    APIRET rc = gif.bytes.empty() ? gifscan::OpenStreamFrom(gif.hgs, gif.size, gif.scan, from, stream.out())
                                  : gifscan::OpenStreamFrom(gif.bytes, gif.scan, from, stream.out());
    if (rc != 0) return rc;
    return LoadGifImageFrom(handler, stream.get(), static_cast<USHORT>(std::min<size_t>(sub, 0xFFFF)), bitmap);
}

}  // namespace

APIRET LoadScannedImage(const HandlerModule& handler, const ScannedGif& gif, size_t index, Bitmap* bitmap) {
    bitmap->reset();
    const gifscan::Scan& scan = gif.scan;
    // No whole head: the handler says what is wrong with the signature or screen.
    if (scan.screenEnd == 0) return LoadGifImageFrom(handler, gif.hgs, 1, bitmap);
    if (index < scan.images.size()) {
        Stream stream;
        APIRET rc = gif.bytes.empty() ? gifscan::OpenImageStream(gif.hgs, scan, index, stream.out())
                                      : gifscan::OpenImageStream(gif.bytes, scan, index, stream.out());
        if (rc != 0) return rc;
        return LoadGifImageFrom(handler, stream.get(), 1, bitmap);
    }
    // Past the listed images: walk on from the last one, or from just before
    // it when it is cut short, as a walk from the start would.
    const size_t past = index - scan.images.size();
    if (scan.images.empty()) return LoadFrom(handler, gif, scan.screenEnd, past + 1, bitmap);
    const gifscan::Image& last = scan.images.back();
    if (last.complete) return LoadFrom(handler, gif, last.dataEnd, past + 1, bitmap);
    return LoadFrom(handler, gif, last.blocksOffset, past + 2, bitmap);
}

Message DescribeScannedFailure(const ScannedGif& gif, const std::string& file, size_t index, APIRET rc,
                               bool bitmapCreated) {
    return DescribeLoadFailure(gif.scan, gif.hgs, gif.size, file, static_cast<unsigned>(index + 1), rc,
                               bitmapCreated);
}

Message DescribeMissingImage(const HandlerModule& handler, const ScannedGif& gif, const std::string& file,
                             size_t index) {
    Bitmap bitmap;
    const APIRET rc = LoadScannedImage(handler, gif, index, &bitmap);
    return DescribeScannedFailure(gif, file, index, rc ? rc : IFH_ERR_END_OF_DATA, bitmap.get() != 0);
}

namespace {

// The file ends inside the last listed image's blocks (its descriptor, table
// or data): that image's load tells what is missing, if anything.
bool CutInsideLastImage(const gifscan::Scan& scan) {
    return !scan.images.empty() && !scan.images.back().complete;
}

}  // namespace

std::optional<Message> DamageAfterImages(const HandlerModule& handler, const ScannedGif& gif,
                                         const std::string& file) {
    const gifscan::Scan& scan = gif.scan;
    if (scan.end != gifscan::ScanEnd::Truncated && scan.end != gifscan::ScanEnd::StreamError) return std::nullopt;
    if (CutInsideLastImage(scan)) return std::nullopt;
    Bitmap bitmap;
    const APIRET rc = LoadScannedImage(handler, gif, gif.count(), &bitmap);
    if (rc != 0) return DescribeScannedFailure(gif, file, gif.count(), rc, bitmap.get() != 0);
    return Message{file, 0, std::nullopt,
                   "the file is cut short inside the block at byte " + GroupedNumber(scan.endOffset + 1)};
}

std::optional<Message> LastImageCutShort(const HandlerModule& handler, const ScannedGif& gif,
                                         const std::string& file) {
    if (!CutInsideLastImage(gif.scan)) return std::nullopt;
    Bitmap bitmap;
    const size_t last = gif.count() - 1;
    const APIRET rc = LoadScannedImage(handler, gif, last, &bitmap);
    if (rc == 0) return std::nullopt;
    return DescribeScannedFailure(gif, file, last, rc, bitmap.get() != 0);
}

std::optional<Message> FileDamage(const HandlerModule& handler, const ScannedGif& gif, const std::string& file,
                                  bool lastLoaded) {
    if (!lastLoaded)
        if (auto cut = LastImageCutShort(handler, gif, file)) return cut;
    return DamageAfterImages(handler, gif, file);
}

const gifscan::ColorTable& TableOf(const ScannedGif& gif, size_t index) {
    const gifscan::Image& img = gif.scan.images[index];
    return img.localTable.present() ? img.localTable : gif.scan.screen.globalTable;
}

unsigned LoadDepth(const ScannedGif& gif, size_t index) {
    const gifscan::ColorTable& table = TableOf(gif, index);
    return PxlStoredBitCount(table.present() ? table.bits : 8);
}

}  // namespace pxl
