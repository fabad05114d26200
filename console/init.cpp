// Start-up: the access gate, the choice of a box, and the proof that it
// answers the status query.
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "ipx/access.h"

namespace {

// Whether this run has opened its endpoint. A retry after a box that did
// not answer closes it first: its receive blocks are the driver's while it
// is open, and whatever the silent box sends late is then dropped with the
// old socket instead of passing for the next box's reply.
bool endpoint_open = false;

[[noreturn]] void leave(int status) {
    if (endpoint_open) IPXClose();
    std::exit(status);
}

}  // namespace

void printFirstMessage() {
    std::printf("%s\n", BOX_KIND);
    std::fputs("ZE-ZUR print server tools, version " ZEZUR_VERSION "\n", stdout);
    std::fputs("Free software under the ISC licence.\n", stdout);
}

void con_init(const char* vspname) {
    if (access_gate(Gate::console) != 0) leave(1);

    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "Type %s's name that you will operate:", BOX_KIND);
    char line[LINE_SIZE];
    for (;;) {
        const char* typed = vspname;
        vspname = nullptr;   // a retry asks at the prompt
        if (typed == nullptr) {
            // The end of the input answers like an empty name.
            if (read_answer(prompt, line, sizeof line, false) == -1 || line[0] == '\0') leave(0);
            typed = line;
        }
        // take_name refuses a name that would not fit with its terminator.
        IPXAddress found;
        if (take_name(name, typed) != 0 || lookup_box(name, &found) != 0) {
            std::fprintf(stderr, "No such %s:%s\n", BOX_KIND, typed);
            continue;
        }
        if (endpoint_open) {
            IPXClose();
            endpoint_open = false;
        }
        if (IPXSocket(0) != 0) leave(1);
        endpoint_open = true;
        address = found;
        if (get_stat(&address, 1) == -2) {
            std::printf("no response from %s\n", BOX_KIND);
            continue;
        }
        printFirstMessage();
        return;
    }
}
