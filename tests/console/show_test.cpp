// The show command: the full listing, single items, the decoding of the
// records' bits, and replies that are short, split, late or missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_test.h"

namespace {

using ct::around;
using ct::P;

// Each box isolates one condition, and fields left out take the lab's defaults, such as a
// nw_timeout of 30, a polltime of 5 and a port called after the box with _P1 added. The lengths
// sit around the 126 bytes expected of a network record: 125 is one too few, 130 four too many.
// PS-MUTE is silent to everything but the status query, which has its own entry; without that
// entry the console would never reach the prompt where show is typed.
const char* kLab = R"({"boxes": [
    {"name": "PS-ONE",
     "network": {"machine_name": "LAB1-BOX", "nw_search_mode": 4, "nw_packet": 2,
                 "nw_timeout": 30, "nw_mode": 2, "nw_job_wait": 7},
     "pserver": {"login_fservers": ["FS1", "FS2", "", "FS4"], "polltime": 65535,
                 "portname": "LPT1"}},
    {"name": "PS-ODD",
     "network": {"machine_name": {"hex": "414243444546474849404142434445464748494041424344454647484940414243444546474849404142434445464748"},
                 "nw_search_mode": "0xFB", "nw_packet": 0, "nw_timeout": "0x8000",
                 "nw_mode": 3, "nw_job_wait": "0xFFFF"},
     "pserver": {"polltime": 0}},
    {"name": "PS-FLAGS",
     "network": {"nw_search_mode": "0x04", "nw_packet": "0xFF", "nw_mode": 4}},
    {"name": "PS-SHORT", "faults": {"network": {"length": 125}}},
    {"name": "PS-LONG", "faults": {"network": {"length": 130}}},
    {"name": "PS-SPLIT", "pserver": {"polltime": 12, "portname": "SPLIT"},
     "faults": {"pserver": {"split": 200}}},
    {"name": "PS-PART", "faults": {"pserver": {"length": 200}}},
    {"name": "PS-LATE", "faults": {"network": {"delay": 250}}},
    {"name": "PS-MUTE", "faults": {"all": {"silent": true}, "status": {"delay": 0}}},
    {"name": "PS-MANY", "ports": [{"name": "A"}, {"name": "B"}, {"name": "C"},
                                  {"name": "D"}, {"name": "E"}],
     "faults": {"status": {"gap": 0}}}
]})";

// Builds the network half of a full listing in the order the console prints it. The whole output
// is compared as one string, so labels, padding and line order all count. nw_job_wait has no line
// here because the listing leaves it out; only the single-item cases show it.
std::string network_lines(const std::string& mname, const std::string& search,
                          const std::string& packet, const std::string& timeout,
                          const std::string& mode, const std::string& change) {
    return "machine_name      :" + mname + "\n" + "nw_search_mode    :" + search + "\n" +
           "nw_packet         :" + packet + "\n" + "nw_timeout        :" + timeout + "\n" +
           "nw_mode           :" + mode + "\n" + "nw_mode_change    :" + change + "\n";
}

std::string pserver_lines(const std::vector<std::string>& fservers, const std::string& polltime,
                          const std::string& portname) {
    std::string out;
    for (int n = 0; n < 8; ++n) {
        std::size_t i = static_cast<std::size_t>(n);
        out += "login_fserver" + std::to_string(n) + "    :" +
               (i < fservers.size() ? fservers[i] : "") + "\n";
    }
    return out + "polltime          :" + polltime + "\n" + "portname          :" + portname + "\n";
}

// The complete listing for PS-ONE, shared by the cases that type the command in different ways, so
// they must all give identical output.
const std::string kOneAll =
    network_lines("LAB1-BOX", "auto", "ETHERNET_II", "30", "PSERVER", "NO") +
    pserver_lines({"FS1", "FS2", "", "FS4"}, "65535", "LPT1");
