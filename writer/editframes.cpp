// editframes.cpp - composited pictures in any order, frames made anew from
// what changes, and frames arranged to show given pictures.
#include "editframes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "gifscan.h"

namespace gifwriter::edit {

namespace {

// Bytes of compositor copies FrameCanvases keeps for going back; past it
// they are kept every few frames and the frames between recomposited.
constexpr size_t kSnapshotBudget = size_t{256} << 20;

constexpr size_t kMaxColors = 256;

uint32_t RgbOf(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

// Grows a rectangle given as [x0, x1) x [y0, y1) to hold (x, y).
struct Bounds {
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    void Add(uint32_t x, uint32_t y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
    }
    Rect rect() const { return x1 == 0 ? Rect{} : Rect{x0, y0, x1 - x0, y1 - y0}; }
};

// Looks up the colours of the changed pixels in a table, choosing an index
// for the unchanged ones (transparent) that no changed pixel uses.
class TableFit {
public:
    explicit TableFit(const ColorTable& table) : table_(table) {
        for (size_t i = table.colors.size(); i-- > 0;) {
            const Rgb& c = table.colors[i];
            first_[uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b] = static_cast<uint8_t>(i);
        }
    }
    // The index of colour rgb, or -1.
    int Find(uint32_t rgb) {
        auto it = first_.find(rgb);
        if (it == first_.end()) return -1;
        used_[it->second] = true;
        return it->second;
    }
    // An index no changed pixel uses, `preferred` when it is one.
    std::optional<uint8_t> Spare(std::optional<uint8_t> preferred) const {
        if (preferred && *preferred < table_.colors.size() && !used_[*preferred]) return preferred;
        for (size_t i = 0; i < table_.colors.size(); ++i)
            if (!used_[i]) return static_cast<uint8_t>(i);
        return std::nullopt;
    }

private:
    const ColorTable& table_;
    std::unordered_map<uint32_t, uint8_t> first_;
    bool used_[kMaxColors] = {};
};

}  // namespace

Rect Union(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const uint32_t x0 = std::min(a.left, b.left), y0 = std::min(a.top, b.top);
    const uint32_t x1 = std::max(a.left + a.width, b.left + b.width);
    const uint32_t y1 = std::max(a.top + a.height, b.top + b.height);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

Rect OnScreen(const Placement& at, uint32_t width, uint32_t height) {
    const uint32_t x1 = std::min<uint32_t>(uint32_t{at.left} + at.width, width);
    const uint32_t y1 = std::min<uint32_t>(uint32_t{at.top} + at.height, height);
    if (x1 <= at.left || y1 <= at.top) return Rect{};
    return Rect{at.left, at.top, x1 - at.left, y1 - at.top};
}

CutResult CutFrame(Frame* f, const Rect& keep) {
    Placement& at = f->placement;
    const uint32_t x0 = std::max<uint32_t>(at.left, keep.left), y0 = std::max<uint32_t>(at.top, keep.top);
    const uint32_t x1 = std::min<uint32_t>(uint32_t{at.left} + at.width, keep.left + keep.width);
    const uint32_t y1 = std::min<uint32_t>(uint32_t{at.top} + at.height, keep.top + keep.height);
    if (x1 <= x0 || y1 <= y0) {
        at.left = at.top = 0;
        at.width = at.height = 1;
        at.disposal = kDisposalKeep;
        at.transparent = 0;
        at.interlaced = false;
        at.localTable.colors.assign(2, Rgb{});
        f->pixels.assign(1, 0);
        f->data.clear();
        return CutResult::kOutside;
    }
    if (x0 == at.left && y0 == at.top && x1 == uint32_t{at.left} + at.width && y1 == uint32_t{at.top} + at.height) {
        at.left = static_cast<uint16_t>(at.left - keep.left);
        at.top = static_cast<uint16_t>(at.top - keep.top);
        return CutResult::kInside;
    }
    std::vector<uint8_t> cut;
    cut.reserve(size_t{x1 - x0} * (y1 - y0));
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* row = f->pixels.data() + size_t{y - at.top} * at.width + (x0 - at.left);
        cut.insert(cut.end(), row, row + (x1 - x0));
    }
    f->pixels = std::move(cut);
    f->data.clear();
    at.left = static_cast<uint16_t>(x0 - keep.left);
    at.top = static_cast<uint16_t>(y0 - keep.top);
    at.width = static_cast<uint16_t>(x1 - x0);
    at.height = static_cast<uint16_t>(y1 - y0);
    return CutResult::kCut;
}

void DropStrayControls(std::vector<Frame>* frames) {
    for (Frame& f : *frames)
        std::erase_if(f.before, [](const Extension& e) {
            return e.bytes.size() > 1 && e.bytes[0] == gifscan::kExtensionIntroducer && e.label() == gifscan::kLabelGraphicControl;
        });
}

const ColorTable& DrawnWith(const Frame& frame, const ColorTable& global) {
    Animation probe;  // FrameColors' rule (local, global, grey ramp) without copying the frame
    static const Frame kNone;
    if (frame.placement.localTable.present()) return frame.placement.localTable;
    if (global.present()) return global;
    probe.frames.push_back(kNone);
    return FrameColors(probe, 0);  // the grey ramp: a static table, valid after probe goes
}

const RgbaImage* FrameCanvases::Canvas(size_t index, std::string* error) {
    const Screen& sc = animation_.screen;
    try {
        if (!started_) {
            if (!current_.Start(sc.width, sc.height, error)) return nullptr;
            started_ = true;
            if (backwards_) {
                // A copy holds the canvas and, at most, a saved canvas.
                const size_t copyBytes = size_t{sc.width} * sc.height * 8;
                const size_t all = copyBytes * animation_.frames.size();
                stride_ = std::max<size_t>(1, (all + kSnapshotBudget - 1) / kSnapshotBudget);
            }
        }
        if (drawn_ > index + 1) {
            if (!backwards_ || snapshots_.empty()) {
                *error = "frame " + std::to_string(index + 1) + " was asked for after a later one";
                return nullptr;
            }
            const size_t s = std::min(index / stride_, snapshots_.size() - 1);
            current_ = snapshots_[s];
            drawn_ = s * stride_;
        }
        while (drawn_ <= index) {
            if (backwards_ && drawn_ % stride_ == 0 && drawn_ / stride_ == snapshots_.size())
                snapshots_.push_back(current_);
            if (!current_.Add(animation_, drawn_, error)) return nullptr;
            ++drawn_;
        }
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the frames' canvases";
        return nullptr;
    }
    return &current_.canvas();
}

DeltaStatus MakeDelta(const Codec& codec, const RgbaImage& base, const RgbaImage& target, const DeltaSpec& spec,
                      Frame* out, Rect* clear, std::string* error) {
    const uint32_t w = target.width, h = target.height;
    Bounds changed, cleared;
    size_t changedCount = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* t = target.rgba.data() + size_t{y} * w * 4;
        const uint8_t* b = base.rgba.data() + size_t{y} * w * 4;
        for (uint32_t x = 0; x < w; ++x, t += 4, b += 4) {
            if (std::memcmp(t, b, 4) == 0) continue;
            if (t[3] == 0) cleared.Add(x, y);
            else changed.Add(x, y), ++changedCount;
        }
    }
    if (!cleared.rect().empty()) {
        *clear = cleared.rect();
        return DeltaStatus::kNeedsClear;
    }
    Rect r = Union(changed.rect(), spec.cover);
    if (r.empty()) r = Rect{0, 0, 1, 1};
    // Unchanged pixels are drawn transparent (smaller to encode) or, when
    // that leaves too many colours for one table, as the colours they show.
    Frame f;
    Placement& at = f.placement;
    if (spec.like) {
        at.delayCs = spec.like->delayCs;
        at.disposal = spec.like->disposal;
        at.userInput = spec.like->userInput;
    }
    at.left = static_cast<uint16_t>(r.left);
    at.top = static_cast<uint16_t>(r.top);
    at.width = static_cast<uint16_t>(r.width);
    at.height = static_cast<uint16_t>(r.height);
    at.graphicControl = true;
    size_t opaque = 0;  // pixels of the rectangle the target shows
    for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 0; x < r.width; ++x) opaque += target.rgba[(size_t{r.top + y} * w + r.left + x) * 4 + 3] != 0;
    DeltaStatus status = DeltaStatus::kTooManyColors;
    try {
        f.pixels.assign(size_t{r.width} * r.height, 0);
        for (const bool drawUnchanged : {false, true}) {
            const bool needTransparent = (drawUnchanged ? opaque : changedCount) < size_t{r.width} * r.height;
            // Whether the pixel at (x, y) of the rectangle is drawn: its
            // offset in the canvases, or SIZE_MAX for a transparent one.
            auto drawn = [&](uint32_t x, uint32_t y) {
                const size_t at4 = (size_t{r.top + y} * w + r.left + x) * 4;
                const uint8_t* t = target.rgba.data() + at4;
                const bool show = drawUnchanged ? t[3] != 0 : std::memcmp(t, base.rgba.data() + at4, 4) != 0;
                return show ? at4 : SIZE_MAX;
            };
            // Fills the pixels from a table; false when a colour is missing
            // or no index is left for transparency.
            auto fill = [&](const ColorTable& table) {
                TableFit fit(table);
                std::vector<int> found(f.pixels.size(), -1);
                for (uint32_t y = 0; y < r.height; ++y) {
                    for (uint32_t x = 0; x < r.width; ++x) {
                        const size_t at4 = drawn(x, y);
                        if (at4 == SIZE_MAX) continue;
                        const int i = fit.Find(RgbOf(target.rgba.data() + at4));
                        if (i < 0) return false;
                        found[size_t{y} * r.width + x] = i;
                    }
                }
                std::optional<uint8_t> spare;
                if (needTransparent) {
                    spare = fit.Spare(spec.like ? spec.like->transparent : std::nullopt);
                    if (!spare) return false;
                }
                for (size_t i = 0; i < found.size(); ++i)
                    f.pixels[i] = found[i] < 0 ? spare.value_or(0) : static_cast<uint8_t>(found[i]);
                at.transparent = spare;
                return true;
            };
            if (spec.own && spec.own->present() && fill(*spec.own)) {
                at.localTable = *spec.own;
                status = DeltaStatus::kMade;
                break;
            }
            if (spec.global && spec.global->present() && fill(*spec.global)) {
                at.localTable = {};
                status = DeltaStatus::kMade;
                break;
            }
            // A table of the drawn pixels' colours in the order they come,
            // and a black entry for transparency.
            ColorTable fresh;
            std::unordered_map<uint32_t, uint8_t> index;
            const size_t room = kMaxColors - (needTransparent ? 1 : 0);
            bool fits = true;
            for (uint32_t y = 0; y < r.height && fits; ++y) {
                for (uint32_t x = 0; x < r.width; ++x) {
                    const size_t at4 = drawn(x, y);
                    if (at4 == SIZE_MAX) continue;
                    const uint32_t rgb = RgbOf(target.rgba.data() + at4);
                    if (index.count(rgb)) continue;
                    if (fresh.colors.size() == room) {
                        fits = false;
                        break;
                    }
                    index.emplace(rgb, static_cast<uint8_t>(fresh.colors.size()));
                    fresh.colors.push_back(Rgb{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                               static_cast<uint8_t>(rgb)});
                }
            }
            if (!fits) continue;
            if (needTransparent) fresh.colors.push_back(Rgb{});
            if (fresh.colors.size() < 2) fresh.colors.resize(2);  // a table has 2 entries at least
            if (!fill(fresh)) {
                *error = "cannot map the frame to its own colours";
                return DeltaStatus::kFailed;
            }
            at.localTable = std::move(fresh);
            status = DeltaStatus::kMade;
            break;
        }
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for a frame";
        return DeltaStatus::kFailed;
    }
    if (status != DeltaStatus::kMade) {
        *error = "more than 256 colours show in the rectangle it must draw";
        return status;
    }
    if (!EncodeFrame(codec, &f, DrawnWith(f, spec.global ? *spec.global : ColorTable{}), error))
        return DeltaStatus::kFailed;
    *out = std::move(f);
    return DeltaStatus::kMade;
}

