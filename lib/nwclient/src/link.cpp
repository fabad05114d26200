// IPX over UDP. The node of an endpoint is the UDP address it is reached
// at, so a packet needs no table to find its way: direct mode sends it to
// the address written in the destination node, tunnel-server mode sends
// everything to the server, which reads the same node to forward it.
#include "nwclient/link.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nwclient {

namespace {

// The socket on which a tunnel server talks to its clients: registration
// and keep-alive.
constexpr uint16_t kTunnelSocket = 2;
constexpr int kRegisterTries = 5;
constexpr auto kRegisterWait = std::chrono::seconds(1);

// Big enough to see that a datagram is too big to be an IPX packet.
constexpr std::size_t kDatagramRoom = 2048;

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put_address(uint8_t* p, const NodeAddress& a) {
    std::memcpy(p, a.network.data(), 4);
    std::memcpy(p + 4, a.node.data(), 6);
    put16(p + 10, a.socket);
}

NodeAddress get_address(const uint8_t* p) {
    NodeAddress a;
    std::memcpy(a.network.data(), p, 4);
    std::memcpy(a.node.data(), p + 4, 6);
    a.socket = get16(p + 10);
    return a;
}

bool broadcast(const std::array<uint8_t, 6>& node) {
    for (uint8_t b : node)
        if (b != 0xFF) return false;
    return true;
}

std::string os_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Sends one datagram, waiting briefly for room when the socket buffer is
// full rather than losing the packet at once.
bool send_datagram(int fd, const uint8_t* data, std::size_t size, const sockaddr_in* to) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t n = to ? sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(to),
                                sizeof *to)
                       : send(fd, data, size, 0);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n >= 0) return false;
        if (errno == EINTR) {
            --attempt;
            continue;
        }
        if (errno != EAGAIN && errno != ENOBUFS) return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
    }
    return false;
}

// Registers with the tunnel server: the answer names the address that the
// server assigned us.
bool register_with_server(int fd, std::array<uint8_t, 4>& network,
                          std::array<uint8_t, 6>& node) {
    NodeAddress tunnel;
    tunnel.socket = kTunnelSocket;
    uint8_t request[kIpxHeaderSize];
    build_datagram(0, tunnel, tunnel, {}, request);
    uint8_t datagram[kDatagramRoom];
    Packet reply;
    for (int attempt = 0; attempt < kRegisterTries; ++attempt) {
        send_datagram(fd, request, sizeof request, nullptr);
        auto deadline = std::chrono::steady_clock::now() + kRegisterWait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            int rc = poll(&p, 1, static_cast<int>(left.count()) + 1);
            if (rc < 0 && errno != EINTR) return false;
            if (rc <= 0) continue;
            ssize_t n = recv(fd, datagram, sizeof datagram, MSG_TRUNC);
            if (n < 0 || static_cast<std::size_t>(n) > sizeof datagram) continue;
            if (!parse_datagram({datagram, static_cast<std::size_t>(n)}, reply)) continue;
            if (reply.length != 0 || reply.destination.socket != kTunnelSocket ||
                reply.source.socket != kTunnelSocket)
                continue;
            network = reply.destination.network;
            node = reply.destination.node;
            return true;
        }
    }
    return false;
}

}  // namespace

bool parse_datagram(std::span<const uint8_t> datagram, Packet& out) {
    if (datagram.size() < kIpxHeaderSize) return false;
    const uint8_t* p = datagram.data();
    if (get16(p + 2) != datagram.size()) return false;
    std::size_t length = datagram.size() - kIpxHeaderSize;
    if (length > kIpxMaxData) return false;
    std::memcpy(out.header.data(), p, kIpxHeaderSize);
    out.packet_type = p[5];
    out.destination = get_address(p + 6);
    out.source = get_address(p + 18);
    std::memcpy(out.data.data(), p + kIpxHeaderSize, length);
    out.length = length;
    return true;
}

