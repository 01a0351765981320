// encode.cpp - a frame's indices as image data, through the LZW encoder at
// the smallest code size that holds its pixels.
#include <algorithm>
#include <new>

#include "giflzw.h"
#include "gifwriter.h"
#include "holders.h"

namespace gifwriter {

GifLzwWorkspace* ThreadLzwWorkspace() {
    // Made once a thread, not once a frame: an animation of many small
    // frames spent more time making and clearing tables than encoding.
    thread_local LzwWorkspaceHolder workspace;
    if (!workspace.work) workspace.work = GifLzwWorkspaceNew();  // again after a failed try
    return workspace.work;
}

bool EncodeFrame(const Codec&, Frame* frame, const ColorTable&, std::string* error) {
    Placement& at = frame->placement;
    const size_t count = size_t{at.width} * at.height;
    if (count == 0 || frame->pixels.size() < count) {
        *error = "frame of " + std::to_string(at.width) + " x " + std::to_string(at.height) + " has " +
                 std::to_string(frame->pixels.size()) + " pixels to encode";
        return false;
    }
    // The frame's own table is cut to the entries its pixels reach (the rest
    // cannot show), and the code size follows the highest index: a frame of
    // 32 colours gets a 96-byte table and 6-bit first codes.
    const unsigned top = *std::max_element(frame->pixels.begin(), frame->pixels.begin() + count);
    if (at.localTable.colors.size() > top + 1u) at.localTable.colors.resize(top + 1u);
    GifLzwImage image{};
    image.indices = frame->pixels.data();
    image.width = at.width;
    image.height = at.height;
    image.stride = at.width;
    image.minCodeSize = GifLzwMinCodeSize(top);
    LzwBufferHolder out;
    const GifLzwSink sink{GifLzwBufferWrite, &out.buffer};
    const GifLzwResult result = GifLzwEncodeIn(&image, ThreadLzwWorkspace(), &sink);
    if (result.status != GIFLZW_OK) {
        *error = result.status == GIFLZW_ERR_NO_MEMORY ? "not enough memory to encode the frame"
                                                       : "cannot encode the frame (LZW encoder status " +
                                                             std::to_string(result.status) + ")";
        return false;
    }
    try {
        frame->data = ImageData::Own(std::vector<uint8_t>(out.buffer.data, out.buffer.data + out.buffer.size));
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to encode the frame";
        return false;
    }
    frame->complete = true;
    at.interlaced = false;
    return true;
}

}  // namespace gifwriter
