#include "nwclient/caps.h"

#include <cerrno>

#include <sys/capability.h>
#include <sys/prctl.h>

namespace nwclient {

int drop_capabilities() {
    // The ambient set first: it may only hold what is permitted and
    // inheritable, and clearing those clears it too, but a kernel that
    // kept it would let an exec'd child have back what we gave up. A
    // kernel too old for ambient sets has none to clear.
    int error = 0;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        error = errno;
    cap_t none = cap_init();   // all three sets empty
    if (!none) return errno ? errno : ENOMEM;
    // A process that holds nothing has nothing to give up, and runs where
    // a sandbox refuses capset to everyone.
    cap_t held = cap_get_proc();
    bool holds = !held || cap_compare(held, none) != 0;
    if (held) cap_free(held);
    if (holds && cap_set_proc(none) != 0) error = errno ? errno : EPERM;
    cap_free(none);
    return error;
}

}  // namespace nwclient
