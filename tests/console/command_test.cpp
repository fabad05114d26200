// The prompt loop: the tokenizer's forms, the dispatch, help, reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_test.h"

namespace {

using ct::around;
using ct::kBanner;
using ct::P;

// Printed on standard output by help, HELP and ? when no topic follows. Sessions are compared as
// whole strings, so each space here counts.
const std::string kCommands =
    "Available commands:\n"
    "      >show [parameter_name/all/network]\n"
    "      >set  parameter_name=value\n"
    "      >help [show/set]\n"
    "      >reset\n"
    "      >quit\n";
const std::string kShowUsage = "usage: show [parameter_name/all/network]\n";
// Expected both from set without arguments and from help set. The blanks before some of the line
// ends belong to the text and must stay.
const std::string kSetUsage =
    "Usage: set parameter_name=parameter_value\n"
    "available set parameter_name( value ):\n"
    "      machine_name( string ),\n"
    "      nw_search_mode( auto/fixed ), \n"
    "      nw_packet( IEEE802_3/ETHERNET_II/IEEE802_2 ),\n"
    "      nw_timeout( 1 - 255 ), nw_mode( RPRINTER/PSERVER ),\n"
    "      polltime( 1 - 65535 ), \n"
    "      nw_mode_change( YES/NO ), login_fserver0 - 7( string ),\n"
    "      portname( string ), \n";
const std::string kOptions = "available help options:\n      show, set\n";
// Arrives on standard error, while the usage texts are expected on standard output. A refused line
// therefore adds only its prompt to out.
const std::string kInvalid = "Invalid command format\n";

// One console session. The input must be empty or end in a newline, because quit is appended
// directly to it: "help" would arrive as "helpquit".
struct LineCase {
    std::string input;   // lines before the final quit
    // Each input line contributes its output and then a prompt, so two empty lines give P + P. The
    // final quit adds nothing.
    std::string out;     // between the banner's prompt and the last prompt
    std::string err;
    std::vector<std::string> sent;   // after the status query
};

void run_cases(const zt::Lab& lab, const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
        SCOPED_TRACE("input \"" + c.input.substr(0, 60) + "\"");
        // The cases share one lab whose request log keeps growing, so this count marks where the
        // requests of the current case begin.
        std::size_t before = lab.requests("PS-ONE").size();
        zt::Result r = ct::session(lab, "ps-one", c.input + "quit\n");
        EXPECT_EQ(r.out, around(c.out));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 0);
        // A session opens with the status query, so even a case that sends nothing logs one
        // request. Comparing the whole list also catches a request sent for a refused line.
        std::vector<std::string> sent{"AB 1C 01"};
        sent.insert(sent.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(ct::since(lab, "PS-ONE", before), sent);
    }
}

TEST(ConsoleLoop, Dispatch) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})");
    // After AB 1C and the code 14 come two value bytes, high byte first: 31 is 00 1F. All accepted
    // spellings of the command must produce this same request.
    const std::string timeout31 = "AB 1C 14 00 1F";
    // Command words count in all lower or all upper case, so HELP works and Help does not. An
    // equals sign separates name and value only when attached to the name: "nw_timeout= 31"
    // passes, while "nw_timeout =31" fails the number check.
    run_cases(lab, {
        {"", "", "", {}},
        {"\n\n", P + P, "", {}},
        {" \t \n", P, kInvalid, {}},
        {"Help\nQuit\nSet\nShow all\nReset\n", P + P + P + P + P, kInvalid + kInvalid + kInvalid +
                                                                  kInvalid + kInvalid, {}},
        {"help\n", kCommands + P, "", {}},
        {"HELP\n", kCommands + P, "", {}},
        {"?\n", kCommands + P, "", {}},
        {"help set\n", kSetUsage + P, "", {}},
        {"? SET\n", kSetUsage + P, "", {}},
        {"help set extra\n", kSetUsage + P, "", {}},
        {"help show\n", kShowUsage + P, "", {}},
        {"help Show\n", kOptions + P, "", {}},
        {"help foo\n", kOptions + P, "", {}},
        {"show\n", kShowUsage + P, "", {}},
        {"SHOW\n", kShowUsage + P, "", {}},
        {"show a b\n", P, "", {}},
        {"show 1 2 3 4 5 6 7 8 9 10 11\n", P, "", {}},
        {"set\n", kSetUsage + P, "", {}},
        {"set nw_timeout = 31\n", P, kInvalid, {}},
        {"set 1 2 3 4 5 6 7 8 9 10 11\n", P, kInvalid, {}},
        {"set nw_timeout =31\n", P, "wrong number\n", {}},
        {"set nw_timeout=31\n", "set nw_timeout=31:complete\n" + P, "", {timeout31}},
        {"set nw_timeout= 31\n", "set nw_timeout=31:complete\n" + P, "", {timeout31}},
        {"set nw_timeout 31\n", "set nw_timeout=31:complete\n" + P, "", {timeout31}},
        {"SET\tnw_timeout\t31\n", "set nw_timeout=31:complete\n" + P, "", {timeout31}},
        {"frobnicate\n", P, kInvalid, {}},
        // A line too long for the buffer is refused whole; its tail is
        // never read as a command of its own.
        {std::string(255, 'x') + "help\n", P, kInvalid, {}},
        {"set portname=" + std::string(300, 'p') + "\n", P, kInvalid, {}},
    });
}

