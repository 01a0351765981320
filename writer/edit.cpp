// edit.cpp - frames kept, reordered, joined and written whole; the screen
// cropped.
#include <algorithm>
#include <new>

#include "editframes.h"
#include "gifedit.h"

namespace gifwriter {

using edit::Rect;

size_t EditResult::Count(FrameFate fate) const { return static_cast<size_t>(std::count(fates.begin(), fates.end(), fate)); }

// Builds the new frame list beside the old one. `order` holds source indices from 0 and may repeat
// or reorder them; messages count frames from 1. Frames start without pixels of their own, and
// empty pixels later mean that the frame is still drawn as its source was.
bool KeepFrames(const Codec& codec, Animation* animation, std::span<const size_t> order, EditResult* result,
                std::string* error) {
    const size_t n = animation->frames.size();
    if (order.empty()) {
        *error = "no frame is kept";
        return false;
    }
    bool backwards = false;
    for (size_t j = 0; j < order.size(); ++j) {
        if (order[j] >= n) {
            *error = "frame " + std::to_string(order[j] + 1) + " does not exist";
            return false;
        }
        // True once a step goes to an earlier frame: 0, 2, 1 is backwards, while 0, 0, 1 is not,
        // as a repeat does not count.
        backwards = backwards || (j > 0 && order[j] < order[j - 1]);
    }
    try {
        // Blocks before a frame go with it, the first time it is shown; those
        // before the first frame stay at the start, those of frames not kept
        // go to the end.
        std::vector<bool> shown(n, false);
        std::vector<Frame> frames;
        // These point into animation->frames, so that list must stay unchanged until the last use
        // of them, just before the pixels are moved out below.
        std::vector<const std::vector<uint8_t>*> borrowed;  // the pixels each draws: its source's, not copied
        frames.reserve(order.size());
        borrowed.reserve(order.size());
        for (size_t k : order) {
            Frame f;
            const Frame& in = animation->frames[k];
            f.placement = in.placement;
            f.data = in.data;
            f.complete = in.complete;
            borrowed.push_back(&in.pixels);
            // Frame 0's blocks are left out here because they go to the head below, wherever frame
            // 0 ends up; adding them here as well would write them twice.
            if (!shown[k] && k != 0) f.before = in.before;
            shown[k] = true;
            frames.push_back(std::move(f));
        }
        std::vector<Extension> head = animation->frames[0].before;
        std::vector<Extension> tail;
        for (size_t k = 1; k < n; ++k)
            if (!shown[k]) tail.insert(tail.end(), animation->frames[k].before.begin(), animation->frames[k].before.end());
        // Frame 0's blocks come first, then those of the frame that is now first. With three
        // frames and the order 2, 0, the new first frame gets the blocks of 0 and then of 2, and
        // those of 1 go to the tail.
        head.insert(head.end(), frames[0].before.begin(), frames[0].before.end());
        frames[0].before = std::move(head);
        edit::DropStrayControls(&frames);

        const Screen& sc = animation->screen;
        auto clip = [&](size_t k) { return optimize::ClipToScreen(animation->frames[k].placement, sc.width, sc.height); };
        edit::FrameCanvases canvases(*animation, backwards);
        // Tells Arrange() what position j must show and, where it is known, which part of the
        // picture changes there. Returning true without a picture leaves the target as it was
        // handed in.
        const auto targets = [&](size_t j, edit::Target* target, std::string* why) {
            // A frame that hides the screen shows the same wherever it is
            // drawn; a frame shown again, or the one after, changes the
            // picture only where it and the one before draw.
            const size_t k = order[j];
            if (HidesScreen(animation->frames[k].placement, sc)) return true;
            // For the order 0, 1, 1, 4: the first position changes frame 0's rectangle; the second
            // changes those of 0 and 1, since disposing of 0 can alter its area; the repeat
            // changes nothing; and for 4, which does not follow 1 in the source, the changed part
            // is left unset.
            if (j == 0 ? k == 0 : order[j - 1] == k) target->changed = edit::Region(j == 0 ? clip(0) : edit::Rect{});
            else if (j > 0 && order[j - 1] + 1 == k) target->changed = Union(edit::Region(clip(k - 1)), clip(k));
            // The canvas is asked for by source index k, not by position j: it is the picture the
            // source animation shows at that frame.
            target->picture = canvases.Canvas(k, why);
            return target->picture != nullptr;
        };
        if (!edit::Arrange(codec, sc.width, sc.height, animation->globalTable, &frames, borrowed, targets, result,
                           error))
            return false;
        // Chromium grows the canvas to hold the first frame: a frame reaching
        // past the screen that becomes the first is cut to it, which shows
        // the same everywhere else (from a copy of its source's pixels).
        const Rect screen{0, 0, sc.width, sc.height};
        // When frame 0 stays first, the first frame is the same as in the source and is left as it
        // is.
        if (order[0] != 0) {
            // Cutting works on the frame's own pixels, so an unchanged frame needs them now. They
            // are copied, not moved, because the same source may be shown again further on.
            if (frames[0].pixels.empty()) frames[0].pixels = *borrowed[0];
            if (edit::CutFrame(&frames[0], screen) != edit::CutResult::kInside) {
                if (!EncodeFrame(codec, &frames[0], edit::DrawnWith(frames[0], animation->globalTable), error))
                    return false;
                // Replaces the fate recorded for this frame, since its image data has just been
                // encoded anew.
                if (result) result->fates[0] = FrameFate::kReencoded;
            }
        }
        // The frames drawn as they were take their source's pixels: copied
        // for a frame shown again, then moved (nothing fails after a move).
        std::vector<size_t> takes(n, SIZE_MAX);
        // takes[k] is the first position that wants the pixels of source k, or SIZE_MAX. Later
        // positions copy them here, before the loop below moves them away. For the order 1, 1:
        // position 1 copies, then position 0 gets the original. Frames that already have pixels of
        // their own are passed over.
        for (size_t j = 0; j < frames.size(); ++j) {
            if (!frames[j].pixels.empty()) continue;
            if (takes[order[j]] == SIZE_MAX) takes[order[j]] = j;
            else frames[j].pixels = *borrowed[j];
        }
        for (size_t k = 0; k < n; ++k)
            if (takes[k] != SIZE_MAX) frames[takes[k]].pixels = std::move(animation->frames[k].pixels);
        animation->frames = std::move(frames);
        // The blocks of dropped frames stood before the closing ones in the source, so they go in
        // front of them.
        animation->after.insert(animation->after.begin(), tail.begin(), tail.end());
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to edit the frames";
        return false;
    }
    return true;
}

// Replaces each frame by one made from the full picture at that point. Frames are kept on screen
// by default; the pass over the next picture changes that to clearing where it has to.
bool Unoptimize(const Codec& codec, Animation* animation, EditResult* result, std::string* error) {
    const Screen& sc = animation->screen;
    const Rect screen{0, 0, sc.width, sc.height};
    try {
        edit::FrameCanvases canvases(*animation, false);
        std::vector<Frame> frames(animation->frames.size());
        std::vector<bool> shownBefore;  // per pixel: the frame before showed something there
        for (size_t k = 0; k < frames.size(); ++k) {
            const RgbaImage* canvas = canvases.Canvas(k, error);
            if (!canvas) return false;
            const Frame& in = animation->frames[k];
            // Swapping with an empty vector gives the memory back, which clear() would not, so the
            // old pixels and the new frames do not pile up together. It must come after Canvas(),
            // which draws from them. If a later frame fails, the earlier ones stay in the
            // animation without pixels.
            std::vector<uint8_t>().swap(animation->frames[k].pixels);  // drawn for the last time
            Placement like = in.placement;
            like.disposal = kDisposalKeep;
            const edit::DeltaSpec spec{screen, &in.placement.localTable, &animation->globalTable, &like};
            Rect ignored;
            const edit::DeltaStatus status =
                edit::MakeDelta(codec, nullptr, *canvas, edit::Region(screen), spec, &frames[k], &ignored, error);
            if (status != edit::DeltaStatus::kMade) {
                *error = "frame " + std::to_string(k + 1) + ": " + *error;
                return false;
            }
            frames[k].before = in.before;
            // A whole frame drawn over the one before shows that one where it
            // is transparent: the one before is cleared when it has a pixel there.
            const size_t pixels = canvas->rgba.size() / 4;
            if (k > 0) {
                for (size_t i = 0; i < pixels; ++i) {
                    // A transparent pixel cannot erase what is under it. If a pixel is opaque in
                    // one picture and transparent in the next, the earlier frame has to be cleared
                    // first. One such pixel settles it, as disposal applies to the whole frame,
                    // and the next frame draws the full screen again.
                    if (canvas->rgba[i * 4 + 3] == 0 && shownBefore[i]) {
                        frames[k - 1].placement.disposal = kDisposalBackground;
                        break;
                    }
                }
            }
            shownBefore.resize(pixels);
            // Updated after the check above, which still needs the previous picture's values.
            for (size_t i = 0; i < pixels; ++i) shownBefore[i] = canvas->rgba[i * 4 + 3] != 0;
        }
        animation->frames = std::move(frames);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to write the frames whole";
        return false;
    }
    // No frame keeps its old image data here, so all of them count as encoded anew.
    if (result) result->fates.assign(animation->frames.size(), FrameFate::kReencoded);
    return true;
}

bool Crop(const Codec& codec, Animation* animation, uint16_t left, uint16_t top, uint16_t width, uint16_t height,
          EditResult* result, std::string* error) {
    Screen& sc = animation->screen;
    // Added in 32 bits so that 16-bit values cannot wrap. The far edges may touch the screen's: on
    // a screen 100 wide, left 90 with width 10 is accepted and width 11 is refused.
    if (width == 0 || height == 0 || uint32_t{left} + width > sc.width || uint32_t{top} + height > sc.height) {
        *error = "the rectangle " + std::to_string(width) + "x" + std::to_string(height) + "+" +
                 std::to_string(left) + "+" + std::to_string(top) + " is not inside the " +
                 std::to_string(sc.width) + " x " + std::to_string(sc.height) + " screen";
        return false;
    }
    std::vector<FrameFate> fates;
    try {
        // Works on a copy, so an error in any frame leaves the animation's frames and screen as
        // they were. The screen size is set after the loop for the same reason.
        std::vector<Frame> frames = animation->frames;
        for (size_t k = 0; k < frames.size(); ++k) {
            Frame& f = frames[k];
            // This Rect holds its far edges, not a width and height as the compositor's does. A
            // frame wholly inside keeps its image data; the others have lost pixels and must be
            // encoded again.
            if (edit::CutFrame(&f, Rect{left, top, uint32_t{left} + width, uint32_t{top} + height}) == edit::CutResult::kInside) {
                fates.push_back(FrameFate::kCopied);
                continue;
            }
            if (!EncodeFrame(codec, &f, edit::DrawnWith(f, animation->globalTable), error)) {
                *error = "frame " + std::to_string(k + 1) + ": " + *error;
                return false;
            }
            fates.push_back(FrameFate::kReencoded);
        }
        animation->frames = std::move(frames);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to crop the frames";
        return false;
    }
    sc.width = width;
    sc.height = height;
    if (result) result->fates = std::move(fates);
    return true;
}

// `canvas` must be the animation's picture at frame `index`, at the size of its screen. The result
// is put together in a local animation and moved to *still at the end, so an error leaves *still
// alone.
bool FrameAsStill(const Codec& codec, const Animation& animation, const RgbaImage& canvas, size_t index,
                  Animation* still, std::string* error) {
    const Screen& sc = animation.screen;
    try {
        Animation a;
        a.gif89a = animation.gif89a;
        a.screen = sc;
        a.globalTable = animation.globalTable;
        a.after = animation.after;
        const Frame& in = animation.frames[index];
        // Starts from an empty placement, not the frame's own: delay and disposal mean nothing for
        // a single picture, and only the wait for user input is carried over.
        Placement like;
        like.userInput = in.placement.userInput;
        const Rect screen{0, 0, sc.width, sc.height};
        const edit::DeltaSpec spec{screen, &in.placement.localTable, &a.globalTable, &like};
        Frame f;
        Rect ignored;
        if (edit::MakeDelta(codec, nullptr, canvas, edit::Region(screen), spec, &f, &ignored, error) !=
            edit::DeltaStatus::kMade)
            return false;
        // Asks for a graphic control when there is transparency to state. HasGraphicControl()
        // still adds one if another field, such as userInput, is set.
        f.placement.graphicControl = f.placement.transparent.has_value();
        // Taken from frame 0 whatever `index` is: these are the blocks at the start of the file,
        // and blocks of frames in between are left out.
        f.before = animation.frames[0].before;
        a.frames.push_back(std::move(f));
        edit::DropStrayControls(&a.frames);
        // A global table no frame uses is left out.
        if (a.frames[0].placement.localTable.present()) a.globalTable = {};
        *still = std::move(a);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the frame";
        return false;
    }
    return true;
}

// Gives the animation new frames that show `pictures` in turn, one delay for each. Screen size and
// global table stay as they are, and the extension blocks of the old frames are handed on.
bool FramesShowing(const Codec& codec, Animation* animation, std::span<const RgbaImage> pictures,
                   std::span<const uint16_t> delays, EditResult* result, std::string* error) {
    if (pictures.size() != delays.size()) {
        *error = std::to_string(pictures.size()) + " pictures for " + std::to_string(delays.size()) + " delays";
        return false;
    }
    try {
        // Each frame starts as one transparent pixel, which shows the
        // picture before; arranging makes anew every frame that must show
        // something else, as what changes.
        std::vector<Frame> frames(pictures.size());
        for (size_t j = 0; j < frames.size(); ++j) {
            Placement& at = frames[j].placement;
            at.width = at.height = 1;
            at.delayCs = delays[j];
            at.disposal = kDisposalKeep;
            at.transparent = 0;
            // Two entries are the smallest table a GIF can store. The single pixel has index 0,
            // which is also the transparent index, so these colours are never seen.
            at.localTable.colors.assign(2, Rgb{});
            frames[j].pixels.assign(1, 0);
            // Encoded at once so that a frame Arrange() leaves alone already has image data; the
            // writer refuses a frame without any.
            if (!EncodeFrame(codec, &frames[j], at.localTable, error)) return false;
        }
        const auto targets = [&](size_t j, edit::Target* target, std::string*) {
            target->picture = &pictures[j];
            return true;
        };
        if (!edit::Arrange(codec, animation->screen.width, animation->screen.height, animation->globalTable, &frames,
                           {}, targets, result, error))
            return false;
        for (size_t j = 0; j < animation->frames.size(); ++j) {
            std::vector<Extension>& blocks = animation->frames[j].before;
            // Blocks stay at their position while there is a new frame for it, and the rest go to
            // the end. From five frames to three pictures, the blocks of the fourth and fifth are
            // added after the closing ones.
            std::vector<Extension>& to = j < frames.size() ? frames[j].before : animation->after;
            to.insert(to.end(), blocks.begin(), blocks.end());
        }
        edit::DropStrayControls(&frames);
        animation->frames = std::move(frames);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the frames";
        return false;
    }
    return true;
}

namespace {

// The picture on a larger screen: the same pixels at the top left, the rest transparent.
void Widen(const RgbaImage& in, uint32_t width, uint32_t height, RgbaImage* out) {
    out->width = width;
    out->height = height;
    // Filled with zeros on each call because the caller reuses one buffer, and pixels of the
    // previous picture would otherwise remain outside the copied part. The new size must be no
    // smaller than the old in either direction.
    out->rgba.assign(size_t{width} * height * 4, 0);
    for (uint32_t y = 0; y < in.height; ++y)
        std::copy_n(in.rgba.data() + size_t{y} * in.width * 4, size_t{in.width} * 4,
                    out->rgba.data() + size_t{y} * width * 4);
}

}  // namespace

// Joins the frames of `next` after the animation's own, on a screen as wide and as high as the
// larger of the two. `next` is taken by value because its closing blocks are moved out at the end.
bool AppendAnimation(const Codec& codec, Animation* animation, Animation next, EditResult* result,
                     std::string* error) {
    const uint32_t width = std::max(animation->screen.width, next.screen.width);
    const uint32_t height = std::max(animation->screen.height, next.screen.height);
    const size_t first = animation->frames.size();
    try {
        std::vector<Frame> frames = animation->frames;
        for (size_t k = 0; k < next.frames.size(); ++k) {
            // Copied, not moved, since the pictures of `next` are drawn from its own frames
            // further down. A local table is added below when the global tables differ, unless
            // neither animation has one and there are no colours to carry over.
            Frame f = next.frames[k];
            // A frame drawn with its animation's global table keeps those
            // colours: as its own table when the joined global one differs.
            if (!f.placement.localTable.present() && !(next.globalTable == animation->globalTable) &&
                !(next.globalTable.colors.empty() && !animation->globalTable.present()))
                f.placement.localTable = FrameColors(next, k);
            frames.push_back(std::move(f));
        }
        if (first < frames.size()) {
            // What closed the first animation now stands between the two, in front of the blocks
            // of the first joined frame. This has to be done before animation->after is replaced
            // below.
            std::vector<Extension>& blocks = frames[first].before;
            blocks.insert(blocks.begin(), animation->after.begin(), animation->after.end());
        }
        edit::DropStrayControls(&frames);
        edit::FrameCanvases mine(*animation, false), theirs(next, false);
        // Declared outside the lambda because target->picture points to it after the lambda
        // returns. There is a single buffer, so a widened picture lasts until the next one is
        // made.
        RgbaImage wide;
        const auto targets = [&](size_t j, edit::Target* target, std::string* why) {
            // Positions below `first` belong to the original animation. With 4 frames there,
            // position 6 is frame 2 of `next`.
            const RgbaImage* c = j < first ? mine.Canvas(j, why) : theirs.Canvas(j - first, why);
            if (!c) return false;
            if (c->width == width && c->height == height) {
                target->picture = c;
            } else {
                Widen(*c, width, height, &wide);
                target->picture = &wide;
            }
            return true;
        };
        if (!edit::Arrange(codec, width, height, animation->globalTable, &frames, {}, targets, result, error))
            return false;
        animation->frames = std::move(frames);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to join the animations";
        return false;
    }
    // Reached once nothing more can fail: the frames are in place, and the screen must now match
    // the size they were arranged for.
    animation->after = std::move(next.after);
    // The larger of two screen fields, so it fits back into 16 bits.
    animation->screen.width = static_cast<uint16_t>(width);
    animation->screen.height = static_cast<uint16_t>(height);
    animation->gif89a = animation->gif89a || next.gif89a;
    return true;
}

}  // namespace gifwriter
