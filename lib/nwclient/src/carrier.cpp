#include "nwclient/carrier.h"

#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <linux/errqueue.h>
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
    stamps_ = setsockopt(fd(), SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
    return stamps_;
}

int64_t arrival_clock_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

ssize_t receive_stamped(int fd, std::span<uint8_t> room, int flags, sockaddr* from,
                        socklen_t* from_size, int64_t* arrived) {
    iovec data{room.data(), room.size()};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(scm_timestamping))];
    msghdr m{};
    m.msg_name = from;
    m.msg_namelen = from ? *from_size : 0;
    m.msg_iov = &data;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &m, flags);
    *arrived = 0;
    if (n < 0) return n;
    if (from) *from_size = m.msg_namelen;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING ||
            c->cmsg_len < CMSG_LEN(sizeof(scm_timestamping)))
            continue;
        scm_timestamping at;
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        *arrived = int64_t{at.ts[0].tv_sec} * 1000000000 + at.ts[0].tv_nsec;
    }
    return n;
}

std::unique_ptr<Carrier> open_carrier(const Settings& settings, const CarrierOptions& options,
                                      std::string* error) {
    if (settings.interface) return open_ether_carrier(settings, options, error);
    if (settings.server) return open_udp_tunnel(settings, error);
    return open_udp_direct(settings, options.udp_port, error);
}

}  // namespace nwclient
