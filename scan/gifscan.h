// gifscan.h - the GIF structure scanner: one pass over a GIF's blocks, from a
// memory buffer or a host stream, that lists the logical screen, every image's
// place, tables and data extent, and the extensions around them. No LZW data
// is decoded; image data is passed over sub-block by sub-block.
//
// The scanner reads blocks the way the handler's loader finds images: any
// introducer other than 0x2C (image) and 0x3B (trailer) is taken as an
// extension, a label byte and a sub-block chain. So image n of a scan is the
// image the handler loads as sub-image n.
//
// Memory: the images' list, plus at most ScanLimits::maxComments comments of
// at most maxCommentBytes each and maxApplications application records. A
// file with more images than maxImages ends the scan with TooManyImages.
// Every call is noexcept; allocation failure ends the scan with NoMemory.
#ifndef PXL_GIFSCAN_H
#define PXL_GIFSCAN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pxlhost.h"

namespace gifscan {

// The bytes that mark a GIF's blocks, for code that reads or writes them.
constexpr uint8_t kImageIntroducer = 0x2C;
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kLabelGraphicControl = 0xF9;
constexpr uint8_t kLabelComment = 0xFE;
constexpr uint8_t kLabelApplication = 0xFF;
constexpr uint8_t kLabelPlainText = 0x01;
constexpr uint8_t kTableFlag = 0x80;  // in the screen's and an image's packed byte

// A colour table in the file. entries == 1 << bits, so an 8-entry table is
// 8 colours, 3 bits; the bitmap the handler loads it into may be deeper.
struct ColorTable {
    uint64_t offset = 0;   // first table byte, from the signature; 0 when absent
    uint16_t entries = 0;  // 2..256; 0 when absent
    uint8_t bits = 0;      // 1..8; 0 when absent
    bool sorted = false;   // the sort flag as stored
    bool present() const { return entries != 0; }
    uint32_t bytes() const { return 3u * entries; }
};

// Disposal methods as stored (values 4..7 are kept as read).
enum Disposal : uint8_t {
    kDisposalNone = 0,        // not specified
    kDisposalKeep = 1,        // leave the image in place
    kDisposalBackground = 2,  // restore the image's rectangle to the background
    kDisposalPrevious = 3,    // restore what was there before the image
};

// The graphic control extension that applies to an image: the last one read
// since the previous image (or plain-text block, which takes its own).
struct GraphicControl {
    bool present = false;
    uint8_t disposal = kDisposalNone;  // 0..7
    bool userInput = false;
    bool hasTransparent = false;
    uint8_t transparentIndex = 0;      // meaningful when hasTransparent
    uint16_t delayCs = 0;              // in 1/100 s
    uint64_t offset = 0;               // its 0x21 introducer, when present
};

struct Image {
    uint64_t blocksOffset = 0;      // first byte after the previous image (or the screen): its extensions start here
    uint64_t descriptorOffset = 0;  // its 0x2C introducer
    uint64_t dataOffset = 0;        // its LZW minimum code size byte; 0 when the file ends before it
    uint64_t dataEnd = 0;           // just past its block terminator; where the data ran out when !complete
    uint64_t dataBytes = 0;         // LZW data bytes in its sub-blocks (length bytes not counted)
    uint16_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    bool complete = false;          // the sub-block chain ended with its terminator inside the data
    uint8_t minCodeSize = 0;        // as stored, not judged here (the handler decodes IFH_GIF_MIN_CODE_SIZE_LOW..HIGH)
    ColorTable localTable;
    GraphicControl control;
};

struct Screen {
    uint16_t width = 0, height = 0;
    uint8_t background = 0;       // background colour index
    uint8_t aspect = 0;           // pixel aspect byte as stored (0: none)
    uint8_t colorResolution = 0;  // 1..8 as stored + 1
    ColorTable globalTable;
};

struct Comment {
    uint32_t beforeImage = 0;     // index of the image it precedes; images.size() when after the last
    uint64_t offset = 0;          // its 0x21 introducer
    uint32_t bytes = 0;           // its whole length across sub-blocks (text may hold less)
    std::string text;             // the first ScanLimits::maxCommentBytes bytes, as stored
};

struct Application {
    uint32_t beforeImage = 0;     // as for Comment
    uint64_t offset = 0;          // its 0x21 introducer
    std::string name;             // identifier and authentication code as stored ("NETSCAPE2.0"), up to 11 bytes
};

// A block between images other than an image: an extension (graphic
// controls included) or a block of an unknown introducer, whole.
struct Block {
    uint32_t beforeImage = 0;     // as for Comment
    uint64_t offset = 0;          // its introducer
    uint64_t end = 0;             // just past its terminator
};

enum class ScanEnd : uint8_t {
    Trailer,        // the trailer was read: the normal end
    NoTrailer,      // the data ended between blocks, before any trailer
    Truncated,      // the data ended inside a block (endOffset: that block's first byte)
    NotGif,         // no "GIF87a" / "GIF89a" signature, or fewer than 6 bytes
    TooManyImages,  // ScanLimits::maxImages images (or maxBlocks blocks) listed; the rest are not
    StreamError,    // the stream failed with streamCode (not for running out of data)
    NoMemory,       // the images' list could not grow
};

struct ScanLimits {
    size_t maxImages = size_t{1} << 20;   // 1,048,576 images of 80 bytes: at most 84 MB of list
    size_t maxComments = 256;             // comments kept with their text; all are counted
    size_t maxCommentBytes = 4096;        // text kept per comment
    size_t maxApplications = 256;         // application extensions kept by name; all are counted
    bool listBlocks = false;              // list every whole block but images in Scan::blocks
    size_t maxBlocks = size_t{1} << 22;   // listed blocks at most (24 bytes each); past it TooManyImages
};

struct Scan {
    ScanEnd end = ScanEnd::NotGif;
    APIRET streamCode = 0;         // StreamError: the stream's code
    uint64_t endOffset = 0;        // just past the trailer; the end of the data; or the cut or failing block
    uint64_t origin = 0;           // stream position of the signature (0 for memory); offsets count from it
    bool gif89a = false;           // "GIF89a"; else "GIF87a"
    uint64_t screenEnd = 0;        // just past the screen descriptor and global table: the first block
    Screen screen;
    std::array<uint8_t, 768> globalColors{};  // the global table's bytes (r, g, b), zero behind it
    std::vector<Image> images;
    std::optional<uint16_t> loopCount;  // the first looping extension's count (0: forever)
    uint64_t loopOffset = 0;            // that extension's introducer
    std::vector<Block> blocks;          // with ScanLimits::listBlocks: every whole block but images, in order
    std::vector<Comment> comments;      // the first maxComments
    std::vector<Application> applications;  // the first maxApplications
    uint32_t commentCount = 0;       // every comment extension
    uint32_t applicationCount = 0;   // every application extension, the looping one included
    uint32_t plainTextCount = 0;     // plain-text extensions
    uint32_t otherBlockCount = 0;    // extensions of unknown label, and unknown introducers

