// vspcon's start-up: the gate, the choice of a box and its first answer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console_test.h"

namespace {

using ct::kAsk;
using ct::kBanner;
using ct::P;

const std::string k47(47, 'a');
const std::string k47Upper(47, 'A');

TEST(ConsoleStartup, Gate) {
    const struct {
        std::string login;
        bool driver;
        std::string err;
        int status;
    } cases[] = {
        {"SUPERVISOR 33", false, "vspcon: IPX_ADDRESS=\"192.0.2.1\" cannot be bound: Cannot assign requested address\nNo IPX driver.\n", 1},
        {"GUEST 11", true, "You should login as supervisor.\n", 1},
        {"SOMEONE 22", true, "You should login as supervisor.\n", 1},
        {"SOMEONE 44", true, "You should login as supervisor.\n", 1},
        {"", true, "You should login as supervisor.\n", 1},
        {"SUPERVISOR 33", true, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("login \"" + c.login + "\"");
        zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})", c.login);
        zt::Env env;
        if (!c.driver) env["IPX_ADDRESS"] = "192.0.2.1";
        zt::Result r = ct::session(lab, "ps-one", "quit\n", env);
        EXPECT_EQ(r.out, c.status == 0 ? kBanner + P : "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(ConsoleStartup, ChoosingTheBox) {
    zt::Lab lab(R"({"boxes": [
        {"name": "PS-ONE"},
        {"name": "PS-TWO"},
        {"name": ")" + k47Upper + R"("},
        {"name": "PS-QUIET", "silent": true},
        {"name": "PS-NOADDR", "bindery": "noaddress"}
    ]})");
    const std::string long_line(300, 'b');
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string out, err;
        std::string box;   // the box that got the status query, if any
    } cases[] = {
        // Without a name, or with an empty answer, nothing else happens.
        {{}, "", kAsk, "", ""},
        {{}, "\n", kAsk, "", ""},
        {{}, "\nps-one\n", kAsk, "", ""},
        {{}, "ps-one\nquit\n", kAsk + kBanner + P, "", "PS-ONE"},
        {{"ps-two", "ps-one"}, "quit\n", kBanner + P, "", "PS-TWO"},
        {{"Ps-One"}, "quit\n", kBanner + P, "", "PS-ONE"},
        // Refused names are echoed as typed, then asked for again.
        {{"nobox"}, "\n", kAsk, "No such ZE-ZUR:nobox\n", ""},
        {{"nobox"}, "ps-one\nquit\n", kAsk + kBanner + P, "No such ZE-ZUR:nobox\n", "PS-ONE"},
        {{"ps-noaddr"}, "", kAsk, "No such ZE-ZUR:ps-noaddr\n", ""},
        {{k47}, "quit\n", kBanner + P, "", k47Upper},
        {{k47 + "a"}, "", kAsk, "No such ZE-ZUR:" + k47 + "a\n", ""},
        {{}, long_line + "\n\n", kAsk + kAsk, "No such ZE-ZUR:" + long_line.substr(0, 255) + "\n",
         ""},
        // A box that does not answer.
        {{"ps-quiet"}, "\n", "no response from ZE-ZUR\n" + kAsk, "", "PS-QUIET"},
        {{"ps-quiet"}, "ps-one\nquit\n", "no response from ZE-ZUR\n" + kAsk + kBanner + P, "",
         "PS-ONE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("args " + (c.args.empty() ? std::string("none") : c.args[0]) + ", input \"" +
                     c.input.substr(0, 40) + "\"");
        std::size_t before = lab.requests(c.box).size();
        std::size_t all_before = lab.requests().size();
        zt::Result r = zt::run("vspcon", c.args, lab.env(), c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 0);
        if (!c.box.empty()) {
            EXPECT_EQ(ct::since(lab, c.box, before), std::vector<std::string>{"AB 1C 01"});
        } else {
            EXPECT_EQ(lab.requests().size(), all_before);
        }
    }
}

// The source socket of each request in the log.
std::vector<std::string> sockets(const zt::Lab& lab) {
    std::vector<std::string> out;
    std::istringstream in(lab.log());
    std::string time, source;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        fields >> time >> source;
        out.push_back(source.substr(source.size() - 4));
    }
    return out;
}

// A box that answers too late is given up, and its reply must not be taken
// for the next box's: the retry opens a fresh endpoint, and the late
// packets die with the old one.
TEST(ConsoleStartup, RetryAfterALateBox) {
    zt::Lab lab(R"({"boxes": [
        {"name": "PS-LATE", "faults": {"status": {"delay": 250}}},
        {"name": "PS-ONE", "network": {"nw_timeout": 77},
         "faults": {"status": {"delay": 120}}}
    ]})");
    zt::Result r = ct::session(lab, "ps-late", "ps-one\nshow nw_timeout\nquit\n");
    EXPECT_EQ(r.out, "no response from ZE-ZUR\n" + kAsk + kBanner + P + "77\n" + P);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> s = sockets(lab);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_NE(s[0], s[1]);   // the endpoint was opened anew
    EXPECT_EQ(s[1], s[2]);
}

}  // namespace