// Goes to the error stream, so cases put it in err while out holds only the next prompt.
const std::string kInvalid = "Invalid show parameter\n";
// The requests as the lab logs them, in hex. The first two bytes match those of the status query
// and the last picks the record: 30 reads the network record, 39 the print-server one.
const std::string kNet = "AB 1C 30";
const std::string kPs = "AB 1C 39";

// One console session. The input leaves out quit, which run_show adds, and out needs a P after the
// output of each command, since every command brings the prompt back.
struct ShowCase {
    std::string box, input, out, err;
    std::vector<std::string> sent;   // after the status query
};

// Runs each case as a session of its own against a shared lab. The exit status must be 0 even when
// a parameter is refused or a reply is broken, because show reports such trouble and the console
// carries on.
void run_show(const zt::Lab& lab, const std::vector<ShowCase>& cases) {
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.box + ": " + c.input);
        // The lab's log grows from case to case, so the count taken here separates this session's
        // requests from earlier ones. After a first PS-ONE listing, for example, three requests
        // are already logged.
        std::size_t before = lab.requests(c.box).size();
        zt::Result r = ct::session(lab, c.box, c.input + "quit\n");
        EXPECT_EQ(r.out, around(c.out));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 0);
        // Every session opens with the status query, so cases list only what follows it.
        std::vector<std::string> sent{"AB 1C 01"};
        sent.insert(sent.end(), c.sent.begin(), c.sent.end());
        // Comparing the exact sequence also catches a request too many, a repeated one, or the two
        // records read in the wrong order.
        EXPECT_EQ(ct::since(lab, c.box, before), sent);
    }
}

TEST(ConsoleShow, Listings) {
    zt::Lab lab(kLab);
    // The name fills its field completely, so the console has to stop at 48 bytes by itself;
    // looking for a terminator would run into whatever follows.
    const std::string odd_name =
        "ABCDEFGHI@ABCDEFGHI@ABCDEFGHI@ABCDEFGHI@ABCDEFGH";   // 48 bytes, no terminator
    // The flag cases pin single bits. A search mode of 0xFB has every bit set except 0x04 and
    // reads as fixed, while 0x04 alone reads as auto. Mode 4 turns nw_mode_change to YES and
    // leaves nw_mode blank; mode 3 blanks nw_mode too but keeps NO.
    run_show(lab, {
        {"PS-ONE", "show all\n", kOneAll + P, "", {kNet, kPs}},
        {"PS-ONE", "show All\n", kOneAll + P, "", {kNet, kPs}},
        {"PS-ONE", "SHOW ALL\n", kOneAll + P, "", {kNet, kPs}},
        {"PS-ONE", "show network\n", kOneAll + P, "", {kNet, kPs}},
        {"PS-ODD", "show all\n",
         network_lines(odd_name, "fixed", "IEEE802_3", "-32768", "", "NO") +
             pserver_lines({}, "0", "PS-ODD_P1") + P,
         "", {kNet, kPs}},
        {"PS-FLAGS", "show all\n",
         network_lines("PS-FLAGS", "auto", "IEEE802_2", "30", "", "YES") +
             pserver_lines({}, "5", "PS-FLAGS_P1") + P,
         "", {kNet, kPs}},
        {"PS-SPLIT", "show all\n",
         network_lines("PS-SPLIT", "auto", "ETHERNET_II", "30", "PSERVER", "NO") +
             pserver_lines({}, "12", "SPLIT") + P,
         "", {kNet, kPs}},
        {"PS-LONG", "show nw_timeout\n", "30\n" + P, "", {kNet}},
    });
}

