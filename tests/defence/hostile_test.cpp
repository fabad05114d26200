// The programs against a box that misbehaves: one row per fault, run
// against each program it applies to, stdout, stderr and exit status
// compared whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "hostile.h"

namespace {

using zt::HostileBox;
using zt::Hostility;

// Rows are filled by position, so a new field belongs after tail, whose default lets most rows
// leave it out. The marks are replaced only in args and out; input and err are used exactly as
// written.
struct Row {
    const char* what;
    Hostility how;
    std::string program;
    std::vector<std::string> args;   // "@" is the box's ping address, "%" its UDP range
    std::string input;
    std::string out;                 // "@" is the box's bindery address
    std::string err;
    int status;
    bool tail = false;               // out need only end the output
};

// Goes through text once and never rescans what it inserted, so a mark inside with stays as it is:
// "a@b" with '@' and "x@y" gives "ax@yb".
std::string expand(const std::string& text, char mark, const std::string& with) {
    std::string out;
    for (char c : text) {
        if (c == mark) out += with;
        else out += c;
    }
    return out;
}

// Each row gets its own box, directory and program run, so no row depends on an earlier one. The
// EXPECT checks let the remaining rows run after a mismatch, and the trace tells which fault and
// program it came from.
void check(const std::vector<Row>& rows, const std::string& name = "HOSTILE") {
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + ": " + r.program);
        HostileBox box(r.how);
        zt::TempDir dir;
        std::vector<std::string> args;
        // Two passes: the UDP range is put in after the ping address, so a '%' in that address
        // would be replaced too.
        for (const std::string& a : r.args)
            args.push_back(expand(expand(a, '@', box.ping_address()), '%', box.udp_range()));
        zt::Result got = zt::run(r.program, args, box.env(dir, name), r.input);
        std::string out = expand(r.out, '@', box.address_text());
        // Cuts the front off so that only the last out.size() bytes are compared. With the 24
        // bytes of "no response from ZE-ZUR\n" expected and 100 printed, the first 76 go. Output
        // shorter than expected is left whole and fails the comparison.
        if (r.tail && got.out.size() > out.size()) got.out.erase(0, got.out.size() - out.size());
        EXPECT_EQ(got.out, out);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.status, r.status);
    }
}

const std::string kShown = HostileBox::kShownName;
// The rule spans three columns of 22 characters and the two colons between them: 3 * 22 + 2 = 68.
// Expected rows must be padded to the same widths.
const std::string kListHead =
    "Name                  :Port name             :Owner\n" + std::string(68, '-') + "\n";
const char* const kVspconBanner = zt::kConsoleBanner;

// Two renderings are expected of the hostile bytes: zezur-find spells them out as \x1B and the
// like, the other programs put a '?' for each.
TEST(HostileBox, NamesReachTheTerminalAsPrintableTextOnly) {
    check({
        {"port and owner names", Hostility::hostile_names, "qnstat", {"HOSTILE"}, "",
         "HOSTILE\n\tInternet Address: @\n\tport 0: " + kShown + "\n\tOwner: " + kShown +
             "(00000000:000000000000:0000)\n\tPort Status: \n\t\tPrinter Ready     \n\n",
         "", 0},
        {"job owners", Hostility::hostile_names, "qnq", {"HOSTILE"}, "",
         "ZE-ZUR is Printing.\nRank   Owner    Total Size\nactive ?[2J???  100 bytes\n"
         "  1    ?[2J???  100 bytes\n",
         "", 0},
        {"port and owner names", Hostility::hostile_names, "qnlist", {}, "",
         kListHead + "HOSTILE               :" + kShown + "   :" + kShown + "   \n"
         "HOSTILE               :INKJET                :--- NONE ---          \n",
         "", 0},
        {"the machine name", Hostility::hostile_names, "qnping", {"@"}, "",
         "Searching for ZE-ZUR...\n" + kShown + " exists\n", "", 0},
        {"machine and port names", Hostility::hostile_names, "vspcon", {"HOSTILE"},
         "show machine_name\nshow portname\nquit\n",
         std::string(kVspconBanner) + "ZE-ZUR>" + kShown + "\nZE-ZUR>" + kShown + "\nZE-ZUR>",
         "", 0},
        {"the machine name, escaped as always", Hostility::hostile_names, "zezur-find",
         {"--wait", "0.2", "--udp", "%"}, "",
         "E\\x1B]0;OWNED\\x07V\\x0D\\x1B[2J\\xFFL  @  ETHERNET_II  PSERVER\n", "", 0},
    });
}

// A bindery name of the box's choosing, written by zezur-find --bindery.
TEST(HostileBox, ABinderyNameIsPrintedAsPrintableText) {
    // The box itself behaves here; only the name handed to its environment is odd. The hex escape
    // ends at the I, which is no hex digit, so the name is five bytes long.
    check({{"a byte above 0x7F in the box's bindery name", Hostility::honest, "qnlist", {}, "",
            kListHead + "EV?IL                 :LASER                 :PSERV1                \n"
            "EV?IL                 :INKJET                :--- NONE ---          \n",
            "", 0}},
          "EV\xFFIL");
}

TEST(HostileBox, InDirectModeOnlyTheBoxAskedAnswers) {
    // For qnping a missing box is an ordinary result with status 0, while qnstat ends with status
    // 1; both report on stdout.
    const std::string none = "Searching for ZE-ZUR...\nSuch ZE-ZUR does not exist\n";
    check({
        {"a reply from another UDP port naming the box's node", Hostility::spoofed_source,
         "qnping", {"@"}, "", none, "", 0},
        {"a reply addressed to another node", Hostility::foreign_node, "qnping", {"@"}, "", none,
         "", 0},
        {"a reply addressed to another node", Hostility::foreign_node, "qnstat", {"HOSTILE"}, "",
         "no response from ZE-ZUR\n", "", 1},
    });
}

// The faults below are ended by the exchange engine: its limits and filters.
TEST(HostileBox, AReplyToTheBroadcastNodeIsNoAnswerToOneNode) {
    check({{"a reply addressed to the broadcast node", Hostility::broadcast_node, "qnping", {"@"},
            "", "Searching for ZE-ZUR...\nSuch ZE-ZUR does not exist\n", "", 0}});
}

TEST(HostileBox, ATricklingBoxIsNoAnswer) {
    // The heading is already out when qnlist gives up, and the status is still 0.
    check({{"a port-list record every second, never the closing one", Hostility::trickle,
            "qnlist", {}, "", kListHead + "no response from ZE-ZUR\n", "", 0}});
}

TEST(HostileBox, PagesWithoutEndAreNoAnswer) {
    // Only the end is compared, so whatever qnq prints before giving up does not matter.
    check({{"every page request answered with another page", Hostility::endless_pages, "qnq",
            {"HOSTILE"}, "", "no response from ZE-ZUR\n", "", 1, true}});
}

TEST(HostileBox, ForgedNodesAreNoBoxes) {
    // Exactly one line is expected, with the box's own bindery address: a line for any forged node
    // would fail the comparison.
    check({{"one request answered from 200 nodes", Hostility::forged_nodes, "zezur-find",
            {"--bindery", "--wait", "0.2", "--udp", "%"}, "", "object HOSTILE 8003 @\n", "", 0}});
}

}  // namespace