    // Read to the trailer, or to the end of the data between blocks.
    bool whole() const { return end == ScanEnd::Trailer || end == ScanEnd::NoTrailer; }
};

// Scans bytes that start with the signature.
Scan ScanMemory(std::span<const uint8_t> bytes, const ScanLimits& limits = {}) noexcept;

// Scans a host stream from its current position (the signature), seeking over
// image and extension data, and sets it back to where it began.
Scan ScanStream(HGSTREAM hgs, const ScanLimits& limits = {}) noexcept;

// The bytes of a table inside the scanned buffer; empty when absent or cut.
std::span<const uint8_t> TableBytes(std::span<const uint8_t> bytes, const ColorTable& table) noexcept;

// A read stream that holds a GIF of image `index` alone: the scanned file's
// signature, screen and global table, followed directly by the image's own
// blocks (its extensions, descriptor, local table and data), and a trailer
// when the image is whole (so a cut image ends where the file does).
// Loading sub-image 1 from it loads what loading sub-image index + 1 of the
// whole file loads, without walking the images before it. The stream reads
// the bytes in place: they (or `base`) must outlive the stream. Close it
// with PxlCloseStream.
APIRET OpenImageStream(std::span<const uint8_t> bytes, const Scan& scan, size_t index,
                       PHGSTREAM phgs) noexcept;
// The same over a host stream the scan was made from; reads go to `base` at
// the scan's positions, so `base` must not be used while this one is open.
APIRET OpenImageStream(HGSTREAM base, const Scan& scan, size_t index, PHGSTREAM phgs) noexcept;

// A read stream of the scanned file's head followed by its bytes from `from`
// (a block boundary: screenEnd, or an image's blocksOffset or dataEnd) to the
// trailer, or to the end (at most 4 GiB of it). Loading sub-image k from it
// loads the k-th image at or after `from`, or fails as a walk of the whole
// file past the images before would.
APIRET OpenStreamFrom(std::span<const uint8_t> bytes, const Scan& scan, uint64_t from, PHGSTREAM phgs) noexcept;
// The same over the host stream the scan was made from, `size` bytes long
// from the scan's origin; as for OpenImageStream over a stream.
APIRET OpenStreamFrom(HGSTREAM base, uint64_t size, const Scan& scan, uint64_t from, PHGSTREAM phgs) noexcept;

// "trailer", "no trailer", "cut short", ... for messages.
const char* ScanEndText(ScanEnd end) noexcept;

}  // namespace gifscan

#endif  // PXL_GIFSCAN_H
