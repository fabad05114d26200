// The shell over the bindery file: finding the file, reading it, and the
// three bindery calls the programs make.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "harness.h"
#include "in_child.h"
#include "nwclient/file.h"
#include "nwclient/nwbindery.h"

namespace {

using zt::ChildResult;
using zt::in_child;

// The shell's complaints on stderr begin with the program's short name, so the expected messages
// are built from it.
const std::string kProgram = program_invocation_short_name;

// The example of the platform notes.
const char* const kExample =
    "# who is logged in: user name and bindery access level (hex)\n"
    "login SUPERVISOR 33\n"
    "# object NAME TYPE [NET_ADDRESS]; NET_ADDRESS is network:node:socket in hex\n"
    "object PS-LAB1 8003 00000000:7f000001a0f1:8116\n"
    "object PS-LAB2 8003 00000000:7f000001a0f2:8116\n"
    "object NOADDR  8003\n"
    "object FS1     0004\n";

// Prints without leading zeros, which is why type 0004 appears as "4" in the expected scans and a
// return of 0 as "0".
std::string hex(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(v));
    return b;
}

// What GetBinderyAccessLevel answers: "level 33 id 0", or "rc 89FE".
std::string level() {
    // Both start at values no case expects. A call that returned 0 without filling them in would
    // show as "level EE id 57005" and fail the comparison.
    uint8_t lv = 0xEE;
    uint32_t id = 0xDEAD;
    int rc = GetBinderyAccessLevel(&lv, &id);
    if (rc) return "rc " + hex(rc);
    return "level " + hex(lv) + " id " + std::to_string(id);
}

// What ReadPropertyValue answers: the 12 address bytes in hex, and whether
// the other 116 came back zero; or the failure.
std::string read(const char* name, uint16_t type = OT_ZEZUR_BOX,
                 const char* property = "NET_ADDRESS", uint8_t segment = 1) {
    uint8_t value[128];
    // The buffer is filled with 0xAA so that bytes the call leaves alone cannot pass for zeros:
    // they show as "aa" in the address or as "junk" after it. The two flag bytes below start at
    // 0xAA for the same reason.
    std::memset(value, 0xAA, sizeof value);
    uint8_t more = 0xAA, flags = 0xAA;
    int rc = ReadPropertyValue(name, type, property, segment, value, &more, &flags);
    if (rc) return "rc " + hex(rc);
    std::string s;
    // The address is 4 bytes of network, 6 of node and 2 of socket, in the order the file writes
    // them: 00000000:7f000001a0f1:8116 comes back as 000000007f000001a0f18116.
    for (int i = 0; i < 12; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", value[i]);
        s += b;
    }
    bool zeros = true;
    for (int i = 12; i < 128; ++i) zeros = zeros && value[i] == 0;
    return s + (zeros ? " zeros" : " junk") + " more " + hex(more) + " flags " + hex(flags);
}

// Every object a scan delivers, "ID NAME TYPE" each, then the code that
// ended it.
std::string scan(const char* pattern, uint16_t type = OT_ZEZUR_BOX,
                 uint32_t start = 0xFFFFFFFF) {
    std::string s;
    // The call updates id to the object it delivered, and the next call goes on after it, so the
    // same variable has to be passed each time. 0xFFFFFFFF starts at the first object.
    uint32_t id = start;
    // The bound turns a scan that never ends into the answer "endless", where the test would
    // otherwise hang. No case that uses this helper may deliver 1000 objects or more.
    for (int guard = 0; guard < 1000; ++guard) {
        char name[48];
        std::memset(name, 0xAA, sizeof name);
        uint16_t t = 0;
        uint8_t props = 0, flag = 0, security = 0;
        int rc = ScanBinderyObject(pattern, type, &id, name, &t, &props, &flag, &security);
        if (rc) return s + "end " + hex(rc);
        bool filled = true;
        // The name must be padded with zeros to the end of its 48 bytes. For "PS-LAB1" the loop
        // checks bytes 7 to 47, and a leftover 0xAA marks the object "unfilled".
        for (std::size_t i = std::strlen(name); i < sizeof name; ++i)
            filled = filled && name[i] == 0;
        s += std::to_string(id) + " " + name + " " + hex(t) + (props ? " props" : "") +
             (filled ? "" : " unfilled") + "\n";
    }
    return s + "endless";
}

