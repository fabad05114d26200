#include "nwclient/carrier.h"

#include <vector>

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

std::size_t Carrier::send_packets(std::span<const std::span<const uint8_t>> packets,
                                  const std::array<uint8_t, 6>& immediate) {
    std::size_t sent = 0;
    while (sent < packets.size() && send_packet(packets[sent], immediate)) ++sent;
    return sent;
}

std::size_t Carrier::send_all(uint8_t packet_type, const NodeAddress& destination,
                              uint16_t source_socket,
                              std::span<const std::span<const uint8_t>> datas) {
    constexpr std::size_t kRoom = kIpxHeaderSize + kIpxMaxData;
    NodeAddress source{network_, node_, source_socket};
    std::vector<uint8_t> room(datas.size() * kRoom);
    std::vector<std::span<const uint8_t>> packets;
    packets.reserve(datas.size());
    for (std::size_t i = 0; i < datas.size(); ++i) {
        if (datas[i].size() > kIpxMaxData) break;
        uint8_t* at = room.data() + i * kRoom;
        packets.emplace_back(at, build_datagram(packet_type, destination, source, datas[i], at));
    }
    return send_packets(packets, destination.node);
}

std::unique_ptr<Carrier> open_carrier(const Settings& settings, const CarrierOptions& options,
                                      std::string* error) {
    if (settings.interface) return open_ether_carrier(settings, options, error);
    if (settings.server) return open_udp_tunnel(settings, error);
    return open_udp_direct(settings, options.udp_port, error);
}

}  // namespace nwclient
