// assemble.cpp - an animation written as one GIF.
#include "blocks.h"
#include "gifscan.h"
#include "gifwriter.h"

namespace gifwriter {

namespace {

// Puts the animation's bytes, piece by piece; stops at the first false.
bool PutAnimation(const Animation& animation, const Sink& sink, std::string* error) {
    // All frames are checked before the first sink call, so a frame without data fails with
    // nothing written rather than half a GIF.
    for (size_t i = 0; i < animation.frames.size(); ++i) {
        if (animation.frames[i].data.empty()) {
            if (error) *error = "frame " + std::to_string(i + 1) + " has no image data";
            return false;
        }
    }
    blocks::Bytes piece;
    blocks::PutHead(animation, animation.gif89a || blocks::NeedsGif89a(animation), &piece);
    if (animation.loop) blocks::PutLoop(*animation.loop, &piece);
    auto putExtensions = [&](const std::vector<Extension>& list) {
        for (const Extension& ext : list) piece.insert(piece.end(), ext.bytes.begin(), ext.bytes.end());
    };
    for (const Frame& f : animation.frames) {
        putExtensions(f.before);
        blocks::PutFrameHead(f.placement, &piece);
        // The piece holds what comes before the image data, including the head for the first
        // frame; the data goes to the sink straight from the frame. Clearing the piece afterwards
        // keeps its bytes from being sent twice.
        if (!sink(piece) || !sink(f.data.bytes())) return false;
        piece.clear();
    }
    putExtensions(animation.after);
    piece.push_back(gifscan::kTrailer);
    return sink(piece);
}

}  // namespace

bool WriteAnimation(const Animation& animation, const Sink& sink, std::string* error) {
    return PutAnimation(animation, sink, error);
}

// Runs the same writer with a sink that only counts, so the total matches what WriteAnimation()
// puts out. A frame without data gives 0.
size_t AnimationSize(const Animation& animation) {
    size_t total = 0;
    PutAnimation(
        animation,
        [&total](std::span<const uint8_t> bytes) {
            total += bytes.size();
            return true;
        },
        nullptr);
    return total;
}

}  // namespace gifwriter
