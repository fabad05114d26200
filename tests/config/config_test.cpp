// zezur-config against the emulator: the round trip of a fleet through a
// file (dump, a change made with vspcon, diff, apply, diff again), a dry
// run, a file with one bad line, a replacement box, a box that stops
// answering midway, the reset a frame type needs, the supervisor gate, and
// a name from a box that holds the file's own syntax.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "netns_test.h"

namespace {

using Settings = std::map<std::string, std::string>;

const char* const kOrder[] = {
    "machine_name", "nw_search_mode", "nw_packet", "nw_timeout", "nw_mode", "nw_mode_change",
    "nw_job_wait", "login_fserver0", "login_fserver1", "login_fserver2", "login_fserver3",
    "login_fserver4", "login_fserver5", "login_fserver6", "login_fserver7", "polltime",
    "portname"};

// A box's section as dump writes it: the emulator's defaults for a box
// named box, with the settings given in place of them.
std::string section(const std::string& box, const Settings& changed = {}) {
    Settings s = {{"machine_name", box}, {"nw_search_mode", "auto"}, {"nw_packet", "ETHERNET_II"},
                  {"nw_timeout", "30"},   {"nw_mode", "PSERVER"},     {"nw_mode_change", "NO"},
                  {"nw_job_wait", "5"},   {"polltime", "5"},          {"portname", box + "_P1"}};
    for (const auto& [k, v] : changed) s[k] = v;
    std::string out = "[" + box + "]\n";
    for (const char* name : kOrder) {
        const std::string& v = s[name];
        out += std::string(name) + (v.empty() ? " =" : " = " + v) + "\n";
    }
    return out;
}

zt::Result config(const zt::Lab& lab, const std::vector<std::string>& args) {
    return zt::run("zezur-config", args, lab.env());
}

zt::Result vspcon(const zt::Lab& lab, const std::string& box, const std::string& input) {
    return zt::run("vspcon", {box}, lab.env(), input + "quit\n");
}

// The requests of a box other than the two settings reads.
std::vector<std::string> writes(const zt::Lab& lab, const std::string& box) {
    std::vector<std::string> out;
    for (const std::string& r : lab.requests(box))
        if (r != "AB 1C 30" && r != "AB 1C 39") out.push_back(r);
    return out;
}

void expect(const zt::Result& r, const std::string& out, const std::string& err, int status) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
}

// The machine name of PS-ODD holds a small letter, '=', a line break and a
// byte from 0x80 up; the emulator's boxes answer, but PS-OFF is switched
// off.
const char kLab[] = R"({"boxes": [
  {"name": "PS-ONE", "pserver": {"login_fservers": ["FS1"]}},
  {"name": "PS-ODD", "network": {"machine_name": {"hex": "613D0A42E9"}}},
  {"name": "PS-OFF", "silent": true}]})";

const std::string kOdd = section("PS-ODD", {{"machine_name", "a\\x3D\\x0AB\\xE9"}});
const std::string kOne = section("PS-ONE", {{"login_fserver0", "FS1"}});

TEST(Config, RoundTripThroughAFile) {
    zt::Lab lab(kLab);
    zt::Result first = config(lab, {"dump"});
    expect(first, kOne + "\n" + kOdd + "\n# [PS-OFF]: no answer\n",
           "zezur-config: PS-OFF: no answer\n", 1);
    // Unchanged boxes dump byte for byte the same.
    EXPECT_EQ(config(lab, {"dump"}).out, first.out);

    std::string file = lab.dir().write("fleet.conf", first.out);
    expect(config(lab, {"diff", file}), "", "", 0);

    vspcon(lab, "PS-ONE", "set nw_timeout=45\n");
    expect(config(lab, {"diff", file}), "PS-ONE: nw_timeout 30 -> 45\n", "", 1);

    expect(config(lab, {"apply", file}),
           "PS-ONE: nw_timeout 45 -> 30: applied\nPS-ONE: confirmed\nPS-ODD: nothing to apply\n", "",
           0);
    expect(config(lab, {"diff", file}), "", "", 0);
    // The one write the change took, with the console's own request.
    EXPECT_EQ(writes(lab, "PS-ONE"), (std::vector<std::string>{"AB 1C 01", "AB 1C 14 00 2D",
                                                               "AB 1C 14 00 1E"}));
    EXPECT_EQ(writes(lab, "PS-ODD"), std::vector<std::string>{});
}

