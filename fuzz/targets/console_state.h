// What the console keeps between commands, reset as a new process has it.
#pragma once

#include <cstring>

#include "console.h"

inline void console_fresh() {
    std::memset(&address, 0, sizeof address);
    std::memset(vsp, 0, sizeof vsp);
    std::memset(name, 0, sizeof name);
    std::memset(token_cut, 0, sizeof token_cut);
}