bool Arrange(const Codec& codec, uint32_t width, uint32_t height, const ColorTable& global,
             std::vector<Frame>* frames, const TargetFn& targets, EditResult* result, std::string* error) {
    std::vector<FrameFate> fates(frames->size(), FrameFate::kCopied);
    try {
        Compositor out, beforePrev;  // after the frames placed so far; before the last of them
        if (!out.Start(width, height, error)) return false;
        // The canvas a frame is drawn on: the one given, its last frame disposed of.
        auto baseOf = [&](Compositor c) {
            std::string ignored;
            c.Add(Placement{}, {}, ColorTable{}, &ignored);
            return c.canvas();
        };
        for (size_t j = 0; j < frames->size(); ++j) {
            const std::string where = "frame " + std::to_string(j + 1) + ": ";
            Frame& f = (*frames)[j];
            const RgbaImage* target = nullptr;
            if (!targets(j, &target, error)) return false;
            Compositor before = out;
            if (!out.Add(f.placement, f.pixels, DrawnWith(f, global), error)) return false;
            if (out.canvas().rgba == target->rgba) {
                beforePrev = std::move(before);
                continue;
            }
            // Drawn as it is, the frame does not show its picture: it is made
            // anew over what the frame before leaves.
            auto remake = [&](const Compositor& under, const RgbaImage& want, Frame* frame, const Rect& cover,
                              Rect* clear) {
                const ColorTable own = frame->placement.localTable;
                const Placement like = frame->placement;
                DeltaSpec spec{cover, &own, &global, &like};
                std::vector<Extension> blocks = std::move(frame->before);
                const DeltaStatus status = MakeDelta(codec, baseOf(under), want, spec, frame, clear, error);
                frame->before = std::move(blocks);
                return status;
            };
            Rect clear;
            out = before;
            DeltaStatus status = remake(out, *target, &f, OnScreen(f.placement, width, height), &clear);
            if (status == DeltaStatus::kNeedsClear) {
                // Only the frame before can clear what it leaves (j > 0: the
                // first frame is drawn on a clear canvas): by its disposal,
                // over a rectangle made to hold those pixels when its own
                // does not.
                Frame& prev = (*frames)[j - 1];
                const Rect own = OnScreen(prev.placement, width, height);
                const RgbaImage shown = out.canvas();
                if (own.Contains(clear)) {
                    prev.placement.disposal = kDisposalBackground;
                    if (fates[j - 1] == FrameFate::kCopied) fates[j - 1] = FrameFate::kRedisposed;
                } else {
                    Rect ignored;
                    Placement& p = prev.placement;
                    p.disposal = kDisposalBackground;
                    if (remake(beforePrev, shown, &prev, Union(own, clear), &ignored) != DeltaStatus::kMade) {
                        *error = where + (error->empty() ? "cannot clear the frame before it" : *error);
                        return false;
                    }
                    fates[j - 1] = FrameFate::kReencoded;
                }
                out = beforePrev;
                if (!out.Add(prev.placement, prev.pixels, DrawnWith(prev, global), error)) return false;
                before = out;
                if (out.Add(f.placement, f.pixels, DrawnWith(f, global), error) && out.canvas().rgba == target->rgba) {
                    beforePrev = std::move(before);
                    continue;
                }
                out = before;
                status = remake(out, *target, &f, OnScreen(f.placement, width, height), &clear);
            }
            if (status != DeltaStatus::kMade) {
                *error = where + (status == DeltaStatus::kNeedsClear ? "cannot be shown after the frame before it"
                                                                     : *error);
                return false;
            }
            fates[j] = FrameFate::kReencoded;
            beforePrev = out;
            if (!out.Add(f.placement, f.pixels, DrawnWith(f, global), error)) return false;
        }
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to arrange the frames";
        return false;
    }
    if (result) result->fates = std::move(fates);
    return true;
}

}  // namespace gifwriter::edit
