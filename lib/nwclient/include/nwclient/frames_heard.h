// What the IPX driver knows of frame types on Ethernet, beyond the calls of
// the NetWare C Interface: for the programs that say which frame type a box
// answered in, and why none answered.
#pragma once

#include <cstdint>
#include <optional>

#include "nwclient/frame.h"

namespace nwclient {

// The frame type the driver takes from this address (network, then node:
// 10 bytes), the first it heard it in: a node of our own network itself, one behind a router
// through the router that leads there. None before it was heard, and over
// UDP, where frames do not apply.
std::optional<FrameType> frame_heard(const uint8_t* network_and_node);
// Every type it was heard in: bit 1 << type for each; 0 for none.
unsigned frame_types_heard(const uint8_t* network_and_node);

// For a wait that ended without an answer. On Ethernet in one frame type,
// when IPX for this node came in another type since the last send, and
// none in its own, writes the reason line, in IPX_FRAME's spelling and
// with what to set, "IPX packets were seen on ETHERNET_802.2, not on
// ETHERNET_II; set IPX_FRAME=ETHERNET_802.2 or auto" on standard error,
// once a run; otherwise nothing.
void explain_silence();

}  // namespace nwclient
