// A reply of more packets than the endpoint has receive blocks. The driver
// loses a packet that finds no block posted, so a box that sent a status or
// port-list reply of four or more packets back to back would often look
// silent to the console's start-up and to qnlist; the emulator's boxes pace
// every packet after the third, 20 ms apart, time enough for a client on a
// busy machine to take one off its queue.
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
