// input.h - reading a whole input file (or standard input) into memory.
#ifndef PXL_TOOL_INPUT_H
#define PXL_TOOL_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace pxl {

// Reads all of path ("-": standard input) in as few reads as the system
// allows. On failure returns false with a message such as "cannot read: No
// such file or directory" in *error.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// The name used in messages: "-" reads as "standard input".
std::string DisplayName(const std::string& path);

}  // namespace pxl

#endif  // PXL_TOOL_INPUT_H
