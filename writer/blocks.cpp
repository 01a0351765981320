// blocks.cpp - the byte layouts of the screen, tables, graphic controls,
// descriptors and the looping extension.
#include "blocks.h"

#include "gifscan.h"

namespace gifwriter::blocks {

namespace {

using gifscan::kExtensionIntroducer;
using gifscan::kImageIntroducer;
using gifscan::kLabelApplication;
using gifscan::kLabelGraphicControl;
using gifscan::kTableFlag;

constexpr uint8_t kSortFlagScreen = 0x08;
constexpr uint8_t kSortFlagImage = 0x20;
constexpr uint8_t kInterlaceFlag = 0x40;

// Low byte first: 300 (0x012C) is stored as 2C 01.
void PutWord(Bytes* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v & 0xFF));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

// The size field of a table's packed byte: 2^(n+1) entries hold the table.
uint8_t TableSizeField(const ColorTable& table) {
    // Counts up until 2 << n reaches the table's size: 5 colours pass 2 and 4 and stop at 8, so n
    // is 2. Up to 2 colours give 0, and 256 give 7, the most the three-bit field can hold.
    uint8_t n = 0;
    while ((2u << n) < table.colors.size()) ++n;
    return n;
}

// The table's entries, padded with black to 2^(n+1).
void PutTable(const ColorTable& table, Bytes* out) {
    for (const Rgb& c : table.colors) out->insert(out->end(), {c.r, c.g, c.b});
    // At least the table's size, so the subtraction below cannot wrap: 5 colours are filled up to
    // 8 entries with 9 zero bytes.
    const size_t entries = size_t{2} << TableSizeField(table);
    out->insert(out->end(), 3 * (entries - table.colors.size()), 0);
}

}  // namespace

// The transparent index is tested for being set, not for its value, so index 0 counts too.
bool HasGraphicControl(const Placement& at) {
    return at.graphicControl || at.delayCs != 0 || at.disposal != kDisposalNone || at.transparent || at.userInput;
}

bool NeedsGif89a(const Animation& animation) {
    if (animation.loop || !animation.after.empty()) return true;
    for (const Frame& f : animation.frames)
        if (HasGraphicControl(f.placement) || !f.before.empty()) return true;
    return false;
}

void PutHead(const Animation& animation, bool gif89a, Bytes* out) {
    const char* signature = gif89a ? "GIF89a" : "GIF87a";
    out->insert(out->end(), signature, signature + 6);
    const Screen& sc = animation.screen;
    PutWord(out, sc.width);
    PutWord(out, sc.height);
    const ColorTable& global = animation.globalTable;
    // Stored as one less than the bit count, in bits 4 to 6: 8 becomes 0x70. The mask makes a
    // count of 0 come out the same way.
    const uint8_t resolution = static_cast<uint8_t>(((sc.colorResolution - 1) & 7) << 4);
    uint8_t packed = resolution;
    if (global.present())
        packed |= static_cast<uint8_t>(kTableFlag | (global.sorted ? kSortFlagScreen : 0) | TableSizeField(global));
    out->push_back(packed);
    out->push_back(sc.background);
    out->push_back(sc.aspect);
    if (global.present()) PutTable(global, out);
}

void PutLoop(uint16_t count, Bytes* out) {
    // 11 is the length of the name after it. 3 is the length of the next sub-block: the 1 and the
    // two count bytes PutWord() appends. The closing 0 ends the extension.
    static const uint8_t kLooping[] = {kExtensionIntroducer, kLabelApplication, 11, 'N', 'E', 'T', 'S', 'C',
                                       'A', 'P', 'E', '2', '.', '0', 3, 1};
    out->insert(out->end(), std::begin(kLooping), std::end(kLooping));
    PutWord(out, count);
    out->push_back(0);
}

void PutFrameHead(const Placement& at, Bytes* out) {
    if (HasGraphicControl(at)) {
        out->insert(out->end(), {kExtensionIntroducer, kLabelGraphicControl, 4});
        // Disposal sits in bits 2 to 4: disposal 2 with a transparent index gives 2 << 2 | 1 = 9.
        out->push_back(static_cast<uint8_t>((at.disposal & 7) << 2 | (at.userInput ? 2 : 0) | (at.transparent ? 1 : 0)));
        PutWord(out, at.delayCs);
        // Without a transparent index the byte is still written, as 0, to keep the block's 4
        // bytes; the clear low bit above tells a reader to ignore it.
        out->push_back(at.transparent.value_or(0));
        out->push_back(0);
    }
    out->push_back(kImageIntroducer);
    PutWord(out, at.left);
    PutWord(out, at.top);
    PutWord(out, at.width);
    PutWord(out, at.height);
    const ColorTable& local = at.localTable;
    uint8_t packed = at.interlaced ? kInterlaceFlag : 0;
    if (local.present())
        packed |= static_cast<uint8_t>(kTableFlag | (local.sorted ? kSortFlagImage : 0) | TableSizeField(local));
    out->push_back(packed);
    if (local.present()) PutTable(local, out);
}

}  // namespace gifwriter::blocks
