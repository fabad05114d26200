// The one reading of the Linux tools' command lines: what reaches the
// program, what is answered for it, and what is refused with which words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

const char kUsage[] = "usage: cli_test [-q] [--wait N] [--only] WORD...\n";
// report() names the program as it was started.
constexpr cli::Program kProgram{"cli_test", kUsage, "\nmore help\n"};
// Above the range of a char, so this key cannot equal a short letter's: the option has its long
// form alone, and the callback gets 300 for it.
constexpr int kOnly = 300;
// "quiet" and "quick" share the beginning "qui", so --q fits both and is refused, while --on fits
// "only" alone and is taken for it.
constexpr cli::Option kOptions[] = {{"quiet", 'q', cli::kNoValue},
                                    {"quick", 'k', cli::kNoValue},
                                    {"wait", 'w', cli::kValue},
                                    {"only", kOnly, cli::kNoValue}};

struct Outcome {
    // Empty when the program is to go on with its operands; otherwise the status it ends with.
    std::optional<int> done;
    std::vector<std::string> taken;      // "key=value" per option, in order
    std::vector<std::string> operands;
    std::string out, err;
};

// Runs read_options as main would, with the program's name put in front as argv[0]. The pointers
// in argv lead into the strings of words, so words must not grow or change once they are taken.
Outcome read(std::vector<std::string> words) {
    words.insert(words.begin(), "cli_test");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // argv ends with a null pointer as main's does; argc is words.size() and leaves it out.
    argv.push_back(nullptr);
    Outcome o;
    auto take = [&](int key, const char* value) {
        // The key is tested first because value is null for an option without one, and a
        // std::string cannot be made from null. Both refusals return before the push_back, so a
        // refused value never shows in taken.
        if (key == 'w' && std::string(value) == "never") return nwclient::Status::usage("--wait: never is not a number");
        if (key == 'w' && std::string(value) == "fail") return nwclient::Status::failure("it broke");
        o.taken.push_back(std::to_string(key) + "=" + (value ? value : "-"));
        return nwclient::Status();
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.done = cli::read_options(kProgram, kOptions, static_cast<int>(words.size()), argv.data(), take,
                               &o.operands);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

TEST(CommandLine, OptionsAnywhereReachTheProgramInOrderAndTheOperandsAfter) {
    // The keys are character codes: 'q' is 113 and 'w' is 119. All three spellings of a value,
    // "--wait 3", "-w5" and "--wait=6", arrive alike, and the -q after "--" is an operand.
    Outcome o = read({"a", "-q", "--wait", "3", "b", "-w5", "--wait=6", "--on", "--", "-q"});
    EXPECT_FALSE(o.done);
    EXPECT_EQ(o.taken, (std::vector<std::string>{"113=-", "119=3", "119=5", "119=6", "300=-"}));
    EXPECT_EQ(o.operands, (std::vector<std::string>{"a", "b", "-q"}));
    EXPECT_EQ(o.out + o.err, "");
}

TEST(CommandLine, HelpAndVersionAreAnsweredOnStandardOutput) {
    for (const char* help : {"--help", "-h", "--he"}) {
        // The unknown option after the help option is not reported: help is answered as soon as it
        // is met.
        Outcome o = read({"a", help, "--bogus"});
        EXPECT_EQ(o.done, 0);
        EXPECT_EQ(o.out, std::string(kUsage) + "\nmore help\n");
        EXPECT_EQ(o.err, "");
    }
    Outcome v = read({"-V"});
    EXPECT_EQ(v.done, 0);
    EXPECT_EQ(v.out, std::string("cli_test ") + cli::version() + "\n");
}

TEST(CommandLine, AUsageErrorIsSaidWithTheUsageOnStandardErrorAndStatusTwo) {
    // In "-qx" the q is good and the error names x alone; "--bogus=1" is named without its value.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--bogus"}, "unknown option --bogus"},
        {{"--q"}, "option --q is ambiguous"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"-qx"}, "unknown option -x"},
        {{"--only", "-xq"}, "unknown option -x"},
        {{"--wait"}, "option --wait needs a value"},
        {{"-w"}, "option -w needs a value"},
        {{"--quiet=1"}, "option --quiet takes no value"},
        {{"--wait", "never"}, "--wait: never is not a number"},
    };
    for (const auto& [words, message] : cases) {
        Outcome o = read(words);
        EXPECT_EQ(o.done, 2) << message;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "cli_test: " + message + "\n" + kUsage);
    }
    // A failure from the callback ends with 1 and its message alone, without the usage.
    Outcome failed = read({"--wait", "fail"});
    EXPECT_EQ(failed.done, 1);
    EXPECT_EQ(failed.err, "cli_test: it broke\n");
}

TEST(CommandLine, AStatusIsSaidOnceAndEndsWithItsOwnExitStatus) {
    testing::internal::CaptureStderr();
    // A status that is ok gives 0 and prints nothing, so the text expected below begins with the
    // second call's line.
    EXPECT_EQ(cli::fail(kProgram, nwclient::Status()), 0);
    EXPECT_EQ(cli::fail(kProgram, nwclient::Status::failure("lab.json: gone")), 1);
    EXPECT_EQ(cli::fail(kProgram, nwclient::Status::failure("odd", 3)), 3);
    EXPECT_EQ(cli::usage_error(kProgram, "a WORD is needed"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("cli_test: lab.json: gone\ncli_test: odd\ncli_test: a WORD is needed\n") + kUsage);
    // A failure given exit status 0 still counts as one.
    EXPECT_FALSE(nwclient::Status::failure("zero is no failure", 0).ok());
}

// Status 2 is not by itself a usage error: zezur-find's bindery file that
// cannot be updated ends with 2 and no usage, a usage error with both.
TEST(CommandLine, AFailureOfStatusTwoIsSaidWithoutTheUsage) {
    testing::internal::CaptureStderr();
    // cli::kUsage is an exit status, 2, not this file's usage text of the same name.
    EXPECT_EQ(cli::fail(kProgram, nwclient::Status::failure("bindery: Is a directory", cli::kUsage)), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cli_test: bindery: Is a directory\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli::fail(kProgram, nwclient::Status::usage("--wait: never")), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("cli_test: --wait: never\n") + kUsage);
}

}  // namespace
