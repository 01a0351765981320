// hostobj.cpp - result codes as text.
#include "hostobj.h"

#include <cstdio>

namespace pxl {

// Formats a result code as its name and at least four hex digits, such as NAME (0x0005),
// optionally followed by its message.
std::string CodeText(APIRET rc) {
    char value[16];
    std::snprintf(value, sizeof value, "0x%04X", static_cast<unsigned>(rc));
    return std::string(PxlResultName(rc)) + " (" + value + ")";
}

std::string CodeAndMessage(APIRET rc) { return CodeText(rc) + ": " + PxlResultMessage(rc); }

}  // namespace pxl
