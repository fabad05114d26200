// Output that cannot be written: a listing sent to a full disk does not end
// as a listing that got out. Every program, the newer ones and the
// emulator too, says so on standard error in the same words and ends with
// status 1.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

const char* const kLab = R"({"boxes": [{"name": "PS-FULL", "ports": [{"name": "P0"}]}]})";

// The UDP address of a node in direct mode, as zezur-find --udp takes it:
// the node's first four bytes are the IPv4 address, the last two the port.
std::string udp_address(const std::string& network_and_node) {
    auto byte = [&](int i) { return std::stoi(network_and_node.substr(8 + 2 * i, 2), nullptr, 16); };
    return std::to_string(byte(0)) + "." + std::to_string(byte(1)) + "." +
           std::to_string(byte(2)) + "." + std::to_string(byte(3)) + ":" +
           std::to_string(byte(4) * 256 + byte(5));
}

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
        {"zezur-find", {"--udp", udp_address(lab.ping_address("PS-FULL"))}, ""},
        {"zezur-exporter", {"--version"}, ""},
        {"zezur-sim", {"--version"}, ""},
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
