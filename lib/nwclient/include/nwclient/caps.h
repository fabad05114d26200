// The capability a packet socket needs is needed only to open it.
#pragma once

namespace nwclient {

// Drops every capability of the process: the effective, permitted and
// inheritable sets and the ambient set. False when the kernel refused.
bool drop_capabilities();

}  // namespace nwclient
