// output.h - writing output files safely.
//
// A regular file (or a name that does not exist yet) is written under a
// temporary name in the same directory and renamed over the target only once
// every byte is written and synced, so a failed write never truncates or
// destroys an existing file; an interrupt removes the temporary file.
// Anything else (standard output "-", a pipe, a terminal, /dev/full) is
// written directly and never replaced.
#ifndef PXL_TOOL_OUTPUT_H
#define PXL_TOOL_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pxlhost.h"

namespace pxl {

// A buffered writer on a file descriptor that keeps its first error: after a
// failure every later write does nothing, and Finish() reports it.
class OutputSink {
public:
    explicit OutputSink(int fd);
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    // Returns false once any write has failed.
    bool Write(const void* data, size_t size);
    bool Flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }  // errno of the first failure, 0 if none
    uint64_t written() const { return written_; }

    // A host stream whose writes land here (for IfhSaveImage). The stream
    // cannot read or seek; closing it does not close the sink.
    APIRET OpenHostStream(HGSTREAM* phgs);

private:
    bool WriteOut(const uint8_t* data, size_t size);

    int fd_;
    int error_ = 0;
    uint64_t written_ = 0;  // bytes accepted, buffered or not
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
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

    std::string target_;    // where the file ends up
    std::string tempPath_;  // empty when writing directly
    int tempSlot_ = -1;     // its entry in the interrupt clean-up list
    int fd_ = -1;
    bool ownFd_ = false;
    bool committed_ = false;
    std::unique_ptr<OutputSink> sink_;
};

// True for targets written directly: "-" and existing devices and pipes.
bool IsDirectTarget(const std::string& path);

// "write failed: <strerror>" for an errno value.
std::string WriteErrorText(int err);

}  // namespace pxl

#endif  // PXL_TOOL_OUTPUT_H
