// The help texts.
#include <cstdio>
#include <cstring>

#include "console.h"

namespace {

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

// NW_JOB_WAIT is settable but has never been listed here.
const char* const kSet[] = {
    "Usage: set parameter_name=parameter_value\n",
    "available set parameter_name( value ):\n",
    "      machine_name( string ),\n",
    "      nw_search_mode( auto/fixed ), \n",
    "      nw_packet( IEEE802_3/ETHERNET_II/IEEE802_2 ),\n",
    "      nw_timeout( 1 - 255 ), nw_mode( RPRINTER/PSERVER ),\n",
    "      polltime( 1 - 65535 ), \n",
    "      nw_mode_change( YES/NO ), login_fserver0 - 7( string ),\n",
    "      portname( string ), \n",
    nullptr,
};

const char* const kOptions[] = {
    "available help options:\n",
    "      show, set\n",
    nullptr,
};

bool is(const char* word, const char* lower, const char* upper) {
    return std::strcmp(word, lower) == 0 || std::strcmp(word, upper) == 0;
}

}  // namespace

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