// Every box read at once: each box's first answer comes late, so that
// all the network requests are out before any print-server request, yet
// the sections come in the bindery's order, whichever box answered first.
// A record in pieces is joined; one cut short, or sent as empty pieces
// without end, or never sent, fails its box alone.
TEST(Config, ReadsTheBoxesAtOnceAndWritesThemInOrder) {
    zt::Lab lab(R"({"boxes": [
      {"name": "PS-D1", "faults": {"network": {"delay": 150}, "pserver": {"delay": 60, "split": 100}}},
      {"name": "PS-D2", "faults": {"network": {"delay": 120}}},
      {"name": "PS-SHORT", "faults": {"network": {"delay": 100, "length": 125}}},
      {"name": "PS-EMPTY", "faults": {"network": {"delay": 100},
                                      "pserver": {"length": 0, "surplus": 100}}},
      {"name": "PS-OFF", "silent": true}]})");
    const char* failed[][2] = {{"PS-SHORT", "a settings record shorter than its size"},
                               {"PS-EMPTY", "a settings record shorter than its size"},
                               {"PS-OFF", "no answer"}};
    std::string out = section("PS-D1") + "\n" + section("PS-D2"), err;
    for (const auto& [box, why] : failed) {
        out += std::string("\n# [") + box + "]: " + why + "\n";
        err += std::string("zezur-config: ") + box + ": " + why + "\n";
    }
    expect(config(lab, {"dump"}), out, err, 1);
    std::vector<std::string> asked = lab.requests();
    ASSERT_GE(asked.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(asked[i], "AB 1C 30") << i;
}

TEST(Config, DryRunChangesNothing) {
    zt::Lab lab(kLab);
    std::string file = lab.dir().write("fleet.conf", kOne);
    vspcon(lab, "PS-ONE", "set polltime=9\nset login_fserver0\n");
    std::size_t before = writes(lab, "PS-ONE").size();
    expect(config(lab, {"apply", "--dry-run", file}),
           "PS-ONE: login_fserver0 \"\" -> FS1: dry run\nPS-ONE: polltime 9 -> 5: dry run\n", "", 0);
    EXPECT_EQ(writes(lab, "PS-ONE").size(), before);
    EXPECT_EQ(config(lab, {"diff", file}).status, 1);
}

TEST(Config, OneBadLineAppliesNothing) {
    zt::Lab lab(kLab);
    const std::string good = "[PS-ONE]\nnw_timeout = 45\nportname = NEW\n";
    struct Case {
        std::string text;
        std::string error;   // after "FILE:"
    } cases[] = {
        {good + "NW_TIMEOUT = 45\n", "4: nw_timeout given twice in [PS-ONE] (first at line 2)"},
        {good + "polltime = 65536\n", "4: polltime: \"65536\" is not a number from 1 to 65535"},
        {good + "nw_mode = r\n",
         "4: nw_mode: \"r\" is not one of R, RPRINTER, rprinter, P, PSERVER, pserver"},
        {good + "machine_name = " + std::string(48, 'M') + "\n",
         "4: machine_name: a name of at most 47 characters, not 48"},
        {good + "portname =\n", "4: portname: set takes no empty value here"},
        {good + "no_such = 1\n", "4: no such setting \"no_such\""},
        {good + "login_fserver1 = A\\q\n",
         "4: login_fserver1: a backslash must begin \\xNN (two hex digits) or \\\\"},
        {good + "[" + std::string(48, 'B') + "]\n",
         "4: box name \"" + std::string(48, 'B') + "\" is longer than 47 characters"},
        {"nw_timeout = 45\n" + good, "1: a setting before the first [BOX] section"},
        {good + "nw_packet ETHERNET_II\n",
         "4: expected \"name = value\", \"[BOX]\" or a \"#\" comment, not \"nw_packet\\x20ETHERNET_II\""},
        {good + "portname\x01 = X\n", "4: a control byte in the line: a value writes it as \\xNN"},
    };
    for (const Case& c : cases) {
        std::string file = lab.dir().write("bad.conf", c.text);
        zt::Result r = config(lab, {"apply", file});
        expect(r, "",
               "zezur-config: " + file + ":" + c.error + "\nzezur-config: " + file +
                   ": nothing was sent to any box\n",
               2);
        EXPECT_EQ(config(lab, {"diff", file}).status, 2);
    }
    EXPECT_EQ(lab.requests("PS-ONE"), std::vector<std::string>{});
}

