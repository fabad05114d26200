#include "nwclient/caps.h"

#include <sys/capability.h>
#include <sys/prctl.h>

namespace nwclient {

bool drop_capabilities() {
    // The ambient set first: it may only hold what is permitted and
    // inheritable, and clearing those clears it too, but a kernel that
    // kept it would let an exec'd child have back what we gave up.
    bool ok = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0;
    cap_t none = cap_init();   // all three sets empty
    if (!none) return false;
    ok = cap_set_proc(none) == 0 && ok;
    cap_free(none);
    return ok;
}

}  // namespace nwclient
