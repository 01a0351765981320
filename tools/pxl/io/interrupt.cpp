// interrupt.cpp - the signal thread and the register of temporary files it
// removes.
#include "interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

namespace pxl {

namespace {

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kInterruptSignals) sigaddset(&set, sig);
    return set;
}

// Every temporary file that exists, by id, and the calls that are making,
// renaming or removing one. Made once and never destroyed, so that a signal
// during exit still finds it.
struct TempRegister {
    std::mutex lock;                      // held by the signal thread from the interrupt on
    std::condition_variable idle;         // the last call in flight has ended
    std::map<TempId, std::string> names;  // guarded by lock
    TempId last = 0;                      // ids count up from 1
    unsigned inFlight = 0;                // calls between Begin and End
    bool interrupting = false;            // set once; no call begins after it
};

TempRegister& Register() {
    static TempRegister* const reg = new TempRegister;
    return *reg;
}

// Enters a call that changes the files, with the lock held; once an interrupt
// has begun it never returns, and the process ends meanwhile.
void Begin(TempRegister& reg, std::unique_lock<std::mutex>& lock) {
    reg.idle.wait(lock, [&reg] { return !reg.interrupting; });
    ++reg.inFlight;
}

void End(TempRegister& reg) {
    if (--reg.inFlight == 0 && reg.interrupting) reg.idle.notify_all();
}

// Lets the calls in flight end and removes every temporary file; no call
// begins after it, the lock held by the caller until the process is gone.
void RemoveEveryTempFile(TempRegister& reg, std::unique_lock<std::mutex>& lock) {
    reg.interrupting = true;
    reg.idle.wait(lock, [&reg] { return reg.inFlight == 0; });
    for (const auto& entry : reg.names) ::unlink(entry.second.c_str());
}

// The signal thread: waits for one of the set, lets the calls in flight end,
// removes every temporary file and ends the process with that signal, the
// lock still held so that no other thread makes, renames or removes a file
// meanwhile.
[[noreturn]] void WatchInterrupts(sigset_t set) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    TempRegister& reg = Register();
    std::unique_lock<std::mutex> lock(reg.lock);
    RemoveEveryTempFile(reg, lock);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // not reached: the default action of each ends the process
}

}  // namespace

void StartInterruptWatch() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set;
        sigemptyset(&set);
        bool any = false;
        for (int sig : kInterruptSignals) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            sigaddset(&set, sig);
            any = true;
        }
        if (!any) return;
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        try {
            std::thread(WatchInterrupts, set).detach();
        } catch (const std::exception&) {
            // No thread to take them: the signals keep their default action.
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        }
    });
}

void ExitRemovingTempFiles(int status) {
    TempRegister& reg = Register();
    std::unique_lock<std::mutex> lock(reg.lock);
    RemoveEveryTempFile(reg, lock);
    ::_exit(status);
}

InterruptsBlocked::InterruptsBlocked() {
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

InterruptsBlocked::~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

int CreateTempFile(const std::string& path, TempId* id) {
    TempRegister& reg = Register();
    std::unique_lock<std::mutex> lock(reg.lock);
    Begin(reg, lock);
    const TempId next = ++reg.last;
    bool named = false;
    try {
        named = reg.names.emplace(next, path).second;  // before the file exists
    } catch (const std::bad_alloc&) {
    }
    int fd = -1;
    int err = ENOMEM;
    if (named) {
        lock.unlock();
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        err = errno;
        lock.lock();
        if (fd < 0) reg.names.erase(next);
        else *id = next;
    }
    End(reg);
    lock.unlock();
    errno = err;
    return fd;
}

bool RenameTempFile(TempId id, const std::string& target) {
    TempRegister& reg = Register();
    std::unique_lock<std::mutex> lock(reg.lock);
    auto it = reg.names.find(id);
    if (it == reg.names.end()) {
        errno = ENOENT;
        return false;
    }
    Begin(reg, lock);
    lock.unlock();
    // The entry stays valid: only this call's owner takes it out.
    const bool renamed = ::rename(it->second.c_str(), target.c_str()) == 0;
    const int err = errno;
    lock.lock();
    if (renamed) reg.names.erase(it);
    End(reg);
    lock.unlock();
    errno = err;
    return renamed;
}

void RemoveTempFile(TempId id) {
    if (id == 0) return;
    TempRegister& reg = Register();
    std::unique_lock<std::mutex> lock(reg.lock);
    auto it = reg.names.find(id);
    if (it == reg.names.end()) return;
    Begin(reg, lock);
    lock.unlock();
    ::unlink(it->second.c_str());
    lock.lock();
    reg.names.erase(it);
    End(reg);
}

}  // namespace pxl
