// The programs on the emulator's file server: the lab's tour through
// either shell says the same; a wrong password, a lockout and the
// server's faults each end as they should; the password never in the
// emulator's log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "both_shells.h"
#include "harness.h"
#include "nwclient/ncp_password.h"
#include "nwclient/text.h"

namespace {

// Each id goes into both a user's record and the hash of that user's password, so a change here
// keeps the two in step.
constexpr uint32_t kSupervisorId = 0x01000001;
constexpr uint32_t kAliceId = 0x01000002;

// The password is hashed as given, with no change of case. lab_json passes capitals, and the
// tour's lower-case login must still match them.
std::string hash_of(uint32_t id, const std::string& password) {
    auto h = nwclient::ncp::hash_password(id, {reinterpret_cast<const uint8_t*>(password.data()), password.size()});
    return nwclient::hex_text(h.data(), h.size());
}

// server_extra is pasted between two members of file_server, so it must be empty or end in a comma
// of its own. The ids are written as decimal strings: 0x01000001 becomes "16777217".
std::string lab_json(const std::string& server_extra = "") {
    return R"({"boxes": [
    {"name": "PS-ONE", "ports": [{"name": "LPT1", "owner": "PSERV-A"}, {"name": "LPT2"}]},
    {"name": "PS-TWO", "ports": [{"name": "TWO-1"}]},
    {"name": "PS-NOADDR", "bindery": "noaddress"}],
  "file_server": {"name": "FS1", )" + server_extra + R"(
    "users": [{"name": "SUPERVISOR", "id": ")" + std::to_string(kSupervisorId) + R"(", "level": "0x33",
               "password_hash": ")" + hash_of(kSupervisorId, "SECRET") + R"("},
              {"name": "ALICE", "id": ")" + std::to_string(kAliceId) + R"(", "level": "0x11",
               "password_hash": ")" + hash_of(kAliceId, "HELLO123") + R"("}]}})";
}

// The lab's server at NETWORK:NODE, logged in as the line says.
zt::Env server_env(const zt::Lab& lab, const std::string& line) {
    // The address comes as one run of digits: the first 8 are the network, the rest the node. The
    // colon gives NW_SERVER its NETWORK:NODE form.
    const std::string at = lab.ping_address("FS1");
    const std::string server = at.substr(0, 8) + ":" + at.substr(8);
    return ncp_test::on_server(lab, server, server + "/" + line);
}

std::string fs(const zt::Env& env) { return "file server " + env.at("NW_SERVER"); }

// Failures are compared as well as answers: PS-NONE is no box of the lab. two-1 is a port of
// PS-TWO, asked for in lower case.
const ncp_test::Step kTour[] = {
    {"qnlist", {}, ""},
    {"qnstat", {"PS-ONE"}, ""},
    {"qnstat", {"two-1"}, ""},
    {"qnstat", {"PS-NOADDR"}, ""},
    {"qnstat", {"PS-NONE"}, ""},
    {"qnq", {"PS-TWO"}, ""},
    {"vspcon", {"PS-ONE"}, "show all\nquit\n"},
};

TEST(Emulator, TheTourSaysTheSameThroughEitherShell) {
    zt::Lab lab(lab_json());
    const zt::Env env = server_env(lab, "supervisor secret");
    ncp_test::expect_the_same(kTour, lab.env(), env);
    const std::string log = lab.log();
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
    // "SECRET" in hex, as the log writes a datagram's bytes.
    EXPECT_EQ(log.find("53 45 43 52 45 54"), std::string::npos);
}

TEST(Emulator, AWrongPasswordThenTheLockout) {
    zt::Lab lab(lab_json(R"("lockout": 2,)"));
    const zt::Env wrong = server_env(lab, "ALICE WRONG");
    const std::string refusal = "Only logged-in user can perform.\n";
    // The second bad login reaches the limit of 2 yet is still answered as a wrong password; the
    // lockout shows from the third login on.
    for (int i = 0; i < 2; ++i) {
        zt::Result r = zt::run("qnlist", {}, wrong);
        EXPECT_EQ(r.err, "qnlist: " + fs(wrong) + ": login as ALICE refused: wrong password or no such user\n" +
                             refusal);
        EXPECT_EQ(r.status, 1);
    }
    // The password is right this time, so the refusal can only come from the lock. fs(wrong) still
    // fits, because both environments name the same lab's server.
    zt::Result r = zt::run("qnlist", {}, server_env(lab, "ALICE HELLO123"));
    EXPECT_EQ(r.err, "qnlist: " + fs(wrong) + ": login as ALICE refused: intruder lockout: the account is locked\n" +
                         refusal);
    EXPECT_EQ(r.status, 1);
    // Another account's bad passwords lock only that account.
    r = zt::run("vspcon", {"PS-ONE"}, server_env(lab, "SUPERVISOR SECRET"), "quit\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

// The server's faults, each within the program's limits.
TEST(Emulator, TheServersFaults) {
    struct Case {
        std::string faults;
        std::string said;   // after "qnlist: file server ADDR: "; "" for none
        bool refused;
    };
    const Case cases[] = {
        {R"("drop_every": 3)", "", false},
        {R"("busy": 2)", "", false},
        {R"("delay": 20)", "", false},
        {R"("silent": true)", "no answer to Create Service Connection at ", true},
        {R"("status": 1)", "the server says the connection is no longer valid", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        // A fresh lab for each case keeps one fault from reaching the next. The comma after the
        // closing brace is the one lab_json needs.
        zt::Lab lab(lab_json(R"("faults": {)" + c.faults + "},"));
        const zt::Env env = server_env(lab, "ALICE HELLO123");
        zt::Result file = zt::run("qnlist", {}, lab.env());
        zt::Result r = zt::run("qnlist", {}, env, "", 20);
        std::string said = c.said.empty() ? "" : "qnlist: " + fs(env) + ": " + c.said;
        // A text ending in " at " is finished with the server's address and :0451, known only once
        // the lab is up. The size is tested first because size() - 4 would wrap round for an empty
        // text.
        if (said.size() > 4 && said.compare(said.size() - 4, 4, " at ") == 0)
            said += env.at("NW_SERVER") + ":0451";
        if (!said.empty()) said += "\n";
        if (c.refused) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, said + "Only logged-in user can perform.\n");
            EXPECT_EQ(r.status, 1);
        } else {
            EXPECT_EQ(r.out, file.out);
            EXPECT_EQ(r.err, said);
            EXPECT_EQ(r.status, 0);
        }
    }
}

}  // namespace
