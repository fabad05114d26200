// IPX over UDP: one IPX packet per datagram, the 30-byte header then the
// data. A Link is one UDP endpoint, with the IPX node that names it: in
// direct mode its own IPv4 address and port; in tunnel-server mode the
// address the server assigned at registration. The IPX driver runs one
// Link; the box emulator runs one per box.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "nwclient/codec.h"
#include "nwclient/settings.h"

namespace nwclient {

// The UDP address a node names: IPv4 address then port, network order.
sockaddr_in node_to_udp(const std::array<uint8_t, 6>& node);
std::array<uint8_t, 6> udp_to_node(const sockaddr_in& address);

// A node has a route in direct mode unless it is the broadcast node or its
// port is 0.
bool node_routable(const std::array<uint8_t, 6>& node);

class Link {
public:
    // Opens the endpoint as the settings say. Direct mode binds
    // settings.address on udp_port (0: an ephemeral port). Tunnel-server
    // mode binds an ephemeral port and registers with the server (once a
    // second, five tries). On failure returns null with *error set.
    static std::unique_ptr<Link> open(const Settings& settings,
                                      uint16_t udp_port, std::string* error);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The UDP socket, non-blocking: poll it for POLLIN, then call receive().
    int fd() const { return fd_; }
    bool tunnelled() const { return tunnelled_; }
    // This endpoint's network and node.
    const std::array<uint8_t, 4>& network() const { return network_; }
    const std::array<uint8_t, 6>& node() const { return node_; }

    // Sends one packet from our network and node and source_socket. False
    // when there is no route (direct mode) or the datagram could not be sent.
    bool send(uint8_t packet_type, const NodeAddress& destination,
              uint16_t source_socket, std::span<const uint8_t> data);

    // Takes the next datagram if one is waiting. Returns true with out
    // filled for an IPX packet to deliver; false when none is waiting.
    // Datagrams that are not IPX packets are dropped, and the tunnel
    // server's keep-alive pings are answered, without returning them.
    bool receive(Packet& out);

private:
    Link() = default;
    int fd_ = -1;
    bool tunnelled_ = false;
    sockaddr_in server_{};
    std::array<uint8_t, 4> network_{};
    std::array<uint8_t, 6> node_{};
};

}  // namespace nwclient