TEST(ConsoleShow, Items) {
    zt::Lab lab(kLab);
    // An item costs one request, for the record that holds it, and a refused name costs none.
    // Signedness differs by field: 0xFFFF in nw_job_wait prints as -1, yet a polltime of 65535
    // prints unchanged.
    run_show(lab, {
        {"PS-ONE", "show machine_name\n", "LAB1-BOX\n" + P, "", {kNet}},
        {"PS-ONE", "show nw_search_mode\n", "auto\n" + P, "", {kNet}},
        {"PS-ONE", "show nw_packet\n", "ETHERNET_II\n" + P, "", {kNet}},
        {"PS-ONE", "show nw_timeout\n", "30\n" + P, "", {kNet}},
        {"PS-ONE", "show NW_MODE\n", "PSERVER\n" + P, "", {kNet}},
        {"PS-ONE", "show nw_mode_change\n", "NO\n" + P, "", {kNet}},
        {"PS-ONE", "show nw_job_wait\n", "7\n" + P, "", {kNet}},
        {"PS-ONE", "show login_fserver0\n", "FS1\n" + P, "", {kPs}},
        {"PS-ONE", "show LOGIN_FSERVER3\n", "FS4\n" + P, "", {kPs}},
        {"PS-ONE", "show login_fserver7\n", "\n" + P, "", {kPs}},
        {"PS-ONE", "show polltime\n", "65535\n" + P, "", {kPs}},
        {"PS-ONE", "show portname\n", "LPT1\n" + P, "", {kPs}},
        {"PS-ODD", "show nw_mode\n", "\n" + P, "", {kNet}},
        {"PS-ODD", "show nw_packet\n", "IEEE802_3\n" + P, "", {kNet}},
        {"PS-ODD", "show nw_timeout\n", "-32768\n" + P, "", {kNet}},
        {"PS-ODD", "show nw_job_wait\n", "-1\n" + P, "", {kNet}},
        {"PS-ODD", "show polltime\n", "0\n" + P, "", {kPs}},
        {"PS-FLAGS", "show nw_mode_change\n", "YES\n" + P, "", {kNet}},
        // Unknown names, and the fillers of the table, show nothing.
        {"PS-ONE", "show login_fserver8\n", P, kInvalid, {}},
        {"PS-ONE", "show login_fserver\n", P, kInvalid, {}},
        {"PS-ONE", "show mname\n", P, kInvalid, {}},
        {"PS-ONE", "show .......\n", P, kInvalid, {}},
        {"PS-ONE", "show nw_timeout=\n", "30\n" + P, "", {kNet}},
    });
}

TEST(ConsoleShow, BrokenReplies) {
    zt::Lab lab(kLab);
    const std::string no = "No response from ZE-ZUR\n";
    // The two records fail differently. A short network record gives only the length line, while a
    // short print-server record adds the message on the error stream. On silence the reported
    // length is -1 for the first and 0 for the second.
    run_show(lab, {
        {"PS-SHORT", "show nw_timeout\n", "NETWORK_STRUCT:126 recive_len:125\n" + P, "", {kNet}},
        // The print-server record is read even when the network one failed.
        {"PS-SHORT", "show all\n",
         "NETWORK_STRUCT:126 recive_len:125\n" + pserver_lines({}, "5", "PS-SHORT_P1") + P, "",
         {kNet, kPs}},
        {"PS-PART", "show polltime\n", "PSEREVR_STRUCT:482 recive_len:200\n" + P, no, {kPs}},
        {"PS-MUTE", "show all\n",
         "NETWORK_STRUCT:126 recive_len:-1\nPSEREVR_STRUCT:482 recive_len:0\n" + P, no + no,
         {kNet, kPs}},
        // A reply that comes after its wait, once the next request is out,
        // passes for that request's answer: nothing in it says which
        // request it answers.
        {"PS-LATE", "show nw_timeout\nshow nw_timeout\n",
         "NETWORK_STRUCT:126 recive_len:-1\n" + P + "30\n" + P, no, {kNet, kNet}},
        // A box of five ports, back to back: the status query takes four
        // packets, and the fifth and the closing packet, come before the
        // next request, are dropped by it.
        {"PS-MANY", "show nw_timeout\nshow nw_timeout\n", "30\n" + P + "30\n" + P, "",
         {kNet, kNet}},
    });
}

}  // namespace
