// handler.h - loading the GIF handler module and reaching its entry points.
#ifndef PXL_TOOL_HANDLER_H
#define PXL_TOOL_HANDLER_H

#include <memory>
#include <string>
#include <vector>

#include "pxlmain.h"

namespace pxl {

// The loaded module: entry points resolved, self-description checked.
class HandlerModule {
public:
    // Loads the module at path, or, when path is empty, from beside the
    // executable (../lib/<handler dir>/libpxlgif.so) or else from the install
    // location. On failure returns null and sets *error.
    static std::unique_ptr<HandlerModule> Load(const std::string& path, std::string* error);
    ~HandlerModule();
    HandlerModule(const HandlerModule&) = delete;
    HandlerModule& operator=(const HandlerModule&) = delete;

    const std::string& path() const { return path_; }
    const PXLHANDLERINFO& info() const { return info_; }

    APIRET LoadImage(PLOADIMAGEREQ req) const { return load_(req); }
    APIRET SaveImage(PSAVEIMAGEREQ req) const { return save_(req); }
    // The entry points themselves, for libraries that call the handler.
    PFN_IFHLOADIMAGE loadEntry() const { return load_; }
    PFN_IFHSAVEIMAGE saveEntry() const { return save_; }
    APIRET QueryImageInfo(HGSTREAM hgs, USHORT subImage, PIMAGEINFO info) const {
        return query_(hgs, subImage, info);
    }

private:
    HandlerModule() = default;

    void* dl_ = nullptr;
    std::string path_;
    PXLHANDLERINFO info_{};
    PFN_IFHLOADIMAGE load_ = nullptr;
    PFN_IFHSAVEIMAGE save_ = nullptr;
    PFN_IFHQUERYIMAGEINFO query_ = nullptr;
    PFN_IFHQUERYHANDLERINFO handlerInfo_ = nullptr;
    PFN_IFHIMAGEPROP prop_ = nullptr;
};

// Where the module is looked for when no --module is given, in order.
std::vector<std::string> DefaultModulePaths();

}  // namespace pxl

#endif  // PXL_TOOL_HANDLER_H
