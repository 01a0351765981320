// anim_fixtures_test.cpp - the generated animations hold what they were told
// to (as pxl info reads their blocks, and every image loads), and the
// one-colour image data that benchmarks use for huge frames is exactly the
// model encoder's.
#include <gtest/gtest.h>

#include <string>

#include "anim_fixtures.h"
#include "harness.h"

namespace tooltest {
namespace {

TEST(GifBuild, SolidDataIsTheModelEncodersData) {
    for (unsigned m : {2u, 8u}) {
        // Pixels the model encodes between two clears: runs of 1, 2, ... up
        // to the table's last free slot.
        const uint64_t longest = 4096 - ((1u << m) + 2), cycle = longest * (longest + 1) / 2;
        for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, cycle - 1, cycle, cycle + 1,
                           2 * cycle + 7}) {
            SCOPED_TRACE("m " + std::to_string(m) + ", " + std::to_string(n) + " pixels");
            const auto index = static_cast<uint8_t>((1u << m) - 1);
            EXPECT_EQ(gifbuild::SolidData(m, index, n), gifbuild::EncodePixels(std::vector<uint8_t>(n, index), m));
        }
    }
}

// Placement, disposal, delay, transparency, interlacing and table size of
// each image, as the generator was told and as pxl info reads them.
std::string Expected(const gifbuild::Animation& a) {
    std::string out;
    for (const gifbuild::AnimFrame& f : a.frames) {
        out += std::to_string(f.left) + "," + std::to_string(f.top) + " " + std::to_string(f.width) + "x" +
               std::to_string(f.height) + " d" + std::to_string(f.control ? f.disposal : 0) + " " +
               std::to_string(f.control ? f.delayCs : 0) + "cs t" +
               (f.control && f.transparent >= 0 ? std::to_string(f.transparent) : "-") +
               (f.interlaced ? " i" : "") + " local " +
               (f.localTable.empty() ? "-" : std::to_string(1u << gifbuild::TableBits(f.localTable.size()))) + "\n";
    }
    return out;
}

TEST(AnimFixtures, InfoReadsWhatWasWritten) {
    if (!HavePython()) GTEST_SKIP() << "needs /usr/bin/python3";
    ScratchDir dir;
    for (const AnimFixture& f : AnimFixtures()) {
        SCOPED_TRACE(f.name);
        const std::string gif = dir / (std::string(f.name) + ".gif");
        WriteFile(gif, gifbuild::WriteAnimation(f.make()));
        RunResult check = RunTool({"info", "--check", gif});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        WriteFile(dir / "info.json", RunTool({"info", "--json", gif}).out);
        RunResult r = RunPython(R"(
import json, sys
for im in json.load(open(sys.argv[1]))[0]['images']:
    t = im['transparent']
    print('%d,%d %dx%d d%d %dcs t%s%s local %s' % (im['left'], im['top'], im['width'], im['height'],
          im['disposal'], im['delay_cs'], '-' if t is None else t, ' i' if im['interlaced'] else '',
          '-' if im['local_table'] is None else im['local_table']['colors']))
)",
                                {dir / "info.json"});
        EXPECT_EQ(r.out, Expected(f.make())) << r.err;
    }
}

}  // namespace
}  // namespace tooltest
