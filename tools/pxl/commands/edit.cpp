// edit.cpp - "pxl edit": a GIF's timing, frames, comments and screen changed
// without re-encoding what the change does not touch; frames split into
// GIFs of their own, animations joined, written whole, cropped, resized and
// reduced in colour.
#include <algorithm>
#include <memory>

#include "animate.h"
#include "batch.h"
#include "budget.h"
#include "commands.h"
#include "editresize.h"
#include "formats.h"
#include "gifedit.h"
#include "gifscan.h"
#include "gifwriter.h"
#include "input.h"
#include "messages.h"
#include "output.h"

namespace pxl {

namespace {

// RunEdit looks options up by these names as strings, so a renamed entry must be renamed there
// too. An empty third field marks an option read there as a flag; the others carry a value.
constexpr OptionDef kEditOptions[] = {
    {"output", 'o', "OUT.gif", "write the GIF to OUT.gif (- for standard output); with --split, the directory"},
    {"loop", 0, "N|none", "play the animation N times more, 0 for ever; none: no looping extension"},
    {"delay", 0, "CS", "show every frame CS hundredths of a second"},
    {"delays", 0, "CS,CS,...", "one delay per frame (of the output), in hundredths of a second"},
    {"frames", 0, "LIST", "keep these frames in this order: 1-5,7,3 (from 1; -1 is the last)"},
    {"delete", 0, "LIST", "remove these frames"},
    {"comment", 0, "TEXT", "add a comment before the first frame (may be repeated)"},
    {"strip-comments", 0, "", "remove every comment"},
    {"background", 0, "N", "set the screen's background colour index (0-255)"},
    {"split", 0, "", "write each frame as it is seen as a GIF of its own: DIR/NAME-001.gif, ..."},
    {"unoptimize", 0, "", "write every frame whole, as it is seen, full-screen"},
    {"crop", 0, "WxH+X+Y", "keep the screen's rectangle W x H at X, Y (exact)"},
    {"resize", 0, "WxH", "scale the frames as seen to W x H (triangle filter), then store only what changes"},
    {"colors", 0, "N", "at most N colours (2-256) in each frame's table"},
    {"dither", 0, "", "dither reduced colours (the default)"},
    {"no-dither", 0, "", "map reduced colours to the nearest, without dithering"},
    kForceOption,
};

// A GIF colour table holds at most 256 entries. This is the top of the --colors range, and what
// --resize reduces to when --colors is absent.
constexpr unsigned kMaxColors = 256;

// Returns the exit code so that RunEdit can report and leave in one statement. EditFrames and
// EditBlocks ignore it and set *badOption instead, which RunEdit turns into the same code.
int Usage(const std::string& message) {
    PrintError("edit: " + message);
    return kExitUsage;
}

// A frame number as given: from 1, or from the end when negative (-1 the last).
struct FrameNumber {
    // Kept apart from the number because the position can only be worked out once the input's
    // frame count is known.
    bool fromEnd = false;
    uint64_t value = 0;  // >= 1
};

// Takes off one leading minus and requires the rest to lie from 1 to 0xFFFFFFFF, so 0 is refused
// in either direction. "-3" gives fromEnd with value 3.
std::optional<FrameNumber> ParseFrameNumber(std::string_view text) {
    FrameNumber n;
    if (!text.empty() && text[0] == '-') {
        n.fromEnd = true;
        text.remove_prefix(1);
    }
    // The lower bound of 1 matters to ResolveFrames, which subtracts 1 from a number counted from
    // the start and would wrap on 0.
    auto v = ParseNumber(text, 1, 0xFFFFFFFFu);
    if (!v) return std::nullopt;
    n.value = *v;
    return n;
}

// An item of a list: one frame, or a range (either way round) of them.
struct FrameRange {
    // A single frame is stored with both ends equal. The ends may count from different sides, as
    // in "2--1", so which is larger is unknown until they are resolved.
    FrameNumber first, last;
};

// Parses "1-5,7,3", "-1", "2--1" (2 to the last); nullopt when malformed.
std::optional<std::vector<FrameRange>> ParseFrameList(std::string_view text) {
    std::vector<FrameRange> out;
    // The test is <=, not <, so an empty text or the empty item after a trailing comma still goes
    // round the loop and reaches ParseFrameNumber instead of being passed over.
    for (size_t at = 0; at <= text.size();) {
        const size_t comma = std::min(text.find(',', at), text.size());
        // For "2--1" the dash found is at position 1, leaving "2" and "-1". For "-3--1" it is at
        // position 2, and for "-1" there is none, so the item is one frame.
        const std::string_view item = text.substr(at, comma - at);
        // The range's dash is the first one after the first character (which
        // may be a minus sign).
        const size_t dash = item.size() > 1 ? item.find('-', 1) : std::string_view::npos;
        // Without a dash the length is npos, which makes substr take the whole item.
        auto first = ParseFrameNumber(item.substr(0, dash));
        if (!first) return std::nullopt;
        FrameRange r{*first, *first};
        if (dash != std::string_view::npos) {
            auto last = ParseFrameNumber(item.substr(dash + 1));
            if (!last) return std::nullopt;
            r.last = *last;
        }
        out.push_back(r);
        // After the last item comma equals text.size(), so this steps one past it and ends the
        // loop.
        at = comma + 1;
    }
    return out;
}

// The most frames a list may name (with repeats): as many as a GIF the
// scanner reads may hold, so a short list cannot ask for unbounded memory.
constexpr size_t kMaxListedFrames = gifscan::ScanLimits{}.maxImages;

// The list's frames as indices from 0 into `count` frames. A number past
// them, or a list of more than kMaxListedFrames, sets *why to what is wrong.
std::optional<std::vector<size_t>> ResolveFrames(const std::vector<FrameRange>& list, size_t count,
                                                 std::string* why) {
    // With 10 frames, 1 gives index 0, -1 gives 10 - 1 = 9 and -10 gives 0, while 11 and -11 are
    // refused. The check comes before the subtraction, which could otherwise wrap below zero.
    auto index = [&](const FrameNumber& n) -> std::optional<size_t> {
        if (n.value > count) return std::nullopt;
        return n.fromEnd ? count - n.value : n.value - 1;
    };
    std::vector<size_t> out;
    for (const FrameRange& r : list) {
        // Both ends are resolved before any frame of the range is added; when both are wrong, the
        // first is the one named.
        auto a = index(r.first), b = index(r.last);
        if (!a || !b) {
            const FrameNumber& n = !a ? r.first : r.last;
            *why = "names frame ";
            // Puts the minus back so that the message shows the number as it was typed.
            if (n.fromEnd) *why += '-';
            *why += std::to_string(n.value);
            return std::nullopt;
        }
        // Both ends count, so 3-7 becomes indices 2 to 6 and a span of 5; 7-3 has the same span.
        const size_t span = (*a <= *b ? *b - *a : *a - *b) + 1;
        // Tested before the range is added, so out never exceeds the maximum and the subtraction
        // cannot wrap. Repeats count too: the limit is on the list's length, not on distinct
        // frames.
        if (span > kMaxListedFrames - out.size()) {
            *why = "names more than " + GroupedNumber(kMaxListedFrames) + " frames";
            return std::nullopt;
        }
        // A range given backwards is added backwards. For 5-3 the indices are 4 and 2: i starts at
        // 5 and is lowered before each push, giving 4, 3, 2. Comparing before lowering lets the
        // loop also end properly when *b is 0, where an unsigned i >= 0 would hold for ever.
        if (*a <= *b)
            for (size_t i = *a; i <= *b; ++i) out.push_back(i);
        else
            for (size_t i = *a + 1; i-- > *b;) out.push_back(i);
    }
    return out;
}

// Also holds the size given to --resize, with left and top then staying 0. Sixteen bits are enough
// because ParseGeometry accepts nothing over 0xFFFF.
struct CropBox {
    uint16_t width = 0, height = 0, left = 0, top = 0;
};

// "WxH+X+Y" (or "WxH" for a size alone, with allowOffset false).
std::optional<CropBox> ParseGeometry(std::string_view text, bool withOffset) {
    // For "100x80+10+0" the x is at 3 and the pluses at 6 and 9, so the pieces are "100", "80" (6
    // - 3 - 1 = 2 characters), "10" and "0".
    CropBox box;
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const size_t plus = text.find('+', x);
    // The offset must be present exactly when it is asked for: "100x80" is refused for --crop and
    // "100x80+10+0" for --resize.
    if (withOffset != (plus != std::string_view::npos)) return std::nullopt;
    // A side of 0 is refused, while an offset of 0 is allowed below.
    auto w = ParseNumber(text.substr(0, x), 1, 0xFFFF);
    auto h = ParseNumber(text.substr(x + 1, plus == std::string_view::npos ? std::string_view::npos : plus - x - 1),
                         1, 0xFFFF);
    if (!w || !h) return std::nullopt;
    box.width = static_cast<uint16_t>(*w);
    box.height = static_cast<uint16_t>(*h);
    if (withOffset) {
        const size_t plus2 = text.find('+', plus + 1);
        if (plus2 == std::string_view::npos) return std::nullopt;
        auto l = ParseNumber(text.substr(plus + 1, plus2 - plus - 1), 0, 0xFFFF);
        auto t = ParseNumber(text.substr(plus2 + 1), 0, 0xFFFF);
        if (!l || !t) return std::nullopt;
        box.left = static_cast<uint16_t>(*l);
        box.top = static_cast<uint16_t>(*t);
    }
    return box;
}

// Filled and checked by RunEdit, then only read. Whatever depends on the input, such as frame
// numbers or the crop against the screen, is checked later by EditFrames and EditBlocks.
struct EditJob {
    std::vector<std::string> inputs;  // several: joined
    std::string output;
    OutputPolicy policy;
    TimingOptions timing;
    // RunEdit lets at most one of the two be set. They stay unresolved here because -1 or a range
    // to the end means nothing before the frames are counted.
    std::optional<std::vector<FrameRange>> frames, remove;
    std::vector<std::string> comments;
    bool stripComments = false;
    // Index 0 is a valid choice, so "not given" needs a state of its own; the input's index is
    // then kept.
    std::optional<uint8_t> background;
    bool split = false;
    bool unoptimize = false;
    std::optional<CropBox> crop;
    std::optional<CropBox> resize;
    std::optional<unsigned> colors;
    bool dither = true;

