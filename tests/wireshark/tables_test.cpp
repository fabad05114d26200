// The dissector cannot include C++: its tables of the box's functions,
// status conditions, frame types, modes and search modes are held here to
// the protocol library's, entry for entry and nothing more.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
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

// The entries of a table: one a line, or all on one line split at ", [".
std::vector<std::string> entries(const std::string& body) {
    std::vector<std::string> out;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        line = line.substr(first);
        for (std::size_t at; (at = line.find(", [")) != std::string::npos;) {
            out.push_back(line.substr(0, at));
            line = line.substr(at + 2);
        }
        out.push_back(line);
    }
    return out;
}

// Each entry begins with the one wanted, followed by the end of the entry
// or by fields of the dissector's own.
void expect_entries(const std::string& lua, const std::string& name,
                    const std::vector<std::string>& want) {
    std::vector<std::string> got = entries(table(lua, name));
    ASSERT_EQ(got.size(), want.size()) << name << ":\n" << table(lua, name);
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string& g = got[i];
        bool begins = g.compare(0, want[i].size(), want[i]) == 0;
        std::string rest = begins ? g.substr(want[i].size()) : "";
        EXPECT_TRUE(begins && (rest.empty() || rest == "," || rest == "}," || rest[0] == ','))
            << name << ": " << g << " is not " << want[i];
    }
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
    expect_entries(lua, "functions", functions);

    std::vector<std::string> conditions;
    for (const zezur::Condition& c : zezur::CONDITIONS)
        conditions.push_back("{" + hex(c.mask, 4) + ", \"" + c.name + "\", \"" + c.meaning + "\"}");
    expect_entries(lua, "status_bits", conditions);

    std::vector<std::string> frames;
    for (const zezur::FrameName& f : zezur::FRAME_NAMES)
        frames.push_back("[" + std::to_string(f.code) + "] = \"" + f.title + "\"");
    expect_entries(lua, "frame_types", frames);

    std::vector<std::string> modes;
    for (const zezur::Named& m : zezur::MODE_NAMES)
        modes.push_back("[" + std::to_string(m.code) + "] = \"" + m.name + "\"");
    expect_entries(lua, "modes", modes);

    std::vector<std::string> search;
    for (auto it = std::rbegin(zezur::SEARCH_NAMES); it != std::rend(zezur::SEARCH_NAMES); ++it)
        search.push_back("[" + std::to_string(it->code) + "] = \"" + it->name + "\"");
    expect_entries(lua, "search_modes", search);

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