TEST(Config, AsOntoAFreshBox) {
    zt::Lab lab(R"({"boxes": [
      {"name": "PS-OLD", "network": {"machine_name": "OFFICE-PRINTER", "nw_timeout": 60,
       "nw_mode": 5, "nw_search_mode": 0},
       "pserver": {"login_fservers": ["FS1", "", "FS3"], "polltime": 15, "portname": "DESK"}},
      {"name": "PS-NEW"}]})");
    zt::Result old = config(lab, {"dump", "PS-OLD"});
    ASSERT_EQ(old.status, 0);
    std::string file = lab.dir().write("old.conf", old.out);
    zt::Result r = config(lab, {"apply", file, "ps-old", "--as", "ps-new"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("PS-NEW: machine_name PS-NEW -> OFFICE-PRINTER: applied\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nPS-NEW: confirmed\nPS-NEW: takes effect at the box's next reset: nw_mode\n"),
              std::string::npos);
    std::string replaced = old.out;
    replaced.replace(0, 8, "[PS-NEW]");
    EXPECT_EQ(config(lab, {"dump", "PS-NEW"}).out, replaced);

    // --as takes one section.
    file = lab.dir().write("two.conf", section("PS-OLD") + section("PS-NEW"));
    expect(config(lab, {"apply", file, "--as", "PS-NEW"}), "",
           "zezur-config: --as applies one section: name its box\n", 2);
}

TEST(Config, ABoxSwitchedOffMidwayStopsTheRun) {
    zt::Lab lab(R"({"boxes": [
      {"name": "PS-A", "faults": {"polltime": {"silent": true}, "portname": {"silent": true}}},
      {"name": "PS-B"}]})");
    std::string file = lab.dir().write(
        "fleet.conf", section("PS-A", {{"nw_timeout", "40"}, {"polltime", "7"}, {"portname", "X"}}) +
                          section("PS-B", {{"nw_timeout", "40"}}));
    expect(config(lab, {"apply", file}),
           "PS-A: nw_timeout 30 -> 40: applied\n"
           "PS-A: polltime 5 -> 7: no answer\n"
           "PS-A: not applied: portname\n",
           "zezur-config: PS-A failed: the run stops here; not applied: PS-B\n", 1);
    EXPECT_EQ(writes(lab, "PS-B"), std::vector<std::string>{});
    expect(config(lab, {"diff", file}),
           "PS-A: polltime 7 -> 5\nPS-A: portname X -> PS-A_P1\nPS-B: nw_timeout 40 -> 30\n", "", 1);
}

// --keep-going goes on past the box that failed, and sums up.
TEST(Config, KeepGoingPastABoxThatFails) {
    zt::Lab lab(R"({"boxes": [
      {"name": "PS-A", "faults": {"polltime": {"silent": true}}},
      {"name": "PS-B"}, {"name": "PS-C", "silent": true}, {"name": "PS-D"}]})");
    std::string file = lab.dir().write(
        "fleet.conf", section("PS-A", {{"polltime", "7"}}) + section("PS-B", {{"nw_timeout", "40"}}) +
                          section("PS-C") + section("PS-D"));
    expect(config(lab, {"apply", "--keep-going", file}),
           "PS-A: polltime 5 -> 7: no answer\n"
           "PS-B: nw_timeout 30 -> 40: applied\nPS-B: confirmed\n"
           "PS-C: no answer; nothing applied\n"
           "PS-D: nothing to apply\n",
           "zezur-config: 2 of 4 boxes failed: PS-A, PS-C\n", 1);
}

