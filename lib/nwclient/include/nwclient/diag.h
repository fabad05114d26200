// Messages of the platform on standard error, in the one form that every
// program and the emulator use: "program: message".
#pragma once

#include <string>

namespace nwclient {

// "what: the text of errno", errno read on entry, so that a caller's later
// calls cannot change it.
std::string os_error(const std::string& what);
// The same for an error number kept earlier.
std::string os_error(const std::string& what, int error_number);

// Writes "program: message\n" to standard error, standard output flushed
// first so that the two streams stay in order on a terminal.
void report(const std::string& message);

}  // namespace nwclient
