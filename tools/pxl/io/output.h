// output.h - writing output files safely.
//
// A regular file (or a name that does not exist yet) is written under a
// temporary name in the same directory and renamed over the target only once
// every byte is written (and, when it replaces an existing file, synced), so
// a failed write never truncates or destroys an existing file; an interrupt
// removes the temporary file.
// Anything else (standard output "-", a pipe, a terminal, /dev/full) is
// written directly and never replaced.
#ifndef PXL_TOOL_OUTPUT_H
#define PXL_TOOL_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interrupt.h"
#include "pxlhost.h"

namespace pxl {

// Writes into a host write stream, whose buffer and sticky first error do
// the work: after a failure every later write does nothing.
class OutputSink {
public:
    explicit OutputSink(HGSTREAM hgs) : hgs_(hgs) {}
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    // Returns false once any write to the stream has failed.
    bool Write(const void* data, size_t size);
    // Writes out the stream's buffer; false when that or any earlier write
    // to the stream (the handler's too) failed.
    bool Flush();
    // "write failed: No space left on device" for the stream's first error.
    std::string ErrorText() const;
    // The stream itself, for IfhSaveImage; it stays the file's to close.
    HGSTREAM stream() const { return hgs_; }

private:
    HGSTREAM hgs_;
};

// What an output may replace.
struct OutputPolicy {
    // Replace a file the user may not write, and write image data to a
    // terminal; both are refused otherwise.
    bool force = false;
};

class OutputFile {
public:
    // Opens path ("-": standard output). Returns null with *error set. An
    // existing target that is read-only, or a terminal, is refused unless
    // policy.force; a symbolic link to nothing is always refused.
    static std::unique_ptr<OutputFile> Open(const std::string& path, std::string* error,
                                            const OutputPolicy& policy = {});
    // Removes the temporary file unless Commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    OutputSink& sink() { return *sink_; }
    // True when the target is written directly rather than replaced.
    bool direct() const { return tempPath_.empty(); }

    // Flushes, syncs and puts the file in place. On failure *error says why
    // ("write failed: No space left on device") and the target is untouched.
    bool Commit(std::string* error);

private:
    OutputFile() = default;
    // The host stream over fd_ that the sink writes into.
    bool AttachStream(std::string* error);
    void CloseStream();

    std::string target_;    // where the file ends up
    std::string tempPath_;  // empty when writing directly
    TempId tempId_ = 0;     // its entry in the register an interrupt clears
    int fd_ = -1;
    bool ownFd_ = false;
    bool committed_ = false;
    bool replacing_ = false;  // the target exists: its new bytes are synced before the rename
    HGSTREAM hgs_ = 0;
    std::unique_ptr<OutputSink> sink_;
};

// True for targets written directly: "-" and existing devices and pipes.
bool IsDirectTarget(const std::string& path);

// "write failed: <strerror>" for an errno value.
std::string WriteErrorText(int err);

}  // namespace pxl

#endif  // PXL_TOOL_OUTPUT_H