// A reset left pending by an apply without --reset is finished by the
// reset command, or by apply --reset, which resets a box whose section
// names a setting that needs one even when nothing differs.
TEST(Config, APendingResetIsFinished) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-A"}, {"name": "PS-B"}]})");
    std::string file = lab.dir().write("fleet.conf", "[PS-A]\nnw_packet = 802_2\n[PS-B]\npolltime = 5\n");
    expect(config(lab, {"apply", file}),
           "PS-A: nw_packet ETHERNET_II -> IEEE802_2: applied\nPS-A: confirmed\n"
           "PS-A: takes effect at the box's next reset: nw_packet\nPS-B: nothing to apply\n",
           "", 0);
    expect(config(lab, {"apply", "--reset", "--dry-run", file}),
           "PS-A: nothing to apply\nPS-A: would be reset for nw_packet\nPS-B: nothing to apply\n", "", 0);
    EXPECT_EQ(writes(lab, "PS-A"), std::vector<std::string>{"AB 1C 12 00 03"});
    expect(config(lab, {"apply", "--reset", file}),
           "PS-A: nothing to apply\nPS-A: reset for nw_packet: complete\nPS-B: nothing to apply\n", "", 0);
    EXPECT_EQ(writes(lab, "PS-A").back(), "AB 1C 10");
    EXPECT_EQ(writes(lab, "PS-B"), std::vector<std::string>{});
    expect(config(lab, {"reset", "ps-b", "PS-NONE"}),
           "PS-B: reset: complete\nPS-NONE: reset: not in the bindery, or without an address\n", "", 1);
    EXPECT_EQ(writes(lab, "PS-B"), std::vector<std::string>{"AB 1C 10"});
    zt::Lab user(R"({"boxes": [{"name": "PS-A"}]})", "ALICE 11");
    expect(config(user, {"reset", "PS-A"}), "", "You should login as supervisor.\n", 2);
}

// dump --update rewrites the file in place: a box that does not answer
// keeps its section as the file had it, under a mark; what precedes the
// first section stays; a second run writes the same bytes. A section of a
// box gone from the bindery is left out, and said so.
TEST(Config, DumpUpdateKeepsWhatItCannotRead) {
    zt::Lab lab(kLab);
    const std::string off = section("PS-OFF", {{"nw_timeout", "77"}});
    const std::string gone = "[PS-GONE]\nnw_timeout = 1\n";
    std::string file =
        lab.dir().write("fleet.conf", "# the office\n\n" + kOne + "\n" + off + "\n" + gone);
    const std::string want = "# the office\n\n" + kOne + "\n" + kOdd +
                             "\n# [PS-OFF]: no answer; as last read:\n" + off;
    const std::string err = "zezur-config: PS-OFF: no answer\nzezur-config: " + file +
                            ": [PS-GONE] left out: not in the bindery\n";
    expect(config(lab, {"dump", "--update", file}), "", err, 1);
    EXPECT_EQ(zt::slurp(file), want);
    expect(config(lab, {"dump", "--update", file}), "", err.substr(0, err.find('\n') + 1), 1);
    EXPECT_EQ(zt::slurp(file), want);
    // The boxes named take their places; the other sections stay.
    vspcon(lab, "PS-ODD", "set nw_timeout=45\n");
    expect(config(lab, {"dump", "-u", file, "ps-odd"}), "", "", 0);
    EXPECT_EQ(zt::slurp(file),
              "# the office\n\n" + kOne + "\n" +
                  section("PS-ODD", {{"machine_name", "a\\x3D\\x0AB\\xE9"}, {"nw_timeout", "45"}}) +
                  "\n# [PS-OFF]: no answer; as last read:\n" + off);
    // A new file is made; a bad one is left as it was.
    const std::string fresh = lab.dir().path() + "/new.conf";
    expect(config(lab, {"dump", "--update", fresh, "PS-ONE"}), "", "", 0);
    EXPECT_EQ(zt::slurp(fresh), kOne);
    std::string bad = lab.dir().write("bad.conf", kOne + "nw_timeout = 40\n");
    expect(config(lab, {"dump", "--update", bad}), "",
           "zezur-config: " + bad + ":19: nw_timeout given twice in [PS-ONE] (first at line 5)\n"
           "zezur-config: " + bad + ": not updated\n", 2);
    EXPECT_EQ(zt::slurp(bad), kOne + "nw_timeout = 40\n");
}

