// The access gate of the three kinds of program, the name rule, and the
// lookup and scan of boxes in the bindery.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "harness.h"
#include "in_child.h"
#include "ipx/access.h"

namespace {

using zt::ChildResult;
using zt::in_child;

// Checks how typed names are capitalised and bounded, which login levels each kind of program lets
// through, and which boxes a lookup or a scan can see. The name tests call the code directly. The
// gate, lookup and scan tests run it in a child through in_child, with NW_BINDERY naming a bindery
// file in a temporary directory where the case has one. The child's stdout, stderr and exit status
// come back as one ChildResult, so a stray message fails a test just as a wrong answer does.
const std::string kProgram = program_invocation_short_name;

TEST(Capitalize, OnlyLettersAToZChange) {
    struct Case {
        const char* src;
        const char* dest;
    } cases[] = {
        {"ps-lab1", "PS-LAB1"},
        {"Mixed Case", "MIXED CASE"},
        {"az", "AZ"},
        {"0123456789", "0123456789"},
        {"`{@[_-.~!", "`{@[_-.~!"},   // the neighbours of a..z and A..Z
        {"\x80\xe4\xf6\xfc\xff", "\x80\xe4\xf6\xfc\xff"},
        {"\xe4x\xe9y", "\xe4X\xe9Y"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char dest[64];
        // The filler makes a missing end zero visible: "ps-lab1" must come out as exactly seven
        // characters, and without the zero the string would run on into the Qs.
        std::memset(dest, 'Q', sizeof dest);
        capitalize(dest, c.src);
        EXPECT_STREQ(dest, c.dest) << c.src;
    }
}

TEST(Capitalize, InPlace) {
    char name[] = "ps-lab1";
    // Source and destination are the same buffer here, so capitalize may not write ahead of the
    // character it is still to read.
    capitalize(name, name);
    EXPECT_STREQ(name, "PS-LAB1");
}

TEST(TakeName, FortySevenFitFortyEightDoNot) {
    // 46 letters and a digit make 47 characters, which with the end zero need 48 bytes. The last
    // character differs from the rest, so a name cut one short cannot pass for the whole one.
    const std::string n47 = std::string(46, 'b') + "1";
    char dest[NAME_SIZE];
    ASSERT_EQ(take_name(dest, n47.c_str()), 0);
    EXPECT_EQ(std::string(dest), std::string(46, 'B') + "1");

    // Filled again so that what the refusal leaves in dest is its own doing and not a remnant of
    // the accepted name.
    std::memset(dest, 'Q', sizeof dest);
    EXPECT_EQ(take_name(dest, std::string(48, 'b').c_str()), -1);
    EXPECT_STREQ(dest, "");
    EXPECT_EQ(take_name(dest, std::string(10000, 'b').c_str()), -1);
    EXPECT_EQ(take_name(dest, ""), 0);
    EXPECT_STREQ(dest, "");
}

// The bindery a gate case runs with: a login line, none, or no shell.
struct Shell {
    const char* name;
    const char* login;   // null: no shell at all
};

ChildResult gate(Gate g, const Shell& shell, const char* address = nullptr) {
    // Lives until in_child has returned, because the child still has to open the file by its path.
    zt::TempDir dir;
    std::map<std::string, std::string> env;
    // With a null login NW_BINDERY stays out of the environment altogether. Otherwise the file
    // also lists one box, so a case without a login still has a well-formed bindery behind it.
    if (shell.login)
        env["NW_BINDERY"] =
            dir.write("bindery", std::string(shell.login) +
                                     "object PS-LAB1 8003 00000000:7f000001a0f1:8116\n");
    if (address) env["IPX_ADDRESS"] = address;
    return in_child(env, [g] {
        // Output written before the gate comes out before its message.
        std::fputs("before ", stdout);
        // A refusal ends the child with status 1 before "passed" is written, so the output alone
        // also shows which way the gate went.
        if (access_gate(g) != 0) return 1;
        std::fputs("passed\n", stdout);
        return 0;
    });
}

const Shell kSupervisor{"supervisor", "login SUPERVISOR 33\n"};
const Shell kUser{"user", "login GUEST 11\n"};
const Shell kLevel22{"level 22", "login ODD 22\n"};
const Shell kLevel44{"level 44", "login ODD 44\n"};
const Shell kLevel00{"level 0", "login ODD 0\n"};
const Shell kNoLogin{"no login", ""};
const Shell kNoShell{"no shell", nullptr};
// What the shell says when it finds no bindery file, in a child with
// neither NW_BINDERY nor HOME.
const std::string kNoBindery =
    "access_test: no bindery file: neither NW_BINDERY nor HOME is set\n";

const ChildResult kPassed{"before passed\n", "", 0};
const ChildResult kNotSupervisor{"before ", "You should login as supervisor.\n", 1};
const ChildResult kNotLoggedIn{"before ", "Only logged-in user can perform.\n", 1};

TEST(AccessGate, LevelsOfEachProgram) {
    // The console gate lets only level 33 through, the tool gate 33 and 11, and the ping gate
    // every shell it is tried with, even none. Levels 22 and 44 lie on either side of 33, so a
    // gate that merely compared with "at least" some level would fail a row.
    struct Case {
        Gate gate;
        const Shell* shell;
        ChildResult want;
    } cases[] = {
        {Gate::console, &kSupervisor, kPassed},
        {Gate::console, &kUser, kNotSupervisor},
        {Gate::console, &kLevel22, kNotSupervisor},
        {Gate::console, &kLevel44, kNotSupervisor},
        {Gate::console, &kLevel00, kNotSupervisor},
        {Gate::console, &kNoLogin, kNotSupervisor},
        {Gate::console, &kNoShell, kNotSupervisor},
        {Gate::tool, &kSupervisor, kPassed},
        {Gate::tool, &kUser, kPassed},
        {Gate::tool, &kLevel22, kNotLoggedIn},
        {Gate::tool, &kLevel44, kNotLoggedIn},
        {Gate::tool, &kLevel00, kNotLoggedIn},
        {Gate::tool, &kNoLogin, kNotLoggedIn},
        {Gate::tool, &kNoShell, kNotLoggedIn},
        {Gate::ping, &kSupervisor, kPassed},
        {Gate::ping, &kUser, kPassed},
        {Gate::ping, &kLevel22, kPassed},
        {Gate::ping, &kLevel44, kPassed},
        {Gate::ping, &kNoLogin, kPassed},
        {Gate::ping, &kNoShell, kPassed},
    };
    for (const Case& c : cases) {
        ChildResult want = c.want;
        // Console and tool have to ask the shell for the level, so its complaint about the bindery
        // comes before their own. Ping must pass without that line, hence the exception.
        if (c.shell == &kNoShell && c.gate != Gate::ping) want.err = kNoBindery + want.err;
        EXPECT_EQ(gate(c.gate, *c.shell), want)
            << "gate " << static_cast<int>(c.gate) << ", " << c.shell->name;
    }
}

TEST(AccessGate, NoDriver) {
    // 192.0.2.1 is not an address of this host: the driver cannot bind it,
    // and says so before the program's own message.
    const std::string why = "access_test: IPX_ADDRESS=\"192.0.2.1\" cannot be bound: Cannot assign requested address\n";
    // The tool gate writes its driver message to stdout, the other two write theirs to stderr, and
    // ping spells "Driver" with a capital. The reason from the driver goes to stderr in all three
    // rows.
    struct Case {
        Gate gate;
        ChildResult want;
    } cases[] = {
        {Gate::console, {"before ", why + "No IPX driver.\n", 1}},
        {Gate::tool, {"before No IPX driver.\n", why, 1}},
        {Gate::ping, {"before ", why + "No IPX Driver.\n", 1}},
    };
    // Both shells must give the same result. For kNoShell no complaint about the bindery is
    // expected, which pins the order: the driver is tried before the login is looked at.
    for (const Shell* shell : {&kSupervisor, &kNoShell})
        for (const Case& c : cases)
            EXPECT_EQ(gate(c.gate, *shell, "192.0.2.1"), c.want)
                << "gate " << static_cast<int>(c.gate) << ", " << shell->name;
}

TEST(AccessGate, MalformedBinderyIsReportedThenRefused) {
    const Shell broken{"broken", "login SUPERVISOR 333\n"};
    zt::TempDir dir;
    std::string path = dir.write("bindery", broken.login);
    auto r = in_child({{"NW_BINDERY", path}}, [] {
        return access_gate(Gate::tool);
    });
    EXPECT_EQ(r, (ChildResult{"",
                              kProgram + ": " + path +
                                  ":1: login level is not 1 or 2 hex digits\n"
                                  "Only logged-in user can perform.\n",
                              1}));
}

std::string address_text(const IPXAddress& a) {
    std::string s;
    // Goes over the object byte by byte in memory order, so the text shows network, node and
    // socket as they are stored: 00000000, 7f000001a0f1 and 8116 join to 000000007f000001a0f18116.
    for (std::size_t i = 0; i < sizeof a; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", reinterpret_cast<const uint8_t*>(&a)[i]);
        s += b;
    }
    return s;
}

// Looks each typed name up as the programs do: take_name, then lookup_box.
std::string lookups(const std::vector<std::string>& typed) {
    std::string s;
    for (const std::string& t : typed) {
        char name[NAME_SIZE];
        IPXAddress a;
        // Any byte that lookup_box failed to set would show up as "aa" in the text.
        std::memset(&a, 0xAA, sizeof a);
        if (take_name(name, t.c_str()) != 0)
            s += "too long\n";
        else if (lookup_box(name, &a) != 0)
            s += "no such box\n";
        else
            s += address_text(a) + "\n";
    }
    return s;
}

TEST(LookupBox, NamesAsTyped) {
    // The file holds the 47-letter name in capitals and the test types it in small letters, so it
    // is found only if take_name capitalises it whole. NOADDR has the right type but no address,
    // and FS1 has an address but type 0004; both must count as no box.
    const std::string n47(47, 'L'), n48(48, 'L');
    zt::TempDir dir;
    std::string path = dir.write(
        "bindery", "login SUPERVISOR 33\n"
                   "object PS-LAB1 8003 00000000:7f000001a0f1:8116\n"
                   "object NOADDR 8003\n"
                   "object FS1 0004 00000001:7f000001a0f2:0451\n"
                   "object " + n47 + " 8003 0000abcd:c0a80001b000:4000\n");
    auto r = in_child({{"NW_BINDERY", path}}, [&] {
        std::fputs(lookups({"PS-LAB1", "ps-lab1", "Ps-Lab1", "PS-LAB", "NOADDR", "FS1",
                            std::string(47, 'l'), n48, ""})
                       .c_str(),
                   stdout);
        // Past take_name, an over-long name is simply not in the bindery.
        IPXAddress a;
        // Only the return code matters here, so the address is neither set beforehand nor read
        // afterwards.
        std::printf("%s\n", lookup_box(n48.c_str(), &a) != 0 ? "refused" : "found");
        return 0;
    });
    EXPECT_EQ(r, (ChildResult{"000000007f000001a0f18116\n"
                              "000000007f000001a0f18116\n"
                              "000000007f000001a0f18116\n"
                              "no such box\n"
                              "no such box\n"
                              "no such box\n"
                              "0000abcdc0a80001b0004000\n"
                              "too long\n"
                              "no such box\n"
                              "refused\n",
                              "", 0}));
}

std::string scan_all() {
    std::string s;
    // This value starts a scan at the first object. scan_box then stores the id it delivered, and
    // the next call goes on from there, so id must not be touched between calls.
    uint32_t id = 0xFFFFFFFF;
    char name[NAME_SIZE];
    while (scan_box(&id, name) == 0) s += std::to_string(id) + " " + name + "\n";
    return s + "end\n";
}

TEST(ScanBox, EveryBoxOnceInBinderyOrder) {
    // Ids count every object in the file, not just the boxes: FS1 takes 1 and USER takes 4, so the
    // three boxes are delivered as 2, 3 and 5.
    struct Case {
        const char* file;
        const char* want;
    } cases[] = {
        {"object FS1 0004\n"
         "object PS-LAB2 8003 00000000:7f000001a0f2:8116\n"
         "object NOADDR 8003\n"
         "object USER 0001\n"
         "object PS-LAB1 8003 00000000:7f000001a0f1:8116\n",
         "2 PS-LAB2\n3 NOADDR\n5 PS-LAB1\nend\n"},
        {"login SUPERVISOR 33\nobject FS1 0004\n", "end\n"},
        {"", "end\n"},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        std::string path = dir.write("bindery", c.file);
        auto r = in_child({{"NW_BINDERY", path}}, [] {
            std::fputs(scan_all().c_str(), stdout);
            return 0;
        });
        EXPECT_EQ(r, (ChildResult{c.want, "", 0})) << c.file;
    }
    // Without a bindery file the scan ends at once like one over no boxes; only the line on stderr
    // tells the two apart.
    auto none = in_child({}, [] {
        std::fputs(scan_all().c_str(), stdout);
        return 0;
    });
    EXPECT_EQ(none, (ChildResult{"end\n", kNoBindery, 0}));
}

}  // namespace