    // Whether any frame's pixels are needed.
    bool decodes() const {
        // RunJob both decodes and calls EditFrames only when this is true, so a new option that
        // works on pixels must be added here or it will be silently ignored. Timing, comments and
        // background are left out on purpose: with those alone the image data is copied.
        return inputs.size() > 1 || frames || remove || split || unoptimize || crop || resize || colors;
    }
};

// "frames 2, 5-7 and 9" for a list of output frame numbers (from 0).
std::string FrameListText(const std::vector<size_t>& frames) {
    // Folds runs of consecutive numbers; the input must be in ascending order for that. {1, 4, 5,
    // 6, 8} gives the runs 1, 4-6 and 8, and with 1 added to each number "frames 2, 5-7 and 9".
    std::string out;
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        // The last run is the one that ends at the list's final element, and it alone is joined
        // with "and". The first run gets no separator because out is still empty.
        if (!out.empty()) out += j + 1 == frames.size() ? " and " : ", ";
        out += std::to_string(frames[i] + 1);
        if (j > i) {
            out += '-';
            out += std::to_string(frames[j] + 1);
        }
        i = j + 1;
    }
    return (frames.size() == 1 ? "frame " : "frames ") + out;
}

// Turns the per-frame fates into ascending positions from 0, the form FrameListText expects. With
// an offset of 3, fates re-encoded at 0 and 2 give 3 and 5.
std::vector<size_t> Reencoded(const gifwriter::EditResult& result, size_t offset = 0) {
    std::vector<size_t> out;
    for (size_t j = 0; j < result.fates.size(); ++j)
        if (result.fates[j] == gifwriter::FrameFate::kReencoded) out.push_back(j + offset);
    return out;
}

// Widened before multiplying: 65535 x 65535 is 4,294,836,225, more than a 32-bit int holds.
unsigned long long PixelsOf(const gifwriter::Frame& frame) {
    return static_cast<unsigned long long>(frame.placement.width) * frame.placement.height;
}

// Counts the frames' own rectangles, not the full screen for each, since that is what their pixels
// take up.
unsigned long long PixelsOf(const gifwriter::Animation& animation) {
    unsigned long long total = 0;
    for (const gifwriter::Frame& f : animation.frames) total += PixelsOf(f);
    return total;
}

// The pixels of frames held together until they are written: false, said
// on standard error, when they are over the budget.
bool WithinHeldPixels(const std::string& in, const std::string& what, unsigned long long total) {
    // The limit is a multiple of the per-image pixel limit, so raising --max-pixels raises this
    // one with it. A total exactly at the budget passes.
    const unsigned long long budget = kHeldPixelBudget * PxlQueryMaxPixels();
    if (total <= budget) return true;
    PrintError(in + ": " + what + " hold " + GroupedNumber(total) + " pixels in all, over the limit of " +
               GroupedNumber(budget) + " (" + std::to_string(kHeldPixelBudget) +
               " times the pixel limit; raise it with --max-pixels)");
    return false;
}

// Reads one input's blocks, no frame decoded. `file` keeps the bytes the
// animation borrows.
bool ReadInput(const HandlerModule& handler, const std::string& input, InputFile* file,
               gifwriter::Animation* animation) {
    // `file` must outlive `animation`, which points into its bytes. Prints its own message for
    // unreadable blocks, so the caller just returns.
    if (!OpenInputFile(input, file, CouldBeGif)) return false;
    std::string error;
    if (!ReadGifBlocks(handler, file->bytes(), animation, &error)) {
        PrintError(DisplayName(input) + ": " + error);
        return false;
    }
    return true;
}

// The refusal of a job that would composite more than the output budget,
// known from the blocks before any pixel is decoded: keeping, deleting or
// joining frames, --unoptimize and --split draw every output frame on the
// (joined) screen. A --frames list that shows frames again copies their
// pixels, charged against the memory budget. None when the job is within
// both, or when its list is wrong (EditFrames says so).
std::optional<std::string> OverBudget(const EditJob& job, const std::vector<gifwriter::Animation>& inputs) {
    // The joined screen takes the largest width and the largest height separately: inputs of 100 x
    // 50 and 60 x 80 give 100 x 80.
    uint32_t width = 0, height = 0;
    size_t frames = 0;
    for (const gifwriter::Animation& a : inputs) {
        width = std::max<uint32_t>(width, a.screen.width);
        height = std::max<uint32_t>(height, a.screen.height);
        frames += a.frames.size();
    }
    std::vector<size_t> order;
    if (job.frames || job.remove) {
        std::string why;
        // Frame numbers count through all the inputs together, as they will once RunJob has joined
        // them, so this must agree with the later lookup in EditFrames.
        auto listed = ResolveFrames(job.frames ? *job.frames : *job.remove, frames, &why);
        if (!listed) return std::nullopt;
        order = std::move(*listed);
    }
    // Frames listed before, and the bytes of pixels copied for those listed
    // again (only with one input: a join's frames are not yet made).
    std::vector<bool> seen(frames, false);
    // Repeated numbers must not be counted twice for --delete: "1,1,2" removes two frames, not
    // three.
    size_t distinct = 0;
    uint64_t copies = 0;
    for (size_t k : order) {
        if (seen[k] && inputs.size() == 1) {
            // One byte for each pixel, a palette index. The first showing of a frame is not
            // charged, since its pixels are there already.
            const gifwriter::Placement& at = inputs[0].frames[k].placement;
            copies += uint64_t{at.width} * at.height;
        }
        // Has to run before seen[k] is set, or every frame would look like a repeat.
        distinct += !seen[k];
        seen[k] = true;
    }
    const uint64_t budget = MemoryBudget::Process().limit();
    if (copies > budget)
        return "--frames shows frames again whose pixels take " + GroupedNumber(copies) +
               " bytes, over the memory budget of " + GroupedNumber(budget) + "; raise it with --max-memory BYTES";
    // Cropping, resizing or reducing the colours of one input is not held to the output limit
    // here.
    if (!(job.frames || job.remove || job.split || job.unoptimize || inputs.size() > 1)) return std::nullopt;
    // Repeats count for --frames, as each is an output frame. From 3 frames, --frames 1,1,2 gives
    // 3 and --delete 1,1,2 gives 3 - 2 = 1. With neither option order is empty, so distinct is 0
    // and all frames count.
    const size_t count = job.frames ? order.size() : frames - distinct;
    return CheckOutputPixels(uint64_t{count} * width * height,
                             Plural(count, "frame", "frames") + " of " + std::to_string(width) + " x " +
                                 std::to_string(height));
}

// Every frame as it is seen, as DIR/NAME-001.gif, ... Each frame's pixels
// are given up once it is drawn.
bool Split(const HandlerModule& handler, const EditJob& job, gifwriter::Animation& animation) {
    // RunEdit refuses --split with several inputs, so the first name is the only one.
    const std::string in = DisplayName(job.inputs[0]);
    std::string error;
    if (!EnsureDirectory(job.output, &error)) {
        PrintError(error);
        return false;
    }
    // One canvas serves all the frames and is never restarted, because a frame may cover just part
    // of the screen and show earlier ones around it. The frames must therefore be added in order,
    // with none skipped.
    gifwriter::Compositor canvas;
    if (!canvas.Start(animation.screen.width, animation.screen.height, &error)) {
        PrintError(in + ": the logical screen: " + error);
        return false;
    }
    const gifwriter::Codec codec = CodecOf(handler);
    const std::string stem = OutputStem(job.inputs[0]);
    for (size_t k = 0; k < animation.frames.size(); ++k) {
        gifwriter::Animation still;
        // The frame has to be drawn before the next line frees its pixels. The swap with an empty
        // vector releases the memory, which clear() need not do.
        const bool ok = canvas.Add(animation, k, &error);
        std::vector<uint8_t>().swap(animation.frames[k].pixels);
        // The still is made from the canvas, as the frame's own pixels are gone by now. When Add
        // failed, FrameAsStill is not called, so error keeps Add's message.
        if (!ok || !gifwriter::FrameAsStill(codec, animation, canvas.canvas(), k, &still, &error)) {
            PrintError(in + ": frame " + std::to_string(k + 1) + ": " + error);
            return false;
        }
        const std::string name =
            NumberedName(stem, static_cast<unsigned>(k + 1), static_cast<unsigned>(animation.frames.size()), ".gif");
        // Stills are written one by one, so when one fails, those before it stay in the directory.
        if (!WriteAnimationFile(still, JoinPath(job.output, name), job.policy)) return false;
    }
    return true;
}

// Applies the job's options that need the frames' pixels, in a fixed order:
// frames kept, cropped, resized, written whole, colours reduced.
bool EditFrames(const HandlerModule& handler, const EditJob& job, gifwriter::Animation* animation,
                bool* badOption) {
    const std::string in = DisplayName(job.inputs[0]);
    const gifwriter::Codec codec = CodecOf(handler);
    std::string error;
    if (job.frames || job.remove) {
        std::string why;
        // Counted against the frames after joining, so with two inputs of 5 frames, 6 is the first
        // frame of the second.
        auto listed = ResolveFrames(job.frames ? *job.frames : *job.remove, animation->frames.size(), &why);
        if (!listed) {
            Usage(std::string(job.frames ? "--frames " : "--delete ") + why + ", but " + in + " has " +
                  Plural(animation->frames.size(), "frame", "frames"));
            *badOption = true;
            return false;
        }
        // The output's frames as indices into the present ones. --frames supplies it directly,
        // with its order and repeats; --delete has to work out what is left.
        std::vector<size_t> order;
        if (job.frames) {
            order = std::move(*listed);
        } else {
            // Marking the frames makes repeats in the --delete list harmless and keeps the
            // remaining frames in their order, whatever order the list had.
            std::vector<bool> gone(animation->frames.size(), false);
            for (size_t k : *listed) gone[k] = true;
            for (size_t k = 0; k < gone.size(); ++k)
                if (!gone[k]) order.push_back(k);
            if (order.empty()) {
                Usage("--delete removes every frame of " + in);
                *badOption = true;
                return false;
            }
        }
        // A frame listed three times is counted three times. This comes before KeepFrames so that
        // an oversized result is refused without being built.
        unsigned long long kept = 0;
        for (size_t k : order) kept += PixelsOf(animation->frames[k]);
        if (!WithinHeldPixels(in, "the frames kept", kept)) return false;
        gifwriter::EditResult result;
        if (!gifwriter::KeepFrames(codec, animation, order, &result, &error)) {
            PrintError(in + ": " + error);
            return false;
        }
        // Re-encoding is not an error: the job goes on, and standard error says which output
        // frames did not keep their image data.
        const std::vector<size_t> made = Reencoded(result);
        if (!made.empty())
            PrintError(in + ": " + FrameListText(made) + " of the output re-encoded: " +
                       (made.size() == 1 ? "it was drawn over frames now gone or moved, or cut to the screen"
                                         : "they were drawn over frames now gone or moved, or cut to the screen"));
    }
    if (job.crop) {
        const CropBox& c = *job.crop;
        // Touching the edge is allowed: 100x80+10+0 needs a screen at least 110 wide and 80 high.
        // The test is against the joined screen and, as --resize comes later, in the sizes before
        // scaling.
        if (uint32_t{c.left} + c.width > animation->screen.width || uint32_t{c.top} + c.height > animation->screen.height) {
            Usage("--crop " + std::to_string(c.width) + "x" + std::to_string(c.height) + "+" + std::to_string(c.left) +
                  "+" + std::to_string(c.top) + " reaches past the " + std::to_string(animation->screen.width) + " x " +
                  std::to_string(animation->screen.height) + " screen of " + in);
            *badOption = true;
            return false;
        }
        if (!gifwriter::Crop(codec, animation, c.left, c.top, c.width, c.height, nullptr, &error)) {
            PrintError(in + ": " + error);
            return false;
        }
    }
    if (job.resize) {
        // The colour limit is passed in, so --colors is dealt with during the resize and the
        // branch below is for jobs without --resize.
        if (!ResizeAnimation(codec, animation, job.resize->width, job.resize->height, job.colors.value_or(kMaxColors),
                             job.dither, &error)) {
            PrintError(in + ": " + error);
            return false;
        }
    } else if (job.colors && !ReduceAnimationColors(codec, animation, *job.colors, job.dither, &error)) {
        PrintError(in + ": " + error);
        return false;
    }
    // Last of the pixel steps, so whole frames are made from the cropped and reduced ones. It
    // never follows a resize, since RunEdit refuses the two together.
    if (job.unoptimize) {
        // A whole frame shows the colours of the frames under it too: those
        // that then show more than --colors are reduced again.
        if (!gifwriter::Unoptimize(codec, animation, nullptr, &error) ||
            (job.colors && !ReduceAnimationColors(codec, animation, *job.colors, job.dither, &error))) {
            PrintError(in + ": " + error);
            return false;
        }
    }
    return true;
}

// The options that change only blocks: timing, comments, background.
bool EditBlocks(const EditJob& job, gifwriter::Animation* animation, bool* badOption) {
    std::vector<gifwriter::Frame>& frames = animation->frames;
    const TimingOptions& t = job.timing;
    // Compared with the frames left after joining and --frames or --delete: a 10-frame input with
    // --frames 1-3 needs three delays.
    if (!t.delays.empty() && t.delays.size() != frames.size()) {
        Usage("--delays gives " + Plural(t.delays.size(), "delay", "delays") + " for " +
              Plural(frames.size(), "frame", "frames"));
        *badOption = true;
        return false;
    }
    // A list of delays takes precedence over a single delay; with neither, each frame keeps the
    // delay it has.
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!t.delays.empty()) frames[i].placement.delayCs = t.delays[i];
        else if (t.delay) frames[i].placement.delayCs = *t.delay;
    }
    // Tested separately from the value so that an animation keeps its own looping when --loop was
    // not given.
    if (t.loopGiven) animation->loop = t.loop;
    // Must come before the new comments are added, or --strip-comments together with --comment
    // would remove those as well.
    if (job.stripComments) {
        auto strip = [](std::vector<gifwriter::Extension>* list) {
            std::erase_if(*list, [](const gifwriter::Extension& e) { return e.IsComment(); });
        };
        // Comments can sit before any frame or after the last one, so both places are cleared.
        // Other extensions stay where they are.
        for (gifwriter::Frame& f : frames) strip(&f.before);
        strip(&animation->after);
    }
    // Added behind whatever already precedes the first frame, in the order given on the command
    // line.
    for (const std::string& text : job.comments) frames[0].before.push_back(gifwriter::MakeComment(text));
    if (job.background) animation->screen.background = *job.background;
    return true;
}

