// Every exchange ends: a box that keeps a reply alive, a record at a time
// within each packet's limit or a page of jobs for every page request, is
// cut off at the most the reply may take, and the program says what it
// says of a box that does not answer. The marker runs at 1000 ticks a
// second; a run that outlived the box's trickle would pass its timeout.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "robust.h"

namespace rt {
namespace {

// A box of 64 ports whose status and port list come a record each 170
// ticks, just inside each packet's limit, with no closing record: 64
// records take 10.9 s.
std::string trickling_box() {
    std::string ports;
    for (int i = 0; i < 64; ++i) ports += i ? ", {}" : "{}";
    return R"({"boxes": [{"name": "PS-TRICKLE", "ports": [)" + ports +
           R"(], "faults": {"status": {"gap": 170, "no_close": true},
                              "list": {"gap": 170, "no_close": true}}}]})";
}

// A box with more jobs than a job list may hold: 3000 jobs, 273 packets.
std::string endless_queue() {
    std::string jobs;
    for (int i = 0; i < 3000; ++i)
        jobs += std::string(i ? ", " : "") + R"({"owner": "U", "size": 1})";
    return R"({"boxes": [{"name": "PS-PAGES", "queue": {"jobs": [)" + jobs + "]}}]}";
}

struct Case {
    const char* name;
    std::string (*lab)();
    const char* program;
    std::vector<std::string> args;
    std::string out;     // the whole of standard output, or its end when ends_with
    bool ends_with;
    std::string err;
    int status;
};

const Case kCases[] = {
    {"QnlistOfATricklingBox", trickling_box, "qnlist", {},
     "Name                  :Port name             :Owner\n" + std::string(68, '-') +
         "\nno response from ZE-ZUR\n",
     false, "", 0},
    {"QnqOfAJobListPastItsMostPages", endless_queue, "qnq", {"PS-PAGES"},
     "no response from ZE-ZUR\n", true, "", 1},
};

class Ends : public ::testing::TestWithParam<Case> {};

TEST_P(Ends, AtTheMostAReplyMayTake) {
    const Case& c = GetParam();
    zt::Lab lab(c.lab());
    zt::Result r = zt::run(zt::binary(c.program), c.args, lab.env(), "", 5);
    if (c.ends_with) {
        ASSERT_GE(r.out.size(), c.out.size()) << show(r);
        EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out) << show(r);
    } else {
        EXPECT_EQ(r.out, c.out) << show(r);
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Robust, Ends, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// qnq prints the jobs of the packets it took: the first and 255 pages of
// 11 jobs each, then no more.
TEST(EndsJobs, QnqPrintsTheJobsOfItsMostPages) {
    zt::Lab lab(endless_queue());
    zt::Result r = zt::run(zt::binary("qnq"), {"PS-PAGES"}, lab.env(), "", 5);
    std::size_t lines = 0;
    for (char ch : r.out) lines += ch == '\n';
    // "ZE-ZUR is Printing.", the heading, the jobs, "no response".
    EXPECT_EQ(lines, 2 + 256 * 11 + 1) << show(r).substr(0, 400);
}

}  // namespace
}  // namespace rt