TEST(ConsoleLoop, EndOfSession) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})");
    // The input is passed on unchanged here, without an added quit. Text after quit is never run,
    // and a last line without a newline still runs and gets its prompt before the input ends.
    const struct {
        std::string input, out;
    } cases[] = {
        {"quit now\nhelp\n", kBanner + P},
        {"QUIT\n", kBanner + P},
        // The end of the input ends the console as quit does.
        {"", kBanner + P},
        {"help", kBanner + P + kCommands + P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        zt::Result r = ct::session(lab, "ps-one", c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(ConsoleLoop, Reset) {
    // Each way a reset can go wrong has its own box: a nonzero result, an answer from another
    // node, silence, or a reply of odd length. PS-ONE has no fault.
    zt::Lab lab(R"({"boxes": [
        {"name": "PS-ONE", "reboot_ticks": 0},
        {"name": "PS-REFUSE", "reboot_ticks": 0, "faults": {"reset": {"result": 1}}},
        {"name": "PS-MOVE", "reboot_ticks": 0, "faults": {"reset": {"other_node": true}}},
        {"name": "PS-MOVEREFUSE", "reboot_ticks": 0,
         "faults": {"reset": {"other_node": true, "result": 2}}},
        {"name": "PS-NORESET", "faults": {"reset": {"silent": true}}},
        {"name": "PS-BROKEN", "faults": {"reset": {"length": 540}}}
    ]})");
    const std::string complete = "Wait a moment...\nreset:complete\n";
    const std::string incomplete = "Wait a moment...\nreset:incomplete\n";
    const struct {
        std::string box, input, out;
        // Empty when the input sends nothing after the reset. A moved box logs under its name with
        // /2, and this holds even when the reset was refused, as for PS-MOVEREFUSE.
        std::string after;   // the node that got the request after the reset
    } cases[] = {
        {"PS-ONE", "reset\n", complete + P, ""},
        {"PS-ONE", "RESET please\nshow nw_timeout\n", complete + P + "30\n" + P, "PS-ONE"},
        {"PS-REFUSE", "reset\n", incomplete + P, ""},
        {"PS-MOVE", "reset\nshow nw_timeout\n", complete + P + "30\n" + P, "PS-MOVE/2"},
        {"PS-MOVEREFUSE", "reset\nshow nw_timeout\n", incomplete + P + "30\n" + P,
         "PS-MOVEREFUSE/2"},
        // 1080 ticks: about a minute on a PC, about a second here.
        {"PS-NORESET", "reset\n",
         "Wait a moment...\nno response from ZE-ZUR\n\nreset:incomplete\n" + P, ""},
        {"PS-BROKEN", "reset\n", incomplete + P, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box + ": " + c.input);
        std::size_t before = lab.requests(c.box).size();
        // Taken before the session runs, since the show request would otherwise already be
        // counted. For PS-ONE this is the same log as above.
        std::size_t moved = c.after.empty() ? 0 : lab.requests(c.after).size();
        zt::Result r = ct::session(lab, c.box, c.input + "quit\n");
        EXPECT_EQ(r.out, kBanner + P + c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> sent = ct::since(lab, c.box, before);
        // Stops the test before sent[1] is read if the reset never reached the box; sent[0] is the
        // status query.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[1], "AB 1C 10");
        if (!c.after.empty()) {
            // On PS-ONE the codes run 01, 10, 30, so the last one belongs to show. For PS-MOVE the
            // 30 must turn up in the log of PS-MOVE/2, which shows that the console followed the
            // box to its new node.
            EXPECT_EQ(ct::since(lab, c.after, moved).back(), "AB 1C 30");
        }
    }
}

}  // namespace
