/*
 * Builds error texts from errno and prints messages to stderr under the program's name.
 */
#include "nwclient/diag.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nwclient {

std::string os_error(const std::string& what) { return os_error(what, errno); }

std::string os_error(const std::string& what, int error_number) {
    return what + ": " + std::strerror(error_number);
}

void report(const std::string& message) {
    // Keeps earlier stdout output ahead of the message.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
}

}  // namespace nwclient
