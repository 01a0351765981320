// encode.cpp - a frame's indices as image data. Until the writer has an LZW
// encoder of its own, the handler encodes: the frame becomes a bitmap, the
// handler saves it as a one-image GIF, and the image data is taken out of
// that with the structure scanner.
#include <algorithm>
#include <memory>
#include <new>

#include "gifscan.h"
#include "gifwriter.h"
#include "holders.h"

namespace gifwriter {

namespace {

struct FreeBytes {
    void operator()(BYTE* p) const { PxlFree(p); }
};

std::string CodeText(APIRET rc) {
    return std::string(PxlResultMessage(rc)) + " (" + PxlResultName(rc) + ")";
}

}  // namespace

bool EncodeFrame(const Codec& codec, Frame* frame, const ColorTable& colors, std::string* error) {
    Placement& at = frame->placement;
    const size_t count = size_t{at.width} * at.height;
    if (count == 0 || frame->pixels.size() < count) {
        *error = "frame of " + std::to_string(at.width) + " x " + std::to_string(at.height) + " has " +
                 std::to_string(frame->pixels.size()) + " pixels to encode";
        return false;
    }
    if (!codec.save) {
        *error = "no encoder given";
        return false;
    }
    try {
        // The handler saves 1-, 4- and 8-bit bitmaps: the smallest that holds
        // the table and every index the pixels use.
        const unsigned top = *std::max_element(frame->pixels.begin(), frame->pixels.begin() + count);
        const size_t entries = std::max<size_t>(colors.colors.size(), top + 1);
        const USHORT depth = entries <= 2 ? 1 : entries <= 16 ? 4 : 8;
        std::vector<RGB2> table;
        for (const Rgb& c : colors.colors) table.push_back(RGB2{c.b, c.g, c.r, 0});
        BitmapHolder bitmap;
        APIRET rc = PxlCreateBitmapFromIndices(at.width, at.height, depth, frame->pixels.data(),
                                               table.empty() ? nullptr : table.data(),
                                               static_cast<ULONG>(table.size()), &bitmap.hbm);
        if (rc != 0) {
            *error = "cannot make a bitmap: " + CodeText(rc);
            return false;
        }
        StreamHolder stream;
        rc = PxlCreateMemoryStream(&stream.hgs);
        if (rc == 0) {
            SAVEIMAGEREQ req{};
            req.hgs = stream.hgs;
            req.hbm = bitmap.hbm;
            req.usHandler = IFH_HANDLER_GIF;
            req.usFlavor = IFH_FLAVOR_GIF89A;
            req.usSubImage = 1;
            req.hps = 0;
            rc = codec.save(&req);
        }
        BYTE* taken = nullptr;
        size_t size = 0;
        if (rc == 0) rc = PxlTakeMemoryStreamData(stream.hgs, &taken, &size);
        std::unique_ptr<BYTE, FreeBytes> bytes(taken);
        if (rc != 0) {
            *error = "cannot encode: " + CodeText(rc);
            return false;
        }
        const std::span<const uint8_t> gif(bytes.get(), size);
        const gifscan::Scan scan = gifscan::ScanMemory(gif);
        if (scan.end != gifscan::ScanEnd::Trailer || scan.images.size() != 1 || !scan.images[0].complete) {
            *error = "internal error: the handler's GIF does not scan as one image";
            return false;
        }
        const gifscan::Image& im = scan.images[0];
        frame->data = ImageData::Own(std::vector<uint8_t>(gif.begin() + static_cast<ptrdiff_t>(im.dataOffset),
                                                          gif.begin() + static_cast<ptrdiff_t>(im.dataEnd)));
        frame->complete = true;
        at.interlaced = false;
        return true;
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to encode the frame";
        return false;
    }
}

}  // namespace gifwriter
