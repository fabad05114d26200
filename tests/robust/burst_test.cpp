// A reply of more packets than the endpoint has receive blocks, sent back to
// back as the emulator's boxes send every reply. The driver holds what finds
// no block posted until the program posts one again, so the console's
// start-up and qnlist read the whole reply, however busy the machine.
#include <gtest/gtest.h>

#include "harness.h"
#include "robust.h"

namespace rt {
namespace {

const char* const kLab = R"({"boxes": [{"name": "PS-THREE",
  "ports": [{"name": "T1"}, {"name": "T2"}, {"name": "T3"}]}]})";

TEST(Burst, ABoxWithThreePortsAnswersEveryRun) {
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
        std::size_t before = lab.requests().size();
        zt::Result c = zt::run("vspcon", {"PS-THREE"}, lab.env(), "quit\n");
        if (c.out.rfind("no response from ZE-ZUR\n", 0) == 0) {
            ++console_silent;
            ADD_FAILURE() << "start-up " << i << " found the box silent; it had heard "
                          << lab.requests().size() - before << " requests:\n" << lab.log();
        }
        zt::Result l = zt::run("qnlist", {}, lab.env());
        if (l.out != rows) ++list_silent;
    }
    EXPECT_EQ(console_silent, 0) << "of " << runs << " console start-ups";
    EXPECT_EQ(list_silent, 0) << "of " << runs << " listings";
}

}  // namespace
}  // namespace rt
