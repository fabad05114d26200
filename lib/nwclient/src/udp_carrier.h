// The two UDP kinds of carrier, for open_carrier().
#pragma once

#include <cstdint>
#include <memory>

#include "nwclient/carrier.h"

namespace nwclient {

// Binds settings.address on udp_port (0: an ephemeral port); the carrier
// into *out.
Status open_udp_direct(const Settings& settings, uint16_t udp_port, std::unique_ptr<Carrier>* out);
// Binds an ephemeral port and registers with settings.server (once a
// second, five tries); the carrier into *out.
Status open_udp_tunnel(const Settings& settings, std::unique_ptr<Carrier>* out);

}  // namespace nwclient
