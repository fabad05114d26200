// The tokenizer and the number parsers of the console, called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console.h"

namespace {

// A line and the slots it must fill. A blank line still counts as one token, the empty command
// word, so its list holds one empty string rather than nothing.
struct TokenCase {
    std::string line;
    std::vector<std::string> tokens;   // slot 0 on; the count is their number
};

TEST(Tokenizer, Forms) {
    const std::string t49(49, 't');
    // From slot 1 on, names and values alternate, and only a name ends at "=". In "set nw_timeout
    // =30" the blank already ended the name, so "=" stays with the value. Before a name, leading
    // "=" signs are skipped, which turns "==x" into "x". Words beyond the tenth are dropped.
    const TokenCase cases[] = {
        {"set nw_timeout=30", {"set", "nw_timeout", "30"}},
        {"set nw_timeout= 30", {"set", "nw_timeout", "30"}},
        {"set nw_timeout 30", {"set", "nw_timeout", "30"}},
        {"set nw_timeout =30", {"set", "nw_timeout", "=30"}},
        {"set nw_timeout = 30", {"set", "nw_timeout", "=", "30"}},
        {"\tset\tnw_mode\t=P", {"set", "nw_mode", "=P"}},
        {"  quit  ", {"quit"}},
        {"", {""}},
        {" \t  ", {""}},
        // The command word ends at blanks only; names also at "=".
        {"a=b", {"a=b"}},
        {"set ==x", {"set", "x"}},
        {"set a=b=c", {"set", "a", "b=c"}},
        {"c k1=v1 k2=v2", {"c", "k1", "v1", "k2", "v2"}},
        {"c k v=w", {"c", "k", "v=w"}},
        // One delimiter is consumed after a token: "==" leaves one "=".
        {"c k==v", {"c", "k", "=v"}},
        {"x 1 2 3 4 5 6 7 8 9 10 11", {"x", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"set " + t49, {"set", t49.substr(0, 48)}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        char slots[TOKENS][TOKEN_SIZE];
        // The filler exposes any slot tokenize leaves untouched, since unused slots must come back
        // empty.
        std::memset(slots, 'Z', sizeof slots);
        int count = tokenize(c.line.c_str(), slots);
        // Has to stop the test on a mismatch, because the loop below indexes the expected tokens
        // by count.
        ASSERT_EQ(count, static_cast<int>(c.tokens.size()));
        for (int k = 0; k < TOKENS; ++k) {
            std::string want = k < count ? c.tokens[static_cast<std::size_t>(k)] : "";
            EXPECT_EQ(std::string(slots[k]), want) << "slot " << k;
        }
    }
}

// Exactly 48 characters fit without a mark; the 60-character value is cut to 48 and marked.
TEST(Tokenizer, MarksCutTokens) {
    char slots[TOKENS][TOKEN_SIZE];
    std::string line = "set " + std::string(48, 'n') + " " + std::string(60, 'v');
    ASSERT_EQ(tokenize(line.c_str(), slots), 3);
    EXPECT_FALSE(token_cut[0]);
    EXPECT_FALSE(token_cut[1]);
    EXPECT_TRUE(token_cut[2]);
    EXPECT_EQ(std::string(slots[2]), std::string(48, 'v'));
    // The next line starts afresh.
    ASSERT_EQ(tokenize("show all", slots), 2);
    // "show all" fills two slots, so the third must lose both its old mark and its old text.
    EXPECT_FALSE(token_cut[2]);
    EXPECT_EQ(std::string(slots[2]), "");
}

// 0xFFFF is the result for bad text and overflow as well as for a genuine 65535, so the value
// alone cannot tell them apart. Empty text gives 0. 65537 must not wrap round to 1, and leading
// zeros do not count as overflow.
TEST(Numbers, AsciiToInt) {
    const struct {
        const char* text;
        uint16_t value;
    } cases[] = {
        {"", 0},        {"0", 0},          {"030", 30},       {"255", 255},
        {"65534", 65534}, {"65535", 65535}, {"65536", 0xFFFF}, {"65537", 0xFFFF},
        {"99999999999", 0xFFFF}, {"0000000000000000000000000001", 1},
        {"+5", 0xFFFF}, {"-1", 0xFFFF}, {"5s", 0xFFFF}, {"0x10", 0xFFFF},
        {" 5", 0xFFFF}, {"5 ", 0xFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(AsciiToInt(c.text), c.value) << '"' << c.text << '"';
}

// The same rules at 32 bits: 65536 is now an ordinary value, and 4294967297 must give the all-ones
// result instead of wrapping to 1.
TEST(Numbers, AsciiToLong) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"", 0},
        {"65535", 65535},
        {"65536", 65536},
        {"4294967294", 4294967294u},
        {"4294967296", 0xFFFFFFFF},
        {"4294967297", 0xFFFFFFFF},
        {"123456789012345678901234567890", 0xFFFFFFFF},
        {"00000000000000000000000065535", 65535},
        {"+5", 0xFFFFFFFF},
        {"5s", 0xFFFFFFFF},
        {"0x10", 0xFFFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(AsciiToLong(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
