// qnq: asks one box, named as in the bindery, for its print state and the
// job list of its port.
#include <cstdio>
#include <cstdlib>

#include "ipx/access.h"
#include "ipx/ipx.h"
#include "ipx/print.h"
#include "qnq.h"

int main(int argc, char** argv) {
    if (program_start(Gate::tool) != 0) return 1;
    if (argc != 2) {
        print_text({"Usage:qnq ", BOX_KIND, "\n"});
        return 1;
    }
    check_access();
    port_select = 0;

    // A name too long for a bindery name is no box, like any unknown name.
    char name[NAME_SIZE];
    IPXAddress address;
    if (take_name(name, argv[1]) != 0 || lookup_box(name, &address) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "No such %s:%s\n", BOX_KIND, argv[1]);
        return 1;
    }
    if (IPXSocket(0) != 0) return 1;

    int rc = query_queue(&address);
    IPXClose();
    if (rc == -2) {
        print_text({"no response from ", BOX_KIND, "\n"});
        return 1;
    }
    return 0;
}
