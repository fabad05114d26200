// qnping against a lab of boxes: the argument, the two prompts, a missing
// driver, a silent address and boxes whose answers are odd.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "ping.h"

using namespace pt;

namespace {

// PS-EMPTY and PS-LONG fault only the network reply, with lengths 0 and 535; the cases expect both
// to count as present under an empty name. PS-FULL's name is 24 letters twice, 48 characters, and
// must come back uncut.
const char* const kLab = R"({"boxes": [
  {"name": "PS-ONE", "network": {"machine_name": "LAB-HOST"}},
  {"name": "PS-MUTE", "silent": true},
  {"name": "PS-EMPTY", "faults": {"network": {"length": 0}}},
  {"name": "PS-LONG", "faults": {"network": {"length": 535}}},
  {"name": "PS-FULL", "network": {"machine_name":
    "ABCDEFGHIJKLMNOPQRSTUVWXABCDEFGHIJKLMNOPQRSTUVWX"}}
]})";

// Shared by expand() and the tests, and null outside a running suite. The case table is built
// during static initialisation, before the lab exists, so it holds @ tokens instead of real
// addresses.
std::unique_ptr<zt::Lab> lab;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "@BOX" in an argument or the input stands for the box's 20 digits,
// "@box" for them in lower case, "@BOX:net" and "@BOX:node" for the two
// halves a user types at the prompts.
std::string expand(std::string text) {
    // Each pass replaces the leftmost token until no @ is left. For "@ps-one:net" the key is
    // ps-one, the part is net, the lookup uses PS-ONE, and the result is the first 8 digits in
    // lower case.
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) {
        std::size_t end = at + 1;
        // The token ends at the first character that is not alphanumeric, a hyphen or a colon, so
        // "@PS-ONE!zz" keeps "!zz" behind the 20 digits as surplus.
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                     text[end] == '-' || text[end] == ':'))
            ++end;
        std::string key = text.substr(at + 1, end - at - 1), part;
        if (auto colon = key.find(':'); colon != std::string::npos) {
            part = key.substr(colon + 1);
            key.resize(colon);
        }
        std::string upper = key;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string digits = lab->ping_address(upper);
        if (key != upper) digits = lower(digits);
        if (part == "net") digits = digits.substr(0, 8);
        if (part == "node") digits = digits.substr(8);
        text.replace(at, end - at, digits);
    }
    return text;
}

// args and input pass through expand() before the run, while out and err are compared as written.
// env is laid over the lab's environment and wins where a name is in both.
struct PingCase {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
    zt::Env env = {};
};

void PrintTo(const PingCase& c, std::ostream* os) { *os << c.label; }

const std::string kNodeAnswer = "@PS-ONE:node\n";
const std::string kBoth = "@PS-ONE:net\n" + kNodeAnswer;
const std::string kPrompts = kNetworkPrompt + kNodePrompt;
// Set aside for documentation, so no interface here should own it and binding to it fails with the
// error text below.
const std::string kNoDriverAddress = "192.0.2.1";
const std::string kNoDriver =
    "qnping: IPX_ADDRESS=\"192.0.2.1\" cannot be bound: Cannot assign requested address\nNo IPX Driver.\n";