// Runs body in a fresh process with the bindery file holding text.
ChildResult with_file(const std::string& text, const std::function<std::string()>& body,
                      zt::TempDir* keep = nullptr) {
    // The directory has to outlive the child that reads from it. A caller who needs the file's
    // path afterwards, to build an expected message, passes its own directory as keep; the local
    // one then stays unused.
    zt::TempDir dir;
    std::string path = (keep ? keep : &dir)->write("bindery", text);
    return in_child({{"NW_BINDERY", path}}, [&] {
        std::fputs(body().c_str(), stdout);
        return 0;
    });
}

// The result of a quiet run: this text on stdout, nothing on stderr, exit status 0. Comparing with
// it therefore also checks that the shell reported nothing.
ChildResult out(const std::string& text) { return {text, "", 0}; }

TEST(BinderyFile, ExampleLoginAndAddresses) {
    auto r = with_file(kExample, [] {
        return level() + "\n" + read("PS-LAB1") + "\n" + read("PS-LAB2") + "\n";
    });
    EXPECT_EQ(r, out("level 33 id 0\n"
                     "000000007f000001a0f18116 zeros more 0 flags 0\n"
                     "000000007f000001a0f28116 zeros more 0 flags 0\n"));
}

TEST(BinderyFile, ReadPropertyValueRefusals) {
    // The object is looked up by name and type together, and a miss is 89FC. If it is found, a
    // property it lacks is 89FB and a segment other than 1 is 89EC. FS1 shows the difference:
    // under the box type it does not exist (89FC), under 0004 it exists but has no address (89FB).
    struct Case {
        const char* name;
        uint16_t type;
        const char* property;
        uint8_t segment;
        const char* answer;
    } cases[] = {
        {"NOADDR", OT_ZEZUR_BOX, "NET_ADDRESS", 1, "rc 89FB"},   // no address
        {"FS1", OT_ZEZUR_BOX, "NET_ADDRESS", 1, "rc 89FC"},      // other type
        {"FS1", 0x0004, "NET_ADDRESS", 1, "rc 89FB"},
        {"PS-LAB1", OT_ZEZUR_BOX, "NET_ADDRESS", 2, "rc 89EC"},  // other segment
        {"PS-LAB1", OT_ZEZUR_BOX, "NET_ADDRESS", 0, "rc 89EC"},
        {"PS-LAB1", OT_ZEZUR_BOX, "SURNAME", 1, "rc 89FB"},      // other property
        {"PS-LAB1", OT_ZEZUR_BOX, "NET_ADDRESS_", 1, "rc 89FB"},
        {"PS-LAB1", OT_ZEZUR_BOX, "NET_ADDRES", 1, "rc 89FB"},
        {"ps-lab1", OT_ZEZUR_BOX, "NET_ADDRESS", 1, "rc 89FC"},  // compared exactly
        {"PS-LAB", OT_ZEZUR_BOX, "NET_ADDRESS", 1, "rc 89FC"},
        {"PS-LAB*", OT_ZEZUR_BOX, "NET_ADDRESS", 1, "rc 89FC"},  // no patterns here
        {"", OT_ZEZUR_BOX, "NET_ADDRESS", 1, "rc 89FC"},
    };
    auto r = with_file(kExample, [&] {
        std::string s;
        for (const Case& c : cases) s += read(c.name, c.type, c.property, c.segment) + "\n";
        return s;
    });
    std::string want;
    for (const Case& c : cases) want += std::string(c.answer) + "\n";
    EXPECT_EQ(r, out(want));
}

