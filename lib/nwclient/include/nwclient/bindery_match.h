// The wildcards of a bindery scan, one rule for every bindery that answers
// one: the shell's file and the emulator's file server.
#pragma once

#include <string_view>

namespace nwclient::bindery {

// '*' matches any run of characters, '?' exactly one; everything else
// matches itself.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace nwclient::bindery
