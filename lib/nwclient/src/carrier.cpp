#include "nwclient/carrier.h"

#include "ether_carrier.h"
#include "udp_carrier.h"

namespace nwclient {

bool Carrier::send(uint8_t packet_type, const NodeAddress& destination, uint16_t source_socket,
                   std::span<const uint8_t> data) {
    if (data.size() > kIpxMaxData) return false;
    NodeAddress source{network_, node_, source_socket};
    uint8_t packet[kIpxHeaderSize + kIpxMaxData];
    std::size_t size = build_datagram(packet_type, destination, source, data, packet);
    return send_packet({packet, size}, destination.node);
}

std::unique_ptr<Carrier> open_carrier(const Settings& settings, const CarrierOptions& options,
                                      std::string* error) {
    if (settings.interface) return open_ether_carrier(settings, options, error);
    if (settings.server) return open_udp_tunnel(settings, error);
    return open_udp_direct(settings, options.udp_port, error);
}

}  // namespace nwclient