// diff over the whole fleet names the boxes of the bindery that the file
// lacks, and the sections of boxes the bindery lacks, which it does not ask.
TEST(Config, DiffNamesTheBoxesMissingOnEitherSide) {
    zt::Lab lab(kLab);
    std::string file = lab.dir().write("fleet.conf", kOne + "\n" + section("PS-GONE"));
    expect(config(lab, {"diff", file}),
           "PS-GONE: in " + file + ", not in the bindery\nPS-ODD: in the bindery, not in " + file +
               "\nPS-OFF: in the bindery, not in " + file + "\n",
           "", 1);
    // Named boxes are compared alone.
    expect(config(lab, {"diff", file, "PS-ONE"}), "", "", 0);
}

// A file with no section is no fleet in sync; one fault is one error, the
// lines of a section that is refused never another.
TEST(Config, AFileWithoutASectionAndOneErrorAFault) {
    zt::Lab lab(kLab);
    const std::string tail = "nw_timeout = 45\nportname = X\nno_such = 1\n";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", ": holds no [BOX] section"},
        {"# all commented out\n\n  # [PS-ONE]\n", ": holds no [BOX] section"},
        {"[PS-ONE]\n[ps-one]\n" + tail, ":2: [PS-ONE] given twice (first at line 1)\nzezur-config: FILE: nothing was sent to any box"},
        {"[PS-ONE\n" + tail, ":1: a section header is \"[BOX]\", not \"[PS-ONE\"\nzezur-config: FILE: nothing was sent to any box"},
    };
    for (const Case& c : cases) {
        std::string file = lab.dir().write("f.conf", c.text);
        std::string error = c.error;
        for (std::size_t at; (at = error.find("FILE")) != std::string::npos;) error.replace(at, 4, file);
        for (const char* command : {"diff", "apply"})
            expect(config(lab, {command, file}), "", "zezur-config: " + file + error + "\n", 2);
    }
}

// Output that cannot be written is said once, with status 2.
TEST(Config, AWriteErrorIsSaidOnce) {
    zt::Lab lab(kLab);
    zt::Env env = lab.env();
    zt::Result r = zt::run("/bin/sh", {"-c", zt::binary("zezur-config") + " dump PS-ONE >/dev/full"}, env);
    expect(r, "", "zezur-config: write error: No space left on device\n", 2);
}

TEST(Config, AFrameTypeTakesEffectAtAReset) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-A"}]})");
    std::string file = lab.dir().write("fleet.conf", "[PS-A]\nnw_packet = 802_2\n");
    expect(config(lab, {"apply", file}),
           "PS-A: nw_packet ETHERNET_II -> IEEE802_2: applied\nPS-A: confirmed\n"
           "PS-A: takes effect at the box's next reset: nw_packet\n",
           "", 0);
    EXPECT_EQ(writes(lab, "PS-A"), std::vector<std::string>{"AB 1C 12 00 03"});
    vspcon(lab, "PS-A", "set nw_packet=ETHERNET_II\n");
    expect(config(lab, {"apply", "--reset", file}),
           "PS-A: nw_packet ETHERNET_II -> IEEE802_2: applied\nPS-A: confirmed\n"
           "PS-A: reset: complete\n",
           "", 0);
    EXPECT_EQ(writes(lab, "PS-A").back(), "AB 1C 10");
}

// On Ethernet a new frame type is the box's once it resets: it answers the
// reset in the old one and comes back in the new, where a client of the old
// one no longer hears it, and one in auto (IPX_FRAME unset) and of the new
// one does.
using ConfigEther = zt::NetnsTest;

