// Boxes and tunnel servers that stop while a program talks to them: a box
// that sends only the first packets of a multi-packet reply, a box that is
// killed between two packets, and a tunnel server that goes away, ours in
// the middle of a run and DOSBox's between two runs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "chaos.h"
#include "dosbox.h"
#include "harness.h"
#include "robust.h"

namespace rt {
namespace {

using namespace std::chrono_literals;

std::string jobs(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string(i ? ", " : "") + R"({"owner": "U)" + std::to_string(i) + R"(", "size": 7})";
    return s;
}

std::string job_lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        char line[64];
        if (i == 0) snprintf(line, sizeof line, "active U0       7 bytes\n");
        else snprintf(line, sizeof line, "%3d    U%-7d 7 bytes\n", i, i);
        s += line;
    }
    return s;
}

const std::string kQueueHead = "ZE-ZUR is Printing.\nRank   Owner    Total Size\n";
const std::string kListHead =
    "Name                  :Port name             :Owner\n"
    "--------------------------------------------------------------------\n";

std::string row(const std::string& a, const std::string& b, const std::string& c) {
    auto pad = [](std::string s) { return s + std::string(s.size() < 22 ? 22 - s.size() : 0, ' '); };
    return pad(a) + ":" + pad(b) + ":" + pad(c) + "\n";
}

struct Cut {
    const char* what;
    std::string box;   // the box PS-CUT's JSON, after its name
    std::string program;
    std::vector<std::string> args;
    std::string input;
    std::string out, err;
    int status;
};

