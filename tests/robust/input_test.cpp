// Hostile input and what each gets: arguments, console and prompt lines,
// platform settings, bindery files and lab files. Every case asserts the
// whole output: a clear error or the programs' ordinary answer, and the
// console still answers the command after a hostile line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "harness.h"
#include "robust.h"

namespace rt {
namespace {

// Runs the programs with malformed or oversized input and compares standard output, standard error
// and exit status exactly. The Input tests share one emulated lab, started once for the suite,
// along with a banner and a listing recorded from ordinary runs. Each of these tests builds a
// table of Case rows and hands it to check, which composes the environment, runs the program and
// expands the shorthand in the expected text. The recorded texts must therefore exist before the
// first check. The LabFiles test stands apart: it starts the emulator itself on bad lab files and
// needs no fixture.
std::string times(std::size_t n, char c) { return std::string(n, c); }

// The longest name that is accepted. Tests append one more B to reach 48 characters, the first
// length that is refused.
const std::string kB47 = times(47, 'B');
const std::string kP47 = times(47, 'P');
// The first box has a box name and a port name both at the 47 limit. PS-X names no port here, yet
// a later test finds one under PS-X_P1.
const std::string kLab = R"({"boxes": [{"name": ")" + kB47 + R"(", "ports": [{"name": ")" + kP47 +
                         R"("}]}, {"name": "PS-X"}]})";
// The prompts end without a newline, so a prompt asked twice appears in the expected output as the
// same text twice in a row.
const std::string kNamePrompt = "Type ZE-ZUR's name that you will operate:";
const std::string kNetPrompt = "Type the ZE-ZUR's IPX Internetwork Address(max 8 chars):";
const std::string kNodePrompt = "Type the ZE-ZUR's IPX Node Address(max 14 chars):";
const std::string kPingUsage =
    "Usage:qnping [<ZE-ZUR's address>]\n\t\tEx) C>qnping [0a0a0a0a0a0a0a0a0a0a]\n";

// One hostile input: the run, then its whole answer. In out and err, "@"
// stands for the console's banner and "#" for the listing of qnstat PS-X.
struct Case {
    // The text in what only labels a failure. It may repeat between rows, because check prints the
    // program beside it.
    std::string what, program;
    std::vector<std::string> args;
    // Only out and err go through expand. The input is passed on as it is, so the binary line may
    // hold @ and # as plain bytes.
    std::string input, out, err;
    int status;
    // The default initializers on this field and the next let a row stop after the status.
    zt::Env env = {};                  // settings added to the lab's
    // Names removed after env has been added. A name listed in both places ends up unset.
    std::vector<std::string> unset = {};
};

// One lab serves all the tests of this fixture, so a set command that succeeds reaches a box that
// later cases use as well. The case that stores a strange machine_name works on the box of 47 Bs
// and leaves PS-X, the source of the banner and listing, alone.
class Input : public ::testing::Test {
protected:
    // The lab has to be created first, because env() reads lab_.
    static void SetUpTestSuite() {
        lab_ = new zt::Lab(kLab);
        zt::Result r = zt::run("vspcon", {"PS-X"}, env(), "quit\n");
        // A session that only quits prints the banner and one prompt. Cutting the 7 characters of
        // the prompt leaves the banner alone, so that rows can write "@ZE-ZUR>" and show each
        // prompt openly.
        banner_ = r.out.substr(0, r.out.size() - std::string("ZE-ZUR>").size());
        listing_ = zt::run("qnstat", {"PS-X"}, env()).out;
    }
    // No case here waits for a box in vain: the marker runs at its own
    // rate, so that a reply slowed by a busy machine still counts.
    static zt::Env env() {
        zt::Env e = lab_->env();
        // Removed from a copy, before check adds the settings of a case. A row that sets
        // IPX_TICK_HZ itself therefore still gets its value through to the program.
        e.erase("IPX_TICK_HZ");
        return e;
    }
    static void TearDownTestSuite() {
        delete lab_;
        lab_ = nullptr;
    }
    // Replaces the two shorthand characters in one pass over the text, so an @ or # inside the
    // recorded banner or listing is not expanded again. Expected text cannot contain either
    // character literally.
    static std::string expand(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '@') out += banner_;
            else if (c == '#') out += listing_;
            else out += c;
        }
        return out;
    }
    // Uses EXPECT rather than ASSERT, so a failing row does not hide the results of the rows after
    // it.
    static void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // The qualified name is needed: the new variable is already in scope in its own
            // initializer, and a plain env() would refer to it instead of the function.
            zt::Env env = Input::env();
            // Assignment, not insert, so that a case overrides a value the lab has already set,
            // such as its bindery path.
            for (const auto& [k, v] : c.env) env[k] = v;
            for (const auto& k : c.unset) env.erase(k);
            zt::Result r = zt::run(c.program, c.args, env, c.input);
            EXPECT_EQ(r.out, expand(c.out)) << c.program << ": " << c.what;
            EXPECT_EQ(r.err, expand(c.err)) << c.program << ": " << c.what;
            EXPECT_EQ(r.status, c.status) << c.program << ": " << c.what;
        }
    }
    // Static because gtest builds a new fixture object for each test, while the lab and the
    // recorded texts must last for the whole suite.
    static zt::Lab* lab_;
    static std::string banner_, listing_;
};