TEST(BinderyFile, ScanFollowsFileOrder) {
    auto r = with_file(kExample, [] {
        return scan("*") + "\n" + scan("*", 0xFFFF) + "\n" + scan("*", 0x0004) + "\n" +
               scan("*", 0x0001) + "\n" + scan("*", OT_ZEZUR_BOX, 1) + "\n" +
               scan("*", OT_ZEZUR_BOX, 0) + "\n" + scan("*", OT_ZEZUR_BOX, 3) + "\n" +
               scan("*", OT_ZEZUR_BOX, 4000000) + "\n";
    });
    // An object's ID is its place among the object lines, counted from 1; the comment and login
    // lines do not count, so FS1 is 4. The count runs across types, and type 0xFFFF delivers them
    // all. A scan goes on after the ID it is given: 1 leaves objects 2 and 3, 0 starts at the
    // beginning, and 3 leaves just FS1, which is of another type. An ID far past the end simply
    // ends the scan.
    EXPECT_EQ(r, out("1 PS-LAB1 8003 props\n2 PS-LAB2 8003 props\n3 NOADDR 8003\nend 89FC\n"
                     "1 PS-LAB1 8003 props\n2 PS-LAB2 8003 props\n3 NOADDR 8003\n4 FS1 4\n"
                     "end 89FC\n"
                     "4 FS1 4\nend 89FC\n"
                     "end 89FC\n"
                     "2 PS-LAB2 8003 props\n3 NOADDR 8003\nend 89FC\n"
                     "1 PS-LAB1 8003 props\n2 PS-LAB2 8003 props\n3 NOADDR 8003\nend 89FC\n"
                     "end 89FC\n"
                     "end 89FC\n"));
}

TEST(BinderyFile, ScanPatterns) {
    const char* const file =
        "object PS-LAB1 8003\n"
        "object PS-LAB2 8003\n"
        "object PS-LAB10 8003\n"
        "object X 8003\n"
        "object PS-LAB2 0004\n"
        "object LAB 8003\n";
    // "?" stands for exactly one character, so "PS-LAB?" takes PS-LAB1 but not PS-LAB10. "*" may
    // stand for none, so "*1*" takes PS-LAB1, and "*LAB" takes LAB itself. The whole name has to
    // match: "PS-LAB" finds nothing, and neither does an empty pattern. In "P?-*0" the star covers
    // "LAB1". No object here has an address, hence no "props".
    struct Case {
        const char* pattern;
        uint16_t type;
        const char* delivered;
    } cases[] = {
        {"PS-LAB?", OT_ZEZUR_BOX, "1 PS-LAB1 8003\n2 PS-LAB2 8003\n"},
        {"PS-LAB??", OT_ZEZUR_BOX, "3 PS-LAB10 8003\n"},
        {"PS-LAB*", OT_ZEZUR_BOX, "1 PS-LAB1 8003\n2 PS-LAB2 8003\n3 PS-LAB10 8003\n"},
        {"*1*", OT_ZEZUR_BOX, "1 PS-LAB1 8003\n3 PS-LAB10 8003\n"},
        {"*LAB", OT_ZEZUR_BOX, "6 LAB 8003\n"},
        {"*LAB*", 0xFFFF,
         "1 PS-LAB1 8003\n2 PS-LAB2 8003\n3 PS-LAB10 8003\n5 PS-LAB2 4\n6 LAB 8003\n"},
        {"?", OT_ZEZUR_BOX, "4 X 8003\n"},
        {"**", OT_ZEZUR_BOX,
         "1 PS-LAB1 8003\n2 PS-LAB2 8003\n3 PS-LAB10 8003\n4 X 8003\n6 LAB 8003\n"},
        {"P?-*0", OT_ZEZUR_BOX, "3 PS-LAB10 8003\n"},
        {"PS-LAB2", OT_ZEZUR_BOX, "2 PS-LAB2 8003\n"},
        {"PS-LAB2", 0x0004, "5 PS-LAB2 4\n"},
        {"PS-LAB2", 0xFFFF, "2 PS-LAB2 8003\n5 PS-LAB2 4\n"},
        {"ps-lab2", OT_ZEZUR_BOX, ""},
        {"PS-LAB", OT_ZEZUR_BOX, ""},
        {"", OT_ZEZUR_BOX, ""},
        {"??", OT_ZEZUR_BOX, ""},
    };
    auto r = with_file(file, [&] {
        std::string s;
        for (const Case& c : cases) s += scan(c.pattern, c.type) + "\n";
        return s;
    });
    std::string want;
    // Each scan, even one that finds nothing, ends with 89FC, so the table lists just the objects.
    for (const Case& c : cases) want += std::string(c.delivered) + "end 89FC\n";
    EXPECT_EQ(r, out(want));
}