// Returns false on any failure, already reported. *badOption is set only when an option does not
// fit the input; otherwise it is left alone, and RunEdit takes the failure as one of processing.
bool RunJob(const GlobalSettings& settings, const EditJob& job, bool* badOption) {
    // The handler decodes the frames the options need, and tells whether a
    // file that ends inside its last image holds all of it.
    std::unique_ptr<HandlerModule> handler = OpenHandler(settings);
    if (!handler) return false;
    // The animations borrow these bytes, even after a join, so the files must stay open until the
    // output is written. Being declared before inputs, they are also destroyed after them. Holding
    // each by pointer keeps its address fixed while the vector grows.
    std::vector<std::unique_ptr<InputFile>> files;
    std::vector<gifwriter::Animation> inputs(job.inputs.size());
    // The blocks of every input are read before any pixel is decoded, so that OverBudget can judge
    // the whole job while a refusal is still cheap.
    for (size_t i = 0; i < job.inputs.size(); ++i) {
        files.push_back(std::make_unique<InputFile>());
        if (!ReadInput(*handler, job.inputs[i], files.back().get(), &inputs[i])) return false;
    }
    if (job.decodes()) {
        if (auto refused = OverBudget(job, inputs)) {
            PrintError(DisplayName(job.inputs[0]) + ": " + *refused);
            return false;
        }
        for (size_t i = 0; i < job.inputs.size(); ++i) {
            std::string error;
            // Reads the same bytes a second time, now with pixels, into the same animation that
            // held only blocks.
            if (!ReadGifAnimation(*handler, files[i]->bytes(), &inputs[i], &error)) {
                PrintError(DisplayName(job.inputs[i]) + ": " + error);
                return false;
            }
        }
    }
    // From here on the first input is the result: the others are appended to it and all later
    // steps change it in place.
    gifwriter::Animation& animation = inputs[0];
    for (size_t i = 1; i < job.inputs.size(); ++i) {
        gifwriter::EditResult result;
        std::string error;
        // Taken before the join for the message: adding 4 frames to 5 reports "frames 6-9".
        const size_t before = animation.frames.size();
        // Checked at each join, before the frames are moved in, so the total includes the input
        // about to be added.
        if (!WithinHeldPixels(DisplayName(job.inputs[i]), "the frames joined so far",
                              PixelsOf(animation) + PixelsOf(inputs[i])))
            return false;
        if (!gifwriter::AppendAnimation(CodecOf(*handler), &animation, std::move(inputs[i]), &result, &error)) {
            PrintError(DisplayName(job.inputs[i]) + ": " + error);
            return false;
        }
        const std::vector<size_t> made = Reencoded(result);
        if (!made.empty())
            PrintError(DisplayName(job.inputs[i]) + ": joined as frames " + std::to_string(before + 1) + "-" +
                       std::to_string(animation.frames.size()) + "; " + FrameListText(made) +
                       " of the output re-encoded: the screens or what shows through differ");
    }
    if (job.decodes() && !EditFrames(*handler, job, &animation, badOption)) return false;
    // Leaves before EditBlocks, which is why RunEdit refuses timing, comment and background
    // options with --split.
    if (job.split) return Split(*handler, job, animation);
    // Runs after all pixel steps because delays and comments belong to the output's frames, whose
    // number and order are settled only now.
    if (!EditBlocks(job, &animation, badOption)) return false;
    return WriteAnimationFile(animation, job.output, job.policy);
}