zt::Lab* Input::lab_ = nullptr;
std::string Input::banner_, Input::listing_;

TEST_F(Input, Arguments) {
    const std::string b48 = kB47 + "B", huge = times(10000, 'b');
    // The hex escape \x1B ends at the bracket, which is no hex digit. Both strings are expected
    // back byte for byte in the error message, neither stripped nor escaped.
    const std::string high = "p\xE9\xFF", control = "a\x01\x1B[31m\x7F";
    // An address of 20 hex digits: 8 for the network and 12 for the node. Adding 27 or 9980
    // characters gives the 47 and 10,000 of the rows below, which still succeed because what
    // follows the 20 digits is ignored. The two bad-byte rows replace one digit and keep the
    // length.
    const std::string ping = lab_->ping_address("PS-X");
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test. It stops the test early if the listing behind # was not recorded properly.
    ASSERT_EQ(listing_.rfind("PS-X\n", 0), 0u) << listing_;
    zt::Result b47 = zt::run("qnstat", {kB47}, env());
    // 47 characters and the newline make 48, so the name must come back whole. This shows that 47
    // is accepted before the rows below show that 48 is refused.
    ASSERT_EQ(b47.out.substr(0, 48), kB47 + "\n");
    ASSERT_NE(b47.out.find("\tport 0: " + kP47 + "\n"), std::string::npos) << b47.out;
    // The ordinary listing, kept as the expected answer for the row that gives qnlist arguments.
    zt::Result list = zt::run("qnlist", {}, env());
    ASSERT_EQ(list.status, 0);
    // The programs refuse an unknown name differently: qnstat on standard output with status 1,
    // qnq on standard error with status 1. The console reports it on standard error, prompts for
    // another name, meets the end of its empty input and ends with 0.
    check({
        {"empty", "qnstat", {""}, "", "no such ZE-ZUR:\n", "", 1},
        {"48 characters: not cut to the box of 47", "qnstat", {b48}, "", "no such ZE-ZUR:" + b48 + "\n", "", 1},
        {"a port name of 48 characters", "qnstat", {kP47 + "P"}, "", "no such ZE-ZUR:" + kP47 + "P\n", "", 1},
        {"10,000 characters", "qnstat", {huge}, "", "no such ZE-ZUR:" + huge + "\n", "", 1},
        {"bytes above 0x7F", "qnstat", {high}, "", "no such ZE-ZUR:" + high + "\n", "", 1},
        {"control characters", "qnstat", {control}, "", "no such ZE-ZUR:" + control + "\n", "", 1},
        {"two arguments", "qnstat", {"PS-X", "PS-X"}, "", "Usage:qnstat ZE-ZUR\n", "", 1},

        {"empty", "qnq", {""}, "", "", "No such ZE-ZUR:\n", 1},
        {"47 characters", "qnq", {kB47}, "", "ZE-ZUR is idle.\n", "", 0},
        {"48 characters", "qnq", {b48}, "", "", "No such ZE-ZUR:" + b48 + "\n", 1},
        {"10,000 characters", "qnq", {huge}, "", "", "No such ZE-ZUR:" + huge + "\n", 1},
        {"bytes above 0x7F", "qnq", {high}, "", "", "No such ZE-ZUR:" + high + "\n", 1},
        {"control characters", "qnq", {control}, "", "", "No such ZE-ZUR:" + control + "\n", 1},

        {"empty", "vspcon", {""}, "", kNamePrompt, "No such ZE-ZUR:\n", 0},
        {"47 characters", "vspcon", {kB47}, "quit\n", "@ZE-ZUR>", "", 0},
        {"47 characters, lower case", "vspcon", {times(47, 'b')}, "quit\n", "@ZE-ZUR>", "", 0},
        {"48 characters", "vspcon", {b48}, "", kNamePrompt, "No such ZE-ZUR:" + b48 + "\n", 0},
        {"10,000 characters", "vspcon", {huge}, "", kNamePrompt, "No such ZE-ZUR:" + huge + "\n", 0},
        {"bytes above 0x7F", "vspcon", {high}, "", kNamePrompt, "No such ZE-ZUR:" + high + "\n", 0},
        {"control characters", "vspcon", {control}, "", kNamePrompt, "No such ZE-ZUR:" + control + "\n", 0},
        // The line buffer holds 255 characters: the name is the line cut
        // there, and the rest of the line is dropped.
        {"a 10,000-character name typed", "vspcon", {}, huge + "\nps-x\nquit\n",
         kNamePrompt + kNamePrompt + "@ZE-ZUR>", "No such ZE-ZUR:" + huge.substr(0, 255) + "\n", 0},

        {"empty", "qnping", {""}, "", kPingUsage, "", 1},
        {"47 characters", "qnping", {ping + times(27, 'z')}, "",
         "Searching for ZE-ZUR...\nPS-X exists\n", "", 0},
        {"10,000 characters", "qnping", {ping + times(9980, 'z')}, "",
         "Searching for ZE-ZUR...\nPS-X exists\n", "", 0},
        {"a byte above 0x7F", "qnping", {"\xE9" + ping.substr(1)}, "", kPingUsage, "", 1},
        {"a control character", "qnping", {ping.substr(0, 10) + "\x01" + ping.substr(11)}, "",
         kPingUsage, "", 1},

        {"arguments, which it ignores", "qnlist", {"", huge, control}, "", list.out, "", 0},
    });
}

