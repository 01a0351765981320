// optimize.cpp - the optimiser's walk over the frames: what each shows, what
// changes from the canvas the output has left, which disposal leaves the
// next frame least to draw; then every frame encoded on the host's workers.
#include <algorithm>
#include <atomic>
#include <new>

#include "editframes.h"
#include "gifoptimize.h"
#include "optimize_canvas.h"
#include "optimize_frame.h"
#include "giflzw.h"
#include "pxltask.h"

namespace gifwriter {

namespace {

using optimize::BoxBuilder;
using optimize::Canvas;
using optimize::EncodedFrame;
using optimize::FrameTask;
using optimize::kClear;
using optimize::Pixel;
using optimize::PixelRole;
using optimize::Rect;
using optimize::Region;
using optimize::SharedTable;
using optimize::Union;

// Delays below this many hundredths are shown as 10 by Chromium and
// Firefox: two frames of such delays show longer than one of their sum, so
// only frames of this delay or more are merged.
constexpr uint32_t kMinMergedDelay = 2;
constexpr uint32_t kMaxDelay = 0xFFFF;

// Frames waiting to be encoded hold this many pixels at most (about 5 bytes
// each) before they are encoded, so memory stays bounded for long inputs.
constexpr size_t kTaskPixelBudget = size_t{1} << 24;

// Pixels compared for the output's step with the input beyond four times
// what the frames changed (see Decide).
constexpr size_t kStepCompareArea = size_t{1} << 16;

// A canvas seen through a disposal: `canvas`, with `cleared` transparent.
struct BaseView {
    const Canvas* canvas;
    Rect cleared;
    Pixel At(uint32_t x, uint32_t y) const {
        if (x >= cleared.x0 && x < cleared.x1 && y >= cleared.y0 && y < cleared.y1) return kClear;
        return canvas->Row(y)[x];
    }
};

// The box of pixels within `region` where target and base differ; sets
// *clears when one of them is transparent in target (no frame can draw
// transparency).
Rect DiffBox(const Canvas& target, const BaseView& base, const Rect& region, bool* clears, size_t* count = nullptr) {
    BoxBuilder box;
    *clears = false;
    size_t n = 0;
    for (uint32_t y = region.y0; y < region.y1; ++y) {
        const Pixel* t = target.Row(y);
        const Pixel* b = base.canvas->Row(y);
        const bool rowCleared = y >= base.cleared.y0 && y < base.cleared.y1;
        // Most rows hold no change: one comparison of the row says so.
        if (!rowCleared && std::memcmp(t + region.x0, b + region.x0, region.width() * 4) == 0) continue;
        uint32_t first = UINT32_MAX, last = 0;
        for (uint32_t x = region.x0; x < region.x1; ++x) {
            const Pixel under = rowCleared && x >= base.cleared.x0 && x < base.cleared.x1 ? kClear : b[x];
            if (t[x] == under) continue;
            ++n;
            first = std::min(first, x);
            last = x;
            *clears = *clears || t[x] == kClear;
        }
        if (first != UINT32_MAX) box.AddRow(first, last + 1, y);
    }
    if (count) *count = n;
    return box.box();
}

// DiffBox over each rectangle of a region: the box of all their differences.
Rect DiffBox(const Canvas& target, const BaseView& base, const Region& region, bool* clears,
             size_t* count = nullptr) {
    Rect box;
    *clears = false;
    size_t n = 0;
    for (const Rect& r : region) {
        bool c = false;
        size_t k = 0;
        box = Union(box, DiffBox(target, base, r, &c, &k));
        *clears = *clears || c;
        n += k;
    }
    if (count) *count = n;
    return box;
}

bool SameIn(const Canvas& a, const Canvas& b, const Region& region) {
    for (const Rect& r : region)
        for (uint32_t y = r.y0; y < r.y1; ++y)
            if (std::memcmp(a.Row(y) + r.x0, b.Row(y) + r.x0, r.width() * 4) != 0) return false;
    return true;
}

// What each pixel of rect must do to turn base into target.
FrameTask MakeTask(const Canvas& target, const BaseView& base, const Rect& rect) {
    FrameTask task;
    task.rect = rect;
    const uint32_t w = rect.width();
    task.colors.resize(rect.area());
    task.roles.resize(rect.area());
    Pixel* colors = task.colors.data();
    PixelRole* roles = task.roles.data();
    for (uint32_t y = rect.y0; y < rect.y1; ++y, colors += w, roles += w) {
        const Pixel* t = target.Row(y) + rect.x0;
        const Pixel* b = base.canvas->Row(y) + rect.x0;
        std::memcpy(colors, t, size_t{w} * 4);
        for (uint32_t x = 0; x < w; ++x)
            roles[x] = t[x] != b[x] ? PixelRole::kChange : t[x] == kClear ? PixelRole::kClear : PixelRole::kSame;
        // Under the cleared part of the base everything shown is a change.
        if (y >= base.cleared.y0 && y < base.cleared.y1) {
            const uint32_t x0 = std::max(base.cleared.x0, rect.x0), x1 = std::min(base.cleared.x1, rect.x1);
            for (uint32_t x = x0; x < x1; ++x)
                roles[x - rect.x0] = t[x - rect.x0] != kClear ? PixelRole::kChange : PixelRole::kClear;
        }
    }
    return task;
}

// Input frames [first, last] shown as one output frame: every one of them
// shows the same canvas.
struct Group {
    size_t first = 0;
    size_t last = 0;
    uint32_t delay = 0;
    bool allKeep = true;  // every frame of it leaves its image in place
};

// A way to end an output frame: its disposal, the rectangle it covers, and
// what the next frame then costs.
struct Option {
    DisposalAction action;
    Rect rect;
    bool sync = false;  // leaves the output in step with the input
    size_t cost = 0;
    // Of the next frame after it:
    Rect next;
    size_t nextChanges = 0;
    bool nextBad = false;  // the next frame would have to draw transparency
};

// An output frame's fields besides its image.
struct FrameHead {
    uint16_t delay = 0;
    uint8_t disposal = kDisposalKeep;
    bool userInput = false;
    std::vector<Extension> before;
    const Frame* input = nullptr;  // the frame whose blocks may be kept
};

// Keeping is written as "not specified", which needs no graphic control.
constexpr uint8_t DisposalCode(DisposalAction action) {
    return action == DisposalAction::kClear     ? kDisposalBackground
           : action == DisposalAction::kRestore ? kDisposalPrevious
                                                : kDisposalNone;
}

class Optimizer {
public:
    explicit Optimizer(const Animation& in) : in_(in) {}
    bool Run(Animation* out, std::string* error);

private:
    bool Step(Region* dirty, std::string* error);
    bool Decide(const Group& g, bool haveNext, const Region& dN, std::string* error);
    template <class KeepsInput>
    void ChooseByCost(std::vector<Option>* options, const Group& g, const Region& dN, const KeepsInput& keepsInput);
    size_t QuickCost(const Canvas& target, const BaseView& base, const Rect& rect) const;
    bool EncodePending(std::string* error);
    void OrderSharedTable();
    void Assemble(Animation* out);

