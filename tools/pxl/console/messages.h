// messages.h - what pxl says when something fails, in one place: plain words
// first and the result code's name after them, the same wording from every
// command, and one JSON shape for a message.
#ifndef PXL_TOOL_MESSAGES_H
#define PXL_TOOL_MESSAGES_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pxlhost.h"

namespace pxl {

// 8004 -> "8,004".
std::string GroupedNumber(uint64_t n);

// "1 image", "70,000 images".
std::string Plural(uint64_t n, const char* one, const char* many);

// A pixel count for people: "950 pixels", "4.3 Gpixels", "268 Mpixels"
// (powers of 1000; one decimal below 10).
std::string PixelAmount(uint64_t pixels);

// The kind of file the first bytes announce ("a PNG", "a BMP", "a GIF", "a
// JPEG", ...), or empty when they announce none we know.
std::string_view SniffedKind(std::span<const uint8_t> head);

// "not a GIF file (it starts like a PNG)", "not a GIF file (the file is
// empty)", "not a GIF file (it is only 3 bytes long)", or plain "not a GIF
// file"; head is the start of the file, size its length.
std::string NotGifText(std::span<const uint8_t> head, uint64_t size);
// The same for the encoder's inputs: "not a PNG, BMP or GIF file (it starts like a JPEG)".
std::string NotEncoderInputText(std::span<const uint8_t> head, uint64_t size);

// A result code after the words it explains: "... (IFH_ERR_BAD_DATA)".
std::string CodeSuffix(APIRET rc);
// The host's own words for a code, then its name: "the device is full (GSI_ERR_NO_SPACE)".
std::string CodeExplained(APIRET rc);

// "<subject> is 65535 × 65535 = 4.3 Gpixels, over the limit of 268 Mpixels
// (raise it with --max-pixels)"; without a size, "<subject> has more pixels
// than the limit of ...".
std::string OverPixelLimitText(const std::string& subject, std::optional<uint64_t> width,
                               std::optional<uint64_t> height, uint64_t maxPixels);

// What is known about a load of image `image` that failed with `rc`.
struct LoadFailure {
    unsigned image = 1;                     // counted from 1
    APIRET rc = 0;
    bool found = false;                     // the handler reached the image and asked for its bitmap
    uint64_t fileSize = 0;                  // bytes in the file
    std::optional<uint64_t> dataEnd;        // bytes up to the end of the image's data (cut-short images)
    std::optional<uint64_t> brokenBlock;    // offset of a block that runs past the end of the file
    std::optional<uint8_t> brokenIntroducer;  // that block's first byte
    std::optional<unsigned> imageCount;     // images the file holds, when a missing image is asked for
    std::optional<uint32_t> width, height;  // the image's declared size, when known
    uint64_t maxPixels = 0;                 // the host's pixel cap at the time
};

// "image 2 does not exist (the file holds 1 image)", "image 1 is cut short:
// its data ends at byte 5,210 of 8,004 (IFH_ERR_END_OF_DATA)", "image 1 is
// 65535 × 65535 = 4.3 Gpixels, over the limit of 268 Mpixels (raise it with
// --max-pixels)", ...
std::string LoadFailureText(const LoadFailure& failure);

// Why a PNG's tRNS chunk (its transparency) was dropped as it was read.
enum class TrnsProblem {
    kBadCrc,             // the chunk's CRC does not match its bytes
    kAfterImageData,     // it follows the first IDAT chunk
    kBeforePalette,      // a palette image's, before its PLTE chunk
    kEmpty,              // a palette image's, with no entries
    kLongerThanPalette,  // more entries than the palette has
    kWrongLength,        // a greyscale or RGB image's, not 2 or 6 bytes long
    kSecond,             // another one was taken before it
    kRefused,            // libpng dropped it for a reason of its own
};

struct DroppedTrns {
    uint64_t offset = 0;  // the chunk's first byte (its length field), counted from 0
    TrnsProblem problem = TrnsProblem::kRefused;
    uint32_t length = 0;             // the chunk's data bytes
    uint32_t expected = 0;           // kLongerThanPalette: palette entries; kWrongLength: bytes
    bool grey = false;               // kWrongLength: a greyscale image, else RGB
    std::optional<uint64_t> used;    // the offset of the tRNS chunk used instead, if any
    std::string libpngWords;         // kRefused: what libpng said
};

// "the tRNS chunk (transparency) at byte 58 has a bad CRC; it was dropped,
// so the image is read without transparency".
std::string DroppedTrnsText(const DroppedTrns& dropped);

// "the BMP's pixel data is said to start at byte 20, inside its headers,
// which take 54 bytes"; offsets counted from 0.
std::string BmpDataInHeadersText(uint64_t dataOffset, uint64_t headersSize);
// "the pixel data at byte 71 cuts the colour table short: 4 of its 16
// entries are read (pixels of the others are black)"; with none read, "...:
// none of its 16 entries is there".
std::string BmpTableCutText(uint64_t dataOffset, uint32_t read, uint32_t declared);
// "the run-length data puts 12 pixels past the ends of their rows (the first
// in row 3 from the top); they were dropped".
std::string RleSpillText(uint64_t pixels, uint32_t firstRow);

// Prints "pxl: FILE: warning: TEXT" on standard error for each text.
void ReportWarnings(const std::string& file, const std::vector<std::string>& texts);

// A message about one file, or one image of it.
struct Message {
    std::string file;             // the name as given; "-" is standard input
    unsigned image = 0;           // 0: the file as a whole
    std::optional<APIRET> code;   // the result code behind it, if any
    std::string text;             // plain words, the code's name at the end when there is one
};

// "x.gif: image 2 does not exist (the file holds 1 image)".
std::string MessageLine(const Message& message);
// Prints "pxl: " + MessageLine on standard error.
void Report(const Message& message);

// A JSON string literal for any bytes: UTF-8 passes through, control
// characters are escaped, and each byte that is not part of valid UTF-8
// becomes \udcXX (XX its value), so a file name survives exactly.
std::string JsonString(std::string_view bytes);
// {"file": ..., "image": N or null, "code": "NAME" or null, "value": N or null, "message": ...}
std::string MessageJson(const Message& message);

}  // namespace pxl

#endif  // PXL_TOOL_MESSAGES_H
