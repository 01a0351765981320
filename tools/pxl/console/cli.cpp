// cli.cpp - option tables and the parser behind every pxl command.
#include "cli.h"

#include <charconv>

namespace pxl {

namespace {

// Turns command-line words into option values and positional words, reads the tool-wide settings
// out of them, and formats help lines from the same option tables. ParseArgs finds each option by
// its long or short name and stores it under the long one, so Has and Last need only that
// spelling. It leaves the text of values unchecked; ReadGlobalSettings does that for the global
// options. Errors come back as UsageError values for the caller to print.
constexpr OptionDef kGlobalOptions[] = {
    {"module", 0, "PATH", "load the GIF handler module from PATH"},
    {"max-pixels", 0, "N", "refuse bitmaps of more than N pixels"},
    {"max-input", 0, "BYTES", "read at most BYTES from a pipe or device (default 4 GiB)"},
    {"max-memory", 0, "BYTES", "hold at most BYTES of frames in flight (default: a quarter of memory, at most 1 GiB)"},
    {"max-output-pixels", 0, "N", "refuse a command that would write (or decode) more than N pixels (default 10000000000)"},
    {"help", 'h', "", "show this help"},
    {"version", 0, "", "show pxl's version"},
};

const OptionDef* FindLong(std::string_view name, std::span<const OptionDef> own) {
    // The command's own table is searched first, so a row there hides a global option of the same
    // name.
    for (const OptionDef& def : own)
        if (def.longName == name) return &def;
    for (const OptionDef& def : kGlobalOptions)
        if (def.longName == name) return &def;
    return nullptr;
}

const OptionDef* FindShort(char name, std::span<const OptionDef> own) {
    for (const OptionDef& def : own)
        if (def.shortName == name) return &def;
    for (const OptionDef& def : kGlobalOptions)
        if (def.shortName == name) return &def;
    return nullptr;
}

}  // namespace

std::span<const OptionDef> GlobalOptions() { return kGlobalOptions; }

bool ParsedArgs::Has(std::string_view option) const {
    for (const Value& v : values)
        if (v.option == option) return true;
    return false;
}

std::optional<std::string> ParsedArgs::Last(std::string_view option) const {
    std::optional<std::string> last;
    for (const Value& v : values)
        if (v.option == option) last = v.value;
    return last;
}

ParsedArgs ParseArgs(std::span<const std::string> args, std::span<const OptionDef> options,
                     std::optional<UsageError>* error) {
    ParsedArgs out;
    error->reset();
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Sending one-character words here also keeps word[1] below in range.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            out.positional.push_back(word);  // includes "-", the standard stream
            continue;
        }
        // The first "--" is dropped; after it every word is positional, a second "--" included.
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionDef* def = nullptr;
        std::optional<std::string> inlineValue;  // --name=value or -xVALUE
        std::string shown;                       // the option as the user wrote it
        if (word[1] == '-') {
            std::string_view body = std::string_view(word).substr(2);
            size_t eq = body.find('=');
            // Without a '=', eq is npos and substr takes the whole body. Only the first '='
            // splits, so "--module=a=b" gives "module" and "a=b".
            std::string_view name = body.substr(0, eq);
            if (eq != std::string_view::npos) inlineValue = std::string(body.substr(eq + 1));
            shown = "--" + std::string(name);
            def = FindLong(name, options);
        } else {
            shown = word.substr(0, 2);
            def = FindShort(word[1], options);
            // The rest of the word is the value: "-j4" gives "4". Short flags therefore cannot be
            // run together, as the letters after the first would count as a value it does not
            // take.
            if (word.size() > 2) inlineValue = word.substr(2);
        }
        if (!def) {
            *error = UsageError{"unknown option '" + shown + "'"};
            // The result holds what was parsed before the bad word, so a caller must look at
            // *error before using it.
            return out;
        }
        // The option member is a view of the table's longName, so the text behind the table must
        // outlive the result.
        ParsedArgs::Value value{def->longName, {}};
        if (def->valueName.empty()) {
            if (inlineValue) {
                *error = UsageError{"option '" + shown + "' takes no value"};
                return out;
            }
        } else if (inlineValue) {
            value.value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next word is taken whatever it looks like, even with a leading '-', and ++i
            // keeps the loop from reading it again.
            value.value = args[++i];
        } else {
            *error = UsageError{"option '" + shown + "' needs a value (" +
                                std::string(def->valueName) + ")"};
            return out;
        }
        out.values.push_back(std::move(value));
    }
    return out;
}

std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t min, uint64_t max) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // For an unsigned value from_chars accepts no leading space or sign, and it reports overflow
    // through ec. A ptr short of end means trailing text, so "12k" is refused.
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<UsageError> ReadGlobalSettings(const ParsedArgs& args, GlobalSettings* settings) {
    if (auto module = args.Last("module")) {
        if (module->empty()) return UsageError{"--module needs a path"};
        settings->modulePath = *module;
    }
    // The options that take a positive whole number, a count or bytes.
    const struct {
        const char* name;
        const char* what;
        std::optional<uint64_t>* value;
    } numbers[] = {
        {"max-pixels", "number", &settings->maxPixels},
        {"max-input", "number of bytes", &settings->maxInput},
        {"max-memory", "number of bytes", &settings->maxMemory},
        {"max-output-pixels", "number", &settings->maxOutputPixels},
    };
    for (const auto& option : numbers) {
        auto text = args.Last(option.name);
        if (!text) continue;
        // The minimum of 1 refuses 0. On an error, settings read earlier in the table are already
        // stored.
        auto n = ParseNumber(*text, 1, UINT64_MAX);
        if (!n)
            return UsageError{std::string("--") + option.name + " needs a positive whole " + option.what + ", not '" +
                              *text + "'"};
        *option.value = *n;
    }
    return std::nullopt;
}

std::string FormatOptions(std::span<const OptionDef> options) {
    std::string out;
    for (const OptionDef& def : options) {
        std::string left = "  ";
        left += def.shortName ? std::string("-") + def.shortName + ", " : std::string("    ");
        left += "--";
        left += def.longName;
        if (!def.valueName.empty()) {
            left += ' ';
            left += def.valueName;
        }
        constexpr size_t kHelpColumn = 26;
        // Pads to the help column, or adds two spaces when the left part already reaches it. "
        // -j, --jobs N" is 14 characters long and gets 12 spaces; "      --max-output-pixels N" is
        // 27 and gets two.
        left += left.size() < kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : "  ";
        out += left;
        out += def.help;
        out += '\n';
    }
    return out;
}

}  // namespace pxl
