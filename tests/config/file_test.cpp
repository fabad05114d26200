// The file's side of zezur-config without a box: the escape read back for
// every byte, the names and spellings the console's set takes, and a box's
// records that hold what set would not take back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config.h"

namespace {

using namespace zconfig;

TEST(ConfigFile, EveryByteSurvivesTheEscape) {
    std::string all;
    // The counter is an int because a char could never reach 256, and the loop would not end.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::string text = escape(all);
    // Read as unsigned so that bytes from 0x80 up compare as large values, not negative ones. The
    // range starts at 0x21, so a space must be escaped too.
    for (unsigned char c : text) EXPECT_TRUE(c >= 0x21 && c <= 0x7E) << int(c);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(text.find('#'), std::string::npos);
    std::string back;
    ASSERT_TRUE(unescape(text, &back));
    EXPECT_EQ(back, all);
    // After the compiler's own unescaping, the input is a, two backslashes, b, \x3d: the pair
    // gives one backslash and \x3d gives '='.
    EXPECT_TRUE(unescape("a\\\\b\\x3d", &back));
    EXPECT_EQ(back, "a\\b=");
    // Refused: a lone backslash, \x with fewer than two hex digits or a non-hex one, and an
    // unknown letter.
    for (const char* bad : {"\\", "\\x", "\\x4", "\\x4g", "\\n"}) EXPECT_FALSE(unescape(bad, &back)) << bad;
}

TEST(ConfigFile, TakesWhatSetTakes) {
    FleetFile f = parse(
        "# a comment\n\n[ps-lab1]\r\n  NW_TIMEOUT\t=  030 \nfserver3 = fs\\x20two\nnw_packet = ieee802_2\n"
        "Nw_Mode = R\nlogin_fserver7 =\nnw_job_wait = 0\n");
    // The message indexes errors[0] only when the check fails, and then the list is not empty.
    ASSERT_EQ(f.errors.size(), 0u) << f.errors[0].message;
    ASSERT_EQ(f.sections.size(), 1u);
    const Section& s = f.sections[0];
    EXPECT_EQ(s.box, "PS-LAB1");
    // The expected entries stand in file order: numbers and named choices come back in code,
    // strings in text, so "030" gives 30 and fserver3 is found as login_fserver3.
    struct Want {
        const char* label;
        uint16_t code;
        const char* text;
    } want[] = {{"nw_timeout", 30, ""}, {"login_fserver3", 0, "fs two"}, {"nw_packet", 3, ""},
                {"nw_mode", 1, ""},     {"login_fserver7", 0, ""},        {"nw_job_wait", 0, ""}};
    ASSERT_EQ(s.entries.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_STREQ(items()[s.entries[i].item].label, want[i].label);
        EXPECT_EQ(s.entries[i].value.code, want[i].code) << want[i].label;
        EXPECT_EQ(s.entries[i].value.text, want[i].text) << want[i].label;
    }
}

TEST(ConfigFile, WhatSetWouldNotTakeBackIsOnlyNoted) {
    zezur::NETWORK_STRUCT net{};
    zezur::PSERVER_STRUCT ps{};
    // All 48 bytes are filled, so the name must be cut at the field's size.
    std::memset(net.mname, 'M', sizeof net.mname);   // no terminator
    net.nw_mode = 3;                                 // names no mode
    net.timeout[1] = 0;                              // below set's range
    net.etype = 0;                                   // shown as 802.3
    ps.polltime[1] = 5;
    std::strcpy(ps.portname, "P");
    std::string text = section_text("PS-X", held_settings(net, ps));
    const std::string m(48, 'M');
    // The leading newline ties the match to the start of a line, which tells a noted setting from
    // a live one.
    EXPECT_NE(text.find("\n# machine_name = " + m + "  (not a value set takes)\n"), std::string::npos);
    EXPECT_NE(text.find("\n# nw_mode = code 3  (not a value set takes)\n"), std::string::npos);
    EXPECT_NE(text.find("\n# nw_timeout = 0  (not a value set takes)\n"), std::string::npos);
    EXPECT_NE(text.find("\nnw_packet = IEEE802_3\n"), std::string::npos);
    // The file reads back clean, without the noted settings.
    FleetFile f = parse(text);
    ASSERT_TRUE(f.errors.empty()) << f.errors[0].message;
    EXPECT_EQ(f.sections[0].entries.size(), kItems - 3);
}

}  // namespace
