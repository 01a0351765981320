// decode.cpp - a frame's indices through the handler's IfhLoadImage.
#include <new>

#include "blocks.h"
#include "gifscan.h"
#include "gifwriter.h"
#include "holders.h"

namespace gifwriter {

namespace {

// A GIF of the animation's head and frame `index` alone, with a trailer when
// the frame's data is whole (so a cut frame ends where the file did).
blocks::Bytes OneFrameGif(const Animation& animation, size_t index) {
    const Frame& f = animation.frames[index];
    blocks::Bytes gif;
    blocks::PutHead(animation, animation.gif89a, &gif);
    Placement at = f.placement;
    at.graphicControl = false;  // the handler draws no transparency: its control is not needed
    at.delayCs = 0;
    at.disposal = kDisposalNone;
    at.transparent.reset();
    at.userInput = false;
    blocks::PutFrameHead(at, &gif);
    const auto data = f.data.bytes();
    gif.insert(gif.end(), data.begin(), data.end());
    if (f.complete) gif.push_back(gifscan::kTrailer);
    return gif;
}

}  // namespace

APIRET DecodeFrame(const Codec& codec, const Animation& animation, size_t index, std::vector<uint8_t>* pixels,
                   bool* loaded) noexcept {
    if (loaded) *loaded = false;
    pixels->clear();
    if (!codec.load || index >= animation.frames.size()) return PXL_ERR_INVALID_ARG;
    try {
        const blocks::Bytes gif = OneFrameGif(animation, index);
        StreamHolder stream;
        APIRET rc = PxlOpenMemoryStream(gif.data(), gif.size(), &stream.hgs);
        if (rc != 0) return rc;
        USHORT flavor = 0;  // any
        USHORT subImage = 1;
        USHORT handlerType = 0;
        BitmapHolder bitmap;
        LOADIMAGEREQ req{};
        req.flLoad = 0;  // no presentation space: only the bitmap
        req.hgs = stream.hgs;
        req.pusHandler = &handlerType;
        req.pusFlavor = &flavor;
        req.pusSubImage = &subImage;
        req.phbm = &bitmap.hbm;
        req.hps = 0;
        const APIRET loadRc = codec.load(&req);
        if (!bitmap.hbm) return loadRc != 0 ? loadRc : PXL_ERR_INVALID_ARG;
        PXLBITMAPDESC desc{};
        rc = PxlQueryBitmap(bitmap.hbm, &desc);
        if (rc == 0) {
            pixels->resize(size_t{desc.cx} * desc.cy);
            rc = PxlQueryBitmapIndices(bitmap.hbm, pixels->data(), pixels->size());
        }
        if (rc != 0) {
            pixels->clear();
            return loadRc != 0 ? loadRc : rc;
        }
        if (loaded) *loaded = true;
        return loadRc;
    } catch (const std::bad_alloc&) {
        pixels->clear();
        return IFH_ERR_NO_MEMORY;
    }
}

}  // namespace gifwriter