// A refused answer repeats its own prompt, and kPrompts holds the last network prompt and the
// first node prompt. NetworkRefused has zz and nine zeros refused, then 0 accepted: two extra
// network prompts, then kPrompts, and network 0 still reaches PS-ONE. An empty line or the end of
// input stops at the current prompt with status 0, leaving later input unused.
const PingCase kCases[] = {
    // The argument.
    {"LowerCase", {"@ps-one"}, "", exists("LAB-HOST"), "", 0},
    {"UpperCase", {"@PS-ONE"}, "", exists("LAB-HOST"), "", 0},
    {"SurplusIgnored", {"@PS-ONE!zz", "more"}, "", exists("LAB-HOST"), "", 0},
    {"NineteenDigits", {"0a0a0a0a0a0a0a0a0a0"}, "", kUsage, "", 1},
    {"LetterG", {"0a0a0a0a0a0g0a0a0a0a"}, "", kUsage, "", 1},
    {"Blank", {"0a0a0a0a 0a0a0a0a0a0a"}, "", kUsage, "", 1},
    {"Bracket", {"[0a0a0a0a0a0a0a0a0a0a]"}, "", kUsage, "", 1},
    {"EmptyArgument", {""}, "", kUsage, "", 1},
    {"HighBytes", {"\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9"}, "", kUsage, "", 1},
    // What comes back.
    {"SilentAddress", {"@PS-MUTE"}, "", kAbsent, "", 0},
    {"NobodyThere", {"000000007f0000010001"}, "", kAbsent, "", 0},
    {"EmptyReply", {"@PS-EMPTY"}, "", exists(""), "", 0},
    {"ReplyTooLong", {"@PS-LONG"}, "", exists(""), "", 0},
    {"FullLengthName", {"@PS-FULL"}, "", exists("ABCDEFGHIJKLMNOPQRSTUVWXABCDEFGHIJKLMNOPQRSTUVWX"), "", 0},
    // The prompts.
    {"Prompted", {}, kBoth, kPrompts + exists("LAB-HOST"), "", 0},
    {"PromptedLowerCase", {}, "@ps-one:net\n@ps-one:node\n", kPrompts + exists("LAB-HOST"), "", 0},
    {"ShortAnswersPadded", {}, "a\n1b\n", kPrompts + kAbsent, "", 0},
    {"NetworkRefused", {}, "zz\n000000000\n0\n" + kNodeAnswer,
     kNetworkPrompt + kNetworkPrompt + kPrompts + exists("LAB-HOST"),
     "Wrong format\nWrong format\n", 0},
    {"NodeRefused", {}, "0\n@PS-ONE:node0\n@PS-ONE:node00\nxyz\n" + kNodeAnswer,
     kPrompts + kNodePrompt + kNodePrompt + kNodePrompt + exists("LAB-HOST"),
     "Wrong format2\nWrong format2\nWrong format2\n", 0},
    {"NetworkOverLong", {}, std::string(10000, '0') + "\n" + kBoth,
     kNetworkPrompt + kPrompts + exists("LAB-HOST"), "Wrong format\n", 0},
    {"NodeOverLong", {}, "0\n" + std::string(10000, 'F') + "\n" + kNodeAnswer,
     kPrompts + kNodePrompt + exists("LAB-HOST"), "Wrong format2\n", 0},
    {"EmptyNetwork", {}, "\n" + kBoth, kNetworkPrompt, "", 0},
    {"EmptyNode", {}, "0\n\n" + kNodeAnswer, kPrompts, "", 0},
    {"EndAtNetwork", {}, "", kNetworkPrompt, "", 0},
    {"EndAtNode", {}, "0\n", kPrompts, "", 0},
    {"EndAfterRefusal", {}, "0\nxyz\n", kPrompts + kNodePrompt, "Wrong format2\n", 0},
    // No driver: said before the argument, or the prompts, are looked at.
    {"NoDriverBadArgument", {"xyz"}, "", "", kNoDriver, 1,
     {{"IPX_ADDRESS", kNoDriverAddress}}},
    {"NoDriverGoodArgument", {"@PS-ONE"}, "", "", kNoDriver, 1,
     {{"IPX_ADDRESS", kNoDriverAddress}}},
    {"NoDriverNoArgument", {}, kBoth, "", kNoDriver, 1,
     {{"IPX_ADDRESS", kNoDriverAddress}}},
};

// TEST_P and TEST_F on this class form two suites, so the lab is built and torn down once for
// each, and the tests within a suite share its request log.
class Ping : public testing::TestWithParam<PingCase> {
protected:
    static void SetUpTestSuite() { lab = std::make_unique<zt::Lab>(kLab, ""); }
    static void TearDownTestSuite() { lab.reset(); }
};

}  // namespace

TEST_P(Ping, Runs) {
    const PingCase& c = GetParam();
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(expand(a));
    zt::Env env = lab->env();
    for (const auto& [k, v] : c.env) env[k] = v;
    zt::Result r = zt::run("qnping", args, env, expand(c.input));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// GoogleTest uses the label as part of the test's name, so labels must be unique and hold no
// blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Ping, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Ping, SendsOneRequestAndNeverRetries) {
    // Another test may already have asked this box, so the check is for one request more than
    // before, not for a total of one.
    std::size_t before = lab->requests("PS-MUTE").size();
    zt::Result r = zt::run("qnping", {expand("@PS-MUTE")}, lab->env());
    EXPECT_EQ(r.out, kAbsent);
    std::vector<std::string> sent = lab->requests("PS-MUTE");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), "AB 1C 30");
}

TEST_F(Ping, SettingThatDoesNotParseMeansNoDriver) {
    zt::Env env = lab->env();
    // The argument xyz would bring the usage text if it were examined, so empty standard output
    // shows that the driver is set up first.
    env["IPX_TICK_HZ"] = "bogus";
    zt::Result r = zt::run("qnping", {"xyz"}, env);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    // The driver names the setting first, in words of its own.
    EXPECT_EQ(r.err.rfind("qnping: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("IPX_TICK_HZ"), std::string::npos) << r.err;
    const std::string tail = "\nNo IPX Driver.\n";
    // Stops the test on a shorter err, where the subtraction below would wrap round and substr
    // would throw.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}
