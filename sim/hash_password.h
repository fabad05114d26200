// zezur-sim --hash-password: the hash a lab file keeps for a user's
// password, made without the password ever being an argument or a file.
#pragma once

#include <string>

namespace sim {

// Reads one password line from standard input (from a terminal: asked on
// standard error, without echo), upper-cases it as NetWare's clients do,
// and prints its hash for the object ID (1 to 8 hex digits) as 32 hex
// digits. The exit status: 0, or 1 with the reason on standard error.
int hash_password_main(const std::string& id);

}  // namespace sim
