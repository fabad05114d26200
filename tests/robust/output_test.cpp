// Output that cannot be written: a listing sent to a full disk does not end
// as a listing that got out. Every program says so on standard error and
// ends with status 1.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

const char* const kLab = R"({"boxes": [{"name": "PS-FULL", "ports": [{"name": "P0"}]}]})";

TEST(Output, AFullDiskIsAFailure) {
    zt::Lab lab(kLab);
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"qnping", {lab.ping_address("PS-FULL")}, ""},
        {"qnstat", {"PS-FULL"}, ""},
        {"qnq", {"PS-FULL"}, ""},
        {"qnlist", {}, ""},
        {"vspcon", {"PS-FULL"}, "show nw_timeout\nquit\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" >/dev/full", zt::binary(c.program)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        zt::Result r = zt::run("/bin/sh", args, lab.env(), c.input);
        EXPECT_EQ(r.err, c.program + ": write error: No space left on device\n") << c.program;
        EXPECT_EQ(r.status, 1) << c.program;
    }
}

// A job list long enough to take page requests: the receives that follow
// the first failed write must not change what the message says.
TEST(Output, TheFirstWriteErrorIsTheOneNamed) {
    std::string jobs;
    for (int i = 0; i < 300; ++i)
        jobs += std::string(i ? ", " : "") + R"({"owner": "U)" + std::to_string(i) +
                R"(", "size": 7})";
    zt::Lab lab(R"({"boxes": [{"name": "PS-LONG", "queue": {"jobs": [)" + jobs + "]}}]}");
    const std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" >/dev/full",
                                        zt::binary("qnq"), "PS-LONG"};
    for (int run = 0; run < 10; ++run) {
        zt::Result r = zt::run("/bin/sh", args, lab.env());
        EXPECT_EQ(r.err, "qnq: write error: No space left on device\n") << "run " << run;
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
