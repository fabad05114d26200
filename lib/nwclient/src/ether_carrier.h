// The Ethernet kind of carrier, which open_carrier() hands out when
// IPX_INTERFACE is set.
#pragma once

#include <memory>

#include "nwclient/carrier.h"

namespace nwclient {

// Opens a packet socket on settings.interface in settings.frame, the
// carrier into *out. A failure says why in one line: the interface
// missing, down or without a MAC address, or the capability missing.
Status open_ether_carrier(const Settings& settings, const CarrierOptions& options,
                          std::unique_ptr<Carrier>* out);

}  // namespace nwclient