TEST(BinderyFile, ExactScanGoesOnAfterTheGivenId) {
    auto r = with_file(kExample, [] {
        return scan("PS-LAB2", OT_ZEZUR_BOX, 1) + "|" + scan("PS-LAB2", OT_ZEZUR_BOX, 2);
    });
    // A pattern without wildcards must respect the starting ID too. From 1 the scan still finds
    // object 2, from 2 nothing is left. If the name alone decided, a caller looping until failure
    // would be given the same object forever.
    EXPECT_EQ(r, out("2 PS-LAB2 8003 props\nend 89FC|end 89FC"));
}

TEST(BinderyFile, EmptyBinderyHasNoLoginAndNoBoxes) {
    auto r = with_file("# nothing yet\n\n", [] {
        return level() + "\n" + scan("*") + "\n" + read("PS-LAB1") + "\n";
    });
    // A bindery with nothing in it is still a working shell: nobody is logged in (89FE) and no
    // object is found (89FC). That differs from 88FF, the answer when the file cannot be used.
    EXPECT_EQ(r, out("rc 89FE\nend 89FC\nrc 89FC\n"));
}

// The ID that comes with the level is that of the object with the login's name and type 0001, or 0
// if there is none. GUEST on the second object line gives 2, although the login line comes last; a
// GUEST of type 0004 does not count.
TEST(BinderyFile, LoginLevelsAndUserObject) {
    struct Case {
        const char* file;
        const char* answer;
    } cases[] = {
        {"login GUEST 11\n", "level 11 id 0"},
        {"login GUEST 1\n", "level 1 id 0"},
        {"login GUEST ff\n", "level FF id 0"},
        {"login GUEST 0\n", "level 0 id 0"},
        {"object PS 8003\nobject GUEST 0001\nlogin GUEST 11\n", "level 11 id 2"},
        {"object GUEST 0004\nlogin GUEST 11\n", "level 11 id 0"},
    };
    for (const Case& c : cases) {
        auto r = with_file(c.file, [] { return level(); });
        EXPECT_EQ(r, out(c.answer)) << c.file;
    }
}

TEST(BinderyFile, LayoutFreedoms) {
    // Tabs, CR line ends, a trailing comment, no final line break, '#'
    // inside a name, one name under two types.
    const char* const file =
        "\t login\tSUPERVISOR\t33  # the supervisor\r\n"
        "   \r\n"
        "object A#1 8003 0000000A:0a0b0c0d0e0f:8116\t# first\r\n"
        "object A#1 0004\n"
        "object B 8003 FFFFFFFF:FFFFFFFFFFFF:ffff";
    auto r = with_file(file, [] {
        return level() + "\n" + read("A#1") + "\n" + read("B") + "\n" + scan("*", 0xFFFF);
    });
    // Hex digits are taken in either case, and read() prints them in lower case, so 0000000A
    // returns as 0000000a. B is complete although its line has no end. A#1 is two objects, IDs 1
    // and 2, because the types differ.
    EXPECT_EQ(r, out("level 33 id 0\n"
                     "0000000a0a0b0c0d0e0f8116 zeros more 0 flags 0\n"
                     "ffffffffffffffffffffffff zeros more 0 flags 0\n"
                     "1 A#1 8003 props\n2 A#1 4\n3 B 8003 props\nend 89FC"));
}

TEST(BinderyFile, NamesOf47And48Characters) {
    const std::string n47(47, 'N'), n48(48, 'N');
    // 47 characters and the closing zero just fill the 48-byte name buffer of a scan. Asking for
    // 48 characters must fail; a name silently cut to 47 would find the listed object.
    auto ok = with_file("login " + n47 + " 33\nobject " + n47 + " 8003 00000000:7f000001a0f1:8116\n",
                        [&] { return level() + "\n" + read(n47.c_str()) + "\n" + read(n48.c_str()) +
                                     "\n" + scan("*"); });
    EXPECT_EQ(ok, out("level 33 id 0\n000000007f000001a0f18116 zeros more 0 flags 0\nrc 89FC\n1 " +
                      n47 + " 8003 props\nend 89FC"));

    // A name buffer of 48 bytes without its zero is read no further.
    auto unended = with_file("object " + n47 + " 8003 00000000:7f000001a0f1:8116\n", [] {
        char name[48];
        std::memset(name, 'N', sizeof name);
        uint8_t value[128], more, flags;
        uint32_t id = 0xFFFFFFFF;
        char found[48];
        return hex(ReadPropertyValue(name, OT_ZEZUR_BOX, "NET_ADDRESS", 1, value, &more, &flags)) +
               " " + hex(ScanBinderyObject(name, OT_ZEZUR_BOX, &id, found, nullptr, nullptr,
                                           nullptr, nullptr));
    });
    // If the unended name were taken as its first 47 characters, both calls would find the object
    // and this would read "0 0".
    EXPECT_EQ(unended, out("89FC 89FC"));
}