// Checks all that can be checked without opening a file, so a mistyped option is reported before
// any input is read.
int RunEdit(const ParsedArgs& args, const GlobalSettings& settings) {
    EditJob job;
    job.inputs = args.positional;
    if (job.inputs.empty()) return Usage("no input file");
    auto output = args.Last("output");
    if (!output) return Usage(args.Has("split") ? "no output directory given (-o DIR/)" : "no output given (-o OUT.gif)");
    if (output->empty()) return Usage("an empty output name");
    job.output = *output;
    job.policy.force = args.Has("force");
    if (auto bad = ReadTimingOptions(args, &job.timing)) return Usage(*bad);
    // Both options take the same list syntax, so one loop parses them and the name picks the
    // field. If an option is repeated, its last value counts.
    for (const char* name : {"frames", "delete"}) {
        auto text = args.Last(name);
        if (!text) continue;
        auto list = ParseFrameList(*text);
        if (!list)
            return Usage("--" + std::string(name) + " needs frame numbers from 1 (or from -1, the last) and ranges such as "
                         "1-5,7,3, not '" + *text + "'");
        (std::string_view(name) == "frames" ? job.frames : job.remove) = std::move(list);
    }
    if (job.frames && job.remove) return Usage("give --frames or --delete, not both");
    // Walks the values in command-line order: every --comment is kept, and the later of --dither
    // and --no-dither wins.
    for (const ParsedArgs::Value& v : args.values) {
        if (v.option == "comment") job.comments.push_back(v.value);
        else if (v.option == "dither") job.dither = true;
        else if (v.option == "no-dither") job.dither = false;
    }
    job.stripComments = args.Has("strip-comments");
    if (auto text = args.Last("background")) {
        auto n = ParseNumber(*text, 0, 255);
        if (!n) return Usage("--background needs a colour index from 0 to 255, not '" + *text + "'");
        job.background = static_cast<uint8_t>(*n);
    }
    job.split = args.Has("split");
    job.unoptimize = args.Has("unoptimize");
    if (auto text = args.Last("crop")) {
        // The parser's nullopt lands directly in the job, but the next line returns on it, so a
        // job that runs has no crop only when none was asked for.
        job.crop = ParseGeometry(*text, true);
        if (!job.crop) return Usage("--crop needs WxH+X+Y (such as 100x80+10+0), not '" + *text + "'");
    }
    if (auto text = args.Last("resize")) {
        job.resize = ParseGeometry(*text, false);
        if (!job.resize) return Usage("--resize needs WxH (such as 320x240), not '" + *text + "'");
    }
    if (auto text = args.Last("colors")) {
        auto n = ParseNumber(*text, 2, kMaxColors);
        if (!n) return Usage("--colors needs a number from 2 to 256, not '" + *text + "'");
        // Within 2 to 256 by now, so the cast loses nothing.
        job.colors = static_cast<unsigned>(*n);
    }
    // These checks come after all the options are read because they depend on the finished job.
    if (job.split) {
        if (job.inputs.size() > 1) return Usage("--split takes one input; join animations without it");
        if (job.timing.given() || !job.comments.empty() || job.stripComments || job.background)
            return Usage("--split writes each frame as a still: leave out timing, comment and background options");
        if (*output == "-") return Usage("--split writes files into a directory, not standard output");
    }
    if (job.resize && job.unoptimize) return Usage("--resize stores only what changes; leave out --unoptimize");
    // Skipped for --split, where the output names a directory and its ending says nothing about
    // the format.
    if (auto other = FormatFromPath(job.output); other && !job.split)
        return Usage("edit writes GIF files, but '" + job.output + "' names a " +
                     (*other == ImageFormat::kPng ? "PNG" : "BMP") + " file; name it .gif");
    // Separates two kinds of failure: an option that does not fit the input exits as a usage
    // error, anything else as a plain failure.
    bool badOption = false;
    if (RunJob(settings, job, &badOption)) return kExitOk;
    return badOption ? kExitUsage : kExitFailure;
}