// Waits until the box has received n requests; false after 10 s.
bool heard(const zt::Lab& lab, const std::string& box, std::size_t n) {
    for (int i = 0; i < 10000; ++i) {
        if (lab.requests(box).size() >= n) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(Stops, ABoxThatStopsInTheMiddleOfAReply) {
    const std::string three = R"("ports": [{"name": "C1"}, {"name": "C2"}, {"name": "C3"}])";
    const std::vector<Cut> cuts{
        {"status: the first of three records", three + R"(, "faults": {"status": {"packets": 1}})",
         "qnstat", {"PS-CUT"}, "", "no response from ZE-ZUR\n", "", 1},
        {"status: records without the closing packet",
         R"("faults": {"status": {"no_close": true}})", "qnstat", {"PS-CUT"}, "",
         "no response from ZE-ZUR\n", "", 1},
        {"status at the console's start", three + R"(, "faults": {"status": {"packets": 2}})",
         "vspcon", {"PS-CUT"}, "",
         "no response from ZE-ZUR\nType ZE-ZUR's name that you will operate:", "", 0},
        {"port list: two of three ports", three + R"(, "faults": {"list": {"packets": 2}})",
         "qnlist", {}, "", kListHead + "no response from ZE-ZUR\n" + row("PS-NEXT", "PS-NEXT_P1", "--- NONE ---"), "", 0},
        {"job list: the first packet of three", R"("queue": {"jobs": [)" + jobs(23) +
         R"(]}, "faults": {"queue": {"packets": 1}})", "qnq", {"PS-CUT"}, "",
         kQueueHead + job_lines(11) + "no response from ZE-ZUR\n", "", 1},
        {"job list: no closing packet", R"("queue": {"jobs": [)" + jobs(12) +
         R"(]}, "faults": {"queue": {"no_close": true}})", "qnq", {"PS-CUT"}, "",
         kQueueHead + job_lines(12) + "no response from ZE-ZUR\n", "", 1},
        {"print-server record: 200 of 482 bytes",
         R"("faults": {"pserver": {"length": 200}})", "vspcon", {"PS-CUT"},
         "show polltime\nquit\n", "", "No response from ZE-ZUR\n", 0},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        zt::Lab lab(R"({"boxes": [{"name": "PS-CUT", )" + c.box +
                    R"(}, {"name": "PS-NEXT"}]})");
        zt::Result r = zt::run(c.program, c.args, lab.env(), c.input);
        if (c.program == "vspcon" && !c.input.empty()) {
            // After the banner: the prompt, the diagnostic, the prompt.
            const std::string tail = "ZE-ZUR>PSEREVR_STRUCT:482 recive_len:200\nZE-ZUR>";
            EXPECT_TRUE(r.out.size() > tail.size() &&
                        r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
                << show(r);
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(Stops, ABoxKilledBetweenTwoPacketsOfItsReply) {
    // The programs go on asking the killed boxes' ports.
    zt::OwnLoopback loopback;
    // 300 ticks between packets: the program has taken the first and waits
    // for the second when the power fails.
    zt::Lab lab(R"({"boxes": [{"name": "PS-DIES", "queue": {"jobs": [)" + jobs(12) +
                R"(]}, "faults": {"page": {"delay": 300}}}]})");
    auto run = std::async(std::launch::async, [&] { return zt::run("qnq", {"PS-DIES"}, lab.env()); });
    ASSERT_TRUE(heard(lab, "PS-DIES", 2));   // the queue request, then the first page request
    EXPECT_EQ(lab.kill(SIGKILL), 128 + SIGKILL);
    zt::Result r = run.get();
    EXPECT_EQ(r.out, kQueueHead + job_lines(11) + "no response from ZE-ZUR\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);

    zt::Lab list(R"({"boxes": [{"name": "PS-DIES", "ports": [{"name": "D1"}, {"name": "D2"}],
                     "faults": {"list": {"gap": 300}}}]})");
    auto listing = std::async(std::launch::async, [&] { return zt::run("qnlist", {}, list.env()); });
    ASSERT_TRUE(heard(list, "PS-DIES", 1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(list.kill(SIGKILL), 128 + SIGKILL);
    r = listing.get();
    EXPECT_EQ(r.out, kListHead + "no response from ZE-ZUR\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Stops, OurTunnelServerGoesAwayInTheMiddleOfARun) {
    Chaos server{Weather{}};
    setenv("IPX_SERVER", server.host_port().c_str(), 1);
    zt::Lab lab(R"({"boxes": [{"name": "PS-FAR", "faults": {"network": {"delay": 300}}}]})");
    unsetenv("IPX_SERVER");
    zt::Env env = lab.env();
    env["IPX_SERVER"] = server.host_port();
    auto run = std::async(std::launch::async, [&] {
        return zt::run("vspcon", {"PS-FAR"}, env, "show nw_timeout\nset nw_timeout=30\nquit\n");
    });
    ASSERT_TRUE(heard(lab, "PS-FAR", 2));   // the status query, then the network read
    server.stop();
    zt::Result r = run.get();
    const std::string tail =
        "ZE-ZUR>NETWORK_STRUCT:126 recive_len:-1\n"
        "ZE-ZUR>no response from ZE-ZUR\nset nw_timeout=30:incomplete\nZE-ZUR>";
    EXPECT_TRUE(r.out.size() > tail.size() &&
                r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
        << show(r);
    EXPECT_EQ(r.err, "No response from ZE-ZUR\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Stops, DosboxsTunnelServerGoesAwayBetweenTwoRuns) {
    const std::string dosbox = nwtest::find_dosbox();
    if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed";
    auto server = std::make_unique<nwtest::DosboxServer>(dosbox);
    ASSERT_TRUE(server->ready()) << "DOSBox's server does not answer";
    // The server takes a moment to listen: the emulator registers five
    // times, a second apart.
    setenv("IPX_SERVER", server->host_port().c_str(), 1);
    zt::Lab lab(R"({"boxes": [{"name": "PS-DOS"}]})");
    unsetenv("IPX_SERVER");
    zt::Env env = lab.env();
    env["IPX_SERVER"] = server->host_port();
    zt::Result r = zt::run("qnstat", {"PS-DOS"}, env);
    ASSERT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out.substr(0, 7), "PS-DOS\n");

    server.reset();
    // Five registrations, a second apart, go unanswered: no IPX driver.
    r = zt::run("qnstat", {"PS-DOS"}, env);
    EXPECT_EQ(r.out, "No IPX driver.\n");
    EXPECT_EQ(r.err, "qnstat: tunnel server " + env["IPX_SERVER"] +
                         " did not answer the registration\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace rt
