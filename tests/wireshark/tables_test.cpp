// The dissector cannot include C++: its tables of the box's functions,
// status conditions, frame types, modes and search modes are held here to
// the protocol library's, entry for entry and nothing more.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "zezur/names.h"
#include "zezur/protocol.h"

namespace {

std::string dissector() {
    std::ifstream in(ZEZUR_DISSECTOR);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The body of `local NAME = {...}` up to its closing brace at the start of
// a line, or on its own line when the table fits one.
std::string table(const std::string& lua, const std::string& name) {
    std::string head = "local " + name + " = {";
    std::size_t at = lua.find(head);
    if (at == std::string::npos) return "";
    at += head.size();
    std::size_t line_end = lua.find('\n', at);
    std::size_t close = lua.rfind('}', line_end);
    if (close != std::string::npos && close >= at) return lua.substr(at, close - at);
    return lua.substr(at, lua.find("\n}", at) - at);
}

std::vector<std::string> entries(const std::string& body, const std::string& pattern) {
    std::vector<std::string> out;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back(it->str());
    return out;
}

std::string hex(unsigned v, int digits) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%0*X", digits, v);
    return s;
}


TEST(DissectorTables, MatchTheProtocolLibrary) {
    std::string lua = dissector();
    ASSERT_FALSE(lua.empty()) << ZEZUR_DISSECTOR;

    std::vector<std::string> functions;
    for (const zezur::VspFunction& f : zezur::VSP_FUNCTIONS)
        functions.push_back("[" + hex(f.code, 2) + "] = {\"" + f.name + "\", " +
                            std::to_string(f.request_length));
    EXPECT_EQ(entries(table(lua, "functions"), R"(\[0x[0-9A-F]{2}\] = \{"[a-z_]+", \d+)"),
              functions);

    std::vector<std::string> conditions;
    for (const zezur::Condition& c : zezur::CONDITIONS)
        conditions.push_back("{" + hex(c.mask, 4) + ", \"" + c.name + "\", \"" + c.meaning + "\"}");
    EXPECT_EQ(entries(table(lua, "status_bits"), R"(\{0x[0-9A-F]{4}, "[^"]*", "[^"]*"\})"),
              conditions);

    std::vector<std::string> frames;
    for (const zezur::FrameName& f : zezur::FRAME_NAMES)
        frames.push_back("[" + std::to_string(f.code) + "] = \"" + f.title + "\"");
    EXPECT_EQ(entries(table(lua, "frame_types"), R"(\[\d+\] = "[^"]*")"), frames);

    std::vector<std::string> modes;
    for (const zezur::Named& m : zezur::MODE_NAMES)
        modes.push_back("[" + std::to_string(m.code) + "] = \"" + m.name + "\"");
    EXPECT_EQ(entries(table(lua, "modes"), R"(\[\d+\] = "[^"]*")"), modes);

    std::vector<std::string> search;
    for (auto it = std::rbegin(zezur::SEARCH_NAMES); it != std::rend(zezur::SEARCH_NAMES); ++it)
        search.push_back("[" + std::to_string(it->code) + "] = \"" + it->name + "\"");
    EXPECT_EQ(entries(table(lua, "search_modes"), R"(\[\d+\] = "[^"]*")"), search);

    // The constants the dissector names.
    EXPECT_NE(lua.find("local SOCKET = " + hex(zezur::VSP_SOCKET, 4) + "\n"), std::string::npos);
    EXPECT_NE(lua.find("local MAGIC = " + hex(zezur::VSP_MAGIC, 4) + "\n"), std::string::npos);
    EXPECT_NE(lua.find("local PAGE_REQUEST = " + hex(zezur::VSP_PAGE_REQUEST, 2) + "\n"),
              std::string::npos);
    EXPECT_NE(lua.find("local MAX_PACKET = " + std::to_string(zezur::VSP_MAX_PACKET) + "\n"),
              std::string::npos);
    EXPECT_NE(lua.find("local NAME_SIZE = " + std::to_string(zezur::VSP_NAME_SIZE) + "\n"),
              std::string::npos);
}

}  // namespace