TEST_F(Input, ConsoleAndPromptLines) {
    std::string binary;
    // The counter is an int because an 8-bit one could never reach 256. Leaving out NUL and
    // newline gives 254 bytes, which still fit in the line's room of 255, so the binary row is not
    // refused for its length. NUL has rows of its own.
    for (int c = 1; c < 256; ++c)
        if (c != '\n') binary += static_cast<char>(c);
    // Follows a hostile line to show that the console still works and has not taken leftovers of
    // that line for a command.
    const std::string after = "show nw_timeout\nquit\n";
    // Holds the prompt that reads the show command, its answer, and the prompt that reads quit.
    // The prompt that read the hostile line is not included, which is why most rows put "@ZE-ZUR>"
    // in front.
    const std::string answered = "ZE-ZUR>30\nZE-ZUR>";
    // The word show and a blank take 5 characters, so 250 more fill the room exactly and the
    // parameter is judged, while 251 more make the whole line invalid. Strings with a NUL give
    // their length, such as 23 or 6, because construction from a bare literal would stop at the
    // NUL. In the row for the 47 Bs, three bytes come back as question marks and z as Z.
    check({
        {"10,000 characters", "vspcon", {"PS-X"}, times(10000, 'x') + "\n" + after,
         "@ZE-ZUR>" + answered, "Invalid command format\n", 0},
        {"show and 10,000 characters", "vspcon", {"PS-X"}, "show " + times(10000, 'x') + "\n" + after,
         "@ZE-ZUR>" + answered, "Invalid command format\n", 0},
        {"255 characters: the line's room", "vspcon", {"PS-X"}, "show " + times(250, 'x') + "\n" + after,
         "@ZE-ZUR>" + answered, "Invalid show parameter\n", 0},
        {"256 characters: one too many", "vspcon", {"PS-X"}, "show " + times(251, 'x') + "\n" + after,
         "@ZE-ZUR>" + answered, "Invalid command format\n", 0},
        {"a value of 60 characters keeps 48", "vspcon", {"PS-X"},
         "set machine_name=" + times(60, 'M') + "\n" + after, "@ZE-ZUR>" + answered,
         "new mname too long ( < 48)\n", 0},
        {"a NUL ends the line", "vspcon", {"PS-X"}, std::string("show nw_timeout\0 extra\n", 23) + "quit\n",
         "@ZE-ZUR>30\nZE-ZUR>", "", 0},
        {"a NUL first: an empty line", "vspcon", {"PS-X"}, std::string("\0show\n", 6) + after,
         "@ZE-ZUR>" + answered, "", 0},
        {"binary data", "vspcon", {"PS-X"}, binary + "\n" + after, "@ZE-ZUR>" + answered,
         "Invalid command format\n", 0},
        {"an escape sequence in a token", "vspcon", {"PS-X"}, "show \x1B[2Jnw_timeout\n" + after,
         "@ZE-ZUR>" + answered, "Invalid show parameter\n", 0},
        {"bytes above 0x7F and a control character kept by the box", "vspcon", {kB47},
         "set machine_name=\xE9\xFF\x01z\nshow machine_name\nquit\n",
         "@ZE-ZUR>set machine_name=\xE9\xFF\x01z:complete\nZE-ZUR>???Z\nZE-ZUR>", "", 0},
        {"no final newline", "vspcon", {"PS-X"}, "show nw_timeout", "@" + answered, "", 0},
        {"end of input at the command prompt", "vspcon", {"PS-X"}, "", "@ZE-ZUR>", "", 0},
        {"end of input at the name prompt", "vspcon", {}, "", kNamePrompt, "", 0},
        {"end of input after a name that is not there", "vspcon", {}, "nosuch\n",
         kNamePrompt + kNamePrompt, "No such ZE-ZUR:nosuch\n", 0},
        {"end of input at a name without newline", "vspcon", {}, "ps-x", kNamePrompt + "@ZE-ZUR>", "", 0},

        {"end of input at the network prompt", "qnping", {}, "", kNetPrompt, "", 0},
        {"end of input at the node prompt", "qnping", {}, "a\n", kNetPrompt + kNodePrompt, "", 0},
        {"10,000 characters for the network", "qnping", {}, times(10000, '1') + "\n",
         kNetPrompt + kNetPrompt, "Wrong format\n", 0},
        {"10,000 characters for the node", "qnping", {}, "1\n" + times(10000, '1') + "\n",
         kNetPrompt + kNodePrompt + kNodePrompt, "Wrong format2\n", 0},
        {"a NUL in the network", "qnping", {}, std::string("1\0\n", 3), kNetPrompt + kNetPrompt,
         "Wrong format\n", 0},
        {"binary data for the network", "qnping", {}, binary + "\n", kNetPrompt + kNetPrompt,
         "Wrong format\n", 0},
    });
}

