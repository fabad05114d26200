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

// The number of the first write to standard output that failed. A later
// call (the driver's next receive, finding nothing) overwrites errno long
// before the program ends, so the write keeps its own.
int g_first_error = 0;

ssize_t write_out(void*, const char* bytes, std::size_t size) {
    for (;;) {
        ssize_t n = write(STDOUT_FILENO, bytes, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (g_first_error == 0) g_first_error = errno;
        return 0;
    }
}

// Standard output through write_out, buffered in blocks as it was. A
// terminal keeps the stream it has: the console's line editor takes the
// descriptor from it.
bool keep_first_error() {
    if (isatty(STDOUT_FILENO)) return false;
    cookie_io_functions_t io{};
    io.write = write_out;
    std::FILE* out = fopencookie(nullptr, "w", io);
    if (!out) return false;
    std::setvbuf(out, nullptr, _IOFBF, BUFSIZ);
    stdout = out;
    return true;
}

// A listing that could not be written (a full disk, a closed pipe) must not
// end with the status of a listing that was: the program says so and ends
// with status 1.
void check_output() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    int err = g_first_error ? g_first_error : errno;
    std::fprintf(stderr, "%s: write error: %s\n", program_invocation_short_name,
                 std::strerror(err ? err : EIO));
    std::fflush(stderr);
    _exit(1);
}

const bool kept = keep_first_error();
const int registered = std::atexit(check_output);

}  // namespace
