// Each program's request and reply buffers and the scratch sender address;
// and, since every program links them, the check that its output got out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ipx/ipx.h"

uint8_t sbuffer[IPX_BUFSIZE];
uint8_t rbuffer[IPX_BUFSIZE];
IPXAddress tmpaddress;

namespace {

// A listing that could not be written (a full disk, a closed pipe) must not
// end with the status of a listing that was: the program says so and ends
// with status 1.
void check_output() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    int err = errno;
    std::fprintf(stderr, "%s: write error: %s\n", program_invocation_short_name,
                 std::strerror(err ? err : EIO));
    std::fflush(stderr);
    _exit(1);
}

const int registered = std::atexit(check_output);

}  // namespace
