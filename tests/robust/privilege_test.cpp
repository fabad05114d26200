// A program that cannot give its capabilities up does not go on with them:
// it says why, then that it has no IPX driver, and ends with 1, before it
// looks up a name or opens a file. The tests run as root, which holds them.
#include <gtest/gtest.h>

#include <unistd.h>

#include "harness.h"

namespace {

TEST(Privilege, ARefusedDropIsFatal) {
    if (geteuid() != 0) GTEST_SKIP() << "run as root, which holds capabilities to give up";
    zt::Lab lab(R"({"boxes": [{"name": "PS-CAP", "ports": [{"name": "P0"}]}]})");
    zt::TempDir dir;
    std::string labfile = dir.write("lab.json", R"({"boxes": [{"name": "PS-X"}]})");
    const std::string refused = ": the capabilities cannot be given up: Operation not permitted\n";
    // A server's name that would fail to resolve, were it looked up.
    const zt::Env server{{"IPX_SERVER", "no-such-host.invalid:213"}};
    const zt::Env ethernet{{"IPX_INTERFACE", "lo"}};
    struct Case {
        std::string program;
        std::vector<std::string> args;
        zt::Env env;
        std::string out, no_driver;
    } cases[] = {
        {"qnstat", {"PS-CAP"}, {}, "No IPX driver.\n", ""},
        {"qnq", {"PS-CAP"}, {}, "No IPX driver.\n", ""},
        {"qnlist", {}, {}, "No IPX driver.\n", ""},
        {"qnping", {lab.ping_address("PS-CAP")}, {}, "", "No IPX Driver.\n"},
        {"vspcon", {"PS-CAP"}, {}, "", "No IPX driver.\n"},
        {"zezur-find", {"--udp", "no-such-host.invalid:1"}, {}, "", "zezur-find: No IPX driver.\n"},
        {"zezur-exporter", {"--listen", "127.0.0.1:0"}, {}, "", "zezur-exporter: No IPX driver.\n"},
        {"zezur-sim", {labfile}, {}, "", "zezur-sim: No IPX driver.\n"},
        {"qnstat", {"PS-CAP"}, server, "No IPX driver.\n", ""},
        {"zezur-sim", {labfile}, server, "", "zezur-sim: No IPX driver.\n"},
        {"qnstat", {"PS-CAP"}, ethernet, "No IPX driver.\n", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{zt::binary(c.program)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        zt::Env env = lab.env();
        env.insert(c.env.begin(), c.env.end());
        zt::Result r = zt::run(zt::binary("no-capset"), args, env);
        std::string what = c.program + (c.env.empty() ? "" : " " + c.env.begin()->first);
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.program + refused + c.no_driver) << what;
        EXPECT_EQ(r.status, 1) << what;
    }
    // Nothing held, nothing to give up: the refusal does not matter then.
    if (access("/usr/bin/setpriv", X_OK) == 0) {  // util-linux
        zt::Result r = zt::run("/usr/bin/setpriv",
                               {"--reuid=65534", "--regid=65534", "--clear-groups",
                                zt::binary("no-capset"), zt::binary("qnping"),
                                lab.ping_address("PS-CAP")},
                               lab.env());
        EXPECT_EQ(r.out, "Searching for ZE-ZUR...\nPS-CAP exists\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
