// field_text and read_line: bounded copies of what the box and the user
// send, whatever their length; the listings' pieces, as printf writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "child.h"
#include "ipx/ipx.h"
#include "ipx/line.h"
#include "ipx/print.h"

// The output is one byte longer than the field, because a field of 48 letters with no zero in it
// still needs its terminator after the 48th.
TEST(FieldText, StopsAtTheZeroOrTheFieldsEnd) {
    char field[48];
    char out[49];
    std::memset(field, 'N', sizeof field);
    // With no zero beforehand in either array, a terminator that was not written would show as
    // extra characters.
    std::memset(out, 'x', sizeof out);
    field_text(out, field, 48);
    EXPECT_EQ(std::string(out), std::string(48, 'N'));

    std::memcpy(field, "BOX\0JUNK", 8);
    field_text(out, field, 48);
    EXPECT_STREQ(out, "BOX");
    // A length of 2 ends the copy before the zero at index 3, giving "BO". A length of 0 must
    // still write the terminator.
    field_text(out, field, 2);
    EXPECT_STREQ(out, "BO");
    field_text(out, field, 0);
    EXPECT_STREQ(out, "");
}

namespace {

// One input and the successive calls made on it. size counts the terminator, so 5 holds four
// characters. A result is the line's length, -1 at the end of input, or -2 for a line that was
// cut.
struct LineCase {
    const char* label;
    std::string input;
    std::size_t size;
    std::vector<std::pair<int, std::string>> reads;   // result, text
};

// After a cut line the rest of it must be discarded: "abcde" in 5 bytes gives -2 and "abcd", and
// the next read gives "x", not "e".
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
        // Nothing reads the pipe yet, so the whole input, at most 10004 bytes, has to fit in its
        // buffer or this write would block.
        ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()),
                  static_cast<ssize_t>(c.input.size()));
        // Closing the only write end is what lets a read meet the end of input instead of waiting.
        close(fds[1]);
        dup2(fds[0], 0);
        close(fds[0]);
        for (const auto& [result, text] : c.reads) {
            // A fresh buffer without zeros for each read: the text check below relies on read_line
            // terminating it even when it returns -1.
            std::vector<char> buf(c.size, 'x');
            EXPECT_EQ(read_line(buf.data(), buf.size()), result);
            EXPECT_EQ(std::string(buf.data()), text);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadLine, testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FieldText, AByteOutsidePrintableAsciiIsAQuestionMark) {
    // ESC, BEL, CR, DEL and 0xFF each become one question mark, the last four in a row after the
    // T. Space and tilde, the two ends of the printable range, stay.
    const char field[] = "A\x1B]0;T\x07\r\x7F\xFF~ Z";
    char out[sizeof field];
    field_text(out, field, sizeof field);
    EXPECT_STREQ(out, "A?]0;T???\?~ Z");
}

namespace {

std::string printed(const std::function<void()>& body) {
    nwtest::ChildResult r = nwtest::in_child({}, body);
    EXPECT_EQ(r.status, 0) << r;
    return r.out;
}

}  // namespace

// Each piece against the printf conversion it stands for, at the edges of
// its width and its range.
TEST(Print, WritesWhatPrintfWould) {
    struct Number {
        uint32_t value;
        int width;
    };
    // The width is a minimum, as in printf: 1000 in width 3 keeps its four digits.
    const Number numbers[] = {{0, 0},   {7, 0},    {10, 0},   {4294967295u, 0}, {0, 3},
                              {1, 3},   {99, 3},   {999, 3},  {1000, 3},        {12345, 3},
                              {5, 1},   {2147483648u, 12}};
    const std::pair<const char*, int> texts[] = {
        {"", 0}, {"", 8}, {"AB", 8}, {"ABCDEFGH", 8}, {"ABCDEFGHI", 8}, {"X", 1},
        {"PS-000001", 22}, {"A NAME OF FORTY-SEVEN CHARACTERS, AS LONG AS..", 22},
        {"", 40}};
    std::string expected;
    char buf[128];
    for (const Number& n : numbers) {
        std::snprintf(buf, sizeof buf, "%*u|", n.width, n.value);
        expected += buf;
    }
    for (const auto& [text, width] : texts) {
        std::snprintf(buf, sizeof buf, "%-*s|", width, text);
        expected += buf;
    }
    for (int b = 0; b < 256; ++b) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        expected += buf;
    }
    expected += "ZE-ZUR is idle.\n";

    EXPECT_EQ(printed([&] {
                  // The comma joins both calls into one loop body, so the bar follows each piece
                  // and makes its padding visible.
                  for (const Number& n : numbers) print_unsigned(n.value, n.width), print_text("|");
                  for (const auto& [text, width] : texts) print_left(text, width), print_text("|");
                  for (int b = 0; b < 256; ++b) print_hex_byte(static_cast<uint8_t>(b));
                  print_text({BOX_KIND, " is idle.", "", "\n"});
              }),
              expected);
}
