// optimize_frame.cpp - the candidates for one frame's image data, and the
// table frames share.
#include "optimize_frame.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>

#include "giflzw.h"
#include "holders.h"
#include "pxltask.h"

namespace gifwriter::optimize {

namespace {

constexpr size_t kMaxEntries = 256;

// Bytes a table of n entries takes in the file: padded to a power of two.
size_t TableBytes(size_t n) { return n == 0 ? 0 : 3 * PaddedEntries(n); }

constexpr uint16_t kNoColor = 0xFFFF;
constexpr size_t kMaxListed = 2 * kMaxEntries - 1;  // fits the 512 slots of a ColorIndex

// The colours a task's pixels show, each listed once, and each pixel's
// place in the list.
struct TaskColors {
    std::vector<Pixel> list;     // in the order they first come
    std::vector<bool> changed;   // list[k] is shown by a changed pixel
    size_t changedCount = 0;     // at most 256, else tooMany
    std::vector<uint16_t> ids;   // per pixel: its colour in list; kNoColor for a clear pixel or an
                                 // unchanged colour past the first 255 unchanged-only ones
    bool tooMany = false;        // the changed pixels show more than 256 colours
    bool anyClear = false;
    bool anySame = false;
};

TaskColors ColorsOf(const FrameTask& task) {
    TaskColors c;
    ColorIndex seen;
    c.ids.resize(task.roles.size());
    Pixel last = kClear;
    uint16_t lastId = kNoColor;
    for (size_t i = 0; i < task.roles.size(); ++i) {
        const PixelRole role = task.roles[i];
        if (role == PixelRole::kClear) {
            c.anyClear = true;
            c.ids[i] = kNoColor;
            continue;
        }
        c.anySame = c.anySame || role == PixelRole::kSame;
        const Pixel color = task.colors[i];
        uint16_t id = lastId;
        if (color != last || id == kNoColor) {
            const int at = seen.Find(color);
            if (at >= 0) {
                id = static_cast<uint16_t>(at);
            } else if (c.list.size() < kMaxListed &&
                       (role == PixelRole::kChange || c.list.size() - c.changedCount < kMaxEntries - 1)) {
                id = static_cast<uint16_t>(c.list.size());
                seen.Add(color, id);
                c.list.push_back(color);
                c.changed.push_back(false);
            } else {
                id = kNoColor;
            }
            last = color;
            lastId = id;
        }
        if (role == PixelRole::kChange) {
            if (id == kNoColor) {
                c.tooMany = true;
                return c;
            }
            if (!c.changed[id]) {
                c.changed[id] = true;
                if (++c.changedCount > kMaxEntries) {
                    c.tooMany = true;
                    return c;
                }
            }
        }
        c.ids[i] = id;
    }
    return c;
}

// What a candidate does with the pixels that stay as they are.
enum class SameAs : uint8_t {
    kTransparent,  // the transparent index
    kColor,        // their colour where the table has it, else transparent
    kEither,       // either, as the encoder finds the longer strings (their colour where the table has it)
};

// One way to write the frame: its table and the index of every listed colour.
struct Candidate {
    bool shared = false;         // the shared table, else `local`
    ColorTable local;
    std::vector<int16_t> index;  // per listed colour: its table index, or -1
    int transparent = -1;
    SameAs same = SameAs::kTransparent;
    bool keepsColor() const { return same != SameAs::kTransparent; }
};

// The highest index the candidate gives a pixel.
unsigned TopIndex(const TaskColors& colors, const Candidate& c) {
    int top = std::max(c.transparent, 0);
    for (size_t k = 0; k < colors.list.size(); ++k)
        if (colors.changed[k] || c.keepsColor()) top = std::max<int>(top, c.index[k]);
    return static_cast<unsigned>(top);
}

// Fills indices with the candidate's index of every pixel, and for kEither
// `either` with the pixels that may be transparent instead; false when a
// pixel has none (a changed colour missing, or no transparent index).
bool IndicesOf(const FrameTask& task, const TaskColors& colors, const Candidate& c, std::vector<uint8_t>* indices,
               std::vector<uint8_t>* either) {
    indices->resize(task.roles.size());
    if (c.same == SameAs::kEither) either->assign(task.roles.size(), 0);
    for (size_t i = 0; i < task.roles.size(); ++i) {
        const PixelRole role = task.roles[i];
        int v = c.transparent;
        if (role == PixelRole::kChange || (role == PixelRole::kSame && c.keepsColor())) {
            const uint16_t id = colors.ids[i];
            if (id != kNoColor && c.index[id] >= 0) {
                v = c.index[id];
                if (role == PixelRole::kSame && c.same == SameAs::kEither) (*either)[i] = 1;
            } else if (role == PixelRole::kChange) {
                return false;
            }
        }
        if (v < 0) return false;
        (*indices)[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Image data collected in a vector, refused from the write that would make
// it `limit` bytes or more on: a candidate that long cannot be the smallest,
// so its encoding stops there.
struct CappedSink {
    std::vector<uint8_t>* data;  // fewer than limit bytes
    size_t limit;                // at least 1
};

constexpr int kOverLimit = 1;
constexpr int kNoMemory = 2;

int CappedWrite(void* context, const uint8_t* bytes, size_t count) noexcept {
    CappedSink* const s = static_cast<CappedSink*>(context);
    if (count >= s->limit - s->data->size()) return kOverLimit;
    try {
        s->data->insert(s->data->end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return 0;
}

enum class Encoded : uint8_t { kDone, kTooLong, kNoMemory };

// Image data for a frame's indices, as GifLzwEncodeChoosing writes it, into
// *data when it is shorter than limit (at least 1) bytes; kTooLong once it
// is not.
Encoded Encode(const std::vector<uint8_t>& indices, const uint8_t* either, const Candidate& c, unsigned codeSize,
               const Rect& r, bool keepFullTable, size_t limit, GifLzwWorkspace* workspace,
               std::vector<uint8_t>* data) {
    GifLzwImage image{};
    image.indices = indices.data();
    image.width = r.width();
    image.height = r.height();
    image.stride = r.width();
    image.minCodeSize = codeSize;
    const GifLzwChoices choices{either, static_cast<uint8_t>(std::max(c.transparent, 0)), keepFullTable ? 1 : 0};
    data->clear();
    CappedSink capped{data, limit};
    const GifLzwSink sink{CappedWrite, &capped};
    const GifLzwResult result = GifLzwEncodeChoosing(&image, &choices, workspace, &sink);
    if (result.status == GIFLZW_OK) return Encoded::kDone;
    if (result.status == GIFLZW_ERR_WRITE && result.writeError == kOverLimit) return Encoded::kTooLong;
    return Encoded::kNoMemory;
}

// Whether unchanged pixels need the transparent index: some must be (clear,
// or unchanged when the candidate makes them transparent or may), or their
// colours are not all listed.
bool NeedsClear(const TaskColors& colors, SameAs same) {
    if (colors.anyClear) return true;
    if (!colors.anySame) return false;
    return same != SameAs::kColor || colors.list.size() - colors.changedCount >= kMaxEntries - 1;
}

// The shared table as a candidate: changed colours at their shared index,
// transparency at the lowest index no pixel shows. False when a changed
// colour is not in it.
bool SharedCandidate(const SharedTable& shared, const TaskColors& colors, SameAs same, Candidate* c) {
    c->shared = true;
    c->same = same;
    c->index.assign(colors.list.size(), -1);
    std::bitset<kMaxEntries> taken;
    bool needClear = NeedsClear(colors, same);
    for (size_t k = 0; k < colors.list.size(); ++k) {
        if (!colors.changed[k] && !c->keepsColor()) continue;
        const int at = shared.index.Find(colors.list[k]);
        if (at < 0) {
            if (colors.changed[k]) return false;
            needClear = true;  // an unchanged colour the table lacks: transparent
            continue;
        }
        c->index[k] = static_cast<int16_t>(at);
        taken.set(static_cast<size_t>(at));
    }
    if (!needClear) return true;
    // Past the table's end is as good (the table is written up to it), as
    // long as its bitmap depth stays: kept frames decode the same then.
    for (size_t i = 0; i < size_t{1} << BitmapBits(shared.table.colors.size()); ++i) {
        if (!taken.test(i)) {
            c->transparent = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// A table of the frame's own colours: the changed ones, then (keeping their
// colour) the unchanged ones that fit, then a transparent entry if needed.
bool LocalCandidate(const TaskColors& colors, SameAs same, Candidate* c) {
    c->same = same;
    c->index.assign(colors.list.size(), -1);
    const auto add = [&](size_t k) {
        c->index[k] = static_cast<int16_t>(c->local.colors.size());
        c->local.colors.push_back(RgbOf(colors.list[k]));
    };
    for (size_t k = 0; k < colors.list.size(); ++k)
        if (colors.changed[k]) add(k);
    bool needClear = NeedsClear(colors, same);
    if (c->keepsColor()) {
        for (size_t k = 0; k < colors.list.size(); ++k) {
            if (colors.changed[k]) continue;
            // Keep one entry for transparency when pixels need it.
            if (c->local.colors.size() + (needClear ? 1 : 0) >= kMaxEntries) {
                needClear = true;
                break;
            }
            add(k);
        }
    }
    if (needClear) {
        if (c->local.colors.size() == kMaxEntries) return false;
        c->transparent = static_cast<int>(c->local.colors.size());
        c->local.colors.push_back(Rgb{});
    }
    if (c->local.colors.empty()) c->local.colors.push_back(Rgb{});  // a table holds one entry at least
    return true;
}

// Calls fn(i) for every i below n on the host's workers.
template <class Fn>
void ForEachOnWorkers(size_t n, const Fn& fn) {
    PxlRunTasks([](PVOID context, ULONG i) { (*static_cast<const Fn*>(context))(i); },
                const_cast<Fn*>(&fn), static_cast<ULONG>(n));
}

// How often each index is drawn in frame f.
void CountIndices(const Frame& f, std::array<uint32_t, 256>* count) {
    count->fill(0);
    for (uint8_t v : f.pixels) ++(*count)[v];
}

// Frames whose index counts are held at once (a kilobyte each).
constexpr size_t kCountedFrames = 1024;

}  // namespace

std::vector<UsedIndices> UsedIndicesOf(const Animation& in) {
    std::vector<UsedIndices> used(in.frames.size());
    ForEachOnWorkers(in.frames.size(), [&](size_t i) {
        const Frame& f = in.frames[i];
        std::array<uint32_t, 256> count;
        CountIndices(f, &count);
        for (unsigned v = 0; v < 256; ++v)
            if (count[v] && !(f.placement.transparent && *f.placement.transparent == v)) used[i].set(v);
    });
    return used;
}

SharedTable BuildSharedTable(const Animation& in, const std::vector<UsedIndices>& used) {
    SharedTable shared;
    const std::vector<Rgb>& global = in.globalTable.colors;
    // The global table up to its last entry a frame drawn with it uses.
    size_t keep = 0;
    for (size_t i = 0; i < in.frames.size(); ++i) {
        if (in.frames[i].placement.localTable.present()) continue;
        for (size_t v = 256; v > keep; --v)
            if (used[i].test(v - 1)) {
                keep = v;
                break;
            }
    }
    keep = std::min(keep, global.size());
    std::vector<Pixel> table;
    for (size_t v = 0; v < keep; ++v) table.push_back(PixelOf(global[v]));
    // Every colour shown, each once (257 are enough to know they do not fit).
    ColorIndex known;
    size_t distinct = 0;
    for (Pixel p : table)
        if (known.Find(p) < 0 && distinct < kMaxEntries) {
            known.Add(p, 0);
            ++distinct;
        }
    std::vector<Pixel> extra;  // colours shown that the table lacks
    bool tooMany = false;      // more than one table holds
    for (size_t i = 0; i < in.frames.size() && !tooMany; ++i) {
        const ColorTable& colors = FrameColors(in, i);
        for (size_t v = 0; v < 256; ++v) {
            if (!used[i].test(v)) continue;
            const Pixel p = PixelOf(v < colors.colors.size() ? colors.colors[v] : Rgb{});
            if (known.Find(p) >= 0) continue;
            if (distinct == kMaxEntries) {
                tooMany = true;
                break;
            }
            known.Add(p, 0);
            ++distinct;
            extra.push_back(p);
        }
    }
    if (!tooMany) {
        // The colours shown, most drawn first (frames of few colours then get
        // small indices and code sizes), when that makes a smaller table than
        // the global one's start; else that start, which keeps the input's
        // indices (and so its blocks) valid.
        std::vector<std::pair<uint64_t, Pixel>> counted;  // pixels drawn, colour
        ColorIndex at;
        std::vector<std::array<uint32_t, 256>> counts(std::min(kCountedFrames, in.frames.size()));
        for (size_t first = 0; first < in.frames.size(); first += counts.size()) {
            const size_t n = std::min(counts.size(), in.frames.size() - first);
            ForEachOnWorkers(n, [&](size_t k) { CountIndices(in.frames[first + k], &counts[k]); });
            for (size_t i = first; i < first + n; ++i) {
                const ColorTable& colors = FrameColors(in, i);
                for (size_t v = 0; v < 256; ++v) {
                    if (!used[i].test(v)) continue;
                    const Pixel p = PixelOf(v < colors.colors.size() ? colors.colors[v] : Rgb{});
                    int k = at.Find(p);
                    if (k < 0) {
                        k = static_cast<int>(counted.size());
                        at.Add(p, k);
                        counted.push_back({0, p});
                    }
                    counted[static_cast<size_t>(k)].first += counts[i - first][v];
                }
            }
        }
        if (TableBytes(counted.size() + 1) < TableBytes(table.size() + extra.size()) ||
            table.size() + extra.size() > kMaxEntries) {
            std::stable_sort(counted.begin(), counted.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            table.clear();
            for (const auto& c : counted) table.push_back(c.second);
        } else {
            table.insert(table.end(), extra.begin(), extra.end());
        }
        shared.holdsAll = true;
        // With a spare entry every frame finds a transparent index in it.
        shared.coversAll = distinct < kMaxEntries;
    } else {
        table.clear();
        for (const Rgb& c : global) table.push_back(PixelOf(c));
    }
    for (size_t v = 0; v < table.size(); ++v) {
        shared.table.colors.push_back(RgbOf(table[v]));
        if (shared.index.Find(table[v]) < 0) shared.index.Add(table[v], static_cast<int>(v));
    }
    return shared;
}

bool SharedTableFitsInput(const Animation& in, const UsedIndices& used, std::optional<uint8_t> transparent,
                          const SharedTable& shared) {
    const std::vector<Rgb>& global = in.globalTable.colors;
    // Without any table the frame shows the grey ramp; the shared one would change that.
    if (global.empty()) return false;
    // Decoded, a frame's indices keep the bits of its table's bitmap depth
    // (see BitmapBits): the same depth then gives the same indices.
    if (BitmapBits(global.size()) != BitmapBits(shared.table.colors.size())) return false;
    if (transparent && *transparent >= PaddedEntries(shared.table.colors.size())) return false;
    for (size_t v = 0; v < 256; ++v) {
        if (!used.test(v)) continue;
        // An index past the input's table shows black there; past the shared
        // table too, as long as neither table reaches it.
        const bool inInput = v < global.size(), inShared = v < shared.table.colors.size();
        if (inInput != inShared) return false;
        if (inInput && !(global[v] == shared.table.colors[v])) return false;
    }
    return true;
}

namespace {

// Tries the candidates `ways` names, in order, keeping the smallest in *out
// (an earlier one of equal size). False when there is no memory.
struct Way {
    SameAs same;
    bool useShared;
};

// Frames of fewer pixels cannot fill the string table (4,093 codes, most
// of two pixels or more): a table kept full is only tried on larger ones,
// and only where some pixels stay unchanged.
constexpr size_t kFullTableArea = 8192;

bool TryWays(const FrameTask& task, const SharedTable& shared, std::span<const Way> ways, bool keepData,
             size_t inputBytes, EncodedFrame* out) {
    const TaskColors colors = ColorsOf(task);
    if (colors.tooMany) return true;
    GifLzwWorkspace* const workspace = ThreadLzwWorkspace();  // for every candidate of the frame
    if (!workspace) return false;
    std::vector<uint8_t> indices, either, data;
    unsigned sharedCodeSize[3] = {0, 0, 0};  // per SameAs: the code size the shared table took, 0 none
    for (const Way& way : ways) {
        if (way.same != SameAs::kTransparent && !colors.anySame) continue;
        if (way.useShared && !shared.table.present()) continue;
        Candidate c;
        if (!(way.useShared ? SharedCandidate(shared, colors, way.same, &c) : LocalCandidate(colors, way.same, &c)))
            continue;
        // The same pixels in another table encode to the same strings: at no
        // larger a code size, the shared table's data is no longer than a
        // local table's, which also costs its entries.
        const unsigned top = TopIndex(colors, c);
        const unsigned codeSize = GifLzwMinCodeSize(top);
        unsigned& sharedSize = sharedCodeSize[static_cast<int>(way.same)];
        if (way.useShared) sharedSize = codeSize;
        else if (sharedSize != 0 && sharedSize <= codeSize) continue;
        if (!IndicesOf(task, colors, c, &indices, &either)) continue;
        const uint8_t* choices = way.same == SameAs::kEither ? either.data() : nullptr;
        const size_t tableBytes = way.useShared ? 0 : TableBytes(c.local.colors.size());
        for (const bool keepFull : {false, true}) {
            // Not for a quick size, nor without unchanged pixels (a frame all
            // of new pixels, photographic ones, only grows with a stale table).
            if (keepFull && (task.rect.area() < kFullTableArea || !keepData || !colors.anySame)) break;
            // Only a candidate smaller than the best so far (and than the
            // input's blocks, which win a tie) is kept.
            const size_t best = std::min(out->bytes, inputBytes);
            if (tableBytes + 1 >= best) break;
            const Encoded e =
                Encode(indices, choices, c, codeSize, task.rect, keepFull, best - tableBytes, workspace, &data);
            if (e == Encoded::kNoMemory) return false;
            if (e == Encoded::kTooLong) continue;
            const size_t bytes = data.size() + tableBytes;
            out->ok = true;
            out->bytes = bytes;
            out->topIndex = top;
            out->localTable = way.useShared ? ColorTable{} : c.local;
            out->transparent =
                c.transparent >= 0 ? std::optional<uint8_t>(static_cast<uint8_t>(c.transparent)) : std::nullopt;
            if (keepData) out->data = ImageData::Own(data);
            out->way = static_cast<int>(way.same);
        }
    }
    return true;
}

}  // namespace

bool EncodeTask(const FrameTask& task, const SharedTable& shared, EncodedFrame* out, std::string* error) {
    *out = EncodedFrame{};
    out->rect = task.rect;
    static constexpr Way kWays[] = {{SameAs::kEither, true}, {SameAs::kEither, false}, {SameAs::kColor, true},
                                    {SameAs::kColor, false}, {SameAs::kTransparent, true},
                                    {SameAs::kTransparent, false}};
    // Runs as a task of the host's, which must not throw: every allocation,
    // the copy of the input's data and the message too, is inside the try.
    // The input frame's own blocks, when they draw the same, are kept when
    // no candidate is smaller.
    const bool inputFits = task.input && (!task.inputUsesGlobal || task.inputGlobalFits);
    const size_t inputBytes =
        inputFits ? task.input->data.bytes().size() + TableBytes(task.input->placement.localTable.colors.size())
                  : SIZE_MAX;
    try {
        if (!TryWays(task, shared, kWays, true, inputBytes, out)) {
            *error = "not enough memory to encode a frame";
            return false;
        }
        if (inputFits && inputBytes <= out->bytes) {
            out->data = task.input->data;
            out->ok = true;
            out->keptInput = true;
            out->bytes = inputBytes;
        }
        if (!out->ok) *error = "no table holds the colours of a frame";
        return out->ok;
    } catch (const std::bad_alloc&) {
        out->ok = false;
        try {
            *error = "not enough memory to encode a frame";
        } catch (const std::bad_alloc&) {
            error->clear();  // the caller says it: nothing left to say it with here
        }
        return false;
    }
}

size_t QuickSize(const FrameTask& task, const SharedTable& shared) {
    static constexpr Way kWays[] = {{SameAs::kTransparent, true}, {SameAs::kTransparent, false}};
    EncodedFrame e;
    try {
        if (!TryWays(task, shared, std::span<const Way>(kWays, shared.table.present() ? 1 : 2), false, SIZE_MAX, &e))
            return SIZE_MAX;
        if (!e.ok && shared.table.present() && !TryWays(task, shared, std::span<const Way>(kWays + 1, 1), false, SIZE_MAX,
                                                               &e))
            return SIZE_MAX;
    } catch (const std::bad_alloc&) {
        return SIZE_MAX;
    }
    return e.bytes;
}

}  // namespace gifwriter::optimize
