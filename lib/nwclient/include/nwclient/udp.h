// IPX over UDP: a node is the UDP address it is reached at, IPv4 address
// then port, network order, so a packet needs no table to find its way.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <netinet/in.h>

namespace nwclient {

sockaddr_in node_to_udp(const std::array<uint8_t, 6>& node);
std::array<uint8_t, 6> udp_to_node(const sockaddr_in& address);

// A node has a route in direct mode unless it is the broadcast node or its
// port is 0.
bool node_routable(const std::array<uint8_t, 6>& node);

// "A.B.C.D:PORT", as a reason line names a UDP address.
std::string udp_text(const sockaddr_in& address);

}  // namespace nwclient
