// harness.h - running the built pxl tool in tests, scratch directories, and
// the Pillow oracle.
#ifndef PXL_TOOL_TEST_HARNESS_H
#define PXL_TOOL_TEST_HARNESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport.h"

namespace tooltest {

using pxltest::Bytes;

struct RunResult {
    int status = -1;     // exit status; -1 when killed by a signal
    int signal = 0;      // the signal that ended it, if any
    std::string out;     // standard output
    std::string err;     // standard error
    long peakKiB = 0;    // the child's peak resident set
};

struct RunOptions {
    Bytes input;                 // fed to standard input (closed after)
    std::string workDir;         // empty: the test's own directory
    uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE for the child, 0: none
    // Run as a user that file modes bind: "nobody" when the tests run as
    // root (who may write any file), else the tests' own user.
    bool unprivileged = false;
    std::string stdoutPath;      // standard output opened on this file, not captured
    std::string stdinPath;       // standard input read from this file instead of `input`
};

// Runs the pxl tool with args and collects everything it prints.
RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {});
// The same for another program (a copy of the tool, an oracle).
RunResult RunProgramForTest(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options = {});

// Starts pxl with its output streams on /dev/null and returns at once.
// SIGINT, SIGTERM and SIGHUP reach it with their default action, as from an
// interactive shell, whatever the test runner inherited; ignored when
// ignoreInterrupts, as under nohup or in a background job.
pid_t StartTool(const std::vector<std::string>& args, bool ignoreInterrupts = false);
// Waits for a started tool: its exit status, or 128 + the signal that ended it.
int WaitTool(pid_t pid);

// /usr/bin/python3, for oracles; tests that need it skip without it.
bool HavePython();
RunResult RunPython(const std::string& script, const std::vector<std::string>& args);

// A directory made for one test and removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> List() const;
private:
    std::string path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);

// Pillow's view of an image file: size, mode and every pixel as RGB.
struct PillowImage {
    int width = 0;
    int height = 0;
    std::string mode;
    std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel, top row first
};
// False when /usr/bin/python3 with PIL is not installed.
bool HavePillow();
// Reads path with Pillow; false (with a message in *why) when it cannot.
bool ReadWithPillow(const std::string& path, PillowImage* image, std::string* why);

}  // namespace tooltest

#endif  // PXL_TOOL_TEST_HARNESS_H