// Puts each bad setting before all five programs: ten settings make 50 cases.
TEST_F(Input, SettingsThatDoNotParse) {
    const std::string ping = lab_->ping_address("PS-X");
    struct Bad {
        std::string var, value, message;
    };
    // Values just past a limit or of the wrong form: 65536 is one above the largest marker value,
    // 123456789 has nine digits, and xyzxyzxy has the right length but is not hex. 1e400 is
    // written as a proper number but is beyond the range of a double.
    const std::vector<Bad> bad{
        {"IPX_TICK_HZ", "abc", "IPX_TICK_HZ=\"abc\" is not a tick rate (ticks a second)"},
        {"IPX_TICK_HZ", "0", "IPX_TICK_HZ=\"0\" is not a tick rate (ticks a second)"},
        {"IPX_TICK_HZ", "1e400", "IPX_TICK_HZ=\"1e400\" is not a tick rate (ticks a second)"},
        {"IPX_TICK_START", "65536", "IPX_TICK_START=\"65536\" is not a marker value (0 to 65535)"},
        {"IPX_TICK_START", "-1", "IPX_TICK_START=\"-1\" is not a marker value (0 to 65535)"},
        {"IPX_NETWORK", "123456789", "IPX_NETWORK=\"123456789\" is not a network number (8 hex digits)"},
        {"IPX_NETWORK", "xyzxyzxy", "IPX_NETWORK=\"xyzxyzxy\" is not a network number (8 hex digits)"},
        {"IPX_ADDRESS", "300.1.1.1", "IPX_ADDRESS=\"300.1.1.1\" is not an IPv4 address"},
        {"IPX_SERVER", "nohost", "IPX_SERVER=\"nohost\" is not host:port"},
        {"IPX_SERVER", "127.0.0.1:70000", "IPX_SERVER=\"127.0.0.1:70000\" is not host:port (port 1 to 65535)"},
    };
    std::vector<Case> cases;
    for (const Bad& b : bad) {
        zt::Env env{{b.var, b.value}};
        // Captures the current row by reference, so it may be used only within this turn of the
        // loop. Each message starts with the name of the program that prints it.
        auto named = [&](const std::string& program) { return program + ": " + b.message + "\n"; };
        // The complaint about the setting comes on standard error in all five programs. vspcon and
        // qnping add their driver line there, after it, while the other three print theirs on
        // standard output. Only qnping spells Driver with a capital.
        cases.push_back({b.var, "vspcon", {"PS-X"}, "", "", named("vspcon") + "No IPX driver.\n", 1, env});
        cases.push_back({b.var, "qnstat", {"PS-X"}, "", "No IPX driver.\n", named("qnstat"), 1, env});
        cases.push_back({b.var, "qnping", {ping}, "", "", named("qnping") + "No IPX Driver.\n", 1, env});
        cases.push_back({b.var, "qnq", {"PS-X"}, "", "No IPX driver.\n", named("qnq"), 1, env});
        cases.push_back({b.var, "qnlist", {}, "", "No IPX driver.\n", named("qnlist"), 1, env});
    }
    check(cases);
}