    const Animation& in_;
    uint32_t width_ = 0, height_ = 0;
    std::vector<optimize::UsedIndices> used_;
    SharedTable shared_;

    // The input, frame by frame.
    Compositor compositor_;  // draws on ahead_
    size_t next_ = 0;  // the next input frame to draw
    Rect lastDrawn_;
    DisposalAction lastAction_ = DisposalAction::kKeep;
    Canvas shown_;  // C: what the current output frame must show
    Canvas ahead_;  // N: what the next one must show: the input's canvas after the frame drawn last
    Canvas input_;  // S: the input's canvas after the current frame's disposal

    // The output so far.
    Canvas base_;            // B: the output's canvas before the current frame
    Region baseVsShown_;     // B differs from C only within it
    Rect baseVsInput_;       // B differs from S only within it (empty: the output is in step with the input)

    std::vector<FrameHead> heads_;
    std::vector<FrameTask> pending_;  // tasks of heads_[encoded_.size()...]
    size_t pendingPixels_ = 0;
    std::vector<EncodedFrame> encoded_;
    bool ordered_ = false;  // the shared table's order is settled
};

bool Optimizer::Step(Region* dirty, std::string* error) {
    const Frame& f = in_.frames[next_];
    const Rect r = optimize::ClipToScreen(f.placement, width_, height_);
    *dirty = Region(r);
    if (next_ > 0 && lastAction_ != DisposalAction::kKeep) dirty->Add(lastDrawn_);
    if (!compositor_.Add(in_, next_, error)) return false;
    lastDrawn_ = r;
    lastAction_ = ActionOf(f.placement.disposal);
    ++next_;
    return true;
}

size_t Optimizer::QuickCost(const Canvas& target, const BaseView& base, const Rect& rect) const {
    const FrameTask task = MakeTask(target, base, rect);
    return optimize::QuickSize(task, shared_);
}

// Sets each option's cost: the next frame's, and this frame's where the
// options cover different rectangles, each encoded quickly. An option whose
// next frame has a rectangle within another's and no fewer changed pixels,
// for the same frame now, is not encoded; one after which a frame cannot be
// encoded costs SIZE_MAX.
template <class KeepsInput>
void Optimizer::ChooseByCost(std::vector<Option>* options, const Group& g, const Region& dN,
                             const KeepsInput& keepsInput) {
    const Frame& first = in_.frames[g.first];
    const auto after = [&](const Option& o) {
        return o.action == DisposalAction::kKeep    ? BaseView{&shown_, {}}
               : o.action == DisposalAction::kClear ? BaseView{&shown_, o.rect}
                                                    : BaseView{&base_, {}};
    };
    for (Option& o : *options) {
        Region region = dN;
        if (o.action == DisposalAction::kClear) region.Add(o.rect);
        if (o.action == DisposalAction::kRestore) region.Add(baseVsShown_);
        o.next = region.empty() ? Rect{} : DiffBox(ahead_, after(o), region, &o.nextBad, &o.nextChanges);
        if (o.next.empty()) o.next = Rect{0, 0, 1, 1};
    }
    const auto sameNow = [&](const Option& a, const Option& b) {
        return a.rect == b.rect && keepsInput(a) == keepsInput(b);
    };
    bool allSameNow = true;
    for (const Option& o : *options) allSameNow = allSameNow && sameNow(o, options->front());
    std::vector<size_t> open;  // options worth encoding
    for (size_t i = 0; i < options->size(); ++i) {
        Option& o = (*options)[i];
        o.cost = SIZE_MAX;
        if (o.nextBad) continue;
        bool dominated = false;
        for (size_t j = 0; j < options->size() && !dominated; ++j) {
            const Option& p = (*options)[j];
            if (j == i || p.nextBad || !sameNow(o, p) || !optimize::Contains(o.next, p.next) ||
                p.nextChanges > o.nextChanges)
                continue;
            // Of two equal ones the first stays.
            dominated = !(p.next == o.next && p.nextChanges == o.nextChanges) || j < i;
        }
        if (!dominated) open.push_back(i);
    }
    if (open.size() == 1) {
        (*options)[open[0]].cost = 0;
        return;
    }
    for (size_t i : open) {
        Option& o = (*options)[i];
        size_t now = 0;
        if (!allSameNow) {
            now = QuickCost(shown_, BaseView{&base_, {}}, o.rect);
            if (keepsInput(o))
                now = std::min(now, first.data.bytes().size() + 3 * first.placement.localTable.colors.size());
            if (now == SIZE_MAX) continue;
        }
        const size_t next = QuickCost(ahead_, after(o), o.next);
        if (next != SIZE_MAX) o.cost = now + next;
    }
}

bool Optimizer::Decide(const Group& g, bool haveNext, const Region& dN, std::string* error) {
    // The input's canvas after the group: each frame's disposal applied.
    Rect inputChanged;
    for (size_t k = g.first; k <= g.last; ++k) {
        const Rect r = optimize::ClipToScreen(in_.frames[k].placement, width_, height_);
        const DisposalAction act = ActionOf(in_.frames[k].placement.disposal);
        if (act == DisposalAction::kKeep) input_.CopyFrom(shown_, r);
        else if (act == DisposalAction::kClear) input_.Clear(r);
        inputChanged = Union(inputChanged, r);
    }
    const bool synced = baseVsInput_.empty();

    bool clears = false;
    const Rect changed = DiffBox(shown_, BaseView{&base_, {}}, baseVsShown_, &clears);
    // Nothing changed: one pixel that keeps what is there.
    const Rect minimal = changed.empty() ? Rect{0, 0, 1, 1} : changed;

    std::vector<Option> options;

    // The input's own disposal, from a canvas in step with the input: the
    // frame's blocks may then be kept. A merged group keeps (all its frames
    // keep when its colours are not all in the shared table).
    std::optional<Option> sync;
    // The input's first frame of the group, drawn on a canvas in step with
    // the input, draws just what the group shows; its blocks may then be kept
    // with any disposal that acts on its rectangle as on ours (keep, restore;
    // clearing only as the input clears).
    const Frame& first = in_.frames[g.first];
    const bool inputDraws = synced && (g.first == g.last || g.allKeep) && !first.data.empty() && first.complete;
    const auto keepsInput = [&](const Option& o) {
        return inputDraws && (o.sync || o.action != DisposalAction::kClear);
    };
    if (inputDraws) {
        const DisposalAction act = ActionOf(in_.frames[g.last].placement.disposal);
        Option o{act, minimal, true};
        if (act == DisposalAction::kClear) {
            // Clear every pixel the input clears: those it drew.
            const Rect drawn = optimize::ClipToScreen(in_.frames[g.last].placement, width_, height_);
            BoxBuilder box;
            for (uint32_t y = drawn.y0; y < drawn.y1; ++y)
                for (uint32_t x = drawn.x0; x < drawn.x1; ++x)
                    if (shown_.Row(y)[x] != kClear) box.Add(x, y);
            o.rect = Union(changed, box.box());
            if (o.rect.empty()) o.rect = minimal;
        }
        if (g.first == g.last || act == DisposalAction::kKeep) sync = o;
    }

    if (!haveNext) {
        options.push_back(sync ? *sync : Option{DisposalAction::kKeep, minimal});
    } else {
        // Pixels the next frame shows transparent where this one is opaque:
        // only a disposal can clear them.
        BoxBuilder toClear;
        bool restoreDraws = false;  // restoring leaves an opaque pixel the next frame shows clear
        for (const Rect& probe : Union(dN, baseVsShown_)) {
            for (uint32_t y = probe.y0; y < probe.y1; ++y) {
                const Pixel* n = ahead_.Row(y);
                // From one transparent pixel of the next frame to the next.
                for (const Pixel* p = std::find(n + probe.x0, n + probe.x1, kClear); p != n + probe.x1;
                     p = std::find(p + 1, n + probe.x1, kClear)) {
                    const uint32_t x = static_cast<uint32_t>(p - n);
                    if (shown_.Row(y)[x] != kClear) toClear.Add(x, y);
                    if (base_.Row(y)[x] != kClear) restoreDraws = true;
                }
            }
        }
        // Out of step with the input, the next frame may need colours of
        // earlier frames. Where they may not all fit one table, leave the input's
        // step only when the next input frame keeps its image: keeping it then
        // brings the output back in step.
        const bool mayLeave = shared_.coversAll ||
                              ActionOf(in_.frames[next_ - 1].placement.disposal) == DisposalAction::kKeep;
        if (mayLeave || !sync) {
            const Rect clearBox = toClear.box();
            if (clearBox.empty()) options.push_back({DisposalAction::kKeep, minimal});
            else options.push_back({DisposalAction::kClear, Union(changed, clearBox)});
            if (!restoreDraws && !changed.empty()) options.push_back({DisposalAction::kRestore, minimal});
        }
        if (sync) {
            bool same = false;
            for (Option& o : options)
                if (o.action == sync->action && o.rect == sync->rect) same = o.sync = true;
            if (!same) options.push_back(*sync);
        }
        if (options.size() > 1) ChooseByCost(&options, g, dN, keepsInput);
    }
    // The cheapest; the input's own step when nothing can be encoded (it can).
    const Option* best = &options[0];
    for (const Option& o : options)
        if (o.cost < best->cost) best = &o;
    if (best->cost == SIZE_MAX)
        for (const Option& o : options)
            if (o.sync) best = &o;
    FrameHead head;
    head.delay = static_cast<uint16_t>(g.delay);
    head.disposal = DisposalCode(best->action);
    head.userInput = in_.frames[g.first].placement.userInput;
    for (size_t k = g.first; k <= g.last; ++k)
        head.before.insert(head.before.end(), in_.frames[k].before.begin(), in_.frames[k].before.end());
    FrameTask task = MakeTask(shown_, BaseView{&base_, {}}, best->rect);
    if (keepsInput(*best)) {
        head.input = &in_.frames[g.first];
        task.input = head.input;
        task.inputIndex = g.first;
        task.inputUsesGlobal = !head.input->placement.localTable.present();
        task.inputGlobalFits =
            !task.inputUsesGlobal ||
            optimize::SharedTableFitsInput(in_, used_[g.first], head.input->placement.transparent, shared_);
    }
    pendingPixels_ += task.rect.area();
    pending_.push_back(std::move(task));
    heads_.push_back(std::move(head));

    // The output's canvas after the frame's disposal.
    const Rect r = best->rect;
    if (best->action != DisposalAction::kRestore) base_.CopyFrom(shown_, baseVsShown_);
    if (best->action == DisposalAction::kClear) base_.Clear(r);
    Region compare = Union(baseVsShown_, Region(baseVsInput_));
    compare.Add(r);
    compare.Add(inputChanged);
    // Whether the output is in step with the input is found again where
    // either changed. When the two drift apart over much more of the screen
    // than the frames cover, the output is taken as out of step for good
    // (it only loses keeping input blocks) rather than compared over and over,
    // unless colours beyond one table make the step needed.
    const size_t work = 4 * (r.area() + inputChanged.area() + dN.area()) + kStepCompareArea;
    if (!shared_.coversAll || compare.area() <= work) {
        bool unused = false;
        baseVsInput_ = DiffBox(base_, BaseView{&input_, {}}, compare, &unused);
    } else {
        baseVsInput_ = Rect{0, 0, width_, height_};
    }
    // Where the output's canvas may now differ from what the next frame shows:
    // where that changed, and what the disposal left otherwise (a restored
    // canvas differs from this frame's only where this frame changed it).
    baseVsShown_ = dN;
    if (best->action == DisposalAction::kClear) baseVsShown_.Add(r);
    if (best->action == DisposalAction::kRestore) baseVsShown_.Add(changed);
    if (pendingPixels_ >= kTaskPixelBudget && !EncodePending(error)) return false;
    return true;
}

struct EncodeWork {
    const std::vector<FrameTask>* tasks;
    const SharedTable* shared;
    std::vector<EncodedFrame>* results;
    std::vector<std::string>* errors;
};

void EncodeOne(PVOID context, ULONG i) {
    EncodeWork* w = static_cast<EncodeWork*>(context);
    const FrameTask& task = (*w->tasks)[i];
    optimize::EncodeTask(task, *w->shared, &(*w->results)[i], &(*w->errors)[i]);
}

void Optimizer::OrderSharedTable() {
    ordered_ = true;
    if (!shared_.holdsAll) return;
    // Per frame to encode, the entries its changed pixels show and how many
    // of them (on the host's workers); per entry, the frames that change to
    // it, those pixels, and the fewest colours such a frame changes to.
    const size_t n = shared_.table.colors.size();
    std::vector<std::vector<std::pair<uint16_t, uint32_t>>> shows(pending_.size());
    struct Count {
        Optimizer* self;
        std::vector<std::vector<std::pair<uint16_t, uint32_t>>>* shows;
        std::atomic<bool> outOfMemory{false};  // a task could not allocate: thrown on this thread
    } ctx{this, &shows};
    PxlRunTasks(
        [](PVOID context, ULONG k) {
            Count& c = *static_cast<Count*>(context);
            // A task of the host's must not throw.
            try {
                const FrameTask& t = c.self->pending_[k];
                std::vector<uint32_t> seen(c.self->shared_.table.colors.size(), 0);
                Pixel last = kClear;
                int at = -1;
                for (size_t i = 0; i < t.roles.size(); ++i) {
                    if (t.roles[i] != PixelRole::kChange) continue;
                    if (t.colors[i] != last || at < 0) {
                        last = t.colors[i];
                        at = c.self->shared_.index.Find(last);
                    }
                    if (at >= 0) ++seen[static_cast<size_t>(at)];
                }
                for (size_t e = 0; e < seen.size(); ++e)
                    if (seen[e]) (*c.shows)[k].push_back({static_cast<uint16_t>(e), seen[e]});
            } catch (const std::bad_alloc&) {
                c.outOfMemory.store(true, std::memory_order_relaxed);
            }
        },
        &ctx, static_cast<ULONG>(pending_.size()));
    if (ctx.outOfMemory.load(std::memory_order_relaxed)) throw std::bad_alloc();
    std::vector<std::pair<uint64_t, uint64_t>> use(n, {0, 0});
    std::vector<size_t> fewest(n, SIZE_MAX);
    for (const auto& entries : shows)
        for (const auto& [e, count] : entries) {
            use[e].first++;
            use[e].second += count;
            fewest[e] = std::min(fewest[e], entries.size());
        }
    // Three orders: most frames first, most pixels first, or first the
    // colours of the frames of fewest colours; the one that lowers the
    // frames' code sizes, weighed by their pixels, the most (a frame's code
    // size follows its highest index), if by a hundredth.
    const auto weigh = [&](const std::vector<size_t>& rank) {
        uint64_t sum = 0;
        for (size_t k = 0; k < pending_.size(); ++k) {
            size_t top = 0;
            for (const auto& entry : shows[k]) top = std::max(top, rank[entry.first]);
            sum += pending_[k].rect.area() * GifLzwMinCodeSize(static_cast<unsigned>(std::min<size_t>(top, 255)));
        }
        return sum;
    };
    std::vector<size_t> order, rank(n);
    for (size_t k = 0; k < n; ++k) rank[k] = k;
    uint64_t best = weigh(rank);
    const uint64_t now = best;
    for (const int by : {0, 1, 2}) {
        std::vector<size_t> o(n);
        for (size_t k = 0; k < n; ++k) o[k] = k;
        std::stable_sort(o.begin(), o.end(), [&](size_t a, size_t b) {
            if (by == 2 && fewest[a] != fewest[b]) return fewest[a] < fewest[b];
            return by == 1 ? use[a].second > use[b].second : use[a] > use[b];
        });
        std::vector<size_t> r(n);
        for (size_t k = 0; k < n; ++k) r[o[k]] = k;
        const uint64_t w = weigh(r);
        if (w < best) best = w, order = std::move(o);
    }
    if (order.empty() || best * 100 > now * 99) return;
    ColorTable ordered;
    for (size_t k : order) ordered.colors.push_back(shared_.table.colors[k]);
    shared_.table = std::move(ordered);
    shared_.index.Clear();
    for (size_t k = 0; k < n; ++k) {
        const Pixel p = optimize::PixelOf(shared_.table.colors[k]);
        if (shared_.index.Find(p) < 0) shared_.index.Add(p, static_cast<int>(k));
    }
    // Input frames drawn with the global table may no longer fit it.
    for (FrameTask& t : pending_)
        if (t.input && t.inputUsesGlobal)
            t.inputGlobalFits = optimize::SharedTableFitsInput(in_, used_[t.inputIndex], t.input->placement.transparent,
                                                               shared_);
}

bool Optimizer::EncodePending(std::string* error) {
    if (pending_.empty()) return true;
    // The shared table's order is settled on the first frames to encode:
    // the colours most frames change to come first, so that frames of few
    // colours get small indices and code sizes.
    if (!ordered_) OrderSharedTable();
    std::vector<EncodedFrame> results(pending_.size());
    std::vector<std::string> errors(pending_.size());
    EncodeWork work{&pending_, &shared_, &results, &errors};
    if (PxlRunTasks(EncodeOne, &work, static_cast<ULONG>(pending_.size())) != 0) {
        *error = "cannot run the encoding tasks";
        return false;
    }
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i].ok) {
            *error = errors[i].empty() ? "not enough memory to encode a frame" : errors[i];
            return false;
        }
        encoded_.push_back(std::move(results[i]));
    }
    pending_.clear();
    pendingPixels_ = 0;
    return true;
}

