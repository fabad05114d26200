// qnlist end to end: the real program against zezur-sim.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "tools_test.h"

namespace {

const std::string kHeader =
    "Name                  :Port name             :Owner\n"
    "--------------------------------------------------------------------\n";

std::string row(const std::string& box, const std::string& port, const std::string& owner) {
    char line[256];
    std::snprintf(line, sizeof line, "%-22s:%-22s:%-22s\n", box.c_str(), port.c_str(),
                  owner.c_str());
    return line;
}

const std::string kLongPort = "A-PORT-NAME-OF-THIRTY-CHARS-XY";
const std::string kLongOwner = "AN-OWNER-WHOSE-NAME-RUNS-TO-FORTY-CHARS!";

const std::string kBoxes = R"({
  "boxes": [
    {"name": "PS-TWO", "ports": [{"name": "LPT1", "owner": "PSERV-A"}, {"name": "LPT2"}]},
    {"name": "PS-NOPORTS", "ports": []},
    {"name": "PS-LONG-NAME-OF-THE-BOX-IN-THE-BINDERY", "ports": [
      {"name": ")" + kLongPort + R"(", "owner": ")" + kLongOwner + R"("}]},
    {"name": "PS-QUIET", "silent": true},
    {"name": "PS-EARLY", "ports": [{"name": "E1"}, {"name": "E2"}],
     "faults": {"list": {"packets": 1}}},
    {"name": "PS-CTRL", "faults": {"list": {"name_byte": 7}}},
    {"name": "PS-HIGH", "faults": {"list": {"name_byte": "0x80"}}},
    {"name": "PS-HUGE", "faults": {"list": {"length": 540}}},
    {"name": "PS-NOADDR", "bindery": "noaddress"},
    {"name": "PS-SHORT", "ports": [{"name": "CUT", "owner": "GONE"}],
     "faults": {"list": {"length": 48}}},
    {"name": "PS-SIX", "ports": [{"name": "S1"}, {"name": "S2"}, {"name": "S3"},
      {"name": "S4"}, {"name": "S5"}, {"name": "S6"}]},
    {"name": "PS-LAST"}
  ],
  "bindery": [{"name": "FS1", "type": 4}]
})";

TEST(Qnlist, EveryBox) {
    zt::Lab lab(kBoxes);
    std::string expected =
        kHeader + row("PS-TWO", "LPT1", "PSERV-A") + row("PS-TWO", "LPT2", "--- NONE ---") +
        // Too long for its column: printed whole, the row pushed right.
        row("PS-LONG-NAME-OF-THE-BOX-IN-THE-BINDERY", kLongPort, kLongOwner) +
        "no response from ZE-ZUR\n" +   // PS-QUIET
        "no response from ZE-ZUR\n" +   // PS-EARLY stops before its closing packet
        "no response from ZE-ZUR\n" +   // PS-HUGE's packets never arrive whole
        // A packet cut before the owner shows no owner, not old bytes.
        row("PS-SHORT", "CUT", "--- NONE ---") +
        // A box of six ports shows its first four. (It paces its packets:
        // a burst of more than three finds no receive block posted.)
        row("PS-SIX", "S1", "--- NONE ---") + row("PS-SIX", "S2", "--- NONE ---") +
        row("PS-SIX", "S3", "--- NONE ---") + row("PS-SIX", "S4", "--- NONE ---") +
        row("PS-LAST", "PS-LAST_P1", "--- NONE ---");
    // Arguments change nothing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"PS-TWO", "-x"}}) {
        zt::Result r = zt::run("qnlist", args, lab.env());
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    // One port-list request to each box with an address, none to the rest.
    EXPECT_EQ(lab.requests("PS-SIX"), (std::vector<std::string>{"AB 1C 00", "AB 1C 00"}));
    EXPECT_TRUE(lab.requests("PS-NOADDR").empty());
}

TEST(Qnlist, EmptyBindery) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-HIDDEN", "bindery": "none"}],
                   "bindery": [{"name": "FS1", "type": 4}]})");
    zt::Result r = zt::run("qnlist", {}, lab.env());
    EXPECT_EQ(r.out, kHeader);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Qnlist, Gate) {
    struct Case {
        std::string login;
        bool no_driver;
        std::string out, err;
        int status;
    } cases[] = {
        {"SUPERVISOR 33", true, "No IPX driver.\n", tt::no_driver_why("qnlist"), 1},
        {"", false, "", "Only logged-in user can perform.\n", 1},
        {"SOMEONE 44", false, "", "Only logged-in user can perform.\n", 1},
        {"GUEST 11", false, kHeader + row("PS-ONE", "PS-ONE_P1", "--- NONE ---"), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})", c.login);
        zt::Result r = zt::run("qnlist", {}, c.no_driver ? tt::no_driver(lab) : lab.env());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

}  // namespace

namespace {

TEST(Qnlist, MarkerWraps) {
    // The marker passes 0xFFFF during the waits: a silent box still costs
    // its full wait, no more, and the box after it answers.
    zt::Lab lab(R"({"boxes": [{"name": "PS-QUIET", "silent": true}, {"name": "PS-ONE"}]})");
    zt::Env env = lab.env();
    env["IPX_TICK_START"] = "65450";
    zt::Result r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.out, kHeader + "no response from ZE-ZUR\n" +
                         row("PS-ONE", "PS-ONE_P1", "--- NONE ---"));
    EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// n boxes named PS-000..., those for which silent(i) is true switched off.
template <typename Silent>
std::string lab_of(int n, Silent silent) {
    std::string lab = "{\"boxes\": [";
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "PS-%03d", i);
        lab += std::string(i ? "," : "") + "{\"name\": \"" + name + "\"" +
               (silent(i) ? ", \"silent\": true}" : "}");
    }
    return lab + "]}";
}

TEST(Qnlist, SilentBoxesAreWaitedOutSideBySide) {
    // One after the other, the silent boxes would take a reply limit each.
    // Asked at once, they take one between them; past the exchanges that
    // can be in flight at once (a socket each, 150 in the driver) the
    // rest wait for a socket and take one more. Either way every box
    // stands where the bindery has it.
    struct Case {
        const char* what;
        int boxes;
        bool (*silent)(int);
        const char* hz;
        double limits;   // the most reply limits the whole listing may take
    } cases[] = {
        {"every fourth of 40", 40, [](int i) { return i % 4 == 1; }, "200", 2},
        {"the first 200 of 260", 260, [](int i) { return i < 200; }, "200", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zt::Lab lab(lab_of(c.boxes, c.silent));
        zt::Env env = lab.env();
        env["IPX_TICK_HZ"] = c.hz;
        std::string expected = kHeader;
        for (int i = 0; i < c.boxes; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "PS-%03d", i);
            expected += c.silent(i) ? std::string("no response from ZE-ZUR\n")
                                    : row(name, std::string(name) + "_P1", "--- NONE ---");
        }
        auto start = std::chrono::steady_clock::now();
        zt::Result r = zt::run("qnlist", {}, env);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        double limit = 180 / std::stod(c.hz);
        EXPECT_GE(took, limit);
        EXPECT_LT(took, c.limits * limit);
    }
}

}  // namespace
