// zezur-find: finds the ZE-ZUR boxes of a network without a file server,
// by the network-settings read that every box answers.
#include <cstdio>

#include "find.h"
#include "nwclient/diag.h"
#include "nwclient/start.h"

int main(int argc, char** argv) {
    if (int status = nwclient::start_program()) return status;
    zfind::Options options;
    if (int done = zfind::parse_options(argc, argv, &options)) return done - 1;

    zfind::Findings found = zfind::ask(options);
    if (found.status != 0) return found.status;
    if (found.boxes.empty()) {
        char message[64];
        std::snprintf(message, sizeof message, "no box answered within %g second%s",
                      options.wait, options.wait == 1 ? "" : "s");
        nwclient::report(message);
        return 1;
    }
    zfind::sort_boxes(found.boxes);
    if (options.bindery) zfind::print_bindery(found.boxes);
    else zfind::print_listing(found.boxes);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
