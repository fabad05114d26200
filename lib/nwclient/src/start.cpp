#include "nwclient/start.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "nwclient/caps.h"
#include "nwclient/diag.h"
#include "nwclient/driver_state.h"

namespace nwclient {

namespace {

// The number of the first write to standard output that failed. A later
// call (the driver's next receive, finding nothing) overwrites errno long
// before the program ends, so the write keeps its own.
int g_first_error = 0;
// The exit status for output that did not get out.
int g_write_error_status = 1;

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
void keep_first_error() {
    if (isatty(STDOUT_FILENO)) return;
    cookie_io_functions_t io{};
    io.write = write_out;
    std::FILE* out = fopencookie(nullptr, "w", io);
    if (!out) return;
    std::setvbuf(out, nullptr, _IOFBF, BUFSIZ);
    stdout = out;
}

// A listing that could not be written must not end with the status of a
// listing that was: the program says so and ends with status 1 (or the
// one it set). This runs after main has returned, where _exit is the only
// way left to change the status.
void check_output() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    int err = g_first_error ? g_first_error : errno;
    std::fprintf(stderr, "%s: write error: %s\n", program_invocation_short_name,
                 std::strerror(err ? err : EIO));
    std::fflush(stderr);
    _exit(g_write_error_status);
}

bool on_ethernet() {
    const char* interface = std::getenv("IPX_INTERFACE");
    return interface && *interface;
}

}  // namespace

void set_write_error_status(int status) { g_write_error_status = status; }

bool start_platform(PacketSockets sockets) {
    static bool output_set = false;
    if (!output_set) {
        output_set = true;
        keep_first_error();
        std::atexit(check_output);
    }
    if (on_ethernet()) {
        if (sockets == PacketSockets::own) return true;
        open_driver_carrier();
    }
    if (int error = drop_capabilities()) {
        report(os_error("the capabilities cannot be given up", error));
        return false;
    }
    return true;
}

}  // namespace nwclient
