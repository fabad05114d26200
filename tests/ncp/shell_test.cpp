// The programs on a file server's bindery: the same output as from the
// bindery file, the login's answers in words, and a server that
// misbehaves in each way a server can, met with one line and the
// program's refusal, never a hang or a crash.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "file_server.h"
#include "both_shells.h"
#include "harness.h"
#include "in_child.h"
#include "nwclient/nwbindery.h"
#include "nwclient/nwipx.h"

namespace {

const std::string kLab = R"({
  "boxes": [
    {"name": "PS-ONE", "ports": [{"name": "LPT1", "owner": "PSERV-A"}, {"name": "LPT2"}]},
    {"name": "PS-TWO", "ports": [{"name": "TWO-1"}]},
    {"name": "PS-NOADDR", "bindery": "noaddress"}
  ],
  "bindery": [{"name": "FS1", "type": 4}]
})";

const std::vector<zt::ServerUser> kUsers = {
    {"SUPERVISOR", "HORSE BATTERY STABLE NETWARE", 0x33},
    {"GUEST", "", 0x11},
    {"ALICE", "HELLO123", 0x11},
};

const std::string kRefusal = "Only logged-in user can perform.\n";

// The run of a program with the bindery from the server: the lab's
// environment without its bindery file, and a credentials file of mode
// 0600 holding line.
zt::Env server_env(const zt::Lab& lab, const zt::FakeFileServer& fs, const std::string& line,
                   const std::string& name = "nwclient") {
    return ncp_test::on_server(lab, fs.address(), line, name);
}

std::string who(const zt::FakeFileServer& fs) { return "file server " + fs.address(); }

const ncp_test::Step kTour[] = {
    {"qnlist", {}, ""},
    {"qnstat", {"PS-ONE"}, ""},
    {"qnstat", {"TWO-1"}, ""},   // a port's name: found by the scan
    {"qnstat", {"PS-NOADDR"}, ""},
    {"qnq", {"PS-TWO"}, ""},
    {"vspcon", {"ps-one"}, "show network\nquit\n"},
};

TEST(Shell, TheProgramsSayTheSameFromTheServerAsFromTheFile) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::none, zt::slurp(lab.bindery_path()), kUsers);
    const zt::Env env = server_env(lab, fs, fs.address() + "/supervisor HORSE BATTERY STABLE NETWARE");
    ncp_test::expect_the_same(kTour, lab.env(), env);
    // Attached, logged in, asked, logged out: in that order, every run.
    std::vector<std::string> calls = fs.calls();
    ASSERT_GE(calls.size(), 8u);
    const std::vector<std::string> start = {"1111", "33", "23/23", "23/53", "23/24", "23/70"};
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6), start);
    const std::vector<std::string> end = {"25", "5555"};
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), end);
}

TEST(Shell, ThePasswordNeverCrossesTheWire) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::none, zt::slurp(lab.bindery_path()), kUsers);
    zt::Result r = zt::run("qnlist", {}, server_env(lab, fs, fs.address() + "/ALICE hello123"));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(fs.received().empty());
    for (const auto& d : fs.received()) {
        const std::string s(d.begin(), d.end());
        EXPECT_EQ(s.find("HELLO123"), std::string::npos);
        EXPECT_EQ(s.find("hello123"), std::string::npos);
    }
}

// Each code of the login in words; the program's refusal follows unless
// the code still logs in.
TEST(Shell, TheLoginsCompletionCodesInWords) {
    zt::Lab lab(kLab);
    const std::string file_out = zt::run("qnlist", {}, lab.env()).out;
    struct Case {
        std::string line_user;   // USER PASSWORD
        uint8_t cc;
        std::string words;       // "" for none
        bool logged_in;
    };
    const Case cases[] = {
        {"SUPERVISOR WRONG", 0, "login as SUPERVISOR refused: wrong password or no such user", false},
        {"NOBODY X", 0, "login as NOBODY refused: wrong password or no such user", false},
        {"ALICE HELLO123", 0xC5, "login as ALICE refused: intruder lockout: the account is locked", false},
        {"ALICE HELLO123", 0xDC, "login as ALICE refused: the account is disabled", false},
        {"ALICE HELLO123", 0xDE, "login as ALICE refused: the password has expired and no grace login is left",
         false},
        {"ALICE HELLO123", 0xDF, "login as ALICE: the password has expired; a grace login was used", true},
        {"ALICE HELLO123", 0xA7, "login as ALICE refused: completion code 0xA7", false},
        {"GUEST -", 0, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line_user);
        zt::FakeFileServer fs(zt::ServerFault::none, zt::slurp(lab.bindery_path()), kUsers, c.cc);
        zt::Result r = zt::run("qnlist", {}, server_env(lab, fs, fs.address() + "/" + c.line_user));
        const std::string said = c.words.empty() ? "" : "qnlist: " + who(fs) + ": " + c.words + "\n";
        if (c.logged_in) {
            EXPECT_EQ(r.out, file_out);
            EXPECT_EQ(r.err, said);
            EXPECT_EQ(r.status, 0);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, said + kRefusal);
            EXPECT_EQ(r.status, 1);
        }
    }
}

