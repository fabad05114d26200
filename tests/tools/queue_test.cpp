// qnq end to end: the real program against zezur-sim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "tools_test.h"

namespace {

// Runs the real qnq against simulated boxes and compares what it prints and its exit status with
// exact expected text. The boxes described here form one lab that the QnqLab tests share, so each
// box is shaped for one situation: idle, spool buffer full, jobs on both ports, a reply cut off or
// too big, or silence. Tests that need another login start a small lab of their own. Because the
// shared lab keeps counting requests from test to test, a test that checks traffic must note the
// count before its own run.
const char* kBoxes = R"({
  "boxes": [
    {"name": "PS-IDLE"},
    {"name": "PS-FULL1", "queue": {"forced_port": 1}},
    {"name": "PS-FULL0", "queue": {"forced_port": 0, "printing": 0}},
    {"name": "PS-FULL2", "queue": {"forced_port": 2, "jobs": [{"owner": "ALICE", "size": 1}]}},
    {"name": "PS-ACTIVE", "queue": {"forced_port": 1, "jobs": [
      {"port": 0, "owner": "ALICE", "size": 100},
      {"port": 1, "owner": "BOB", "size": 200},
      {"port": 0, "owner": "CAROL", "size": 300}]}},
    {"name": "PS-JOBS", "queue": {"jobs": [
      {"port": 1, "owner": "CAROL", "size": 99},
      {"port": 0, "owner": "ALICE", "size": 12345},
      {"port": 0, "owner": "ABCDEFGH", "size": 2048},
      {"port": 0, "owner": "BIG", "size": 3000000000},
      {"port": 0, "owner": "U4", "size": 4},
      {"port": 0, "owner": "U5", "size": 5},
      {"port": 0, "owner": "U6", "size": 6},
      {"port": 0, "owner": "U7", "size": 7},
      {"port": 0, "owner": "U8", "size": 8},
      {"port": 0, "owner": "U9", "size": 9},
      {"port": 0, "owner": "U10", "size": 10},
      {"port": 0, "owner": "NEXT", "size": 11},
      {"port": 1, "owner": "HIDDEN", "size": 12}]}},
    {"name": "PS-STOP", "queue": {"jobs": [
      {"owner": "A1", "size": 1}, {"owner": "A2", "size": 2}, {"owner": "A3", "size": 3},
      {"owner": "A4", "size": 4}, {"owner": "A5", "size": 5}, {"owner": "A6", "size": 6},
      {"owner": "A7", "size": 7}, {"owner": "A8", "size": 8}, {"owner": "A9", "size": 9},
      {"owner": "A10", "size": 10}, {"owner": "A11", "size": 11}, {"owner": "A12", "size": 12}]},
     "faults": {"queue": {"packets": 1}}},
    {"name": "PS-TAIL", "queue": {"jobs": [{"owner": "TAILED", "size": 77}]},
     "faults": {"queue": {"length": 60}}},
    {"name": "PS-HUGE", "queue": {"jobs": [{"owner": "X", "size": 1}]},
     "faults": {"queue": {"length": 540}}},
    {"name": "PS-QUIET", "silent": true}
  ]
})";

// A std::string and not a literal, so that the expected listings below can be built from it with
// +.
const std::string kHeader = "ZE-ZUR is Printing.\nRank   Owner    Total Size\n";

// Passing the class to its own base gives this suite a lab_ of its own, made before its first test
// and deleted after its last. Tests may run in any order, so none may rely on a box being
// untouched.
class QnqLab : public tt::SuiteLab<QnqLab> {
public:
    // Must stay public and static: the base class calls it from SetUpTestSuite, before any test
    // object exists.
    static const char* lab_file() { return kBoxes; }
};