TEST(BinderyFile, MalformedLinesAreReportedOnceAndMeanNoShell) {
    const std::string n48(48, 'N');
    struct Case {
        // A std::string, because the last case holds a zero byte: it is built with its length, 16,
        // where a plain C string would end after "object P".
        std::string file;
        int line;
        const char* what;
    } cases[] = {
        {"login SUPERVISOR 33\nobject PS-LAB1 8003\nobject PS-LAB2 803\n", 3,
         "object type is not 4 hex digits"},
        {"object PS 80031\n", 1, "object type is not 4 hex digits"},
        {"object PS 80g3\n", 1, "object type is not 4 hex digits"},
        {"object PS FFFF\n", 1, "object type FFFF is reserved: it matches every type"},
        {"object PS\n", 1, "object line is not \"object NAME TYPE [ADDRESS]\""},
        {"object PS 8003 00000000:7f000001a0f1:8116 extra\n", 1,
         "object line is not \"object NAME TYPE [ADDRESS]\""},
        {"object PS 8003 0000000:7f000001a0f1:8116\n", 1,
         "object address is not network:node:socket in hex (8:12:4 digits)"},
        {"object PS 8003 00000000:7f000001a0f1:81166\n", 1,
         "object address is not network:node:socket in hex (8:12:4 digits)"},
        {"object PS 8003 00000000:7f000001a0fg:8116\n", 1,
         "object address is not network:node:socket in hex (8:12:4 digits)"},
        {"object PS 8003 00000000-7f000001a0f1-8116\n", 1,
         "object address is not network:node:socket in hex (8:12:4 digits)"},
        {"object PS 8003 00000000:7f000001a0f1:8116:\n", 1,
         "object address is not network:node:socket in hex (8:12:4 digits)"},
        {"\n\nobject " + n48 + " 8003\n", 3, "object name is longer than 47 characters"},
        {"login " + n48 + " 33\n", 1, "login name is longer than 47 characters"},
        {"login SUPERVISOR\n", 1, "login line is not \"login NAME LEVEL\""},
        {"login SUPERVISOR 33 44\n", 1, "login line is not \"login NAME LEVEL\""},
        {"login SUPERVISOR 033\n", 1, "login level is not 1 or 2 hex digits"},
        {"login SUPERVISOR x3\n", 1, "login level is not 1 or 2 hex digits"},
        {"login SUPERVISOR 33\n# again\nlogin GUEST 11\n", 3, "second login line"},
        {"object PS 8003\nobject PS 0004\nobject PS 8003\n", 3,
         "object PS of type 8003 is listed twice"},
        {"Object PS 8003\n", 1, "not a login or object line"},
        {"logout\n", 1, "not a login or object line"},
        {std::string("object P\0S 8003\n", 16), 1, "line holds a zero byte"},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        // Four calls in one process, the level asked twice, must all fail and yet leave a single
        // line on stderr. dir is passed along because that line names the file's full path.
        auto r = with_file(c.file, [] {
            return level() + "\n" + read("PS") + "\n" + scan("*") + "\n" + level() + "\n";
        }, &dir);
        std::string err = kProgram + ": " + dir.file("bindery") + ":" + std::to_string(c.line) +
                          ": " + c.what + "\n";
        // A scan that cannot start gives "end 88FF", the same code as the other calls.
        EXPECT_EQ(r, (ChildResult{"rc 88FF\nrc 88FF\nend 88FF\nrc 88FF\n", err, 0})) << c.file;
    }
}

