// optimize_frame.h - one frame of an optimised animation: what it must show
// over its rectangle, and the smallest image data found for it.
#ifndef PXL_WRITER_OPTIMIZE_FRAME_H
#define PXL_WRITER_OPTIMIZE_FRAME_H

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gifwriter.h"
#include "optimize_canvas.h"

namespace gifwriter::optimize {

// Colours to table indices, for at most 256 colours: open addressing over
// 512 slots, so a probe walk ends within the table.
class ColorIndex {
public:
    // The colour's index, or -1.
    int Find(Pixel color) const {
        for (uint32_t s = Home(color);; s = (s + 1) & (kSlots - 1)) {
            if (index_[s] < 0) return -1;
            if (keys_[s] == color) return index_[s];
        }
    }
    // Adds the colour (not yet present) with its index; at most 256 colours.
    void Add(Pixel color, int index) {
        uint32_t s = Home(color);
        while (index_[s] >= 0) s = (s + 1) & (kSlots - 1);
        keys_[s] = color;
        index_[s] = static_cast<int16_t>(index);
    }
    void Clear() { std::fill(std::begin(index_), std::end(index_), int16_t{-1}); }
    ColorIndex() { Clear(); }

private:
    static constexpr uint32_t kSlots = 512;  // twice the most colours a table holds
    static uint32_t Home(Pixel c) { return (c * 0x9E3779B1u) >> 23; }  // 9 bits
    Pixel keys_[kSlots];
    int16_t index_[kSlots];
};

// The table frames may share: written as the global table when a frame uses
// it. `spare` entries (unused by the input's pixels) can stand for
// transparency.
struct SharedTable {
    ColorTable table;   // empty: no frame can use a global table
    ColorIndex index;   // colour -> its first index in table
    bool holdsAll = false;   // every colour the input shows is in it
    bool coversAll = false;  // ... with room for a transparent index
};

// How a pixel of a frame's rectangle relates to what is under it.
enum class PixelRole : uint8_t {
    kChange,  // shows another colour than the canvas under it: drawn with its colour
    kClear,   // transparent under and after: the transparent index
    kSame,    // the colour under it stays: its colour or the transparent index, whichever is smaller
};

// One output frame before encoding: its rectangle and what each pixel of it
// must do, top row first.
struct FrameTask {
    Rect rect;
    std::vector<Pixel> colors;     // rect.area() colours shown after the frame (kClear: 0)
    std::vector<PixelRole> roles;  // rect.area() roles
    const Frame* input = nullptr;  // an input frame whose blocks draw the same, or none
    size_t inputIndex = 0;         // its place in the input
    bool inputUsesGlobal = false;  // that frame is drawn with the input's global table
    bool inputGlobalFits = false;  // ... and the shared table agrees with it on every entry the frame uses
};

// The chosen encoding of a frame.
struct EncodedFrame {
    bool ok = false;
    Rect rect;
    std::optional<uint8_t> transparent;
    ColorTable localTable;         // empty: the shared table
    ImageData data;
    bool keptInput = false;        // the input frame's own blocks (placement, table, data)
    unsigned topIndex = 0;         // the highest index the data holds (not kept input)
    int way = -1;                  // which candidate won (for measuring)
    size_t bytes = SIZE_MAX;       // image data plus local table
};

// Encodes task as the smallest of its candidates: the shared table or a table
// of its own colours; unchanged pixels as the transparent index or as their
// colours; and the input frame's own blocks when it has them and they fit
// the shared table. False with *error set when no candidate can be made (no
// memory, or colours no table holds and no input blocks).
bool EncodeTask(const FrameTask& task, const SharedTable& shared, EncodedFrame* out, std::string* error);

// The bytes of one quick candidate (unchanged pixels transparent, the shared
// table if it holds the colours): for comparing choices before encoding.
// SIZE_MAX when none can be made.
size_t QuickSize(const FrameTask& task, const SharedTable& shared);

// The indices each input frame's pixels use, its transparent index left out.
using UsedIndices = std::bitset<256>;
std::vector<UsedIndices> UsedIndicesOf(const Animation& in);

// The shared table for the input: its global table cut after the last entry
// any frame uses, then the colours of local tables that it lacks (or those
// colours alone, most drawn first, when that is smaller), when all that fits
// in 256 entries (holdsAll; coversAll with one left for transparency);
// otherwise the input's global table as it is (frames whose colours it holds
// use it).
SharedTable BuildSharedTable(const Animation& in, const std::vector<UsedIndices>& used);

// The entries a table of n (1..256) is written with: the next power of two, 2 at least.
inline size_t PaddedEntries(size_t n) {
    size_t size = 2;
    while (size < n) size *= 2;
    return size;
}

// The bits per pixel of the bitmap the handler decodes a frame drawn with a
// table of n entries into: 1, 4 or 8 (its stored depths). It keeps only
// those bits of each index.
inline unsigned BitmapBits(size_t n) { return n <= 2 ? 1 : n <= 16 ? 4 : 8; }

// Whether an input frame drawn with the input's global table, using the
// indices `used` and the transparent index given, draws the same with the
// shared table written whole: the same colours at those indices, the same
// bitmap depth, the transparent index within the written table.
bool SharedTableFitsInput(const Animation& in, const UsedIndices& used, std::optional<uint8_t> transparent,
                          const SharedTable& shared);

}  // namespace gifwriter::optimize

#endif  // PXL_WRITER_OPTIMIZE_FRAME_H