std::size_t build_datagram(uint8_t packet_type, const NodeAddress& destination,
                           const NodeAddress& source, std::span<const uint8_t> data,
                           uint8_t* out) {
    if (data.size() > kIpxMaxData) return 0;
    std::size_t size = kIpxHeaderSize + data.size();
    put16(out, 0xFFFF);
    put16(out + 2, static_cast<uint16_t>(size));
    out[4] = 0;
    out[5] = packet_type;
    put_address(out + 6, destination);
    put_address(out + 18, source);
    if (!data.empty()) std::memcpy(out + kIpxHeaderSize, data.data(), data.size());
    return size;
}

sockaddr_in node_to_udp(const std::array<uint8_t, 6>& node) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr.s_addr, node.data(), 4);
    std::memcpy(&a.sin_port, node.data() + 4, 2);
    return a;
}

std::array<uint8_t, 6> udp_to_node(const sockaddr_in& address) {
    std::array<uint8_t, 6> node{};
    std::memcpy(node.data(), &address.sin_addr.s_addr, 4);
    std::memcpy(node.data() + 4, &address.sin_port, 2);
    return node;
}

bool node_routable(const std::array<uint8_t, 6>& node) {
    return !broadcast(node) && (node[4] != 0 || node[5] != 0);
}

std::unique_ptr<Link> Link::open(const Settings& settings, uint16_t udp_port,
                                 std::string* error) {
    std::unique_ptr<Link> link(new Link());
    link->fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (link->fd_ < 0) {
        if (error) *error = os_error("socket");
        return nullptr;
    }
    // Through a server the port is the server's business: any will do,
    // and the server tells us the address it sees.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = settings.server ? 0 : htons(udp_port);
    local.sin_addr = settings.server ? in_addr{htonl(INADDR_ANY)} : settings.address;
    if (bind(link->fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        if (error) *error = os_error("bind");
        return nullptr;
    }
    if (!settings.server) {
        socklen_t len = sizeof local;
        if (getsockname(link->fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
            if (error) *error = os_error("getsockname");
            return nullptr;
        }
        std::memcpy(link->network_.data(), settings.network, 4);
        link->node_ = udp_to_node(local);
        return link;
    }

    // Connected to the server, the socket hears nobody else.
    link->tunnelled_ = true;
    link->server_ = *settings.server;
    if (connect(link->fd_, reinterpret_cast<const sockaddr*>(&link->server_),
                sizeof link->server_) != 0) {
        if (error) *error = os_error("connect");
        return nullptr;
    }
    if (!register_with_server(link->fd_, link->network_, link->node_)) {
        if (error) *error = "the tunnel server does not answer";
        return nullptr;
    }
    return link;
}

Link::~Link() {
    if (fd_ >= 0) close(fd_);
}

bool Link::send(uint8_t packet_type, const NodeAddress& destination, uint16_t source_socket,
                std::span<const uint8_t> data) {
    if (data.size() > kIpxMaxData) return false;
    if (!tunnelled_ && !node_routable(destination.node)) return false;
    NodeAddress source{network_, node_, source_socket};
    uint8_t datagram[kIpxHeaderSize + kIpxMaxData];
    std::size_t size = build_datagram(packet_type, destination, source, data, datagram);
    if (tunnelled_) return send_datagram(fd_, datagram, size, nullptr);
    sockaddr_in to = node_to_udp(destination.node);
    return send_datagram(fd_, datagram, size, &to);
}

bool Link::receive(Packet& out) {
    uint8_t datagram[kDatagramRoom];
    for (;;) {
        ssize_t n = recv(fd_, datagram, sizeof datagram, MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0) {
            // A refused earlier send shows up here; it says nothing of what
            // is waiting.
            if (errno == EINTR || errno == ECONNREFUSED) continue;
            return false;
        }
        if (static_cast<std::size_t>(n) > sizeof datagram) continue;
        if (!parse_datagram({datagram, static_cast<std::size_t>(n)}, out)) continue;
        if (tunnelled_ && out.destination.socket == kTunnelSocket) {
            // The server's own traffic: a ping wants an answer, and a late
            // answer to a repeated registration is of no further use.
            if (broadcast(out.destination.node)) {
                NodeAddress to = out.source;
                to.socket = kTunnelSocket;
                send(0, to, kTunnelSocket, {});
            }
            continue;
        }
        return true;
    }
}

}  // namespace nwclient
