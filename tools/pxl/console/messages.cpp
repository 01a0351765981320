// messages.cpp - the wording of pxl's failures and their JSON form.
#include "messages.h"

#include <cstdio>
#include <cstring>

#include "batch.h"
#include "gifscan.h"
#include "input.h"

namespace pxl {

// Words failures and warnings for people, and writes the same messages as JSON. The text functions
// build strings from result codes, file offsets and the first bytes of a file, sharing the helpers
// for grouped numbers, plurals and code suffixes, and print nothing themselves. Report is the way
// out to standard error: ReportWarnings goes through it, and it adds the program and file names
// before handing over one line. MessageJson takes the same Message but returns an object, with
// JsonString keeping even bytes that are not UTF-8 representable.
std::string GroupedNumber(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left, except at the very start.
        // For 1234567 that is before the 2 (six left) and the 5 (three left), giving "1,234,567";
        // "123" gets none.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string PixelAmount(uint64_t pixels) {
    static constexpr struct {
        uint64_t scale;
        const char* unit;
    } kUnits[] = {{1000000000, "Gpixels"}, {1000000, "Mpixels"}, {1000, "kpixels"}};
    // The units run from largest to smallest, so the first one not above the count is used; counts
    // below 1,000 fall through to the plain number.
    for (const auto& u : kUnits) {
        if (pixels < u.scale) continue;
        const double v = static_cast<double>(pixels) / static_cast<double>(u.scale);
        char text[32];
        // The bound is 9.95 and not 10 because "%.1f" would round 9.95 and up to "10.0". 1,500,000
        // gives "1.5 Mpixels" and 16,000,000 gives "16 Mpixels".
        if (v < 9.95) std::snprintf(text, sizeof text, "%.1f %s", v, u.unit);
        else std::snprintf(text, sizeof text, "%.0f %s", v, u.unit);
        return text;
    }
    return GroupedNumber(pixels) + (pixels == 1 ? " pixel" : " pixels");
}

// The caller passes both forms, so irregular plurals such as "entry" and "entries" work. Zero
// takes the plural.
std::string Plural(uint64_t n, const char* one, const char* many) {
    return GroupedNumber(n) + " " + (n == 1 ? one : many);
}

namespace {

bool StartsWith(std::span<const uint8_t> head, std::string_view magic) {
    return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

std::string WhyNot(std::span<const uint8_t> head, uint64_t size, std::string_view self) {
    if (size == 0) return " (the file is empty)";
    std::string_view kind = SniffedKind(head);
    // A kind equal to self is not named, as the text would then say that the file is not a GIF but
    // starts like one.
    if (!kind.empty() && kind != self) return " (it starts like " + std::string(kind) + ")";
    if (size < 8) return " (it is only " + Plural(size, "byte", "bytes") + " long)";
    return "";
}

}  // namespace

std::string_view SniffedKind(std::span<const uint8_t> head) {
    // Entries with a zero byte carry their length: built from a plain literal, a string_view stops
    // at the first zero, and one that starts with a zero would be empty and match every file.
    static constexpr struct {
        std::string_view magic;
        std::string_view kind;
    } kKinds[] = {
        {"\x89PNG\r\n\x1a\n", "a PNG"},
        {"GIF87a", "a GIF"},
        {"GIF89a", "a GIF"},
        {"BM", "a BMP"},
        {"\xFF\xD8\xFF", "a JPEG"},
        {{"II*\0", 4}, "a TIFF"},
        {{"MM\0*", 4}, "a TIFF"},
        {"%PDF", "a PDF"},
        {"PK\x03\x04", "a ZIP archive"},
        {"\x1f\x8b", "gzip data"},
        {{"\0\0\1\0", 4}, "an icon"},
    };
    for (const auto& k : kKinds)
        if (StartsWith(head, k.magic)) return k.kind;
    // RIFF is a container for several formats, so the form name at offset 8, after the four size
    // bytes, decides. The length is tested before those bytes are read.
    if (StartsWith(head, "RIFF") && head.size() >= 12 && std::memcmp(head.data() + 8, "WEBP", 4) == 0)
        return "a WebP image";
    return {};
}

std::string NotGifText(std::span<const uint8_t> head, uint64_t size) {
    // Six bytes are needed for a whole signature. A shorter file that starts with "GIF8" goes on
    // to WhyNot, which gives its length instead.
    if (StartsWith(head, "GIF8") && size >= 6)
        return "not a GIF file (its version is neither 87a nor 89a)";
    return "not a GIF file" + WhyNot(head, size, "a GIF");
}

std::string NotEncoderInputText(std::span<const uint8_t> head, uint64_t size) {
    return "not a PNG, BMP or GIF file" + WhyNot(head, size, "");
}

std::string CodeSuffix(APIRET rc) { return std::string(" (") + PxlResultName(rc) + ")"; }

std::string CodeExplained(APIRET rc) { return PxlResultMessage(rc) + CodeSuffix(rc); }

std::string OverPixelLimitText(const std::string& subject, std::optional<uint64_t> width,
                               std::optional<uint64_t> height, uint64_t maxPixels) {
    const std::string limit = "the limit of " + PixelAmount(maxPixels) + " (raise it with --max-pixels)";
    // The sizes are spelled out only when both are known; with either missing, the sentence names
    // just the limit.
    if (width && height)
        return subject + " is " + std::to_string(*width) + " × " + std::to_string(*height) + " = " +
               PixelAmount(*width * *height) + ", over " + limit;
    return subject + " has more pixels than " + limit;
}

// Picks the sentence from the code together with how far the reader got. The pixel limit is tested
// first, whether or not the image was found. After that, f.found separates faults in the image
// itself from faults met on the way to it, because the same end-of-data code means a truncated
// image in one case and a missing image in the other.
std::string LoadFailureText(const LoadFailure& f) {
    const std::string image = "image " + std::to_string(f.image);
    const std::string code = CodeSuffix(f.rc);
    const bool ended = f.rc == IFH_ERR_END_OF_DATA || f.rc == GSI_ERR_END_OF_DATA;
    if (f.rc == PXL_ERR_TOO_LARGE) return OverPixelLimitText(image, f.width, f.height, f.maxPixels);
    if (f.found) {
        if (ended) {
            // With no known end of data, or one at or past the file size, the file itself is what
            // ran out. Otherwise the data stopped early inside a longer file, as in "its data ends
            // at byte 500 of 2,000".
            if (!f.dataEnd || *f.dataEnd >= f.fileSize)
                return image + " is cut short: the file ends inside its data, at byte " +
                       GroupedNumber(f.fileSize) + code;
            return image + " is cut short: its data ends at byte " + GroupedNumber(*f.dataEnd) + " of " +
                   GroupedNumber(f.fileSize) + code;
        }
        switch (f.rc) {
            case IFH_ERR_BAD_DATA:
                return image + " is damaged: its compressed data uses codes that were never defined" + code;
            case IFH_ERR_BAD_CODE_SIZE:
                return image + " is damaged: its LZW minimum code size is outside " +
                       std::to_string(IFH_GIF_MIN_CODE_SIZE_LOW) + " to " + std::to_string(IFH_GIF_MIN_CODE_SIZE_HIGH) +
                       code;
            case PXL_ERR_BAD_SIZE:
                return image + " is empty: its width or height is 0" + code;
            case IFH_ERR_NO_MEMORY:
            case PXL_ERR_NO_MEMORY:
                return "not enough memory to load " + image + code;
            default:
                return image + " fails to load: " + CodeExplained(f.rc);
        }
    }
    // Here the image was never found, so this code means the number asked for is past the last
    // image. The count is added when it is known, and the code suffix is left out.
    if (f.rc == IFH_ERR_END_OF_DATA) {
        std::string text = image + " does not exist";
        if (f.imageCount)
            text += *f.imageCount == 0 ? " (the file holds no images)"
                                       : " (the file holds " + Plural(*f.imageCount, "image", "images") + ")";
        return text;
    }
    if (f.rc == GSI_ERR_END_OF_DATA)
        return "the file is cut short: it ends at byte " + GroupedNumber(f.fileSize) + ", before " + image +
               " is reached" + code;
    if (f.rc == GSI_ERR_BAD_SEEK) {
        std::string block = "a block";
        if (f.brokenBlock) {
            // Offsets count from 0 but messages count bytes from 1, so a block at offset 13 is
            // reported as byte 14.
            block = "the block at byte " + GroupedNumber(*f.brokenBlock + 1);
            // The introducer is quoted only when it is neither an extension's nor an image's,
            // since a known one would not explain the damage.
            if (f.brokenIntroducer && *f.brokenIntroducer != gifscan::kExtensionIntroducer &&
                *f.brokenIntroducer != gifscan::kImageIntroducer) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", *f.brokenIntroducer);
                block += ", whose introducer " + std::string(hex) + " is unknown,";
            }
        }
        return "the file's block structure is damaged before " + image + ": " + block +
               " runs past the end of the file" + code;
    }
    if (f.rc == IFH_ERR_UNSUPPORTED) return "not a GIF file" + code;
    return image + " cannot be reached: " + CodeExplained(f.rc);
}

std::string DroppedTrnsText(const DroppedTrns& d) {
    std::string why;
    // Each case fills in the words that follow "the tRNS chunk (transparency) at byte N" in the
    // return below, so a new one must read on from there.
    switch (d.problem) {
        case TrnsProblem::kBadCrc: why = "has a bad CRC"; break;
        case TrnsProblem::kAfterImageData: why = "comes after the image data"; break;
        case TrnsProblem::kBeforePalette: why = "comes before the palette"; break;
        case TrnsProblem::kEmpty: why = "is empty"; break;
        case TrnsProblem::kLongerThanPalette:
            why = "has " + Plural(d.length, "entry", "entries") + " for a palette of " +
                  Plural(d.expected, "colour", "colours");
            break;
        case TrnsProblem::kWrongLength:
            why = "is " + Plural(d.length, "byte", "bytes") + " long, where " +
                  (d.grey ? "a greyscale" : "an RGB") + " image's is " + std::to_string(d.expected);
            break;
        case TrnsProblem::kSecond: why = "is a second one"; break;
        case TrnsProblem::kRefused: why = "was refused by libpng (" + d.libpngWords + ")"; break;
    }
    // The ending depends on d.used: when another tRNS chunk supplied the transparency its position
    // is named, otherwise the reader learns that the image has none.
    return "the tRNS chunk (transparency) at byte " + GroupedNumber(d.offset + 1) + " " + why + "; it was dropped, " +
           (d.used ? "and the one at byte " + GroupedNumber(*d.used + 1) + " is used"
                   : std::string("so the image is read without transparency"));
}

std::string BmpDataInHeadersText(uint64_t dataOffset, uint64_t headersSize) {
    // The offset is shifted to count from 1, while headersSize is a length and stays as it is. An
    // offset of 40 with 54 bytes of headers reads "byte 41, inside its headers, which take 54
    // bytes".
    return "the BMP's pixel data is said to start at byte " + GroupedNumber(dataOffset + 1) +
           ", inside its headers, which take " + Plural(headersSize, "byte", "bytes");
}

std::string BmpTableCutText(uint64_t dataOffset, uint32_t read, uint32_t declared) {
    const std::string start = "the pixel data at byte " + GroupedNumber(dataOffset + 1) + " cuts the colour table short: ";
    // Zero has its own wording, because "0 of its entries are read" would hide that the whole
    // table is missing.
    if (read == 0) return start + "none of its " + Plural(declared, "entry", "entries") + " is there";
    return start + GroupedNumber(read) + " of its " + Plural(declared, "entry", "entries") +
           " are read (pixels of the others are black)";
}

std::string RleSpillText(uint64_t pixels, uint32_t firstRow) {
    return "the run-length data puts " + Plural(pixels, "pixel", "pixels") + " past the ends of their rows (the first in row " +
           GroupedNumber(firstRow) + " from the top); " + (pixels == 1 ? "it was" : "they were") + " dropped";
}

void ReportWarnings(const std::string& file, const std::vector<std::string>& texts) {
    // Image 0 stands for the file as a whole, and no code is set, since a warning is not a failed
    // call.
    for (const std::string& text : texts) Report({file, 0, std::nullopt, "warning: " + text});
}

std::string MessageLine(const Message& message) { return DisplayName(message.file) + ": " + message.text; }

void Report(const Message& message) { WriteStderrLine("pxl: " + MessageLine(message)); }

namespace {

// Length of the valid UTF-8 sequence at s[0..n), or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t Utf8Sequence(const unsigned char* s, size_t n) {
    const unsigned char c = s[0];
    size_t len = 0;
    uint32_t min = 0, cp = 0;
    // The lead byte gives the length, the payload bits and the smallest value that needs that
    // length. C0 and C1 are left out because they could only begin overlong forms, and F5 and up
    // because they lie past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000, cp = c & 0x07;
    else return 0;
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below its
    // minimum of 0x800, and F4 90 80 80 decodes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void AppendEscape(std::string* out, unsigned value) {
    // Eight bytes hold the six characters of an escape and the terminator; values must stay within
    // four hex digits, and the largest passed here is 0xDCFF.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", value);
    *out += buf;
}

}  // namespace