TEST(Shell, NoClearTextPasswordUnlessAskedFor) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::no_login_key, zt::slurp(lab.bindery_path()), kUsers);
    zt::Env env = server_env(lab, fs, fs.address() + "/ALICE HELLO123");
    zt::Result r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.err, "qnlist: " + who(fs) +
                         ": login as ALICE refused: the server gives no login key, and a password is not "
                         "sent in clear text unless NW_PLAIN_LOGIN=yes\n" + kRefusal);
    EXPECT_EQ(r.status, 1);
    env["NW_PLAIN_LOGIN"] = "yes";
    r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.out, zt::run("qnlist", {}, lab.env()).out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // A server that gives no key and takes no password in clear either.
    zt::FakeFileServer strict(zt::ServerFault::no_login_key, zt::slurp(lab.bindery_path()), kUsers, 0xD6);
    env = server_env(lab, strict, strict.address() + "/ALICE HELLO123", "strict");
    env["NW_PLAIN_LOGIN"] = "yes";
    r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.err, "qnlist: " + who(strict) + ": login as ALICE refused: the server refuses unencrypted logins\n" +
                         kRefusal);
    EXPECT_EQ(r.status, 1);
}

// A server that misbehaves: each case ends with what the program says,
// within a few seconds at the fast marker.
TEST(Shell, AHostileServerIsMetWithOneLine) {
    zt::Lab lab(kLab);
    const std::string header =
        "Name                  :Port name             :Owner\n"
        "--------------------------------------------------------------------\n";
    const std::string honest = zt::run("qnlist", {}, lab.env()).out;
    struct Case {
        zt::ServerFault fault;
        std::string out;
        std::string said;   // after "qnlist: file server ADDR: "; "" for none
        bool refused;
    };
    const std::string at = "";   // filled per server below
    const Case cases[] = {
        {zt::ServerFault::decoys, honest, "", false},
        {zt::ServerFault::short_replies, "", "Get Bindery Access Level: a malformed reply", true},
        {zt::ServerFault::busy_forever, "", "no answer to Negotiate Buffer Size at ", true},
        {zt::ServerFault::silent, "", "no answer to Create Service Connection at ", true},
        {zt::ServerFault::going_down, "", "the server is going down", true},
        {zt::ServerFault::odd_codes, "",
         "login as ALICE refused: the server gives no login key, and a password is not sent in clear text "
         "unless NW_PLAIN_LOGIN=yes",
         true},
        {zt::ServerFault::scan_loop, header.substr(0, 0), "Scan Bindery Object: an object delivered twice", false},
        {zt::ServerFault::unterminated_name, header, "Scan Bindery Object: a malformed reply", false},
        {zt::ServerFault::control_names, header,
         "Scan Bindery Object: an object of another type, or a control character in its name", false},
        {zt::ServerFault::short_net_address, header, "Read Property Value: a malformed reply", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        zt::FakeFileServer fs(c.fault, zt::slurp(lab.bindery_path()), kUsers);
        const auto begun = std::chrono::steady_clock::now();
        zt::Result r = zt::run("qnlist", {}, server_env(lab, fs, fs.address() + "/ALICE HELLO123"), "", 20);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
        std::string said = c.said.empty() ? "" : "qnlist: " + who(fs) + ": " + c.said;
        if (said.size() > 4 && said.compare(said.size() - 4, 4, " at ") == 0) said += fs.address() + ":0451";
        if (!said.empty()) said += "\n";
        if (c.fault == zt::ServerFault::scan_loop) {
            // The first box once, then the end.
            EXPECT_EQ(r.out.substr(0, header.size()), header);
            EXPECT_EQ(r.out.find("PS-TWO"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, said + (c.refused ? kRefusal : ""));
        EXPECT_EQ(r.status, c.refused ? 1 : 0);
    }
}

// The credentials file: refused unless it is the user's own and private,
// each refusal one line that names it and its mode; a malformed line named
// with its number; a file without the server's line logs nobody in.
TEST(Shell, TheCredentialsFileIsReadOnlyWhenPrivateAndWellFormed) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::none, zt::slurp(lab.bindery_path()), kUsers);
    zt::Env env = server_env(lab, fs, fs.address() + "/ALICE HELLO123");
    const std::string path = env["NW_CLIENT"];

    chmod(path.c_str(), 0644);
    zt::Result r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.err, "qnlist: credentials file " + path +
                         " (mode 0644) refused: group or others may read or write it; it must be mode 0600\n" +
                         kRefusal);
    EXPECT_EQ(r.status, 1);

    chmod(path.c_str(), 0600);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.err, "qnlist: credentials file " + path + " (mode 0600) refused: owned by uid 65534, not by this user\n" +
                         kRefusal);
    EXPECT_EQ(r.status, 1);

    env["NW_CLIENT"] = lab.dir().path();
    r = zt::run("qnlist", {}, env);
    EXPECT_NE(r.err.find("refused: not a regular file\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);

    // A line that is not SERVER/USER before the server's: the file is
    // refused at that line.
    const std::string bad = lab.dir().write("bad", "# servers\nFS1 SECRET\n" + fs.address() + "/ALICE HELLO123\n");
    chmod(bad.c_str(), 0600);
    env["NW_CLIENT"] = bad;
    r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.err, "qnlist: " + bad + ":2: not SERVER/USER [PASSWORD]\n" + kRefusal);
    EXPECT_EQ(r.status, 1);
    // The server was never asked for any of these.
    EXPECT_TRUE(fs.calls().empty());

    // A file without a line for the server named: attached, not logged in.
    const std::string other = lab.dir().write("other", "FS9/BOB X\n");
    chmod(other.c_str(), 0600);
    env["NW_CLIENT"] = other;
    r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.err, "qnlist: " + who(fs) + ": not logged in: no line for it in " + other + "\n" + kRefusal);
    EXPECT_EQ(r.status, 1);
    env["NW_CLIENT"] = lab.dir().file("none");
    r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.err, "qnlist: " + who(fs) + ": not logged in: " + env["NW_CLIENT"] + " does not exist\n" + kRefusal);
    EXPECT_EQ(r.status, 1);
}

