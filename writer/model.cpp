// model.cpp - the animation model's small helpers: disposals, tables,
// extensions.
#include <algorithm>
#include <array>
#include <cstring>

#include "gifscan.h"
#include "gifwriter.h"

namespace gifwriter {

namespace {

// A sub-block's length is a single byte and a length of 0 ends the chain, so 255 is the most one
// can carry.
constexpr size_t kMaxSubBlock = 255;
constexpr size_t kApplicationNameSize = 11;  // 8-byte identifier, 3-byte authentication code

// Calls fn(data, size) for each sub-block of the extension's chain.
template <class Fn>
void ForEachSubBlock(const Extension& ext, Fn&& fn) {
    const std::vector<uint8_t>& b = ext.bytes;
    // The chain starts after the introducer and label bytes, and ends at a zero length or where
    // the bytes run out.
    for (size_t at = 2; at < b.size() && b[at] != 0;) {
        // A length that claims more than is left is cut to what is there: a length of 10 with 4
        // bytes after it gives n = 4, and the step below then lands on the end and stops the loop.
        const size_t n = std::min<size_t>(b[at], b.size() - at - 1);
        fn(b.data() + at + 1, n);
        at += 1 + n;
    }
}

}  // namespace

DisposalAction ActionOf(uint8_t disposal) noexcept {
    if (disposal == kDisposalBackground) return DisposalAction::kClear;
    if (disposal == kDisposalPrevious || disposal == kDisposalReservedPrevious) return DisposalAction::kRestore;
    // Every other code, unspecified and unknown ones included, leaves the image in place.
    return DisposalAction::kKeep;
}

bool Extension::IsComment() const {
    return bytes.size() > 1 && bytes[0] == gifscan::kExtensionIntroducer && bytes[1] == gifscan::kLabelComment;
}
bool Extension::IsApplication() const {
    return bytes.size() > 1 && bytes[0] == gifscan::kExtensionIntroducer && bytes[1] == gifscan::kLabelApplication;
}
bool Extension::IsPlainText() const {
    return bytes.size() > 1 && bytes[0] == gifscan::kExtensionIntroducer && bytes[1] == gifscan::kLabelPlainText;
}

Extension MakeComment(std::string_view text) {
    Extension ext;
    ext.bytes = {gifscan::kExtensionIntroducer, gifscan::kLabelComment};
    // 600 characters become sub-blocks of 255, 255 and 90; empty text adds none, leaving only the
    // two header bytes and the terminator.
    for (size_t at = 0; at < text.size(); at += kMaxSubBlock) {
        const size_t n = std::min(kMaxSubBlock, text.size() - at);
        ext.bytes.push_back(static_cast<uint8_t>(n));
        ext.bytes.insert(ext.bytes.end(), text.begin() + static_cast<ptrdiff_t>(at),
                         text.begin() + static_cast<ptrdiff_t>(at + n));
    }
    ext.bytes.push_back(0);
    return ext;
}

std::string ExtensionData(const Extension& ext) {
    std::string data;
    // The first sub-block is included, so an application extension's data begins with its name
    // block.
    ForEachSubBlock(ext, [&](const uint8_t* p, size_t n) { data.append(reinterpret_cast<const char*>(p), n); });
    return data;
}

std::string ApplicationName(const Extension& ext) {
    if (!ext.IsApplication() || ext.bytes.size() < 3) return {};
    // Bounded by the declared length, the name's size and the bytes present; the size check above
    // keeps the subtraction from wrapping.
    const size_t n = std::min<size_t>({ext.bytes[2], kApplicationNameSize, ext.bytes.size() - 3});
    return std::string(reinterpret_cast<const char*>(ext.bytes.data() + 3), n);
}

const ColorTable& FrameColors(const Animation& animation, size_t index) noexcept {
    static const ColorTable kGreyRamp = [] {
        ColorTable t;
        for (unsigned i = 0; i < 256; ++i)
            t.colors.push_back(Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
        return t;
    }();
    // The index must be below the frame count. The result refers into the animation unless it is
    // the grey ramp, so it lasts only as long as that table does.
    const ColorTable& local = animation.frames[index].placement.localTable;
    if (local.present()) return local;
    if (animation.globalTable.present()) return animation.globalTable;
    return kGreyRamp;
}

void OwnImageData(Animation* animation) {
    for (Frame& f : animation->frames) f.data.MakeOwned();
}

void ShareOneTable(Animation* animation) {
    std::vector<Frame>& frames = animation->frames;
    if (frames.empty()) return;
    // The longest table, when every other is a start of it: each frame's
    // indices then show the same colours from it.
    const ColorTable* longest = &frames[0].placement.localTable;
    for (const Frame& f : frames)
        if (f.placement.localTable.colors.size() > longest->colors.size()) longest = &f.placement.localTable;
    if (!longest->present()) return;
    for (const Frame& f : frames) {
        const std::vector<Rgb>& c = f.placement.localTable.colors;
        // A frame without a local table ends the attempt with nothing changed. {A, B} and {A, B,
        // C} can share the latter; {A, C} beside it cannot.
        if (c.empty() || !std::equal(c.begin(), c.end(), longest->colors.begin())) return;
    }
    if (animation->globalTable.present() && !(animation->globalTable == *longest)) return;
    // Copied before the loop below, which empties the very table that longest points to.
    animation->globalTable = *longest;
    for (Frame& f : frames) f.placement.localTable = {};
}

}  // namespace gifwriter
