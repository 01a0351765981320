// cli.h - command-line parsing for pxl: a table of commands, each with a table
// of options, parsed into one ParsedArgs per run.
//
// Global options (--module, --max-pixels, --max-memory, --help, ...) are accepted before the
// command name and among a command's own options. New options are one row in
// a command's table; new commands one row in the command table (main.cpp).
#ifndef PXL_TOOL_CLI_H
#define PXL_TOOL_CLI_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pxl {

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a file could not be read, decoded or written
constexpr int kExitUsage = 2;    // the command line itself is wrong

struct OptionDef {
    std::string_view longName;   // without the leading "--"
    char shortName;              // 0 when there is none
    std::string_view valueName;  // empty: a flag that takes no value
    std::string_view help;
};

struct ParsedArgs {
    struct Value {
        std::string_view option;  // long name
        std::string value;        // empty for flags
    };
    std::vector<Value> values;  // in command-line order
    std::vector<std::string> positional;

    bool Has(std::string_view option) const;
    // The last value given for the option (later ones override earlier ones).
    std::optional<std::string> Last(std::string_view option) const;
};

// Options every command accepts.
std::span<const OptionDef> GlobalOptions();

struct GlobalSettings {
    std::string modulePath;                    // --module; empty: the default place
    std::optional<uint64_t> maxPixels;            // --max-pixels
    std::optional<uint64_t> maxInput;             // --max-input
    std::optional<uint64_t> maxMemory;            // --max-memory
    std::optional<uint64_t> maxOutputPixels;      // --max-output-pixels
};

// A usage error: the message is printed after "pxl: " and the tool exits 2.
struct UsageError {
    std::string message;
};

// Parses args (the words after the command name) against the command's
// options plus the global ones. Returns the error, if any, in *error.
ParsedArgs ParseArgs(std::span<const std::string> args, std::span<const OptionDef> options,
                     std::optional<UsageError>* error);

// Reads the global options out of parsed arguments.
std::optional<UsageError> ReadGlobalSettings(const ParsedArgs& args, GlobalSettings* settings);

// Parses a decimal number in [min, max]; nullopt when it is not one.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t min, uint64_t max);

// "  -o, --output FILE   write FILE" lines for an option table.
std::string FormatOptions(std::span<const OptionDef> options);

}  // namespace pxl

#endif  // PXL_TOOL_CLI_H
