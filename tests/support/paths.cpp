// paths.cpp - build-time paths and small file helpers for the tests.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "testsupport.h"

namespace pxltest {

// Hands out paths fixed by macros when the tests are built, and checks for or reads files at run
// time.
std::string CorpusDir() { return PXL_CORPUS_DIR; }
std::string SourceDir() { return PXL_SOURCE_DIR; }
std::string ModulePath() { return PXL_MODULE_PATH; }
std::string ToolPath() { return PXL_TOOL_PATH; }

bool PathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A file that can't be opened gives the same empty result as an empty one.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pxltest
