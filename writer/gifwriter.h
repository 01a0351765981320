// gifwriter.h - GIF animations as data: reading a GIF's frames without
// decoding them, decoding a frame's indices through the handler, compositing
// frames as browsers show them, and writing an animation back, copying the
// image data of untouched frames byte for byte.
//
// The handler stays the only LZW decoder: a program passes the entry points
// it loaded (dlopen, as pxl does) in a Codec. Blocks are read with the
// structure scanner. Nothing here keeps global state; calls on different
// animations run in parallel.
//
// Memory: an Animation read from bytes borrows their image data (the bytes
// must outlive it, or call OwnImageData); extensions are copied. Pixels are
// held only for the frames decoded.
#ifndef PXL_GIFWRITER_H
#define PXL_GIFWRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pxlhost.h"

namespace gifwriter {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A colour table. Read from a file it has 2..256 entries, a power of two;
// built by a program it may have any count from 1 to 256, and is written
// padded with black to the next power of two. Empty: no table.
struct ColorTable {
    std::vector<Rgb> colors;
    bool sorted = false;  // the sort flag as stored
    bool present() const { return !colors.empty(); }
    bool operator==(const ColorTable&) const = default;
};

// Disposal methods as a graphic control stores them (0..7).
constexpr uint8_t kDisposalNone = 0;        // not specified: the image stays, as for kDisposalKeep
constexpr uint8_t kDisposalKeep = 1;        // leave the image in place
constexpr uint8_t kDisposalBackground = 2;  // clear the image's rectangle (to transparent, as browsers do)
constexpr uint8_t kDisposalPrevious = 3;    // restore what was there before the image
constexpr uint8_t kDisposalReservedPrevious = 4;  // reserved; browsers take it as kDisposalPrevious

// What compositing does with a frame's rectangle before the next frame.
enum class DisposalAction : uint8_t { kKeep, kClear, kRestore };

// As Chromium and Firefox draw: 0 and 1 keep; 2 clears; 3 and the reserved
// 4 restore the rectangle as it was before the frame; the reserved 5..7 keep
// (Chromium 156 keeps the image there; Pillow restores).
DisposalAction ActionOf(uint8_t disposal) noexcept;

// Where and how one frame is placed, timed and drawn: the frame's image
// descriptor and graphic control in one record.
struct Placement {
    uint16_t left = 0;    // on the logical screen; may reach past its edge
    uint16_t top = 0;
    uint16_t width = 0;   // of the image; 0 draws nothing
    uint16_t height = 0;
    uint16_t delayCs = 0;                  // in 1/100 s
    uint8_t disposal = kDisposalNone;      // 0..7 as stored; written back as it is
    std::optional<uint8_t> transparent;    // the index drawn see-through
    bool userInput = false;                // the graphic control's user input flag
    bool interlaced = false;               // rows stored in four passes (stored data only)
    bool graphicControl = false;           // read with a graphic control: one is written even when
                                           // every field above is the default
    ColorTable localTable;                 // the frame's own table; empty: the global one applies
};

// An extension block (or a block of an unknown introducer) as stored: the
// introducer, the label, the sub-blocks and their terminator. Comments,
// application extensions (XMP, ICC, unknown ones), plain text and graphic
// controls that apply to no image are kept so, in their order.
struct Extension {
    std::vector<uint8_t> bytes;
    uint8_t label() const { return bytes.size() > 1 ? bytes[1] : 0; }
    bool IsComment() const;
    bool IsApplication() const;
    bool IsPlainText() const;
};

// A comment extension holding text (split into sub-blocks of 255 bytes).
Extension MakeComment(std::string_view text);
// The data of an extension's sub-blocks, joined (a comment's text).
std::string ExtensionData(const Extension& ext);
// An application extension's identifier and authentication code
// ("XMP DataXMP", "ICCRGBG1012"); empty for other blocks.
std::string ApplicationName(const Extension& ext);

// A frame's image data as a file holds it: the minimum code size byte, the
// sub-blocks and their terminator. Either borrowed from the bytes an
// animation was read from, or owned.
class ImageData {
public:
    ImageData() = default;
    static ImageData Borrow(std::span<const uint8_t> bytes) {
        ImageData d;
        d.borrowed_ = bytes;
        return d;
    }
    static ImageData Own(std::vector<uint8_t> bytes) {
        ImageData d;
        d.owned_ = std::move(bytes);
        return d;
    }
    std::span<const uint8_t> bytes() const { return owned_.empty() ? borrowed_ : std::span<const uint8_t>(owned_); }
    bool empty() const { return bytes().empty(); }
    bool borrowed() const { return owned_.empty() && !borrowed_.empty(); }
    // Copies borrowed bytes, so the source may go.
    void MakeOwned() {
        if (borrowed()) owned_.assign(borrowed_.begin(), borrowed_.end());
        borrowed_ = {};
    }
    void clear() {
        owned_.clear();
        borrowed_ = {};
    }

private:
    std::vector<uint8_t> owned_;
    std::span<const uint8_t> borrowed_;
};

struct Frame {
    std::vector<Extension> before;  // the blocks between the previous frame (or the screen) and this one
    Placement placement;
    // As stored: written back byte for byte while not empty. Whoever changes
    // the pixels clears it; an empty one is encoded from the pixels.
    ImageData data;
    bool complete = true;         // the data ended with its terminator (a cut file's last frame may not)
    std::vector<uint8_t> pixels;  // width * height indices, top row first, once decoded; else empty
};

struct Screen {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t background = 0;       // background colour index, kept as it is
    uint8_t aspect = 0;           // pixel aspect byte as stored (0: none)
    uint8_t colorResolution = 8;  // bits per primary, 1..8
};

struct Animation {
    bool gif89a = true;            // the signature read; 87a is written only when nothing needs 89a
    Screen screen;
    ColorTable globalTable;
    std::optional<uint16_t> loop;  // a looping extension with this count (0: for ever), or none
    std::vector<Frame> frames;
    std::vector<Extension> after;  // the blocks after the last frame, before the trailer
};

// The table frame `index` is drawn with: its own, else the global one, else
// the 256-level grey ramp the handler loads a frame without any table with.
const ColorTable& FrameColors(const Animation& animation, size_t index) noexcept;

// Makes every frame's borrowed image data its own copy.
void OwnImageData(Animation* animation);

// ---- reading ---------------------------------------------------------------

enum class ReadStatus : uint8_t {
    kOk,         // read to the trailer, or to the end of the data between blocks
    kCutShort,   // the data ends inside a block: the frames before it are read, the last
                 // may be incomplete (Frame::complete false); blocks after it are lost
    kNotGif,     // no GIF87a / GIF89a signature and screen
    kTooLarge,   // more images or extension blocks than the scanner lists
    kNoMemory,
};

// Reads the blocks of the GIF in bytes into *animation without decoding any
// pixels: the image data is borrowed from bytes. The looping extension that
// gives the loop count is taken out of the extensions (it is written from
// Animation::loop); every other block is kept where it was.
ReadStatus ReadAnimation(std::span<const uint8_t> bytes, Animation* animation) noexcept;

// "cut short", ... for messages.
const char* ReadStatusText(ReadStatus status) noexcept;

// ---- decoding through the handler ------------------------------------------

// The handler's entry points as the program loaded them.
struct Codec {
    PFN_IFHLOADIMAGE load = nullptr;  // decodes every frame's pixels
    PFN_IFHSAVEIMAGE save = nullptr;  // not used: the writer encodes image data itself
};

// Decodes frame `index` of the animation through codec.load, from a GIF of
// the animation's head and that frame alone (as loading that image of the
// whole file would). Returns the handler's code (0: decoded). *pixels gets
// width * height indices, top row first. When the handler made a bitmap but
// failed (damaged data), *pixels holds what it loaded (rows past the damage
// index 0) and *loaded is set; otherwise *loaded is false on failure.
APIRET DecodeFrame(const Codec& codec, const Animation& animation, size_t index, std::vector<uint8_t>* pixels,
                   bool* loaded = nullptr) noexcept;

// ---- compositing -------------------------------------------------------------

// Red, green, blue and alpha per pixel, top row first. Alpha is 0xFF where
// an image drew, 0 (with red, green and blue 0) where none did or a frame
// was cleared.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// The canvas of an animation frame by frame, as browsers draw it: fully
// transparent at the start; each frame at its offset (clipped to the screen)
// over what the frames before left, its transparent index see-through, an
// index past its table black; then disposed of as ActionOf says. Restoring
// keeps only the frame's rectangle, so time and memory follow the pixels
// drawn, not the canvas.
class Compositor {
    struct Rect {
        uint32_t left = 0, top = 0, width = 0, height = 0;
    };

public:
    // The state before an Add of some placement, kept over only what that
    // Add changes (the previous frame's rectangle and the new one's), so
    // that Restore can go back to it while the canvas has changed nowhere
    // else since.
    class Mark {
        friend class Compositor;
        Rect last_;
        DisposalAction lastAction_ = DisposalAction::kKeep;
        std::vector<uint8_t> saved_;  // the compositor's own
        Rect areas_[2];               // the canvas kept: last_ and the new rectangle, one when it holds the other
        std::vector<uint8_t> pixels_;
    };

