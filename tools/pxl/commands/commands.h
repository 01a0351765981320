// commands.h - the pxl commands and what they share.
#ifndef PXL_TOOL_COMMANDS_H
#define PXL_TOOL_COMMANDS_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "cli.h"
#include "gifscan.h"
#include "handler.h"
#include "hostobj.h"
#include "messages.h"
#include "input.h"

namespace pxl {

struct CommandDef {
    std::string_view name;
    std::string_view summary;      // one line in "pxl --help"
    std::string_view usage;        // "pxl info [--json] FILE..."
    std::string_view description;  // shown by "pxl COMMAND --help"
    std::span<const OptionDef> options;
    int (*run)(const ParsedArgs& args, const GlobalSettings& settings);
};

const CommandDef& InfoCommand();
const CommandDef& DecodeCommand();
const CommandDef& EncodeCommand();
const CommandDef& EditCommand();

// --delay, --delays and --loop as encode and edit read them.
struct TimingOptions {
    std::optional<uint16_t> delay;   // --delay
    std::vector<uint16_t> delays;    // --delays
    bool loopGiven = false;          // --loop
    std::optional<uint16_t> loop = 0;
    bool given() const { return delay || !delays.empty() || loopGiven; }
};
// Reads them; the usage message when one is malformed or both delays are given.
std::optional<std::string> ReadTimingOptions(const ParsedArgs& args, TimingOptions* timing);

// Prints "pxl: message" on standard error.
void PrintError(const std::string& message);

// Loads the handler module the settings name, printing why when it fails.
std::unique_ptr<HandlerModule> OpenHandler(const GlobalSettings& settings);

// Opens a job's input file (or standard input); prints why when it cannot.
// check: see InputFile::Open.
bool OpenInputFile(const std::string& input, InputFile* file, StartCheck check);

// True while the first bytes agree with a GIF signature.
bool CouldBeGif(std::span<const uint8_t> start);

// Runs a converting command over inputs on the batch's threads, with the
// handler loaded once for all of them. An input whose output name (made from
// OutputStem) an earlier input already has is skipped and reported; job(handler,
// i) runs for every other. Returns how many failed, or nullopt when the handler
// did not load (having said why).
std::optional<size_t> RunInputBatch(const GlobalSettings& settings, const BatchSettings& batch,
                                    const std::vector<std::string>& inputs,
                                    const std::function<bool(const HandlerModule&, size_t)>& job);

// Loads image `number` (from 1) of the GIF held in bytes. A bitmap the handler
// created ends in *bitmap whatever the result, so the caller always owns it.
APIRET LoadGifImage(const HandlerModule& handler, std::span<const uint8_t> bytes, USHORT number,
                    Bitmap* bitmap);

// The same from an open stream, which is first set back to its start.
APIRET LoadGifImageFrom(const HandlerModule& handler, HGSTREAM hgs, USHORT number, Bitmap* bitmap);

// Saves a bitmap through IfhSaveImage as a single-image GIF of the flavor
// into an open write stream. Returns the handler's code.
APIRET SaveGifBitmap(const HandlerModule& handler, HGSTREAM hgs, HBITMAP hbm, USHORT flavor);

// Codes of the host's bitmap and presentation-space services (PXL_ERR_*). A
// load failing with one found its image (the host refused the bitmap, say),
// so later images may still load.
inline bool IsBitmapServiceCode(APIRET rc) { return rc >= PXL_ERR_BAD_HANDLE && rc <= PXL_ERR_TOO_MANY; }

// Says why a load of image `number` (from 1) of the GIF in hgs (fileSize
// bytes long, `scan` its block structure) failed with rc, in the words every
// command uses: the scan gives the image's size, where its data ended, how
// many images there are or which block breaks off.
Message DescribeLoadFailure(const gifscan::Scan& scan, HGSTREAM hgs, uint64_t fileSize, const std::string& file,
                            unsigned number, APIRET rc, bool bitmapCreated);

}  // namespace pxl

#endif  // PXL_TOOL_COMMANDS_H
