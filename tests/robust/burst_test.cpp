// A reply of more packets than the endpoint has receive blocks. The
// emulator sends the packets of a status or port-list reply back to back;
// the driver hands the first three to the endpoint's three blocks and loses
// the rest while all three are still queued, so a box with three or more
// ports (four or more packets) often looks silent to the console's start-up
// and to qnlist. Disabled until the driver or the emulator keeps such a
// burst; ROBUST_KNOWN_FAULTS=1 runs it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"
#include "robust.h"

namespace rt {
namespace {

const char* const kLab = R"({"boxes": [{"name": "PS-THREE",
  "ports": [{"name": "T1"}, {"name": "T2"}, {"name": "T3"}]}]})";

TEST(Burst, ABoxWithThreePortsAnswersEveryRun) {
    if (!std::getenv("ROBUST_KNOWN_FAULTS"))
        GTEST_SKIP() << "known fault: zezur-sim sends a reply's packets back to back "
                        "(sim/server.cpp, the loop that sends all that are due without a gap) "
                        "and the driver loses each one that finds no block posted "
                        "(lib/nwclient/src/nwipx.cpp, Driver::deliver); "
                        "ROBUST_KNOWN_FAULTS=1 runs this test";
    zt::Lab lab(kLab);
    const std::string rows =
        "Name                  :Port name             :Owner\n"
        "--------------------------------------------------------------------\n"
        "PS-THREE              :T1                    :--- NONE ---          \n"
        "PS-THREE              :T2                    :--- NONE ---          \n"
        "PS-THREE              :T3                    :--- NONE ---          \n";
    int console_silent = 0, list_silent = 0;
    const int runs = 20;
    for (int i = 0; i < runs; ++i) {
        zt::Result c = zt::run("vspcon", {"PS-THREE"}, lab.env(), "quit\n");
        if (c.out.rfind("no response from ZE-ZUR\n", 0) == 0) ++console_silent;
        zt::Result l = zt::run("qnlist", {}, lab.env());
        if (l.out != rows) ++list_silent;
    }
    EXPECT_EQ(console_silent, 0) << "of " << runs << " console start-ups";
    EXPECT_EQ(list_silent, 0) << "of " << runs << " listings";
}

}  // namespace
}  // namespace rt
