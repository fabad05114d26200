// The bindery file's lines through the one reader and the one writer: which
// names and types a line holds, what is written reads back as it was; and
// the replacement of a file, which is the old file or the new one, whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "harness.h"
#include "in_child.h"
#include "nwclient/bindery.h"
#include "nwclient/file.h"

namespace {

namespace bindery = nwclient::bindery;
using Kind = bindery::Line::Kind;

const std::array<uint8_t, 12> kAddress{0, 0, 0xBE, 0xEF, 0x7F, 0, 0, 1, 0xA0, 0xF1, 0x81, 0x16};

// A name each case, its fault ("" for a name the file holds); a name the
// file holds is written in both kinds of line and reads back the same.
TEST(BinderyLines, NamesByTheOneRuleAndBack) {
    struct Case {
        std::string name, fault;
    } cases[] = {
        {"PS-LAB1", ""},
        {std::string(47, 'N'), ""},
        {"A#1", ""},                 // only a field that begins with '#' is a comment
        {"*?", ""},                  // a pattern's characters, matched as themselves
        {"CAF\xC9", ""},             // a letter of the workstation's code page
        {"\x80\xFF", ""},
        {"", "is empty"},
        {std::string(48, 'N'), "is longer than 47 characters"},
        {"A B", "holds a blank or control character"},
        {"A\tB", "holds a blank or control character"},
        {"A\x1B[2J", "holds a blank or control character"},
        {"A\x7F", "holds a blank or control character"},
        {std::string("A\0B", 3), "holds a blank or control character"},
        {"#A", "begins with '#'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* fault = bindery::name_fault(c.name);
        EXPECT_EQ(fault ? fault : "", c.fault);
        if (fault) continue;

        bindery::Line line;
        std::string text = bindery::object_line(c.name, 0x8003, &kAddress);
        EXPECT_EQ(text, "object " + c.name + " 8003 0000beef:7f000001a0f1:8116");
        ASSERT_TRUE(bindery::read_line(text, &line).ok());
        EXPECT_EQ(line.kind, Kind::object);
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(line.type, 0x8003);
        EXPECT_EQ(line.address, kAddress);

        text = bindery::object_line(c.name, 0x0004, nullptr);
        ASSERT_TRUE(bindery::read_line(text, &line).ok());
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(line.type, 0x0004);
        EXPECT_FALSE(line.address);

        text = bindery::login_line(c.name, 0x33);
        EXPECT_EQ(text, "login " + c.name + " 33");
        ASSERT_TRUE(bindery::read_line(text, &line).ok());
        EXPECT_EQ(line.kind, Kind::login);
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(line.level, 0x33);
    }
    // A name that is one field and breaks the rule: the reader says so.
    bindery::Line line;
    EXPECT_EQ(bindery::read_line("object A\x1B[2J 8003", &line).message(),
              "object name holds a blank or control character");
    EXPECT_EQ(bindery::read_line("login A\x7F 33", &line).message(), "login name holds a blank or control character");
}

// Exactly four hex digits, as the shell has always read them: no sign, no
// 0x, no more and no fewer.
TEST(BinderyLines, TypesOfFourHexDigits) {
    struct Case {
        std::string text;
        bool read;
        uint16_t type;
    } cases[] = {
        {"8003", true, 0x8003}, {"0004", true, 0x0004}, {"abCD", true, 0xABCD},
        {"FFFF", true, 0xFFFF}, {"+803", false, 0},     {"-803", false, 0},
        {"0x03", false, 0},     {"0x8003", false, 0},   {"803", false, 0},
        {"80031", false, 0},    {"80g3", false, 0},     {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t type = 0x1234;
        EXPECT_EQ(bindery::read_type(c.text, &type), c.read);
        EXPECT_EQ(type, c.read ? c.type : 0x1234);
    }
    // FFFF is a type a scan asks for, never an object's.
    bindery::Line line;
    EXPECT_EQ(bindery::read_line("object PS FFFF", &line).message(), "object type FFFF is reserved: it matches every type");
    EXPECT_EQ(bindery::read_line("object PS +803", &line).message(), "object type is not 4 hex digits");
    // Every type but FFFF is written as it is read back.
    for (uint16_t type : {0x0000, 0x0001, 0x8003, 0xFFFE}) {
        ASSERT_TRUE(bindery::read_line(bindery::object_line("X", type, nullptr), &line).ok());
        EXPECT_EQ(line.type, type);
    }
}

TEST(BinderyLines, BlankAndCommentLinesHoldNothing) {
    for (std::string text : {"", "   ", "\t\r", "# object PS 8003", "  #", "#x y z"}) {
        bindery::Line line;
        line.kind = Kind::object;
        EXPECT_TRUE(bindery::read_line(text, &line).ok()) << text;
        EXPECT_EQ(line.kind, Kind::none) << text;
    }
}

// The names of a folder's entries other than . and .., sorted.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplaceFile, TheNewFileWholeWithTheOldOnesMode) {
    zt::TempDir dir;
    const std::string path = dir.file("bindery");
    ASSERT_EQ(nwclient::replace_file(path, "new\n", 0600), 0);
    EXPECT_EQ(zt::slurp(path), "new\n");
    EXPECT_EQ(mode_of(path), 0600u);

    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(nwclient::replace_file(path, "newer\n", 0600), 0);
    EXPECT_EQ(zt::slurp(path), "newer\n");
    EXPECT_EQ(mode_of(path), 0640u);

    // Through a link, the file it names is replaced and the link stays.
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(nwclient::replace_file(link, "linked\n", 0600), 0);
    EXPECT_EQ(zt::slurp(path), "linked\n");
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"bindery", "link"}));
}

// A write that fails (here past the process's file size limit, as on a
// full disk) leaves the old file whole and nothing beside it.
TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    zt::TempDir dir;
    const std::string path = dir.write("state", "old\n");
    auto r = zt::in_child({}, [&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
        return nwclient::replace_file(path, std::string(8192, 'x'), 0644);
    });
    EXPECT_EQ(r.status, EFBIG);
    EXPECT_EQ(zt::slurp(path), "old\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"state"});

    EXPECT_EQ(nwclient::replace_file(dir.file("no/such"), "x", 0644), ENOENT);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"state"});
}

}  // namespace