void Optimizer::Assemble(Animation* out) {
    out->gif89a = true;
    out->screen = in_.screen;
    out->loop = in_.loop;
    out->after = in_.after;
    out->frames.clear();
    // The shared table, cut after the last entry a frame uses, but written
    // whole when a kept input frame uses it (it was checked so).
    size_t sharedEntries = 0;
    bool keptShared = false;
    for (size_t i = 0; i < heads_.size(); ++i) {
        const EncodedFrame& e = encoded_[i];
        if (e.keptInput) {
            keptShared = keptShared || !heads_[i].input->placement.localTable.present();
        } else if (!e.localTable.present()) {
            sharedEntries = std::max<size_t>(sharedEntries, e.topIndex + 1);
        }
    }
    // (A transparent index may lie past the table's end: black entries pad it.)
    out->globalTable = {};
    if (keptShared) sharedEntries = std::max(sharedEntries, shared_.table.colors.size());
    if (sharedEntries > 0) {
        const size_t have = std::min(sharedEntries, shared_.table.colors.size());
        out->globalTable.colors.assign(shared_.table.colors.begin(),
                                       shared_.table.colors.begin() + static_cast<ptrdiff_t>(have));
        out->globalTable.colors.resize(sharedEntries);
    }
    // The background index names the same colour, where the new table has it.
    const std::vector<Rgb>& oldGlobal = in_.globalTable.colors;
    if (in_.screen.background < oldGlobal.size()) {
        const Rgb bg = oldGlobal[in_.screen.background];
        const auto at = std::find(out->globalTable.colors.begin(), out->globalTable.colors.end(), bg);
        if (at != out->globalTable.colors.end())
            out->screen.background = static_cast<uint8_t>(at - out->globalTable.colors.begin());
    }
    for (size_t i = 0; i < heads_.size(); ++i) {
        FrameHead& h = heads_[i];
        EncodedFrame& e = encoded_[i];
        Frame f;
        f.before = std::move(h.before);
        Placement& at = f.placement;
        if (e.keptInput) {
            at = h.input->placement;
        } else {
            at.left = static_cast<uint16_t>(e.rect.x0);
            at.top = static_cast<uint16_t>(e.rect.y0);
            at.width = static_cast<uint16_t>(e.rect.width());
            at.height = static_cast<uint16_t>(e.rect.height());
            at.transparent = e.transparent;
            at.localTable = std::move(e.localTable);
            at.interlaced = false;
        }
        at.delayCs = h.delay;
        at.disposal = h.disposal;
        at.userInput = h.userInput;
        at.graphicControl = false;  // written when anything in it is set
        f.data = std::move(e.data);
        f.complete = true;
        out->frames.push_back(std::move(f));
    }
    // A graphic control that applied to no image would apply to the frame
    // after it once that frame has no control of its own.
    edit::DropStrayControls(&out->frames);
}

