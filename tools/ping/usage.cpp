/*
 * Prints the usage and exits with 1, so main never probes a half-parsed address.
 */
#include <cstdlib>

#include "ipx/print.h"
#include "qnping.h"

void ping_usage() {
    print_text({"Usage:qnping [<", BOX_KIND, "'s address>]\n"});
    print_text("\t\tEx) C>qnping [0a0a0a0a0a0a0a0a0a0a]\n");
    std::exit(1);
}
