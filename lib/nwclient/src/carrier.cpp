#include "nwclient/carrier.h"

#include <vector>

#include <fcntl.h>
#include <sys/time.h>

#include <linux/net_tstamp.h>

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

// The descriptor blocks for receiving, up to the time given; every other
// call on it says MSG_DONTWAIT, so none of them waits.
bool Carrier::let_receives_wait(std::chrono::duration<double> longest) {
    auto usec = std::chrono::duration_cast<std::chrono::microseconds>(longest).count();
    timeval limit{static_cast<time_t>(usec / 1000000), static_cast<suseconds_t>(usec % 1000000)};
    int flags = fcntl(fd(), F_GETFL);
    if (usec <= 0 || flags < 0 ||
        setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        fcntl(fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    waits_ = true;
    return true;
}

// Software stamps of received packets, and no stamp where the kernel has
// none: a packet that came before the kernel began to stamp (which it does
// some time after it is asked, for every socket at once) then carries none,
// where the plain SO_TIMESTAMPNS would give it the time it is read.
bool Carrier::stamp_arrivals() {
    int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    return setsockopt(fd(), SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

Status open_carrier(const Settings& settings, const CarrierOptions& options,
                    std::unique_ptr<Carrier>* out) {
    std::string why;
    std::unique_ptr<Carrier> carrier;
    if (settings.interface) carrier = open_ether_carrier(settings, options, &why);
    else if (settings.server) carrier = open_udp_tunnel(settings, &why);
    else carrier = open_udp_direct(settings, options.udp_port, &why);
    if (!carrier) return Status::failure(why);
    *out = std::move(carrier);
    return {};
}

}  // namespace nwclient
