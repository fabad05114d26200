// qnstat: finds the box by its bindery name, or else by asking every box of
// the bindery for the name of its first port, and prints its status.
#include <cstring>

#include "ipx/access.h"
#include "ipx/ipx.h"
#include "ipx/print.h"
#include "qnstat.h"

namespace {

// Each step returns 0 once the box is chosen, or the exit status of the
// run; the endpoint is closed by main, which alone ends the run.
int no_such(const char* typed) {
    print_text({"no such ", BOX_KIND, ":", typed, "\n"});
    return 1;
}

// The direct path: the name is a box of the bindery.
int ask_box(const IPXAddress* address) {
    if (stat_check(address) == -2) {
        print_text({"no response from ", BOX_KIND, "\n"});
        return 1;
    }
    get_version(address);
    return 0;
}

// The scan path: the first box whose first port bears the name. Boxes that
// do not answer are passed over; the endpoint, once open, serves them all.
// *open says whether it has opened it.
int find_port(const char* typed, const char* search, IPXAddress* address, bool* open) {
    uint32_t id = 0xFFFFFFFF;
    char object[NAME_SIZE];
    for (;;) {
        if (scan_box(&id, object) != 0) return no_such(typed);
        object[NAME_SIZE - 1] = '\0';
        if (lookup_box(object, address) != 0) return 1;
        if (!*open) {
            if (IPXSocket(0) != 0) return 1;
            *open = true;
        }
        if (stat_check(address) == 0 && std::strncmp(port.pname, search, NAME_SIZE) == 0) {
            get_version(address);
            return 0;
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
    if (take_name(search, typed) != 0) return no_such(typed);

    IPXAddress address;
    bool open = false;
    int status;
    if (lookup_box(search, &address) == 0) {
        if (IPXSocket(0) != 0) return 1;
        open = true;
        status = ask_box(&address);
    } else {
        status = find_port(typed, search, &address, &open);
    }
    if (open) IPXClose();
    if (status != 0) return status;
    print_stat(typed, &address);
    return 0;
}
