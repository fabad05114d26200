// The Ethernet kind of carrier, which open_carrier() hands out when
// IPX_INTERFACE is set.
#pragma once

#include <memory>
#include <string>

#include "nwclient/carrier.h"

namespace nwclient {

// Opens a packet socket on settings.interface in settings.frame. On failure
// returns null with *error the one line that says why: the interface
// missing, down or without a MAC address, or the capability missing.
std::unique_ptr<Carrier> open_ether_carrier(const Settings& settings,
                                            const CarrierOptions& options, std::string* error);

}  // namespace nwclient