TEST_F(ConfigEther, ANewFrameTypeAfterTheReset) {
    setenv("IPX_INTERFACE", zt::NetnsPair::kInterface, 1);
    std::unique_ptr<zt::Lab> lab;
    // A box of the fixed search mode speaks its nw_packet alone; a
    // searching one would hear every frame type and report the one asked in.
    net_->in(0, [&] {
        lab = std::make_unique<zt::Lab>(
            R"({"boxes": [{"name": "PS-A", "network": {"nw_search_mode": 0}}]})");
    });
    zt::Env env = lab->env();
    unsetenv("IPX_INTERFACE");
    std::string file = lab->dir().write("fleet.conf", "[PS-A]\nnw_packet = IEEE802_2\n");
    zt::Result apply, old_frame, new_frame, any_frame;
    env.erase("IPX_FRAME");
    net_->in(1, [&] {
        apply = zt::run("zezur-config", {"apply", "--reset", file}, env);
        env["IPX_FRAME"] = "ETHERNET_II";
        old_frame = zt::run("zezur-config", {"dump"}, env);
        env["IPX_FRAME"] = "ETHERNET_802.2";
        new_frame = zt::run("zezur-config", {"dump"}, env);
        env.erase("IPX_FRAME");
        any_frame = zt::run("zezur-config", {"dump"}, env);
    });
    expect(apply,
           "PS-A: nw_packet ETHERNET_II -> IEEE802_2: applied\nPS-A: confirmed\n"
           "PS-A: reset: complete\n",
           "", 0);
    expect(old_frame, "# [PS-A]: no answer\n", "zezur-config: PS-A: no answer\n", 1);
    expect(new_frame, section("PS-A", {{"nw_search_mode", "fixed"}, {"nw_packet", "IEEE802_2"}}),
           "", 0);
    EXPECT_EQ(any_frame.out, new_frame.out);
    EXPECT_EQ(any_frame.status, 0) << any_frame.err;
}

// A file that is no regular file is refused with its reason, before a
// device or a FIFO without a writer could hold the program.
TEST(Config, TheFileIsARegularFile) {
    zt::Lab lab(kLab);
    const std::string dir = lab.dir().path();
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/null", "/dev/null: is not a regular file"},
        {fifo, fifo + ": is not a regular file"},
        {dir, dir + ": Is a directory"},
        {dir + "/none", dir + "/none: No such file or directory"},
    };
    for (const auto& [file, why] : cases)
        for (const char* command : {"diff", "apply"})
            expect(config(lab, {command, file}), "", "zezur-config: " + why + "\n", 2);
}

TEST(Config, ChangesNeedASupervisor) {
    zt::Lab lab(kLab, "ALICE 11");
    std::string file = lab.dir().write("fleet.conf", kOne);
    expect(config(lab, {"apply", file}), "", "You should login as supervisor.\n", 2);
    // A user may read and compare.
    expect(config(lab, {"diff", file, "PS-ONE"}), "", "", 0);
    zt::Lab nobody(kLab, "");
    expect(config(nobody, {"dump"}), "", "Only logged-in user can perform.\n", 2);
}

TEST(Config, UsageErrors) {
    const std::string usage =
        "usage: zezur-config dump [--update FILE] [BOX...]\n"
        "       zezur-config diff FILE [BOX...]\n"
        "       zezur-config apply FILE [BOX...] [--dry-run] [--reset] [--keep-going]\n"
        "                          [--as NEWBOX]\n"
        "       zezur-config reset BOX...\n"
        "       zezur-config --help | --version\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "a command is needed: dump, diff, apply or reset"},
        {{"show"}, "unknown command \"show\""},
        {{"diff"}, "diff needs a FILE"},
        {{"dump", "--reset"}, "--dry-run, --reset, --keep-going and --as are apply's"},
        {{"diff", "f", "--keep-going"}, "--dry-run, --reset, --keep-going and --as are apply's"},
        {{"diff", "f", "--update", "g"}, "--update is dump's"},
        {{"dump", "--update", ""}, "--update needs a file name"},
        {{"dump", "--update", "-"}, "--update needs a file, not -"},
        {{"reset"}, "reset needs a BOX"},
        {{"apply", "f", "--as"}, "option --as needs a value"},
        {{"dump", "--bogus"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        zt::Result r = zt::run("zezur-config", c.args);
        EXPECT_EQ(r.err, "zezur-config: " + c.message + "\n" + usage);
        EXPECT_EQ(r.status, 2);
    }
    zt::Result v = zt::run("zezur-config", {"--version"});
    expect(v, "zezur-config " ZEZUR_VERSION "\n", "", 0);
    EXPECT_EQ(zt::run("zezur-config", {"--help"}).out.substr(0, usage.size()), usage);
}

}  // namespace