TEST(Shell, ALineWithoutAPasswordAsksAndFailsWithoutATerminal) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::none, zt::slurp(lab.bindery_path()), kUsers);
    zt::Env env = server_env(lab, fs, "# the lab's server\n\n" + fs.address() + "/ALICE");
    // setsid leaves the program without a controlling terminal.
    std::vector<std::string> args = {zt::binary("qnlist")};
    zt::Result r = zt::run("/usr/bin/setsid", args, env);
    EXPECT_EQ(r.err, "qnlist: " + who(fs) +
                         ": no password for " + fs.address() +
                         "/ALICE in the credentials file, and no terminal to ask for one\n" + kRefusal);
    EXPECT_EQ(r.status, 1);
}

TEST(Shell, TheServerOfTheFirstLineWhenNoneIsNamed) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::none, zt::slurp(lab.bindery_path()), kUsers);
    zt::Env env = server_env(lab, fs, "# first\n" + fs.address() + "/ALICE HELLO123\nOTHER/BOB X");
    env.erase("NW_SERVER");
    zt::Result r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.out, zt::run("qnlist", {}, lab.env()).out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// The resends at a marker slow enough to time: the same bytes every time,
// after 9, 18, 36 and then 72 ticks, eight in all within the request's
// limit of 360 ticks.
TEST(Transport, AnUnansweredRequestIsSentAgainAfterADoublingWait) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::silent, zt::slurp(lab.bindery_path()), kUsers);
    zt::Env env = server_env(lab, fs, fs.address() + "/ALICE HELLO123");
    constexpr double kTick = 1.0 / 200;
    env["IPX_TICK_HZ"] = "200";
    zt::Result r = zt::run("qnlist", {}, env);
    EXPECT_EQ(r.status, 1);
    const auto got = fs.received();
    const auto at = fs.arrivals();
    ASSERT_EQ(got.size(), 8u);
    const int waits[] = {9, 18, 36, 72, 72, 72, 72};
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_EQ(got[i], got[0]) << i;
        const double gap = std::chrono::duration<double>(at[i] - at[i - 1]).count();
        EXPECT_GE(gap, waits[i - 1] * kTick) << i;
        EXPECT_LT(gap, (waits[i - 1] + 3) * kTick + 0.03) << i;
    }
}

