// qnstat: finds the box by its bindery name, or else by asking every box of
// the bindery for the name of its first port, and prints its status.
#include <cstdlib>
#include <cstring>

#include "ipx/access.h"
#include "ipx/ipx.h"
#include "ipx/print.h"
#include "qnstat.h"

namespace {

[[noreturn]] void leave(bool open, int status) {
    if (open) IPXClose();
    std::exit(status);
}

[[noreturn]] void no_such(const char* typed, bool open) {
    print_text({"no such ", BOX_KIND, ":", typed, "\n"});
    leave(open, 1);
}

// The direct path: the name is a box of the bindery.
void ask_box(const IPXAddress* address) {
    if (IPXSocket(0) != 0) leave(false, 1);
    if (stat_check(address) == -2) {
        print_text({"no response from ", BOX_KIND, "\n"});
        leave(true, 1);
    }
    get_version(address);
}

// The scan path: the first box whose first port bears the name. Boxes that
// do not answer are passed over; the endpoint, once open, serves them all.
void find_port(const char* typed, const char* search, IPXAddress* address) {
    uint32_t id = 0xFFFFFFFF;
    char object[NAME_SIZE];
    bool open = false;
    for (;;) {
        if (scan_box(&id, object) != 0) no_such(typed, open);
        object[NAME_SIZE - 1] = '\0';
        if (lookup_box(object, address) != 0) leave(open, 1);
        if (!open) {
            if (IPXSocket(0) != 0) leave(false, 1);
            open = true;
        }
        if (stat_check(address) == 0 && std::strncmp(port.pname, search, NAME_SIZE) == 0) {
            get_version(address);
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (program_start(Gate::tool) != 0) return 1;
    if (argc != 2) {
        print_text({"Usage:qnstat ", BOX_KIND, "\n"});
        return 1;
    }
    check_access();

    const char* typed = argv[1];
    char search[NAME_SIZE];
    // A name too long for a bindery or port name field matches nothing.
    if (take_name(search, typed) != 0) no_such(typed, false);

    IPXAddress address;
    if (lookup_box(search, &address) == 0)
        ask_box(&address);
    else
        find_port(typed, search, &address);

    IPXClose();
    print_stat(typed, &address);
    return 0;
}