bool Optimizer::Run(Animation* out, std::string* error) {
    const size_t n = in_.frames.size();
    for (size_t i = 0; i < n; ++i) {
        const Placement& at = in_.frames[i].placement;
        if (in_.frames[i].pixels.size() != size_t{at.width} * at.height) {
            *error = "frame " + std::to_string(i + 1) + " is not decoded";
            return false;
        }
    }
    width_ = in_.screen.width;
    height_ = in_.screen.height;
    if (n == 0) {
        *error = "the animation has no frames";
        return false;
    }
    if (!Compositor::CheckScreen(width_, height_, error)) return false;
    if (!shown_.Start(width_, height_) || !ahead_.Start(width_, height_) || !input_.Start(width_, height_) ||
        !base_.Start(width_, height_)) {
        *error = "not enough memory for the canvases";
        return false;
    }
    if (!compositor_.StartOn(ahead_.Bytes(), width_, height_, error)) return false;
    try {
        used_ = optimize::UsedIndicesOf(in_);
        shared_ = optimize::BuildSharedTable(in_, used_);
        baseVsShown_ = Region(Rect{0, 0, width_, height_});
        Region dirty;
        if (!Step(&dirty, error)) return false;
        shown_.CopyFrom(ahead_, dirty);
        Group g{0, 0, in_.frames[0].placement.delayCs, ActionOf(in_.frames[0].placement.disposal) ==
                                                           DisposalAction::kKeep};
        while (true) {
            bool haveNext = false;
            Region dN;
            while (next_ < n) {
                if (!Step(&dirty, error)) return false;
                const Placement& at = in_.frames[next_ - 1].placement;
                const bool keeps = ActionOf(at.disposal) == DisposalAction::kKeep;
                const bool mergeable = g.delay >= kMinMergedDelay && at.delayCs >= kMinMergedDelay &&
                                       g.delay + at.delayCs <= kMaxDelay && !at.userInput &&
                                       !in_.frames[g.first].placement.userInput &&
                                       (shared_.coversAll || (g.allKeep && keeps));
                if (mergeable && SameIn(ahead_, shown_, dirty)) {
                    g.last = next_ - 1;
                    g.delay += at.delayCs;
                    g.allKeep = g.allKeep && keeps;
                    continue;
                }
                haveNext = true;
                dN = dirty;
                break;
            }
            if (!Decide(g, haveNext, dN, error)) return false;
            if (!haveNext) break;
            shown_.CopyFrom(ahead_, dN);
            const Placement& at = in_.frames[next_ - 1].placement;
            g = Group{next_ - 1, next_ - 1, at.delayCs, ActionOf(at.disposal) == DisposalAction::kKeep};
        }
        if (!EncodePending(error)) return false;
        Assemble(out);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to optimise the animation";
        return false;
    }
    return true;
}

}  // namespace