TEST_F(Input, BinderyFiles) {
    zt::TempDir dir;
    // Builds a valid object line for PS-X by splitting its ping address after 8 digits:
    // 000000007f0000010001 becomes 00000000:7f0000010001:8116.
    const std::string box = "object PS-X 8003 " + [&] {
        std::string hex = lab_->ping_address("PS-X");
        return hex.substr(0, 8) + ":" + hex.substr(8) + ":8116";
    }() + "\n";
    const std::string refused = "Only logged-in user can perform.\n";
    struct Bad {
        std::string what, text, message;   // message after "PATH:"
    };
    const std::vector<Bad> bad{
        {"a line of neither kind", "login SUPERVISOR 33\n" + box + "garbage here\n",
         "3: not a login or object line"},
        {"a login without level", "login SUPERVISOR\n", "1: login line is not \"login NAME LEVEL\""},
        {"an address not in hex", "login SUPERVISOR 33\nobject PS-X 8003 zz:7f0000010001:8116\n",
         "2: object address is not network:node:socket in hex (8:12:4 digits)"},
        {"a type of five digits", "login SUPERVISOR 33\nobject PS-X 80031\n",
         "2: object type is not 4 hex digits"},
        {"a field too many", "login SUPERVISOR 33\nobject PS-X 8003 00000000:7f0000010001:8116 extra\n",
         "2: object line is not \"object NAME TYPE [ADDRESS]\""},
        {"a name of 48 characters", "login SUPERVISOR 33\nobject " + times(48, 'A') + " 8003\n",
         "2: object name is longer than 47 characters"},
        {"a zero byte", "login SUPERVISOR 33\n" + box.substr(0, box.size() - 1) + std::string("\0\n", 2),
         "2: line holds a zero byte"},
        {"a line of 10,000 characters", "login SUPERVISOR 33\n" + times(10000, 'x') + "\n",
         "2: not a login or object line"},
    };
    std::vector<Case> cases;
    for (std::size_t i = 0; i < bad.size(); ++i) {
        // Each text needs a file of its own, since the programs run only after the whole table is
        // built.
        std::string path = dir.write("bad" + std::to_string(i), bad[i].text);
        zt::Env env{{"NW_BINDERY", path}};
        std::string message = path + ":" + bad[i].message + "\n";
        // Both lines go to standard error, the place in the file first. vspcon closes with a
        // sentence of its own instead of the shared refusal.
        cases.push_back({bad[i].what, "qnstat", {"PS-X"}, "", "", "qnstat: " + message + refused, 1, env});
        cases.push_back({bad[i].what, "vspcon", {"PS-X"}, "", "",
                         "vspcon: " + message + "You should login as supervisor.\n", 1, env});
        cases.push_back({bad[i].what, "qnlist", {}, "", "", "qnlist: " + message + refused, 1, env});
    }
    // Only a path: nothing is written there, so opening it fails.
    const std::string missing = dir.file("missing");
    cases.push_back({"missing", "qnq", {"PS-X"}, "", "",
                     "qnq: " + missing + ": No such file or directory\n" + refused, 1,
                     {{"NW_BINDERY", missing}}});
    cases.push_back({"unreadable: a directory", "qnstat", {"PS-X"}, "", "",
                     "qnstat: " + dir.path() + ": Is a directory\n" + refused, 1,
                     {{"NW_BINDERY", dir.path()}}});
    // qnping is given an address and has no name to look up, so the same missing path does not
    // stop it.
    cases.push_back({"missing, but qnping needs none", "qnping", {lab_->ping_address("PS-X")}, "",
                     "Searching for ZE-ZUR...\nPS-X exists\n", "", 0, {{"NW_BINDERY", missing}}});
    // Drops the final newline of the box line. The last line must still count, and a GUEST login
    // at level 11 is enough for the listing.
    cases.push_back({"no line ends the last", "qnstat", {"PS-X"}, "", "#", "", 0,
                     {{"NW_BINDERY", dir.write("nonl", "login GUEST 11\n" + box.substr(0, box.size() - 1))}}});
    // An empty file is not a malformed one: no complaint about the file appears, only the refusal
    // for want of a login.
    cases.push_back({"empty: nobody logged in", "qnq", {"PS-X"}, "", "", refused, 1,
                     {{"NW_BINDERY", dir.write("empty", "")}}});
    // NW_BINDERY has to be unset here, or the lookup would never turn to HOME.
    cases.push_back({"none set, none at home", "qnstat", {"PS-X"}, "", "",
                     "qnstat: no bindery file: NW_BINDERY is not set and " + dir.path() +
                         "/.nwbindery does not exist\n" + refused, 1,
                     {{"HOME", dir.path()}}, {"NW_BINDERY"}});
    // A second directory, because the cases run only at the end. A .nwbindery written into dir
    // would already be there when the row before this one runs, and that row expects none.
    zt::TempDir home;
    home.write(".nwbindery", "login GUEST 11\n" + box);
    cases.push_back({"none set, the one at home", "qnstat", {"PS-X"}, "", "#", "", 0,
                     {{"HOME", home.path()}}, {"NW_BINDERY"}});
    check(cases);
}

