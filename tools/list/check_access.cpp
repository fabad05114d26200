// The tools' gate: an IPX driver, and a user logged in as any user or as
// supervisor.
#include "ipx/access.h"
#include "qnlist.h"

void check_access() { access_gate(Gate::tool); }
