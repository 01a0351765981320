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
        if (rgb == lastRgb_ && lastIndex_ >= 0) return lastIndex_;  // runs of one colour are the rule
        auto it = first_.find(rgb);
        if (it == first_.end()) return -1;
        used_[it->second] = true;
        lastRgb_ = rgb;
        lastIndex_ = it->second;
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
    uint32_t lastRgb_ = 0;
    int lastIndex_ = -1;  // the index of lastRgb_, -1 before any is found
};

}  // namespace

CutResult CutFrame(Frame* f, const Rect& keep) {
    Placement& at = f->placement;
    const uint32_t x0 = std::max<uint32_t>(at.left, keep.x0), y0 = std::max<uint32_t>(at.top, keep.y0);
    const uint32_t x1 = std::min<uint32_t>(uint32_t{at.left} + at.width, keep.x1);
    const uint32_t y1 = std::min<uint32_t>(uint32_t{at.top} + at.height, keep.y1);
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
        at.left = static_cast<uint16_t>(at.left - keep.x0);
        at.top = static_cast<uint16_t>(at.top - keep.y0);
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
    at.left = static_cast<uint16_t>(x0 - keep.x0);
    at.top = static_cast<uint16_t>(y0 - keep.y0);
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

DeltaStatus MakeDelta(const Codec& codec, const RgbaImage* base, const RgbaImage& target, const Region& where,
                      const DeltaSpec& spec, Frame* out, Rect* clear, std::string* error) {
    const uint32_t w = target.width;
    static constexpr uint8_t kNone[4] = {};
    auto baseAt = [&](size_t at4) { return base ? base->rgba.data() + at4 : kNone; };
    optimize::BoxBuilder changed, cleared;
    size_t changedCount = 0;
    for (const Rect& area : where) {  // apart: no pixel is counted twice
        for (uint32_t y = area.y0; y < area.y1; ++y) {
            size_t at4 = (size_t{y} * w + area.x0) * 4;
            for (uint32_t x = area.x0; x < area.x1; ++x, at4 += 4) {
                const uint8_t* t = target.rgba.data() + at4;
                if (std::memcmp(t, baseAt(at4), 4) == 0) continue;
                if (t[3] == 0) cleared.Add(x, y);
                else changed.Add(x, y), ++changedCount;
            }
        }
    }
    if (!cleared.box().empty()) {
        *clear = cleared.box();
        return DeltaStatus::kNeedsClear;
    }
    const Rect box = optimize::Union(changed.box(), spec.cover);
    struct Area {
        uint32_t left, top, width, height;
    };
    const Area r = box.empty() ? Area{0, 0, 1, 1} : Area{box.x0, box.y0, box.width(), box.height()};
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
                const bool show = drawUnchanged ? t[3] != 0 : std::memcmp(t, baseAt(at4), 4) != 0;
                return show ? at4 : SIZE_MAX;
            };
            // Fills the pixels from a table; false when a colour is missing
            // or no index is left for transparency.
            auto fill = [&](const ColorTable& table) {
                TableFit fit(table);
                for (uint32_t y = 0; y < r.height; ++y) {
                    for (uint32_t x = 0; x < r.width; ++x) {
                        const size_t at4 = drawn(x, y);
                        if (at4 == SIZE_MAX) continue;
                        const int i = fit.Find(RgbOf(target.rgba.data() + at4));
                        if (i < 0) return false;
                        f.pixels[size_t{y} * r.width + x] = static_cast<uint8_t>(i);
                    }
                }
                std::optional<uint8_t> spare;
                if (needTransparent) {
                    spare = fit.Spare(spec.like ? spec.like->transparent : std::nullopt);
                    if (!spare) return false;
                    for (uint32_t y = 0; y < r.height; ++y)
                        for (uint32_t x = 0; x < r.width; ++x)
                            if (drawn(x, y) == SIZE_MAX) f.pixels[size_t{y} * r.width + x] = *spare;
                }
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

namespace {

// Whether the canvas shows the picture over the region.
bool SameOver(const RgbaImage& canvas, const RgbaImage& picture, const Region& region) {
    for (const Rect& r : region)
        for (uint32_t y = r.y0; y < r.y1; ++y) {
            const size_t at = (size_t{y} * canvas.width + r.x0) * 4;
            if (std::memcmp(canvas.rgba.data() + at, picture.rgba.data() + at, size_t{r.width()} * 4) != 0)
                return false;
        }
    return true;
}

}  // namespace

bool Arrange(const Codec& codec, uint32_t width, uint32_t height, const ColorTable& global,
             std::vector<Frame>* frames, std::span<const std::vector<uint8_t>* const> borrowed,
             const TargetFn& targets, EditResult* result, std::string* error) {
    std::vector<FrameFate> fates(frames->size(), FrameFate::kCopied);
    const Rect screen{0, 0, width, height};
    auto onScreen = [&](const Frame& f) { return optimize::ClipToScreen(f.placement, width, height); };
    auto pixelsOf = [&](size_t j) -> std::span<const uint8_t> {
        const Frame& f = (*frames)[j];
        if (f.pixels.empty() && j < borrowed.size() && borrowed[j]) return *borrowed[j];
        return f.pixels;
    };
    try {
        // out shows the frames placed so far, the last one not yet disposed
        // of; beforePrev goes back to before that one was added.
        Compositor out;
        if (!out.Start(width, height, error)) return false;
        std::optional<Compositor::Mark> beforePrev;
        // A mark to go back to before adding frame j, for undoing the add
        // or for clearing more than the frame's rectangle later; none when
        // it is not to be undone and covers the screen (it then clears
        // anything by its disposal).
        auto markFor = [&](size_t j, bool undo) -> std::optional<Compositor::Mark> {
            if (!undo && onScreen((*frames)[j]) == screen) return std::nullopt;
            return out.Save((*frames)[j].placement);
        };
        auto add = [&](size_t j) {
            const Frame& f = (*frames)[j];
            return out.Add(f.placement, pixelsOf(j), DrawnWith(f, global), error);
        };
        // Makes *frame anew to show `want` over what out shows with its last
        // frame disposed of, where they differ only inside `where`.
        auto remake = [&](const RgbaImage& want, const Region& where, Frame* frame, const Rect& cover, Rect* clear) {
            const ColorTable own = frame->placement.localTable;
            const Placement like = frame->placement;
            DeltaSpec spec{cover, &own, &global, &like};
            std::vector<Extension> blocks = std::move(frame->before);
            const Compositor::Mark drawn = out.Save(Placement{});
            std::string ignored;
            out.Add(Placement{}, {}, ColorTable{}, &ignored);  // draws nothing: disposes of the last frame
            const DeltaStatus status = MakeDelta(codec, &out.canvas(), want, where, spec, frame, clear, error);
            out.Restore(drawn);
            frame->before = std::move(blocks);
            return status;
        };
        for (size_t j = 0; j < frames->size(); ++j) {
            const std::string where = "frame " + std::to_string(j + 1) + ": ";
            Frame& f = (*frames)[j];
            Target target;
            if (!targets(j, &target, error)) return false;
            // Drawing frame j changes the canvas only over the last frame's
            // rectangle and its own; its picture differs from the last one's
            // (which out shows) only where the target says.
            const Rect disposed = j > 0 ? onScreen((*frames)[j - 1]) : Rect{};
            const Region changed = target.changed ? *target.changed : Region(screen);
            std::optional<Compositor::Mark> before = markFor(j, target.picture != nullptr);
            if (!add(j)) return false;
            if (!target.picture ||
                SameOver(out.canvas(), *target.picture, Union(Union(changed, disposed), onScreen(f)))) {
                beforePrev = std::move(before);
                continue;
            }
            // Drawn as it is, the frame does not show its picture: it is made
            // anew over what the frame before leaves.
            const RgbaImage& want = *target.picture;
            Rect clear;
            out.Restore(*before);
            DeltaStatus status = remake(want, Union(changed, disposed), &f, onScreen(f), &clear);
            if (status == DeltaStatus::kNeedsClear) {
                // Only the frame before can clear what it leaves (j > 0: the
                // first frame is drawn on a clear canvas): by its disposal,
                // over a rectangle made to hold those pixels when its own
                // does not.
                Frame& prev = (*frames)[j - 1];
                const Rect own = onScreen(prev);
                if (optimize::Contains(own, clear)) {
                    prev.placement.disposal = kDisposalBackground;
                    out.ClearLastOnDispose();
                    if (fates[j - 1] == FrameFate::kCopied) fates[j - 1] = FrameFate::kRedisposed;
                } else {
                    const RgbaImage shown = out.canvas();  // what the frame before shows
                    out.Restore(*beforePrev);
                    prev.placement.disposal = kDisposalBackground;
                    Rect ignored;
                    if (remake(shown, Region(own), &prev, optimize::Union(own, clear), &ignored) != DeltaStatus::kMade) {
                        *error = where + (error->empty() ? "cannot clear the frame before it" : *error);
                        return false;
                    }
                    fates[j - 1] = FrameFate::kReencoded;
                    beforePrev = markFor(j - 1, false);
                    if (!add(j - 1)) return false;
                }
                const Rect cleared = onScreen(prev);
                before = markFor(j, true);
                if (add(j) && SameOver(out.canvas(), want, Union(Union(changed, cleared), onScreen(f)))) {
                    beforePrev = std::move(before);
                    continue;
                }
                out.Restore(*before);
                status = remake(want, Union(changed, cleared), &f, onScreen(f), &clear);
            }
            if (status != DeltaStatus::kMade) {
                *error = where + (status == DeltaStatus::kNeedsClear ? "cannot be shown after the frame before it"
                                                                     : *error);
                return false;
            }
            fates[j] = FrameFate::kReencoded;
            beforePrev = markFor(j, false);
            if (!add(j)) return false;
        }
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to arrange the frames";
        return false;
    }
    if (result) result->fates = std::move(fates);
    return true;
}

}  // namespace gifwriter::edit
