// cli_test.cpp - command-line handling: help, usage errors, global options.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

// One malformed command line and the complaint it must draw. The arguments leave out the program
// name, so an empty list stands for the bare tool. The message is looked up as a substring, so a
// row need only give the words that tell its error from others.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // expected in standard error
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of UsageCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// Empty on purpose: it only ties the parameter type to the suite name that TEST_P and the
// instantiation below share.
class UsageErrors : public testing::TestWithParam<UsageCase> {};

// Every malformed command line exits 2 with a message naming the problem, and
// writes nothing (the output names below must not appear).
TEST_P(UsageErrors, ExitTwoWithMessage) {
    ScratchDir dir;
    // A well-formed 1 x 1 image, so rows naming in.gif can fail only because of the command line.
    // Rows naming a.gif or a.png have no such file here, so the usage error has to be reported
    // ahead of any complaint about a missing input.
    WriteFile(dir / "in.gif", GifBuilder("GIF89a", 1, 1).GlobalTable(TestPalette(2)).Image(1, 1, {1}).Finish());
    RunOptions options;
    // The rows use relative names, which have to resolve inside the scratch directory for the
    // listing at the end to catch a stray output.
    options.workDir = dir.path();
    RunResult r = RunTool(GetParam().args, options);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The whole listing is compared rather than one name looked for, so an output file, an output
    // directory or a leftover under another name fails the test too.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.gif"});
}

// The lambda makes each row's name the last part of its test name, so names must be unique and
// hold only letters, digits and underscores. Some rows pin details of parsing: 4294967296 is 2^32,
// one past the largest 32-bit value, and must be refused rather than wrap to 0; "-1" after --image
// is taken as that option's value, not reported as an unknown option; "x.BMP" is recognised
// despite its capitals; and "1,,2" is refused for its empty entry.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"OnlyGlobalOptions", {"--max-pixels", "5"}, "no command given"},
        UsageCase{"UnknownCommand", {"frobnicate", "in.gif"}, "unknown command 'frobnicate'"},
        UsageCase{"UnknownOption", {"info", "--colour", "in.gif"}, "unknown option '--colour'"},
        UsageCase{"UnknownShortOption", {"decode", "-x", "in.gif"}, "unknown option '-x'"},
        UsageCase{"FlagWithValue", {"info", "--json=yes", "in.gif"}, "takes no value"},
        UsageCase{"MissingValue", {"decode", "in.gif", "-o"}, "needs a value"},
        UsageCase{"InfoNoFiles", {"info"}, "no input files"},
        UsageCase{"DecodeNoOutput", {"decode", "in.gif"}, "no output given"},
        UsageCase{"DecodeNoInput", {"decode", "-o", "out.png"}, "no input file"},
        UsageCase{"DecodeTwoInputs", {"decode", "in.gif", "in.gif", "-o", "out.png"}, "give one input file"},
        UsageCase{"ImageZero", {"decode", "in.gif", "-o", "out.png", "--image", "0"}, "--image needs a number"},
        UsageCase{"ImageTooBig", {"decode", "in.gif", "-o", "out.png", "--image", "4294967296"}, "--image needs a number"},
        UsageCase{"ImageNotNumber", {"decode", "in.gif", "-o", "out.png", "--image=2x"}, "--image needs a number"},
        UsageCase{"ImageNegative", {"decode", "in.gif", "-o", "out.png", "--image", "-1"}, "--image needs a number"},
        UsageCase{"BadTo", {"decode", "in.gif", "-o", "out.png", "--to", "jpeg"}, "--to takes png or bmp"},
        UsageCase{"UnknownExtension", {"decode", "in.gif", "-o", "out.jpg"}, "cannot tell the format"},
        UsageCase{"NoExtension", {"decode", "in.gif", "-o", "out"}, "cannot tell the format"},
        UsageCase{"BadFlavor", {"encode", "in.gif", "-o", "out.gif", "--flavor", "88a"}, "--flavor takes 87a or 89a"},
        UsageCase{"EncodeNoOutput", {"encode", "in.gif"}, "no output given"},
        UsageCase{"EncodeToPngName", {"encode", "in.gif", "-o", "x.png"}, "encode writes GIF files, but 'x.png' names a PNG"},
        UsageCase{"EncodeToBmpName", {"encode", "in.gif", "-o", "x.BMP"}, "names a BMP file"},
        UsageCase{"MaxPixelsZero", {"info", "--max-pixels", "0", "in.gif"}, "--max-pixels needs a positive"},
        UsageCase{"MaxPixelsWord", {"--max-pixels", "lots", "info", "in.gif"}, "--max-pixels needs a positive"},
        UsageCase{"EmptyModule", {"info", "--module=", "in.gif"}, "--module needs a path"},
        UsageCase{"DecodeOutputAndDir", {"decode", "in.gif", "-o", "x.png", "-d", "out"}, "give -o or -d, not both"},
        UsageCase{"DecodeAllWithImage", {"decode", "in.gif", "--all", "--image", "2", "-o", "out"}, "leave out --image"},
        UsageCase{"DecodeAllNoDir", {"decode", "in.gif", "--all"}, "no output directory given"},
        UsageCase{"DecodeAllToStdout", {"decode", "in.gif", "--all", "-o", "-"}, "not standard output"},
        UsageCase{"JobsZero", {"decode", "a.gif", "b.gif", "-d", "out", "-j", "0"}, "--jobs needs a number from 1 to 256"},
        UsageCase{"JobsWord", {"encode", "a.png", "-d", "out", "--jobs=many"}, "--jobs needs a number"},
        UsageCase{"EncodeAnimation87a", {"encode", "a.png", "b.png", "-o", "x.gif", "--flavor", "87a"}, "needs GIF89a"},
        UsageCase{"DelayAndDelays", {"encode", "a.png", "b.png", "-o", "x.gif", "--delay", "5", "--delays", "1,2"}, "not both"},
        UsageCase{"DelaysNotNumbers", {"encode", "a.png", "b.png", "-o", "x.gif", "--delays", "1,,2"}, "--delays needs"},
        UsageCase{"LoopWord", {"encode", "a.png", "-o", "x.gif", "--loop", "always"}, "--loop needs a count"},
        UsageCase{"CoalesceBmp", {"decode", "a.gif", "--coalesce", "-o", "x.bmp"}, "BMP cannot"},
        UsageCase{"EncodeOutputAndDir", {"encode", "a.png", "-o", "x.gif", "-d", "out"}, "give -o or -d, not both"},
        UsageCase{"ColorsOne", {"encode", "a.png", "-o", "x.gif", "--colors", "1"}, "--colors needs a number from 2 to 256"},
        UsageCase{"Colors257", {"encode", "a.png", "-o", "x.gif", "--colors", "257"}, "--colors needs a number"},
        UsageCase{"ColorsWord", {"encode", "a.png", "-o", "x.gif", "--colors=all"}, "--colors needs a number"},
        UsageCase{"DitherWithValue", {"encode", "a.png", "-o", "x.gif", "--dither=yes"}, "takes no value"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// One request for help or the version. Each mention must occur somewhere in the output; their
// order is not checked.
struct HelpCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<const char*> mentions;  // expected in standard output
};
// Needed for the same reason as the overload for UsageCase: readable parameters in failure
// reports.
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class Help : public testing::TestWithParam<HelpCase> {};