TEST(Transport, ALostRequestIsAnsweredOnItsResend) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::drop_first, zt::slurp(lab.bindery_path()), kUsers);
    zt::Result r = zt::run("qnlist", {}, server_env(lab, fs, fs.address() + "/ALICE HELLO123"));
    EXPECT_EQ(r.out, zt::run("qnlist", {}, lab.env()).out);
    EXPECT_EQ(r.err, "");
    const auto got = fs.received();
    ASSERT_EQ(got.size() % 2, 0u);
    for (size_t i = 0; i + 1 < got.size(); i += 2) EXPECT_EQ(got[i], got[i + 1]) << i;
}

// 9999 for ever: each one waits the longest, and the request still ends
// at its limit.
TEST(Transport, AServerBusyForEverHoldsTheProgramForOneRequestsLimit) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::busy_forever, zt::slurp(lab.bindery_path()), kUsers);
    zt::Env env = server_env(lab, fs, fs.address() + "/ALICE HELLO123");
    env["IPX_TICK_HZ"] = "200";
    const auto begun = std::chrono::steady_clock::now();
    zt::Result r = zt::run("qnlist", {}, env);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_GE(took, 360.0 / 200);
    EXPECT_LT(took, 360.0 / 200 + 0.5);
    // Create, then the buffer's request every 72 ticks.
    EXPECT_EQ(fs.received().size(), 1u + 5u);
}

// A scan that hands out new objects for ever is cut off.
TEST(Transport, AnEndlessScanEnds) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::endless_scan, zt::slurp(lab.bindery_path()), kUsers);
    zt::Result r = zt::run("qnlist", {}, server_env(lab, fs, fs.address() + "/ALICE HELLO123"), "", 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "qnlist: " + who(fs) + ": Scan Bindery Object: more objects than a bindery holds\n");
}

}  // namespace

namespace {

// A line without a password asks on the terminal, without echo.
TEST(Shell, ALineWithoutAPasswordAsksOnTheTerminal) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::none, zt::slurp(lab.bindery_path()), kUsers);
    zt::Env env = server_env(lab, fs, fs.address() + "/ALICE");
    const std::string program = zt::binary("qnlist");
    std::vector<std::string> envs;
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    envs.push_back("HOME=" + lab.dir().path());
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    std::string seen;
    bool answered = false;
    const std::string prompt = "Password for " + fs.address() + "/ALICE: ";
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
        if (!answered && seen.find(prompt) != std::string::npos) {
            ASSERT_EQ(write(master, "hello123\n", 9), 9);
            answered = true;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(answered) << seen;
    EXPECT_EQ(seen.find("hello123"), std::string::npos) << seen;
    EXPECT_NE(seen.find("PS-TWO"), std::string::npos) << seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
}

}  // namespace

namespace {

int boxes_read() {
    uint32_t id = 0xFFFFFFFF;
    char name[48];
    int n = 0;
    while (ScanBinderyObject("*", OT_ZEZUR_BOX, &id, name, nullptr, nullptr, nullptr, nullptr) == 0) {
        uint8_t value[128];
        if (ReadPropertyValue(name, OT_ZEZUR_BOX, "NET_ADDRESS", 1, value, nullptr, nullptr) == 0) ++n;
    }
    return n;
}

// A program that runs for days reloads its bindery: a connection the
// server has cleared meanwhile is said once and attached anew.
TEST(Shell, AReloadAttachesAnewWhenTheServerHasClearedTheConnection) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::forgets, zt::slurp(lab.bindery_path()), kUsers);
    zt::Env env = server_env(lab, fs, fs.address() + "/ALICE HELLO123");
    env.erase("HOME");
    zt::ChildResult r = zt::in_child({env.begin(), env.end()}, [] {
        IPXCompleteWithinCalls();
        if (IPXInitialize() != 0) return 10;
        const int first = boxes_read();
        if (first != 2) return 11;
        if (ReloadBindery() != 0) return 12;
        return boxes_read() == first ? 0 : 13;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": the server says the connection is no longer valid\n"), std::string::npos) << r.err;
    std::vector<std::string> calls = fs.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "1111"), 2);
}

}  // namespace
