// harness.cpp - child processes with captured output, scratch directories,
// and Pillow as an independent reader of pxl's output files.
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tooltest {

namespace {

// execv's argument list, made before a fork: the child of a threaded
// parent must not allocate (another thread may have held the allocator's
// lock at the fork, and the child would wait for it for ever).
std::vector<char*> ArgvOf(const std::string& program, const std::vector<std::string>& args) {
    // The pointers borrow the characters of program and args, so both must outlive the list and
    // stay unchanged until execv has run.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Forks and execs the program, then feeds its input and drains both outputs in one poll loop
// before reaping it. Failures before the fork and of the fork itself throw; failures in the child
// show only as exit status 126 or 127, which the program could also return by itself.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program. If it inherited the write
    // end of its own standard input, it would never see end of file there. The copies dup2 makes
    // on 0, 1 and 2 do not carry the flag and stay open.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // Looked up before the fork: the child only calls what is safe there.
    const bool drop = options.unprivileged && geteuid() == 0;
    uid_t dropUid = 0;
    gid_t dropGid = 0;
    if (drop) {
        const struct passwd* nobody = getpwnam("nobody");
        if (!nobody) throw std::runtime_error("no user 'nobody' to run as");
        dropUid = nobody->pw_uid;
        dropGid = nobody->pw_gid;
    }
    const std::vector<char*> argv = ArgvOf(program, args);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The directory changes before the files below are opened, so relative stdinPath,
        // stdoutPath and program paths are resolved against workDir.
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(127);
        if (!options.stdinPath.empty()) {
            int fd = open(options.stdinPath.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
        }
        // The file must already exist, as O_CREAT is not given, and O_NOCTTY keeps a terminal from
        // becoming the controlling one. This replaces the pipe on descriptor 1, so result.out
        // stays empty.
        if (!options.stdoutPath.empty()) {
            int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_NOCTTY);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
        }
        // The user id goes last: once it is given up, the process may no longer change its groups.
        // The files above were opened before this, still with root's rights.
        if (drop && (setgroups(0, nullptr) != 0 || setgid(dropGid) != 0 || setuid(dropUid) != 0)) _exit(126);
        if (options.fileSizeLimit) {
            // Writes past the limit then fail with EFBIG instead of killing the child.
            signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are equal, so an unprivileged child cannot raise its limit
            // again. Both the limit and the ignored signal survive execv.
            struct rlimit lim = {options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers copied from the parent, one
        // of which may delete the unprivileged copy of the tool.
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: with a write end still open here, the
    // reads below would never reach end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult result;
    size_t fed = 0;
    int inFd = inPipe[1];
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // A blocking write of a large input could stall while the child itself waits for its full
        // output pipe to be drained, and neither would go on.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    // Only the outputs keep the loop going; a child may close both without having read all its
    // input.
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                // A write may take only a part: if 65536 of 100000 bytes go through, fed becomes
                // 65536 and the next round offers the remaining 34464.
                ssize_t w = write(inFd, options.input.data() + fed, options.input.size() - fed);
                if (w > 0) fed += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN) fed = options.input.size();  // reader gone
                // Closing the pipe is what gives the child end of file on its standard input.
                if (fed == options.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == outFd ? result.out : result.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                // A read of 0 means that every write end is closed. Setting the descriptor to -1
                // drops it from the next poll.
                close(fds[i].fd);
                (fds[i].fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    int status = 0;
    struct rusage usage = {};
    // wait4 gives the resource use of this one child, where getrusage would mix in the children
    // reaped earlier. An interrupted wait is repeated.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// The build tree may lie under a directory that "nobody" cannot enter (a
// clone in a mode-0700 temporary directory), so a run as that user starts a
// copy of the tool, its shared libraries and the handler module, laid out as in
// the build tree under a directory anyone may read. Made once per test
// program and removed when it ends.
std::string UnprivilegedToolPath() {
    // The static initialiser runs once even with several threads calling; if it throws, the next
    // call tries again.
    static const std::string path = [] {
        namespace fs = std::filesystem;
        const fs::path tool = pxltest::ToolPath();
        // Two steps up from the tool: build/bin/pxl gives build, next to whose bin directory lib
        // is expected.
        const fs::path build = tool.parent_path().parent_path();
        std::string pattern = (fs::temp_directory_path() / "pxl-unprivileged-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        // Static because the exit handler is a plain function pointer and cannot capture. It is
        // constructed before the handler is registered, so the handler runs before it is
        // destroyed.
        static const fs::path root = pattern;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(root, ec);
        });
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib/pxl/handlers");
        fs::copy_file(tool, root / "bin" / tool.filename());
        // Every shared library the tool links (the host and the GIF writer,
        // with their soname links).
        for (const auto& entry : fs::directory_iterator(build / "lib")) {
            const std::string name = entry.path().filename().string();
            // Matches names such as libx.so and libx.so.1. Links are copied as links, so the
            // soname links still point to their neighbours in the new directory.
            if (!entry.is_directory() && name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
                fs::copy(entry.path(), root / "lib" / entry.path().filename(), fs::copy_options::copy_symlinks);
        }
        fs::copy_file(build / "lib/pxl/handlers/libpxlgif.so", root / "lib/pxl/handlers/libpxlgif.so");
        // mkdtemp makes the root with mode 0700, and the umask may narrow the others, so each
        // level is set to 0755 for "nobody" to pass through.
        for (const fs::path& dir : {root, root / "bin", root / "lib", root / "lib/pxl", root / "lib/pxl/handlers"})
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        return (root / "bin" / tool.filename()).string();
    }();
    return path;
}

}  // namespace

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options) {
    // The same condition as in RunProgram, so the copy is used exactly when the child changes its
    // user.
    const bool drop = options.unprivileged && geteuid() == 0;
    return RunProgram(drop ? UnprivilegedToolPath() : pxltest::ToolPath(), args, options);
}

RunResult RunProgramForTest(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options) {
    return RunProgram(program, args, options);
}

// The caller owns the returned process and must pass it to WaitTool, or it stays unreaped.
pid_t StartTool(const std::vector<std::string>& args, bool ignoreInterrupts) {
    const std::string program = pxltest::ToolPath();
    const std::vector<char*> argv = ArgvOf(program, args);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        struct sigaction action {};
        action.sa_handler = ignoreInterrupts ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        // An ignored signal stays ignored across execv, so the default has to be set explicitly to
        // undo what the runner passed on.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask is inherited too; a blocked SIGINT would stay pending and never end the
        // tool.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int WaitTool(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by SIGINT, signal 2, gives 130, as a shell reports it.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

ScratchDir::ScratchDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/pxl-tool-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports failure without throwing, which in a destructor would
    // end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test catches it as well.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Prints width, height and mode, then each pixel as six hex digits: (255, 128, 0) becomes ff8000.
// Image.open reads lazily, so load is needed for damaged pixel data to raise an error and give a
// nonzero status.
constexpr const char* kPillowScript = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
print(im.size[0], im.size[1], im.mode)
print(' '.join('%06x' % (r << 16 | g << 8 | b) for (r, g, b) in im.convert('RGB').getdata()))
)";

}  // namespace

bool HavePython() { return access(kPython, X_OK) == 0; }

RunResult RunPython(const std::string& script, const std::vector<std::string>& args) {
    // With -c Python puts "-c" in sys.argv[0], so the first of args is sys.argv[1].
    std::vector<std::string> all = {"-c", script};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(kPython, all, {});
}

bool HavePillow() {
    // Starting Python is slow, so the answer is found once and kept for the whole test program.
    static const bool have = HavePython() && RunPython("import PIL.Image", {}).status == 0;
    return have;
}

// When the script fails, *image is left untouched; when only the pixel count is wrong, it already
// holds what was read.
bool ReadWithPillow(const std::string& path, PillowImage* image, std::string* why) {
    RunResult r = RunPython(kPillowScript, {path});
    if (r.status != 0) {
        *why = "Pillow cannot read " + path + ": " + r.err;
        return false;
    }
    std::istringstream in(r.out);
    in >> image->width >> image->height >> image->mode;
    image->rgb.clear();
    std::string hex;
    while (in >> hex) image->rgb.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
    if (image->rgb.size() != static_cast<size_t>(image->width) * static_cast<size_t>(image->height)) {
        *why = "Pillow output has the wrong pixel count";
        return false;
    }
    return true;
}

}  // namespace tooltest