TEST(BinderyFile, UnreadableFiles) {
    zt::TempDir dir;
    std::string plain = dir.write("plain", "login SUPERVISOR 33\n");
    struct Case {
        std::string path;
        // The expected text comes from strerror for this number. The message has no line number,
        // as the failure concerns the file as a whole, and the second call in the child must not
        // repeat it.
        int error;
    } cases[] = {
        {dir.path(), EISDIR},
        {plain + "/bindery", ENOTDIR},
        {dir.file("missing"), ENOENT},
    };
    for (const Case& c : cases) {
        auto r = in_child({{"NW_BINDERY", c.path}}, [] {
            std::fputs((level() + "\n" + scan("*") + "\n").c_str(), stdout);
            return 0;
        });
        EXPECT_EQ(r, (ChildResult{"rc 88FF\nend 88FF\n",
                                  kProgram + ": " + c.path + ": " + std::strerror(c.error) + "\n",
                                  0}));
    }
}

// A reload, the first bindery call of a program that runs for days, says
// that a file it cannot read is no shell, and reads it once it is there.
TEST(BinderyFile, AReloadOfAFileNotThereYetFailsUntilItIs) {
    zt::TempDir dir;
    std::string path = dir.file("bindery");
    auto r = in_child({{"NW_BINDERY", path}}, [&] {
        std::string s = "reload " + hex(ReloadBindery()) + "\n";
        // The child writes the file itself, between the two reloads, so that both happen in one
        // process. Closing it first puts the text on disk before the second reload reads it. Only
        // the failed reload leaves a message.
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("login SUPERVISOR 33\n", f);
        std::fclose(f);
        s += "reload " + hex(ReloadBindery()) + "\n";
        s += level() + "\n";
        std::fputs(s.c_str(), stdout);
        return 0;
    });
    EXPECT_EQ(r, (ChildResult{"reload 88FF\nreload 0\nlevel 33 id 0\n",
                              kProgram + ": " + path + ": " + std::strerror(ENOENT) + "\n", 0}));
}

