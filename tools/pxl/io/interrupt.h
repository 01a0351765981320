// interrupt.h - what SIGINT, SIGTERM and SIGHUP do: they are taken on one
// thread of their own, which removes every temporary file the tool has made
// and then ends the process with the same signal.
//
// Temporary files are made, renamed into place and removed only through the
// functions below, which keep a register of them under one lock. An
// interrupt marks the register as interrupting, which no later call gets
// past, waits for the calls in flight to end and removes every name in it,
// the lock held until the process is gone: from the interrupt on no thread
// makes or renames a file, and every file under a temporary name is removed.
#ifndef PXL_TOOL_INTERRUPT_H
#define PXL_TOOL_INTERRUPT_H

#include <csignal>
#include <cstdint>
#include <string>

namespace pxl {

// Blocks the interrupt signals in the calling thread (every thread started
// from it inherits that) and starts the thread that waits for them. Call it
// first in main, before any other thread exists; later calls do nothing. A
// signal the parent process ignores stays ignored.
void StartInterruptWatch();

// While it lives the interrupt signals are blocked in this thread too, so
// that a thread started meanwhile takes none of them, whatever thread starts
// it. Thread pools start their threads under one.
class InterruptsBlocked {
public:
    InterruptsBlocked();
    ~InterruptsBlocked();
    InterruptsBlocked(const InterruptsBlocked&) = delete;
    InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;
private:
    sigset_t saved_;
};

// A registered temporary file; 0 is none.
using TempId = uint64_t;

// Creates path (O_CREAT | O_EXCL, mode 0600) and registers it in one step.
// Returns the descriptor with *id set, or -1 with errno set.
int CreateTempFile(const std::string& path, TempId* id);

// Renames the registered file onto target and forgets it. False with errno
// set when the rename fails; the file stays registered.
bool RenameTempFile(TempId id, const std::string& target);

// Removes the registered file and forgets it; id 0 does nothing.
void RemoveTempFile(TempId id);

// For a failure the run cannot go on from (memory exhausted): as an
// interrupt does, waits for the calls in flight, removes every temporary
// file, and ends the process with `status`, no thread making or renaming a
// file meanwhile.
[[noreturn]] void ExitRemovingTempFiles(int status);

}  // namespace pxl

#endif  // PXL_TOOL_INTERRUPT_H