// Replies that qnq can show, each ending with status 0. Only port 0's jobs are listed, and the
// rank is the entry's place in the whole queue counted from 0, with place 0 shown as "active". In
// PS-ACTIVE, BOB holds place 1 on port 1 and is left out, yet CAROL still gets rank 2. In PS-JOBS
// place 0 belongs to port 1, so no line says "active" and ALICE starts at 1.
TEST_F(QnqLab, Answers) {
    struct Case {
        std::string typed, out;
    } cases[] = {
        {"PS-IDLE", "ZE-ZUR is idle.\n"},
        // Port 1's spool buffer is none of port 0's business.
        {"ps-full1", "ZE-ZUR is idle.\n"},
        {"PS-FULL0", "ZE-ZUR is Printing.\nSpool Buffer FULL. Printing is enforced.\n"},
        // Only bit 0 of the forced port counts; no list then.
        {"PS-FULL2", "ZE-ZUR is Printing.\nSpool Buffer FULL. Printing is enforced.\n"},
        {"ps-active", kHeader +
                          "active ALICE    100 bytes\n"
                          "  2    CAROL    300 bytes\n"},
        // Ranks count every entry, shown or not, across packets; an owner
        // of 8 characters is printed whole, and sizes of 2 GiB or more as
        // what they are.
        {"ps-jobs", kHeader +
                        "  1    ALICE    12345 bytes\n"
                        "  2    ABCDEFGH 2048 bytes\n"
                        "  3    BIG      3000000000 bytes\n"
                        "  4    U4       4 bytes\n"
                        "  5    U5       5 bytes\n"
                        "  6    U6       6 bytes\n"
                        "  7    U7       7 bytes\n"
                        "  8    U8       8 bytes\n"
                        "  9    U9       9 bytes\n"
                        " 10    U10      10 bytes\n"
                        " 11    NEXT     11 bytes\n"},
        // Bytes after the last whole entry are no entry.
        {"ps-tail", kHeader + "active TAILED   77 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        zt::Result r = zt::run("qnq", {c.typed}, lab_->env());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Checks the traffic behind a listing that spans packets. PS-JOBS has 13 jobs and a packet carries
// 11, as PS-STOP's single packet shows, so the jobs take two packets and draw two page requests.
TEST_F(QnqLab, Pages) {
    // Answers queries this box too, so earlier requests have to be left out of the comparison.
    std::size_t before = lab_->requests("PS-JOBS").size();
    zt::Result r = zt::run("qnq", {"PS-JOBS"}, lab_->env());
    EXPECT_EQ(r.status, 0);
    // One queue request for port 0, then a page request after each packet
    // that carried jobs, none after the closing one.
    EXPECT_EQ(tt::requests_since(*lab_, "PS-JOBS", before),
              (std::vector<std::string>{"AB 1C 03 00 00", "AB", "AB"}));
}

// Runs that end with status 1. A box that is found but does not finish its answer is reported on
// standard output, while a name that is not found goes to standard error, spelled as typed.
TEST_F(QnqLab, Failures) {
    std::string long_name(48, 'a');
    struct Case {
        std::string typed, out, err;
    } cases[] = {
        {"ps-quiet", "no response from ZE-ZUR\n", ""},
        // The lines printed before the box went quiet stay printed.
        {"PS-STOP", kHeader +
                        "active A1       1 bytes\n"
                        "  1    A2       2 bytes\n"
                        "  2    A3       3 bytes\n"
                        "  3    A4       4 bytes\n"
                        "  4    A5       5 bytes\n"
                        "  5    A6       6 bytes\n"
                        "  6    A7       7 bytes\n"
                        "  7    A8       8 bytes\n"
                        "  8    A9       9 bytes\n"
                        "  9    A10      10 bytes\n"
                        " 10    A11      11 bytes\n"
                        "no response from ZE-ZUR\n",
         ""},
        // A reply too big for the reply buffer never arrives whole.
        {"ps-huge", "no response from ZE-ZUR\n", ""},
        {"ps-nobody", "", "No such ZE-ZUR:ps-nobody\n"},
        {long_name, "", "No such ZE-ZUR:" + long_name + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        zt::Result r = zt::run("qnq", {c.typed}, lab_->env());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Holds for PS-STOP too: a listing that was partly printed still counts as a failure.
        EXPECT_EQ(r.status, 1);
    }
}

// Pins the order of the checks by letting several fail at once. Two arguments without a driver
// give only the usage line, so arguments are tested first; a missing driver is then reported
// although the login would be refused as well.
TEST(Qnq, UsageAndGate) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-IDLE"}]})", "SOMEONE 22");
    struct Case {
        std::vector<std::string> args;
        zt::Env env;
        std::string out, err;
    } cases[] = {
        {{}, lab.env(), "Usage:qnq ZE-ZUR\n", ""},
        {{"A", "B"}, tt::no_driver(lab), "Usage:qnq ZE-ZUR\n", ""},
        {{"PS-IDLE"}, tt::no_driver(lab), "No IPX driver.\n", tt::no_driver_why("qnq")},
        {{"PS-IDLE"}, lab.env(), "", "Only logged-in user can perform.\n"},
    };
    for (const Case& c : cases) {
        zt::Result r = zt::run("qnq", c.args, c.env);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

// The counterpart of the refused login above: the same box and command succeed once the lab's
// login is GUEST 11.
TEST(Qnq, LoggedInUser) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-IDLE"}]})", "GUEST 11");
    zt::Result r = zt::run("qnq", {"ps-idle"}, lab.env());
    EXPECT_EQ(r.out, "ZE-ZUR is idle.\n");
    EXPECT_EQ(r.status, 0);
}

// The tick count starts 86 short of 65536, so it can wrap while qnq waits. The silent box must
// still end in a timeout message, and a box with jobs must still be listed.
TEST_F(QnqLab, MarkerWraps) {
    zt::Env env = lab_->env();
    env["IPX_TICK_START"] = "65450";
    zt::Result r = zt::run("qnq", {"ps-quiet"}, env);
    EXPECT_EQ(r.out, "no response from ZE-ZUR\n");
    EXPECT_EQ(r.status, 1);
    // Only the status is checked here, since Answers already compares this box's listing in full.
    r = zt::run("qnq", {"ps-active"}, env);
    EXPECT_EQ(r.status, 0);
}

}  // namespace
