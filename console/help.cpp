// The help texts.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "console.h"
#include "zezur/names.h"

namespace {

// Stops at the first null pointer, so each table passed here must end with nullptr or the loop
// runs off its end.
void put_lines(const char* const* lines) {
    for (; *lines != nullptr; ++lines) std::fputs(*lines, stdout);
}

const char* const kCommands[] = {
    "Available commands:\n",
    "      >show [parameter_name/all/network]\n",
    "      >set  parameter_name=value\n",
    "      >help [show/set]\n",
    "      >reset\n",
    "      >quit\n",
    nullptr,
};

const char* const kShow[] = {
    "usage: show [parameter_name/all/network]\n",
    nullptr,
};

// The lines that name a setting's words, held to the vocabulary.
constexpr std::string_view kSearchLine = "      nw_search_mode( auto/fixed ), \n";
// Each of these views covers a whole string literal, so data() yields a terminated string that
// kSet can hand to fputs.
constexpr std::string_view kPacketLine = "      nw_packet( IEEE802_3/ETHERNET_II/IEEE802_2 ),\n";
constexpr std::string_view kModeLine = "      nw_timeout( 1 - 255 ), nw_mode( RPRINTER/PSERVER ),\n";
constexpr std::string_view kModeChangeLine =
    "      nw_mode_change( YES/NO ), login_fserver0 - 7( string ),\n";

// Whether line names the words of table in its order, '/' between them.
template <class Table>
constexpr bool lists(std::string_view line, const Table& table) {
    // npos means no word has matched yet: the first word may stand anywhere in the line, each
    // later one must start exactly at this position.
    std::size_t at = std::string_view::npos;
    for (const auto& word : table) {
        std::string_view name = word.name;
        std::size_t found = line.find(name, at == std::string_view::npos ? 0 : at);
        if (found == std::string_view::npos) return false;
        // In "      nw_mode_change( YES/NO )" YES is found at 22 and ends at 25; the slash moves
        // the position to 26, where NO has to begin.
        if (at != std::string_view::npos && found != at) return false;
        at = found + name.size();
        if (at < line.size() && line[at] == '/') ++at;
    }
    return true;
}
// Changing a word in the vocabulary without its help line stops the build here.
static_assert(lists(kSearchLine, zezur::SEARCH_NAMES) && lists(kPacketLine, zezur::FRAME_NAMES) &&
              lists(kModeLine, zezur::MODE_NAMES) &&
              lists(kModeChangeLine, zezur::MODE_CHANGE_NAMES));

// NW_JOB_WAIT is settable but has never been listed here.
const char* const kSet[] = {
    "Usage: set parameter_name=parameter_value\n",
    "available set parameter_name( value ):\n",
    "      machine_name( string ),\n",
    kSearchLine.data(),
    kPacketLine.data(),
    kModeLine.data(),
    "      polltime( 1 - 65535 ), \n",
    kModeChangeLine.data(),
    "      portname( string ), \n",
    nullptr,
};

const char* const kOptions[] = {
    "available help options:\n",
    "      show, set\n",
    nullptr,
};

// Mixed case such as "Show" matches neither spelling, so printUsage answers it with the list of
// topics.
bool is(const char* word, const char* lower, const char* upper) {
    return std::strcmp(word, lower) == 0 || std::strcmp(word, upper) == 0;
}

}  // namespace

// argc is the token count of the line, and argument is read only when it is not 1. The main loop
// passes 2 with a literal "SHOW" or "SET" to explain a bare show or set.
void printUsage(int argc, const char* argument) {
    if (argc == 1)
        put_lines(kCommands);
    else if (is(argument, "show", "SHOW"))
        put_lines(kShow);
    else if (is(argument, "set", "SET"))
        put_lines(kSet);
    else
        put_lines(kOptions);
}