    // Fails (false, *error set) when the canvas cannot be allocated or is
    // over the host's pixel cap.
    bool Start(uint32_t width, uint32_t height, std::string* error);
    // The same, drawing onto the caller's canvas of width * height * 4 bytes
    // (laid out as RgbaImage's, all 0 at the start) instead of one of its
    // own, for a caller that keeps its own copy of the canvas anyway:
    // canvas() is then empty. A copy of the compositor draws onto the same
    // bytes.
    bool StartOn(uint8_t* rgba, uint32_t width, uint32_t height, std::string* error);
    // Whether a canvas of width x height can be started: not empty, within
    // the host's pixel cap (false with *error set when not).
    static bool CheckScreen(uint32_t width, uint32_t height, std::string* error);

    // Disposes of the previous frame, then draws this one: pixels holds
    // at.width * at.height indices. canvas() then shows the frame.
    bool Add(const Placement& at, std::span<const uint8_t> pixels, const ColorTable& colors, std::string* error);
    // The same for a decoded frame of the animation, with its own table.
    bool Add(const Animation& animation, size_t index, std::string* error);
    // Disposes of the previous frame, then takes a frame that clears its
    // rectangle (ActionOf kClear) without drawing it: what it drew is gone
    // before the next frame, so its pixels are not needed. canvas() does not
    // show it.
    void AddCleared(const Placement& at);

