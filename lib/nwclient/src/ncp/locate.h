// Which file server the shell attaches to, and where it is: a
// NETWORK:NODE address is taken as it is (socket 0451); a name is asked
// for by the Service Advertising Protocol, which needs broadcasts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nwclient/status.h"

namespace nwclient::ncp {

struct ServerName {
    std::string text;                            // as given, for messages
    std::optional<std::array<uint8_t, 12>> address;   // NETWORK:NODE form
};

// A server as NW_SERVER or a credentials line gives it: 8 and 12 hex
// digits with a colon between, or a bindery name (1 to 47 printable
// characters, none of them blank, '/', '\\', ':', ';', ',', '*', '?').
// Nothing when it is neither.
std::optional<ServerName> parse_server(std::string_view text);

// Whether two server names are the same, ASCII letters compared without
// regard to case. (Not strncasecmp: the C library picks its version at
// start-up, and that choice costs every program the pages it touches.)
bool same_server(std::string_view a, std::string_view b);

// Asks by SAP for the file server of this name (compared without regard
// to case): a Nearest Service Query, then General
// Service Queries; the first answer that names it, its address into
// *address. Fails with what went wrong.
Status find_by_sap(std::string_view name, std::array<uint8_t, 12>* address);

}  // namespace nwclient::ncp
