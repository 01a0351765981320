// The module's dynamic symbol table holds the five entry points and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "testsupport.h"

namespace {

// Runs a command and returns its standard output; status receives its exit status.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    *status = ::pclose(pipe);
    return out;
}

TEST(Exports, OnlyTheFiveEntryPoints) {
    const std::string module = pxltest::ModulePath();
    ASSERT_TRUE(pxltest::PathExists(module)) << module;

    int status = 0;
    const std::string out = RunCommand("nm -D --defined-only '" + module + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;

    const std::set<std::string> allowed = {"IfhLoadImage", "IfhSaveImage", "IfhImageProp",
                                           "IfhQueryImageInfo", "IfhQueryHandlerInfo"};
    std::set<std::string> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // "<address> <type> <name>"; the name may carry a version suffix.
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        name = name.substr(0, name.find('@'));
        EXPECT_TRUE(allowed.count(name)) << "unexpected export: " << line;
        if (allowed.count(name)) {
            EXPECT_EQ(type, "T") << "entry point is not a defined function: " << line;
        }
        found.insert(name);
    }
    for (const std::string& name : allowed) EXPECT_TRUE(found.count(name)) << "missing export: " << name;
}

}  // namespace