    // A mark to go back to before adding `next` (throws std::bad_alloc).
    Mark Save(const Placement& next) const;
    void Restore(const Mark& mark);
    // Makes the last frame's disposal clear its rectangle (the canvas it
    // shows is unchanged).
    void ClearLastOnDispose() { lastAction_ = DisposalAction::kClear; }

    const RgbaImage& canvas() const { return canvas_; }

private:
    Rect Clip(const Placement& at) const;
    void Dispose();
    void Reset();
    uint8_t* PixelAt(uint32_t x, uint32_t y) {
        return (external_ ? external_ : canvas_.rgba.data()) + (size_t{y} * width_ + x) * 4;
    }

    RgbaImage canvas_;
    uint8_t* external_ = nullptr;             // StartOn's canvas, drawn on in place of canvas_
    uint32_t width_ = 0, height_ = 0;
    Rect last_;                               // the previous frame's rectangle on the canvas
    DisposalAction lastAction_ = DisposalAction::kKeep;
    std::vector<uint8_t> saved_;              // what last_ held before that frame, for kRestore
};

// What showing frame `index` needs of each frame up to it, from placements
// and disposals alone (nothing decoded): kDraw frames are composited as
// usual, kClear frames through Compositor::AddCleared, kSkip frames not at
// all. Skipped: every frame before the last one that covers the screen
// without a transparent index and leaves its picture or a cleared screen
// (not restore to previous), and every earlier frame that restores to
// previous (it leaves the canvas as it found it). The result has index + 1
// entries; compositing as it says gives frame index's canvas exactly.
enum class FrameNeed : uint8_t { kSkip, kClear, kDraw };
// Whether the frame covers every pixel of the screen with no transparent
// index, hiding whatever was drawn before it.
bool HidesScreen(const Placement& at, const Screen& screen) noexcept;
std::vector<FrameNeed> FramesNeededFor(const Animation& animation, size_t index);

// ---- encoding and writing ------------------------------------------------------

// Encodes frame's pixels as its image data, drawn with `colors` (its own
// table or the global one), through the LZW encoder at the smallest code
// size that holds the highest index used (2..8). The frame's own table is
// cut to the entries its pixels reach, so it is written as 2^k entries for
// code size k; it is no longer interlaced. False with *error set when it
// cannot (no memory).
bool EncodeFrame(const Codec& codec, Frame* frame, const ColorTable& colors, std::string* error);

// When every frame has a local table and each is the start of the longest
// one (the same table, cut to what each frame uses), makes that table the
// global one (there must be none yet, or the same) and drops the local ones.
void ShareOneTable(Animation* animation);

// Receives the bytes of a GIF piece by piece; returns false to stop.
using Sink = std::function<bool(std::span<const uint8_t>)>;

// Writes the animation: header, screen, global table, looping extension,
// then per frame its kept blocks, graphic control (when it had one or
// anything in it is set), descriptor, local table and image data, then the
// blocks after the last frame and the trailer. Every frame must have image
// data. Returns false when a frame has none (with *error set) or the sink
// stopped.
bool WriteAnimation(const Animation& animation, const Sink& sink, std::string* error);

// The number of bytes WriteAnimation writes.
size_t AnimationSize(const Animation& animation);

}  // namespace gifwriter

#endif  // PXL_GIFWRITER_H
