// The tools' gate: an IPX driver, and a user logged in as any user or as
// supervisor.
#include <cstdlib>

#include "ipx/access.h"
#include "qnstat.h"

void check_access() {
    if (access_gate(Gate::tool) != 0) std::exit(1);
}
