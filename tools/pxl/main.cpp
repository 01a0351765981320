// main.cpp - pxl: inspect, decode, encode and edit GIF files through the PXLGIF
// handler module.
//
//   pxl [GLOBAL OPTIONS] COMMAND [OPTIONS] ARGS
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "budget.h"
#include "cli.h"
#include "commands.h"
#include "input.h"
#include "interrupt.h"
#include "pxlhost.h"

namespace {

using pxl::CommandDef;

const CommandDef* const kCommands[] = {&pxl::InfoCommand(), &pxl::DecodeCommand(), &pxl::EncodeCommand(),
                                      &pxl::EditCommand()};

const CommandDef* FindCommand(std::string_view name) {
    for (const CommandDef* command : kCommands)
        if (command->name == name) return command;
    return nullptr;
}

void PrintMainHelp() {
    std::printf("Usage: pxl [--module PATH] [--max-pixels N] [--max-memory BYTES] COMMAND [OPTIONS] ARGS\n\n"
                "Inspect, decode, encode and edit GIF files with the PXLGIF handler.\n\nCommands:\n");
    for (const CommandDef* command : kCommands)
        std::printf("  %-10s%.*s\n", std::string(command->name).c_str(),
                    static_cast<int>(command->summary.size()), command->summary.data());
    std::printf("\nGlobal options (also accepted after the command):\n%s",
                pxl::FormatOptions(pxl::GlobalOptions()).c_str());
    std::printf("\nRun 'pxl COMMAND --help' for a command's options.\n"
                "Exit status: 0 success, 1 a file failed, 2 a usage error.\n");
}

void PrintCommandHelp(const CommandDef& command) {
    std::printf("Usage: %.*s\n\n%.*s\n\nOptions:\n%s%s", static_cast<int>(command.usage.size()),
                command.usage.data(), static_cast<int>(command.description.size()),
                command.description.data(), pxl::FormatOptions(command.options).c_str(),
                pxl::FormatOptions(pxl::GlobalOptions()).c_str());
}

int UsageFailure(const std::string& message, const CommandDef* command) {
    pxl::PrintError(message);
    if (command)
        std::fprintf(stderr, "Try 'pxl %.*s --help'.\n", static_cast<int>(command->name.size()),
                     command->name.data());
    else
        std::fprintf(stderr, "Try 'pxl --help'.\n");
    return pxl::kExitUsage;
}

// Global options may come before the command: returns the index of the
// command word (args.size() when there is none).
size_t FindCommandWord(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") return i + 1;
        if (word.size() < 2 || word[0] != '-') return i;
        // A global option that takes its value from the next word.
        for (const pxl::OptionDef& def : pxl::GlobalOptions())
            if (!def.valueName.empty() && word == "--" + std::string(def.longName)) ++i;
    }
    return args.size();
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: every later thread inherits the signals
    // blocked, and only the watch thread takes them.
    pxl::StartInterruptWatch();
    // A closed pipe is a write error to report, not a reason to die silently.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + 1, argv + argc);
    size_t at = FindCommandWord(args);
    std::vector<std::string> words(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
    words.erase(std::remove(words.begin(), words.end(), "--"), words.end());

    const CommandDef* command = nullptr;
    if (at < args.size()) {
        command = FindCommand(args[at]);
        if (!command) return UsageFailure("unknown command '" + args[at] + "'", nullptr);
        words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
    }

    std::optional<pxl::UsageError> error;
    pxl::ParsedArgs parsed =
        pxl::ParseArgs(words, command ? command->options : std::span<const pxl::OptionDef>(), &error);
    if (error) return UsageFailure(command ? std::string(command->name) + ": " + error->message : error->message, command);
    if (parsed.Has("help")) {
        if (command) PrintCommandHelp(*command);
        else PrintMainHelp();
        return pxl::kExitOk;
    }
    if (parsed.Has("version")) {
        std::printf("pxl %s\n", PXL_VERSION);
        return pxl::kExitOk;
    }
    if (!command) return UsageFailure("no command given", nullptr);

    pxl::GlobalSettings settings;
    if (auto bad = pxl::ReadGlobalSettings(parsed, &settings)) return UsageFailure(bad->message, command);
    // Every processor for the host's workers; a command's -j sets its budget.
    PxlSetWorkers(0);
    if (settings.maxPixels) PxlSetMaxPixels(*settings.maxPixels);
    if (settings.maxInput) pxl::SetInputLimit(*settings.maxInput);
    if (settings.maxMemory) pxl::SetMemoryBudget(*settings.maxMemory);
    if (settings.maxOutputPixels) pxl::SetOutputPixelLimit(*settings.maxOutputPixels);
    try {
        return command->run(parsed, settings);
    } catch (const std::exception& e) {
        // Memory ran out where nothing could report it as a file's failure:
        // said once, and no temporary file is left behind.
        const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        try {
            pxl::PrintError(memory ? "not enough memory to go on" : std::string("cannot go on: ") + e.what());
        } catch (const std::exception&) {
            static constexpr char kText[] = "pxl: not enough memory to go on\n";
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kText, sizeof kText - 1);
        }
        std::fflush(stdout);
        pxl::ExitRemovingTempFiles(pxl::kExitFailure);
    }
}
