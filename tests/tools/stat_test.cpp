// qnstat end to end: the real program against zezur-sim.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "tools_test.h"

namespace {

const std::string kNone = "00000000:000000000000:0000";

// The whole listing for a box's first port.
std::string listing(const std::string& typed, const std::string& address, int number,
                    const std::string& port, const std::string& owner,
                    const std::string& owner_address, const std::string& status) {
    return typed + "\n\tInternet Address: " + address + "\n\tport " + std::to_string(number) +
           ": " + port + "\n\tOwner: " + owner + "(" + owner_address + ")\n\tPort Status: \n" +
           status + "\n";
}

const char* kBoxes = R"({
  "boxes": [
    {"name": "PS-ONE", "ports": [
      {"name": "LASER1", "number": 7, "owner": "PSERV1",
       "owner_address": "0000000a:0102030405ff:8060", "status": "0x1000"},
      {"name": "SECOND"}]},
    {"name": "PS-FREE", "ports": [{"name": "FREEPORT", "number": 200}]},
    {"name": "PS-QUIET", "silent": true},
    {"name": "PS-HALF", "ports": [{"name": "HALFPORT"}],
     "faults": {"status": {"packets": 1}}},
    {"name": "PS-HUGE", "ports": [{"name": "HUGEPORT"}],
     "faults": {"status": {"length": 540}}},
    {"name": "PS-LOWER", "ports": [{"name": "lowport"}]},
    {"name": "PS-TARGET", "ports": [{"name": "FINDME", "number": 3}, {"name": "OTHER"}]},
    {"name": "PS-SURPLUS", "ports": [{"name": "SURPORT"}],
     "faults": {"status": {"surplus": 1}}},
    {"name": "PS-NOVERSION", "ports": [{"name": "NOVPORT"}],
     "faults": {"version": {"silent": true}}}
  ]
})";

TEST(Qnstat, Usage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"PS-ONE", "PS-TWO"}}) {
        // Before the driver test: no driver, no bindery needed.
        zt::Result r = zt::run("qnstat", args, {{"IPX_ADDRESS", "192.0.2.1"}});
        EXPECT_EQ(r.out, "Usage:qnstat ZE-ZUR\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Qnstat, Gate) {
    struct Case {
        std::string login;
        bool no_driver;
        std::string out, err;
        int status;
    } cases[] = {
        {"SUPERVISOR 33", true, "No IPX driver.\n", tt::no_driver_why("qnstat"), 1},
        {"", false, "", "Only logged-in user can perform.\n", 1},
        {"SOMEONE 22", false, "", "Only logged-in user can perform.\n", 1},
        {"SOMEONE 44", false, "", "Only logged-in user can perform.\n", 1},
        {"GUEST 11", false, "ps-one\n", "", 0},
        {"SUPERVISOR 33", false, "ps-one\n", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})", c.login);
        zt::Result r = zt::run("qnstat", {"ps-one"}, c.no_driver ? tt::no_driver(lab) : lab.env());
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        if (c.status != 0) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// When the platform is what failed, one line on standard error says why,
// before the program's own message; standard output and the exit status
// are what they always were.
TEST(Qnstat, PlatformFailuresAreNamedFirst) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})", "GUEST 11");
    zt::TempDir home;
    // A socket that takes the registration and never answers it.
    int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const std::string refused = "Only logged-in user can perform.\n";
    struct Case {
        zt::Env set;
        std::string out, err;
    } cases[] = {
        {{{"IPX_ADDRESS", "192.0.2.1"}}, "No IPX driver.\n", tt::no_driver_why("qnstat")},
        {{{"IPX_SERVER", server}}, "No IPX driver.\n",
         "qnstat: tunnel server " + server + " did not answer the registration\n"},
        {{{"IPX_INTERFACE", "zz-none0"}}, "No IPX driver.\n",
         "qnstat: IPX_INTERFACE=\"zz-none0\" names no interface\n"},
        {{{"NW_BINDERY", ""}, {"HOME", home.path()}}, "",
         "qnstat: no bindery file: NW_BINDERY is not set and " + home.file(".nwbindery") +
             " does not exist\n" + refused},
        {{{"NW_BINDERY", home.file("gone")}}, "",
         "qnstat: " + home.file("gone") + ": No such file or directory\n" + refused},
    };
    for (const Case& c : cases) {
        zt::Env env = lab.env();
        for (const auto& [k, v] : c.set) env[k] = v;
        zt::Result r = zt::run("qnstat", {"ps-one"}, env);
        EXPECT_EQ(r.out, c.out) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1) << c.err;
    }
    close(silent);
}