// Help is a success, so the text belongs on standard output and standard error must stay empty,
// the reverse of what the usage errors require.
TEST_P(Help, PrintsUsageAndExitsZero) {
    RunResult r = RunTool(GetParam().args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* m : GetParam().mentions) EXPECT_NE(r.out.find(m), std::string::npos) << m << "\n" << r.out;
}

// The rows list fragments, not whole help texts, so wording can change without touching them, but
// renaming an option cannot. "pxl 1." pins only the major version: any 1.x passes.
INSTANTIATE_TEST_SUITE_P(
    Cli, Help,
    testing::Values(
        HelpCase{"Main", {"--help"}, {"Usage: pxl", "info", "decode", "encode", "--module", "--max-pixels"}},
        HelpCase{"MainShort", {"-h"}, {"Usage: pxl", "Commands:"}},
        HelpCase{"Version", {"--version"}, {"pxl 1."}},
        HelpCase{"Info", {"info", "--help"}, {"Usage: pxl info", "--json", "-j, --jobs N", "--module"}},
        HelpCase{"Decode", {"decode", "--help"},
                 {"Usage: pxl decode", "--image N", "--to FORMAT", "-o, --output", "--all", "-d, --directory DIR",
                  "-j, --jobs N", "-q, --quiet", "--max-pixels"}},
        HelpCase{"Encode", {"encode", "-h"},
                 {"Usage: pxl encode", "--flavor", "-o, --output", "-d, --directory DIR", "--colors N", "--dither",
                  "--no-dither", "-j, --jobs N", "-q, --quiet", "--module"}},
        // Help wins over anything else on the line, even a missing operand.
        HelpCase{"GlobalBeforeCommand", {"--help", "decode"}, {"Usage: pxl decode"}}),
    [](const testing::TestParamInfo<HelpCase>& info) { return std::string(info.param.name); });

