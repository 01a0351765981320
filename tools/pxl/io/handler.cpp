// handler.cpp - finding, opening and checking the GIF handler module.
#include "handler.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace pxl {

namespace {

// Finds the GIF handler library, loads it and hands it out only after its checks pass. Load takes
// the given path or the first default that exists, resolves the entry points, then has the module
// describe itself and requires one handler with the GIF8 signature. The HandlerModule owns the
// library handle as soon as dlopen returns, so a later failure unloads it through the destructor.
constexpr const char* kModuleName = "libpxlgif.so";
constexpr BYTE kGifSignature[4] = {'G', 'I', 'F', '8'};

// Returns an empty string when the link cannot be read, and DefaultModulePaths then leaves out the
// paths relative to the executable.
std::string ExecutableDir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    // The error_code overload makes an unreadable or absent path count as no file instead of
    // throwing.
    return std::filesystem::is_regular_file(path, ec);
}

// dlsym returns void*; entry points are reached through their pointer types.
template <typename Fn>
Fn Resolve(void* dl, const char* name) {
    void* sym = dlsym(dl, name);
    Fn fn = nullptr;
    static_assert(sizeof(fn) == sizeof(sym));
    // A missing symbol arrives as null and stays null in the copy, which Load tests once all names
    // are looked up.
    std::memcpy(&fn, &sym, sizeof fn);
    return fn;
}

}  // namespace

std::vector<std::string> DefaultModulePaths() {
    std::vector<std::string> paths;
    // Beside the executable: the build tree has lib/, an installed tree its
    // own library directory (lib64, lib/<multiarch>), wherever it was moved.
    std::string dir = ExecutableDir();
    if (!dir.empty()) {
        paths.push_back(dir + "/../lib/" PXL_HANDLER_SUBDIR "/" + kModuleName);
        std::string installed = dir + "/../" PXL_INSTALL_RELATIVE_LIBDIR "/" PXL_HANDLER_SUBDIR "/" + kModuleName;
        // When the relative library directory is plain "lib" both strings are equal, and the path
        // would be tried and listed in the error twice.
        if (installed != paths.back()) paths.push_back(installed);
    }
    paths.push_back(std::string(PXL_INSTALL_LIBDIR "/" PXL_HANDLER_SUBDIR "/") + kModuleName);
    return paths;
}

std::unique_ptr<HandlerModule> HandlerModule::Load(const std::string& path, std::string* error) {
    std::string chosen = path;
    if (chosen.empty()) {
        std::vector<std::string> candidates = DefaultModulePaths();
        for (const std::string& candidate : candidates) {
            if (IsFile(candidate)) {
                chosen = candidate;
                break;
            }
        }
        // Only the defaults are tested for existence; a path the caller gave goes straight to
        // dlopen, whose own text explains a failure.
        if (chosen.empty()) {
            *error = "cannot find the GIF handler module (looked for";
            for (size_t i = 0; i < candidates.size(); ++i)
                *error += (i ? ", " : " ") + candidates[i];
            *error += "); give its path with --module";
            return nullptr;
        }
    }

    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<HandlerModule> module(new HandlerModule());
    module->path_ = chosen;
    // A name without a slash would make dlopen search the library path.
    std::string openName = chosen.find('/') == std::string::npos ? "./" + chosen : chosen;
    // RTLD_NOW makes unresolved functions fail here rather than at a first call, and RTLD_LOCAL
    // keeps the module's symbols out of later lookups by other libraries.
    module->dl_ = dlopen(openName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->dl_) {
        const char* why = dlerror();
        *error = "cannot load handler module " + chosen + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    module->load_ = Resolve<PFN_IFHLOADIMAGE>(module->dl_, "IfhLoadImage");
    module->save_ = Resolve<PFN_IFHSAVEIMAGE>(module->dl_, "IfhSaveImage");
    module->query_ = Resolve<PFN_IFHQUERYIMAGEINFO>(module->dl_, "IfhQueryImageInfo");
    module->handlerInfo_ = Resolve<PFN_IFHQUERYHANDLERINFO>(module->dl_, "IfhQueryHandlerInfo");
    module->prop_ = Resolve<PFN_IFHIMAGEPROP>(module->dl_, "IfhImageProp");
    if (!module->load_ || !module->save_ || !module->query_ || !module->handlerInfo_ ||
        !module->prop_) {
        *error = chosen + " is not an image handler module (an Ifh entry point is missing)";
        return nullptr;
    }

    USHORT handlers = 0;
    PXLHANDLERINFO& info = module->info_;
    std::memset(&info, 0, sizeof info);
    APIRET rc = module->handlerInfo_(&handlers, &info);
    if (rc != 0 || handlers != 1) {
        *error = chosen + ": the module does not describe exactly one handler";
        return nullptr;
    }
    // The length is compared first, so a handler with a shorter or longer signature is refused
    // before any bytes are looked at.
    if (info.cbSignature != sizeof kGifSignature ||
        std::memcmp(info.abSignature, kGifSignature, sizeof kGifSignature) != 0) {
        *error = chosen + ": the module's handler is not a GIF handler (signature is not \"GIF8\")";
        return nullptr;
    }
    // The record's strings come from the module; make sure they end inside it.
    info.szHandlerName[sizeof info.szHandlerName - 1] = 0;
    info.szFlavors[sizeof info.szFlavors - 1] = 0;
    info.szExtensions[sizeof info.szExtensions - 1] = 0;
    return module;
}

HandlerModule::~HandlerModule() {
    if (dl_) dlclose(dl_);
}

}  // namespace pxl