TEST_F(Input, AHugeBinderyFile) {
    // 100,000 objects before the boxes: boxes without an address, which
    // qnlist passes over, and file servers, which no scan for boxes sees.
    zt::TempDir dir;
    std::string boxes = zt::slurp(lab_->bindery_path());
    // Takes the first line with its newline. The generated objects go between it and the rest, so
    // the login stays first and the real boxes come last.
    std::string login = boxes.substr(0, boxes.find('\n') + 1);
    std::string objects = boxes.substr(login.size());
    std::string noaddr = login, servers = login;
    for (int i = 0; i < 100000; ++i) {
        // The same type as a box, 8003, but no address. The other file uses type 0004, so one
        // tests passing over boxes and the other passing over objects of a different type.
        noaddr += "object NOADDR" + std::to_string(i) + " 8003\n";
        servers += "object FS" + std::to_string(i) + " 0004\n";
    }
    zt::Env with_noaddr{{"NW_BINDERY", dir.write("noaddr", noaddr + objects)}};
    zt::Env with_servers{{"NW_BINDERY", dir.write("servers", servers + objects)}};
    // Recorded with the lab's own bindery file. The added objects must not change a byte of this
    // listing.
    zt::Result list = zt::run("qnlist", {}, env());
    // Asked for a port, qnstat prints that name as the heading in place of the box's. Skipping the
    // 4 characters of PS-X leaves the listing from its first newline on, and PS-X_P1 goes in
    // front.
    check({
        {"100,000 boxes without address first", "qnlist", {}, "", list.out, "", 0, with_noaddr},
        {"100,000 file servers first", "qnlist", {}, "", list.out, "", 0, with_servers},
        {"the last object found", "qnq", {"PS-X"}, "", "ZE-ZUR is idle.\n", "", 0, with_noaddr},
        {"a port found by the scan", "qnstat", {"PS-X_P1"}, "", "PS-X_P1" + listing_.substr(4), "", 0,
         with_servers},
        {"the console finds the last", "vspcon", {"ps-x"}, "quit\n", "@ZE-ZUR>", "", 0, with_noaddr},
    });
}