class QnstatLab : public tt::SuiteLab<QnstatLab> {
public:
    static const char* lab_file() { return kBoxes; }
};

TEST_F(QnstatLab, Listings) {
    zt::Lab& lab = *lab_;
    struct Case {
        std::string typed, out;
    } cases[] = {
        // Direct, by the box's name, in any case; shown as typed.
        {"PS-ONE", listing("PS-ONE", tt::box_address(lab, "PS-ONE"), 7, "LASER1", "PSERV1",
                           "0000000a:0102030405ff:8060", "\t\tPrinter Ready and Printing     \n")},
        {"ps-One", listing("ps-One", tt::box_address(lab, "PS-ONE"), 7, "LASER1", "PSERV1",
                           "0000000a:0102030405ff:8060", "\t\tPrinter Ready and Printing     \n")},
        {"ps-free", listing("ps-free", tt::box_address(lab, "PS-FREE"), 200, "FREEPORT",
                            "--- NONE ---", kNone, "\t\tPrinter Ready     \n")},
        // By a first port's name: the scan asks every box in the bindery's
        // order, passing over the silent and the half-answering ones.
        {"findme", listing("findme", tt::box_address(lab, "PS-TARGET"), 3, "FINDME",
                           "--- NONE ---", kNone, "\t\tPrinter Ready     \n")},
        {"LASER1", listing("LASER1", tt::box_address(lab, "PS-ONE"), 7, "LASER1", "PSERV1",
                           "0000000a:0102030405ff:8060", "\t\tPrinter Ready and Printing     \n")},
        // The surplus packet of the status reply is dropped before the
        // version request, or, should it come after, taken for its answer:
        // the listing is the same.
        {"ps-surplus", listing("ps-surplus", tt::box_address(lab, "PS-SURPLUS"), 0, "SURPORT",
                               "--- NONE ---", kNone, "\t\tPrinter Ready     \n")},
        // A box that keeps its version to itself still gets its listing.
        {"ps-noversion", "get_version:no response from ZE-ZUR\n" +
                             listing("ps-noversion", tt::box_address(lab, "PS-NOVERSION"), 0,
                                     "NOVPORT", "--- NONE ---", kNone,
                                     "\t\tPrinter Ready     \n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        zt::Result r = zt::run("qnstat", {c.typed}, lab.env());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(QnstatLab, Failures) {
    zt::Lab& lab = *lab_;
    std::string long_name(48, 'A');
    struct Case {
        std::string typed, out;
    } cases[] = {
        {"ps-quiet", "no response from ZE-ZUR\n"},
        // One packet of the two is no answer.
        {"PS-HALF", "no response from ZE-ZUR\n"},
        // Nor is a record too big for the reply buffer, which never
        // arrives whole; the scan passes over it.
        {"ps-huge", "no response from ZE-ZUR\n"},
        {"hugeport", "no such ZE-ZUR:hugeport\n"},
        // Only a first port counts, compared exactly after upper-casing.
        {"second", "no such ZE-ZUR:second\n"},
        {"lowport", "no such ZE-ZUR:lowport\n"},
        {"nowhere", "no such ZE-ZUR:nowhere\n"},
        // Too long for any name field.
        {long_name, "no such ZE-ZUR:" + long_name + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        zt::Result r = zt::run("qnstat", {c.typed}, lab.env());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(QnstatLab, Requests) {
    zt::Lab& lab = *lab_;
    std::size_t before = lab.requests("PS-NOVERSION").size();
    zt::Result r = zt::run("qnstat", {"ps-noversion"}, lab.env());
    EXPECT_EQ(r.status, 0);
    // One status request, then one version request: nothing is retried.
    EXPECT_EQ(tt::requests_since(lab, "PS-NOVERSION", before),
              (std::vector<std::string>{"AB 1C 01", "AB 1C 02"}));
}

TEST(Qnstat, PortStatus) {
    struct Case {
        const char* status;
        std::string lines;
    } cases[] = {
        {"0x0000", "\t\tPrinter Ready     \n"},
        {"0x0100", "\t\tPrinter Ready and Printing     \n\t\tPrinting enforced     "},
        {"0x1000", "\t\tPrinter Ready and Printing     \n"},
        {"0x1100", "\t\tPrinter Ready and Printing     \n\t\tPrinting enforced     "},
        {"0x0A00", "\t\tToner Empty\n"},
        {"0x0800", "\t\tToner Low\n"},
        {"0x0108", "\t\tPrinter Fault  \n\t\tPrinting enforced     "},
        // Bits 2, 4, 7, 14 and 15 say nothing.
        {"0xC094", "\t\tPrinter Ready     \n"},
        // Every condition, in the order they are tested.
        {"0x2E6B",
         "\t\tPrinter Fault  \n\t\tEngine Error\n\t\tPrinter Not Selected\n"
         "\t\tController Error\n\t\tToner Empty\n\t\tCover Open\n"
         "\t\tPrinter Paper Empty\n\t\tPrinter Jam\n"},
        {"0x3C00", "\t\tCover Open\n\t\tToner Low\n\t\tPrinter Jam\n"},
    };
    std::string boxes;
    for (const Case& c : cases) {
        if (!boxes.empty()) boxes += ",";
        boxes += std::string(R"({"name": "PS-)") + (c.status + 2) + R"(", "ports": [{"name": "P", "status": ")" +
                 c.status + R"("}]})";
    }
    zt::Lab lab(R"({"boxes": [)" + boxes + "]}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::string box = std::string("PS-") + (c.status + 2);
        zt::Result r = zt::run("qnstat", {box}, lab.env());
        EXPECT_EQ(r.out, listing(box, tt::box_address(lab, box), 0, "P", "--- NONE ---", kNone,
                                 c.lines));
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Qnstat, Addresses) {
    // Every byte as two lower-case digits, a leading zero below 16.
    zt::Lab lab(R"({"boxes": [
      {"name": "PS-ADDR", "ports": [{"name": "P", "owner": "O",
       "owner_address": "00000001:00ab0c0000f0:0001"}]}]})");
    zt::Result r = zt::run("qnstat", {"ps-addr"}, lab.env());
    EXPECT_EQ(r.out, listing("ps-addr", tt::box_address(lab, "PS-ADDR"), 0, "P", "O",
                             "00000001:00ab0c0000f0:0001", "\t\tPrinter Ready     \n"));
    EXPECT_EQ(r.status, 0);
}

TEST(Qnstat, ScanStopsAtBoxWithoutAddress) {
    // A box of the scan whose address cannot be read ends the run silently.
    zt::Lab lab(R"({"boxes": [
      {"name": "PS-FIRST", "ports": [{"name": "A"}]},
      {"name": "PS-BLANK", "bindery": "noaddress"},
      {"name": "PS-LAST", "ports": [{"name": "B"}]}]})");
    zt::Result r = zt::run("qnstat", {"b"}, lab.env());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(lab.requests("PS-LAST").empty());
}

TEST(Qnstat, Names) {
    // Names that fill their 48-byte fields are printed whole and no further.
    std::string full(48, 'N');
    std::string hex;
    for (std::size_t i = 0; i < full.size(); ++i) hex += "4E";
    zt::Lab lab(R"({"boxes": [{"name": "PS-FULL", "ports": [
      {"name": {"hex": ")" + hex + R"("}, "owner": {"hex": ")" + hex + R"("}}]}]})");
    zt::Result r = zt::run("qnstat", {"ps-full"}, lab.env());
    EXPECT_EQ(r.out, listing("ps-full", tt::box_address(lab, "PS-FULL"), 0, full, full, kNone,
                             "\t\tPrinter Ready     \n"));
    EXPECT_EQ(r.status, 0);
}

}  // namespace
