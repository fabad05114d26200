// The capability a packet socket needs is needed only to open it.
#pragma once

namespace nwclient {

// Drops every capability of the process: the effective, permitted and
// inheritable sets and the ambient set. 0, or the error number of the
// call that the kernel refused (a seccomp filter, a container's policy).
int drop_capabilities();

}  // namespace nwclient