std::string JsonString(std::string_view bytes) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = s[i];
        if (c >= 0x80) {
            // A valid sequence is copied whole and unescaped, and i moves past all of it.
            if (size_t len = Utf8Sequence(s + i, bytes.size() - i)) {
                out.append(bytes.substr(i, len));
                i += len;
            } else {
                AppendEscape(&out, 0xDC00 + c);  // a byte that is not UTF-8, kept recoverable
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // JSON requires control characters below 0x20 to be escaped; 0x7F is escaped as
                // well, though JSON would allow it as it is.
                if (c < 0x20 || c == 0x7F) AppendEscape(&out, c);
                else out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

std::string MessageJson(const Message& message) {
    std::string out = "{\"file\": " + JsonString(message.file);
    // Images are numbered from 1 in messages, which leaves 0 free to mean that none is concerned;
    // it is written as null.
    out += ", \"image\": " + (message.image ? std::to_string(message.image) : std::string("null"));
    // The members "code" and "value" are written in both branches, as null when there is no code,
    // so every object has the same keys.
    if (message.code)
        out += ", \"code\": " + JsonString(PxlResultName(*message.code)) + ", \"value\": " + std::to_string(*message.code);
    else
        out += ", \"code\": null, \"value\": null";
    return out + ", \"message\": " + JsonString(message.text) + "}";
}

}  // namespace pxl