TEST(LabFiles, ABadLabFileIsRefusedWithItsPlace) {
    zt::TempDir dir;
    struct Bad {
        std::string what, text, message;   // message after "zezur-sim: PATH: "
    };
    const std::vector<Bad> bad{
        {"empty", "", "line 1, column 1: syntax error while parsing value - unexpected end of input; "
                      "expected '[', '{', or a literal"},
        {"no boxes", "{}", "boxes: a lab needs a list of boxes"},
        {"a box without name", R"({"boxes": [{}]})", "boxes[0]: a box needs a \"name\""},
        {"a blank in a name", R"({"boxes": [{"name": "A B"}]})",
         "boxes[0].name: a bindery name holds a blank or control character"},
        {"a name of 48", R"({"boxes": [{"name": ")" + times(48, 'A') + R"("}]})",
         "boxes[0].name: a bindery name is longer than 47 characters"},
        {"a control character in a name", R"({"boxes": [{"name": "X\u0001"}]})",
         "boxes[0].name: a bindery name holds a blank or control character"},
        {"a typo", R"({"boxes": [{"name": "X", "colour": 1}]})", "boxes[0].colour: unknown field"},
        {"a port out of range", R"({"boxes": [{"name": "X", "udp_port": 70000}]})",
         "boxes[0].udp_port: expected a number 0 to 65535"},
        {"two boxes of one name", R"({"boxes": [{"name": "X"}, {"name": "X"}]})",
         "boxes[1].name: a second box named X"},
        {"cut short", R"({"boxes": [{"name": "X"}])",
         "line 1, column 26: syntax error while parsing object - unexpected end of input; expected '}'"},
        {"a negative setting", R"({"boxes": [{"name": "X", "network": {"nw_timeout": -1}}]})",
         "boxes[0].network.nw_timeout: expected a number 0 to 65535"},
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        std::string path = dir.write("lab" + std::to_string(i), bad[i].text);
        zt::Result r = zt::run("zezur-sim", {path}, {{"IPX_TICK_HZ", zt::kFastTicks}});
        EXPECT_EQ(r.err, "zezur-sim: " + path + ": " + bad[i].message + "\n") << bad[i].what;
        // A refused file must leave standard output empty, so nothing may be printed there before
        // the whole lab has been accepted.
        EXPECT_EQ(r.out, "") << bad[i].what;
        EXPECT_EQ(r.status, 1) << bad[i].what;
    }
    zt::Result r = zt::run("zezur-sim", {dir.file("missing")});
    EXPECT_EQ(r.err, "zezur-sim: " + dir.file("missing") + ": No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    r = zt::run("zezur-sim", {dir.path()});
    EXPECT_EQ(r.err, "zezur-sim: " + dir.path() + ": Is a directory\n");
    EXPECT_EQ(r.status, 1);
    // The lab file is valid here, so the failure can come only from the tick rate. The message
    // accordingly names the setting and no path.
    r = zt::run("zezur-sim", {dir.write("ok", R"({"boxes": [{"name": "X"}]})")},
                {{"IPX_TICK_HZ", "fast"}});
    EXPECT_EQ(r.err, "zezur-sim: IPX_TICK_HZ=\"fast\" is not a tick rate (ticks a second)\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace rt