uint64_t OptimizeMemory(const Animation& in) {
    const uint32_t width = in.screen.width, height = in.screen.height;
    uint64_t indices = 0;
    size_t largest = 0, restored = 0;
    for (const Frame& f : in.frames) {
        indices += uint64_t{f.placement.width} * f.placement.height;
        const size_t area = optimize::ClipToScreen(f.placement, width, height).area();
        largest = std::max(largest, area);
        if (ActionOf(f.placement.disposal) == DisposalAction::kRestore) restored = std::max(restored, area);
    }
    // Three canvases beside the one the compositor draws on; the rectangle
    // the compositor keeps to restore; the frames waiting to be encoded (at
    // most kTaskPixelBudget pixels and one more frame, which may be the
    // largest; at most a screen a frame) and the encoders' own indices and
    // data for them.
    constexpr uint64_t kTaskBytesPerPixel = 11;
    const uint64_t screen = uint64_t{width} * height;
    const uint64_t waiting = std::min<uint64_t>(kTaskPixelBudget + largest, screen * in.frames.size());
    return indices + 3 * 4 * screen + 4 * uint64_t{restored} + kTaskBytesPerPixel * waiting;
}

bool OptimizeAnimation(const Animation& in, Animation* out, std::string* error) {
    Optimizer optimizer(in);
    return optimizer.Run(out, error);
}

}  // namespace gifwriter