// The file is read into one buffer sized by what fstat says; a file that
// says less than it holds, as /proc's do, is still read whole, and the cap
// holds for what is read.
TEST(BinderyFile, ReadWhateverSizeTheFileSays) {
    zt::TempDir dir;
    std::string big(100000, 'x');
    std::string proc = "/proc/self/cmdline";
    std::string cmdline;
    {
        std::FILE* f = std::fopen(proc.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // The file is read here byte by byte to the end, zero bytes between the arguments
        // included, without relying on its size. The calls below run in this same process, so they
        // must find the same command line.
        for (int c; (c = std::fgetc(f)) != EOF;) cmdline += static_cast<char>(c);
        std::fclose(f);
    }
    // The last case reads this file with a cap of 4 and has to fail, which takes at least 5 bytes.
    ASSERT_GT(cmdline.size(), 4u);
    // The cap is inclusive: 5 bytes pass a cap of 5, while 6 are refused. The /proc file has to
    // obey it as well, although its stated size gives no warning.
    struct Case {
        std::string path;
        std::size_t cap;
        std::string text, error;
    } cases[] = {
        {dir.write("empty", ""), nwclient::kFileCap, "", ""},
        {dir.write("big", big), nwclient::kFileCap, big, ""},
        {dir.write("at-cap", "12345"), 5, "12345", ""},
        {dir.write("over-cap", "123456"), 5, "", dir.file("over-cap") + ": is larger than 5 bytes"},
        {proc, nwclient::kFileCap, cmdline, ""},
        {proc, 4, "", proc + ": is larger than 4 bytes"},
    };
    for (const Case& c : cases) {
        // "unset" shows whether an empty file really clears the text. number starts at -1 because
        // a refusal must set it to 0: being larger than the cap is no system error, so there is no
        // errno to hand on.
        std::string text = "unset", error;
        int number = -1;
        nwclient::Status status = nwclient::read_regular_file(c.path, &text, &number, c.cap);
        bool ok = status.ok();
        error = status.message();
        EXPECT_EQ(ok, c.error.empty()) << c.path;
        EXPECT_EQ(ok ? text : error, ok ? c.text : c.error) << c.path;
        if (!ok) {
            EXPECT_EQ(number, 0) << c.path;
        }
    }
}

// The line that says where a bindery file was looked for in vain.
std::string looked(const std::string& home_file) {
    // An empty home_file stands for HOME being unset or empty, which the shell words differently
    // from a HOME without the file.
    return kProgram + ": no bindery file: " +
           (home_file.empty() ? "neither NW_BINDERY nor HOME is set"
                              : "NW_BINDERY is not set and " + home_file + " does not exist") +
           "\n";
}

TEST(BinderyFile, WhereTheFileIsFound) {
    zt::TempDir home, bare, other;
    home.write(".nwbindery", "login GUEST 11\n");
    std::string named = other.write("b", "login SUPERVISOR 33\n");
    std::string plain = other.write("plain", "");
    // NW_BINDERY goes before HOME, and an empty variable counts as unset. The child must see just
    // the variables in env: the empty map expects neither to be set, whatever the test itself was
    // started with. A HOME that is a plain file is reported like one that lacks .nwbindery. A file
    // named by NW_BINDERY but missing gives its own error, not the looked() line.
    struct Case {
        std::map<std::string, std::string> env;
        ChildResult want;
    } cases[] = {
        {{{"HOME", home.path()}}, out("level 11 id 0")},
        {{{"HOME", home.path()}, {"NW_BINDERY", named}}, out("level 33 id 0")},
        {{{"HOME", home.path()}, {"NW_BINDERY", ""}}, out("level 11 id 0")},
        {{{"HOME", bare.path()}}, {"rc 88FF", looked(bare.file(".nwbindery")), 0}},
        {{{"HOME", plain}}, {"rc 88FF", looked(plain + "/.nwbindery"), 0}},
        {{{"HOME", ""}}, {"rc 88FF", looked(""), 0}},
        {{}, {"rc 88FF", looked(""), 0}},
        {{{"HOME", bare.path()}, {"NW_BINDERY", bare.file("gone")}},
         {"rc 88FF", kProgram + ": " + bare.file("gone") + ": No such file or directory\n", 0}},
        // A file and a file server: neither is taken.
        {{{"HOME", home.path()}, {"NW_BINDERY", named}, {"NW_SERVER", "FS1"}},
         {"rc 88FF", kProgram + ": NW_BINDERY=\"" + named +
                         "\" is a bindery file and NW_SERVER a file server: set one of them\n", 0}},
        {{{"HOME", home.path()}, {"NW_BINDERY", ""}, {"NW_SERVER", ""}}, out("level 11 id 0")},
    };
    for (const Case& c : cases) {
        auto r = in_child(c.env, [] {
            std::fputs(level().c_str(), stdout);
            return 0;
        });
        EXPECT_EQ(r, c.want);
    }
}

TEST(BinderyFile, HundredThousandObjects) {
    std::string file = "login SUPERVISOR 33\n";
    for (int i = 0; i < 100000; ++i) {
        char line[64];
        // Odd numbers are boxes and even ones type 0004, so 50000 of each. The mask keeps the node
        // at 12 digits: 99999 is 0x1869F, of which 869f remains. Nodes therefore repeat after
        // 65536 objects, which the file format permits.
        std::snprintf(line, sizeof line, "object BOX%d %s 00000000:7f000001%04x:8116\n", i,
                      i % 2 ? "8003" : "0004", i & 0xFFFF);
        file += line;
    }
    auto r = with_file(file, [] {
        uint32_t id = 0xFFFFFFFF;
        int count = 0;
        char name[48];
        uint32_t last = 0;
        // This loop counts for itself because scan() gives up after 1000 objects. The closing call
        // that fails must leave name alone, since BOX99999 is printed from it afterwards; last
        // keeps the ID of the last object delivered, 100000 for i = 99999.
        while (ScanBinderyObject("*", OT_ZEZUR_BOX, &id, name, nullptr, nullptr, nullptr,
                                 nullptr) == 0) {
            ++count;
            last = id;
        }
        return std::to_string(count) + " " + std::to_string(last) + " " + name + " " +
               read("BOX99999") + " " + read("BOX99998", 0x0004, "NET_ADDRESS", 1);
    });
    EXPECT_EQ(r, out("50000 100000 BOX99999 000000007f000001869f8116 zeros more 0 flags 0 "
                     "000000007f000001869e8116 zeros more 0 flags 0"));
}

}  // namespace