// States the order of steps and the exit codes that EditFrames, EditBlocks and RunEdit carry out,
// so a change to either must be made here too.
constexpr std::string_view kEditDescription =
    "Changes a GIF without decoding what the change leaves alone: with --loop,\n"
    "--delay, --delays, --comment, --strip-comments and --background every\n"
    "frame's image data is copied byte for byte. Every comment, application\n"
    "extension (XMP, ICC profiles, unknown ones) and the background index are\n"
    "kept unless an option says otherwise.\n"
    "--frames LIST keeps the listed frames in the listed order (repeats allowed;\n"
    "1-5,7,3 counts from 1, -1 is the last, 5-1 runs backwards, 2--1 runs to\n"
    "the last); --delete LIST removes frames. The remaining frames show as they\n"
    "did: a frame whose picture depended on a frame now gone is re-encoded as\n"
    "what changes on the screen (saying so on standard error), and only such a\n"
    "frame, or a frame reaching past the screen that becomes the first (cut to\n"
    "it); the others keep their image data.\n"
    "--split -o DIR/ writes each frame as it is seen (composited) as a GIF of\n"
    "its own, DIR/NAME-001.gif, ... Several inputs are joined one after the\n"
    "other on a screen that holds each; frames are re-encoded only where the\n"
    "screens, or what would show through them, force it, and that is said.\n"
    "--unoptimize writes every frame whole (full-screen, as it is seen).\n"
    "--crop WxH+X+Y keeps that rectangle of the screen, exactly: frames inside\n"
    "it keep their image data. --resize WxH scales the frames as they are seen\n"
    "with a triangle (bilinear) filter, widened to average every input pixel\n"
    "when shrinking, reduces them to one palette for the whole animation and\n"
    "stores only what changes (through the optimiser of encode --optimize).\n"
    "--colors N leaves every frame of at most N\n"
    "colours as it is and maps the frames with more to one palette of N\n"
    "colours made from all of them (dithered unless --no-dither).\n"
    "Options apply in this order: joining, --frames/--delete, --crop,\n"
    "--resize or --colors, --unoptimize (with --colors, whole frames that show\n"
    "more colours are reduced again), then timing, comments and background.\n"
    "A frame number past the input's frames, a --crop past its screen and a\n"
    "--delays count other than the output's frames are usage errors (exit 2).\n"
    "Keeping, deleting or joining frames, --unoptimize and --split are refused\n"
    "before anything is decoded when output frames x screen is over\n"
    "--max-output-pixels (exit 1).\n"
    "The output is replaced only once it is completely written.";

}  // namespace

// The one function here visible outside this file; the option table and RunEdit are reached
// through the definition it returns.
const CommandDef& EditCommand() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const CommandDef command = {
        "edit",
        "change a GIF's timing or frames, split, join, crop or resize it",
        "pxl edit IN.gif -o OUT.gif [--loop N|none] [--delay CS|--delays CS,...] [--frames LIST|--delete LIST]\n"
        "                [--comment TEXT] [--strip-comments] [--background N]\n"
        "                [--unoptimize] [--crop WxH+X+Y] [--resize WxH] [--colors N] [--no-dither]\n"
        "       pxl edit IN.gif --split -o DIR/ [--frames LIST|--delete LIST]\n"
        "       pxl edit A.gif B.gif ... -o OUT.gif [options]",
        kEditDescription,
        kEditOptions,
        RunEdit,
    };
    return command;
}

}  // namespace pxl
