// field_text and read_line: bounded copies of what the box and the user
// send, whatever their length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "child.h"
#include "ipx/ipx.h"
#include "ipx/line.h"

TEST(FieldText, StopsAtTheZeroOrTheFieldsEnd) {
    char field[48];
    char out[49];
    std::memset(field, 'N', sizeof field);
    std::memset(out, 'x', sizeof out);
    field_text(out, field, 48);
    EXPECT_EQ(std::string(out), std::string(48, 'N'));

    std::memcpy(field, "BOX\0JUNK", 8);
    field_text(out, field, 48);
    EXPECT_STREQ(out, "BOX");
    field_text(out, field, 2);
    EXPECT_STREQ(out, "BO");
    field_text(out, field, 0);
    EXPECT_STREQ(out, "");
}

namespace {

struct LineCase {
    const char* label;
    std::string input;
    std::size_t size;
    std::vector<std::pair<int, std::string>> reads;   // result, text
};

const LineCase kLines[] = {
    {"Plain", "abc\n", 8, {{3, "abc"}, {-1, ""}}},
    {"Empty", "\n\n", 8, {{0, ""}, {0, ""}, {-1, ""}}},
    {"NoInput", "", 8, {{-1, ""}}},
    {"LastLineUnended", "ab\ncd", 8, {{2, "ab"}, {2, "cd"}, {-1, ""}}},
    {"ExactlyFits", "abcd\nx\n", 5, {{4, "abcd"}, {1, "x"}}},
    {"OneTooMany", "abcde\nx\n", 5, {{-2, "abcd"}, {1, "x"}}},
    {"OverLongAtEnd", "abcdefgh", 5, {{-2, "abcd"}, {-1, ""}}},
    {"TenThousand", std::string(10000, '7') + "\n1b\n", 32,
     {{-2, std::string(31, '7')}, {2, "1b"}, {-1, ""}}},
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class ReadLine : public testing::TestWithParam<LineCase> {};

}  // namespace

TEST_P(ReadLine, ReadsBounded) {
    const LineCase& c = GetParam();
    nwtest::expect_passes({}, [&c] {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()),
                  static_cast<ssize_t>(c.input.size()));
        close(fds[1]);
        dup2(fds[0], 0);
        close(fds[0]);
        for (const auto& [result, text] : c.reads) {
            std::vector<char> buf(c.size, 'x');
            EXPECT_EQ(read_line(buf.data(), buf.size()), result);
            EXPECT_EQ(std::string(buf.data()), text);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadLine, testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FieldText, AByteOutsidePrintableAsciiIsAQuestionMark) {
    const char field[] = "A\x1B]0;T\x07\r\x7F\xFF~ Z";
    char out[sizeof field];
    field_text(out, field, sizeof field);
    EXPECT_STREQ(out, "A?]0;T???\?~ Z");
}