// Global options are taken before the command name as well as after it, and
// values may be joined to their option.
TEST(Cli, OptionPlacesAndSpellings) {
    ScratchDir dir;
    WriteFile(dir / "in.gif", GifBuilder("GIF89a", 2, 2).GlobalTable(TestPalette(2)).Image(2, 2, {0, 1, 1, 0}).Finish());
    // Each line writes an output of its own, so the final listing shows which spelling failed.
    // Between them they cover a global option before and after the command, a value joined to a
    // short option ("-o" plus the path), values joined with "=", and "--" before the operand. The
    // name d.out tells no format, so that line works only because --to is honoured.
    const std::vector<std::vector<std::string>> lines = {
        {"--max-pixels", "100", "decode", dir / "in.gif", "-o", dir / "a.png"},
        {"decode", "--max-pixels=100", dir / "in.gif", "-o" + (dir / "b.png")},
        {"decode", dir / "in.gif", "--output=" + (dir / "c.bmp"), "--image=1"},
        {"decode", "--to", "bmp", "-o", dir / "d.out", "--", dir / "in.gif"},
    };
    for (const auto& args : lines) {
        RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
    }
    // The comparison depends on order, so the expected names are kept sorted; a new line above
    // needs its output added in its place.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.png", "b.png", "c.bmp", "d.out", "in.gif"}));
}

// The command lines here are well formed and only the module is unusable, so the status is 1,
// where a usage error would give 2.
TEST(Cli, MissingModuleIsAFailureNotAUsageError) {
    ScratchDir dir;
    WriteFile(dir / "in.gif", GifBuilder("GIF89a", 1, 1).GlobalTable(TestPalette(2)).Image(1, 1, {0}).Finish());
    RunResult r = RunTool({"info", "--module", dir / "nowhere.so", dir / "in.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot load handler module"), std::string::npos) << r.err;

    // A library that is not a handler is refused for that reason.
    WriteFile(dir / "fake.so", std::string("not an ELF file"));
    // This file exists but cannot be loaded as a library, so it ends in the same message as the
    // missing path.
    r = RunTool({"info", "--module", dir / "fake.so", dir / "in.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot load handler module"), std::string::npos) << r.err;

    // A real shared library without the entry points: the host layer itself.
    const std::string module = pxltest::ModulePath();
    // Cuts the module path before "/pxl/handlers/": /b/lib/pxl/handlers/x.so becomes /b/lib, and
    // the host library is looked for there. If the path has another layout, rfind gives npos, the
    // whole path is kept, and the assertion below stops the test.
    const std::string host = module.substr(0, module.rfind("/pxl/handlers/")) + "/libpxlhost.so";
    ASSERT_TRUE(pxltest::PathExists(host)) << host;
    // This library does load, so the run gets past the loading error of the two cases above and
    // must fail with the other message.
    r = RunTool({"info", "--module", host, dir / "in.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not an image handler module"), std::string::npos) << r.err;
}

TEST(Cli, ExplicitModuleIsUsed) {
    ScratchDir dir;
    WriteFile(dir / "in.gif", GifBuilder("GIF87a", 1, 1).GlobalTable(TestPalette(2)).Image(1, 1, {0}).Finish());
    // The option stands before the command here, while the failing cases above put it after.
    // Seeing "GIF 87a" in the output shows that the file was actually read, not just that the
    // module loaded.
    RunResult r = RunTool({"--module", pxltest::ModulePath(), "info", dir / "in.gif"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("GIF 87a"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tooltest

namespace tooltest {
namespace {

// Without --module the handler is looked for beside the executable, in
// ../lib/pxl/handlers: a copy of the tool in a tree of its own finds the copy
// of the module there and nothing in the build tree.
TEST(Cli, FindsModuleBesideExecutable) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    const fs::path module = pxltest::ModulePath();
    const fs::path libDir = module.parent_path().parent_path().parent_path();  // lib/pxl/handlers -> lib
    fs::create_directories(dir / "tree/bin");
    fs::create_directories(dir / "tree/lib/pxl/handlers");
    // Only the tool and the host library are copied at first. The handler is held back so that the
    // first run has nothing to find in this tree.
    fs::copy_file(pxltest::ToolPath(), dir / "tree/bin/pxl");
    fs::copy_file(libDir / "libpxlhost.so.1", dir / "tree/lib/libpxlhost.so.1");
    WriteFile(dir / "in.gif", GifBuilder("GIF87a", 1, 1).GlobalTable(TestPalette(2)).Image(1, 1, {0}).Finish());

    const std::string tool = dir / "tree/bin/pxl";
    RunResult r = RunProgramForTest(tool, {"info", dir / "in.gif"});
    // The ".." stays in the expected path because the message shows the path as the tool puts it
    // together, not a normalised one.
    const std::string looked = dir / "tree/bin/../lib/pxl/handlers/libpxlgif.so";
    // A handler installed elsewhere on the machine hides the failure this step wants to see.
    // Skipping returns at once, so the second half is not run either.
    if (r.status == 0) GTEST_SKIP() << "an installed handler was found instead: " << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot find the GIF handler module (looked for " + looked), std::string::npos) << r.err;

    // This copy is the only change between the two runs, so success now must come from the module
    // in this tree.
    fs::copy_file(module, dir / "tree/lib/pxl/handlers/libpxlgif.so");
    r = RunProgramForTest(tool, {"info", dir / "in.gif"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("GIF 87a, 1 image"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tooltest
