// IPX over UDP. Direct mode sends a packet to the address written in its
// destination node; tunnel-server mode sends everything to the server,
// which reads the same node to forward it.
#include "udp_carrier.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "nwclient/diag.h"
#include "nwclient/udp.h"
#include "arrival.h"
#include "node_memory.h"
#include "send_room.h"

namespace nwclient {

namespace {

// The socket on which a tunnel server talks to its clients: registration
// and keep-alive.
constexpr uint16_t kTunnelSocket = 2;
constexpr int kRegisterTries = 5;
constexpr auto kRegisterWait = std::chrono::seconds(1);
// A server with a slot free answers a request for a new node at once; one
// left unanswered this long means a full server, and the program then
// looks this often for a node that another program has given up. It looks
// often: a program starting just then takes the node as soon as it is
// free. Switching sooner could leave the new slot, assigned after all, to
// no one.
constexpr auto kFullAfter = std::chrono::milliseconds(100);
constexpr auto kFreedLook = std::chrono::milliseconds(5);

// Big enough to see that a datagram is too big to be an IPX packet.
constexpr std::size_t kDatagramRoom = 2048;

// Whether a datagram from this UDP address may claim to come from node. A
// program that binds 0.0.0.0 writes that in its node and sends from
// whichever local address the route picks; such a node is no other box's,
// so its port alone is checked.
bool sent_from(const std::array<uint8_t, 6>& node, const sockaddr_in& from) {
    std::array<uint8_t, 6> seen = udp_to_node(from);
    bool any_address = node[0] == 0 && node[1] == 0 && node[2] == 0 && node[3] == 0;
    return any_address ? node[4] == seen[4] && node[5] == seen[5] : node == seen;
}

bool broadcast(const std::array<uint8_t, 6>& node) {
    for (uint8_t b : node)
        if (b != 0xFF) return false;
    return true;
}

// Sends one datagram, waiting briefly for room when the socket buffer is
// full rather than losing the packet at once.
bool send_datagram(int fd, std::span<const uint8_t> datagram, const sockaddr_in* to) {
    return send_with_room(fd, datagram.data(), datagram.size(),
                          reinterpret_cast<const sockaddr*>(to), to ? sizeof *to : 0);
}

std::size_t send_datagrams(int fd, std::span<const std::span<const uint8_t>> datagrams,
                           const sockaddr_in* to) {
    return send_all_with_room(fd, datagrams, reinterpret_cast<const sockaddr*>(to),
                              to ? sizeof *to : 0);
}

// Takes the next datagram that decodes as an IPX packet, and the UDP
// address it came from when from is given; false when none is waiting.
// Only the first look may wait, as flags say.
bool receive_datagram(int fd, Packet& out, int flags = MSG_DONTWAIT, sockaddr_in* from = nullptr) {
    uint8_t datagram[kDatagramRoom];
    for (;; flags = MSG_DONTWAIT) {
        sockaddr_in sender{};
        socklen_t sender_len = sizeof sender;
        int64_t arrived = 0;
        ssize_t n = receive_stamped(fd, datagram, MSG_TRUNC | flags,
                                    reinterpret_cast<sockaddr*>(&sender), &sender_len, &arrived);
        if (n < 0) {
            // A refused earlier send shows up here; it says nothing of what
            // is waiting.
            if (errno == EINTR || errno == ECONNREFUSED) continue;
            return false;
        }
        if (static_cast<std::size_t>(n) > sizeof datagram) continue;
        if (!parse_datagram({datagram, static_cast<std::size_t>(n)}, out)) continue;
        out.arrived = arrived;
        if (from) *from = sender;
        return true;
    }
}

// What the kernel may hold for the carrier's socket.
constexpr int kReceiveRoom = 4 << 20;

// One UDP socket, closed with the carrier.
class UdpCarrier : public Carrier {
public:
    ~UdpCarrier() override {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const override { return fd_; }

    // Creates the socket and binds it.
    Status bind_to(in_addr address, uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return Status::failure(os_error("socket"));
        // A whole fleet's replies to one poll, or a thousand boxes' requests
        // to the emulator, come in one burst: they wait in the kernel rather
        // than being dropped there. The kernel caps the size at its maximum.
        int room = kReceiveRoom;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr = address;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            char host[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &address, host, sizeof host);
            std::string what = "IPX_ADDRESS=\"" + std::string(host) + "\" cannot be bound";
            if (port != 0) what += " on UDP port " + std::to_string(port);
            return Status::failure(os_error(what));
        }
        return {};
    }

protected:
    int fd_ = -1;
};

class UdpDirect final : public UdpCarrier {
public:
    Status open(const Settings& settings, uint16_t udp_port) {
        if (Status s = bind_to(settings.address, udp_port); !s.ok()) return s;
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
            return Status::failure(os_error("getsockname"));
        std::memcpy(network_.data(), settings.network, 4);
        node_ = udp_to_node(local);
        return {};
    }

    Medium medium() const override { return Medium::udp_direct; }
    bool reaches(const std::array<uint8_t, 6>& immediate) const override {
        return node_routable(immediate);
    }
    bool send_packet(std::span<const uint8_t> packet,
                     const std::array<uint8_t, 6>& immediate) override {
        if (!reaches(immediate)) return false;
        sockaddr_in to = node_to_udp(immediate);
        return send_datagram(fd_, packet, &to);
    }
    std::size_t send_packets(std::span<const std::span<const uint8_t>> packets,
                             const std::array<uint8_t, 6>& immediate) override {
        if (!reaches(immediate)) return 0;
        sockaddr_in to = node_to_udp(immediate);
        return send_datagrams(fd_, packets, &to);
    }
    // In direct mode a node is a UDP address, so the node a packet claims
    // to come from can be checked against the address it did come from: a
    // packet that names another's node is forged, and one sent to a node
    // that is neither ours nor everyone's was never meant for us.
    bool receive(Packet& out) override {
        sockaddr_in from{};
        while (receive_datagram(fd_, out, receive_flags(), &from)) {
            if (from.sin_family != AF_INET || !sent_from(out.source.node, from)) continue;
            if (out.destination.node != node_ && !broadcast(out.destination.node)) continue;
            return true;
        }
        return false;
    }
};

class UdpTunnel final : public UdpCarrier {
public:
    Status open(const Settings& settings) {
        // The port is the server's business: any will do, and the server
        // tells us the address it sees.
        if (Status s = bind_to(in_addr{htonl(INADDR_ANY)}, 0); !s.ok()) return s;
        // Connected to the server, the socket hears nobody else.
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&*settings.server),
                    sizeof *settings.server) != 0)
            return Status::failure(os_error("connect"));
        if (!register_with_server(*settings.server))
            return Status::failure("tunnel server " + udp_text(*settings.server) +
                                   " did not answer the registration");
        return {};
    }

    Medium medium() const override { return Medium::udp_tunnel; }
    // The server knows the rest of the way.
    bool reaches(const std::array<uint8_t, 6>&) const override { return true; }
    bool send_packet(std::span<const uint8_t> packet,
                     const std::array<uint8_t, 6>&) override {
        return send_datagram(fd_, packet, nullptr);
    }
    std::size_t send_packets(std::span<const std::span<const uint8_t>> packets,
                             const std::array<uint8_t, 6>&) override {
        return send_datagrams(fd_, packets, nullptr);
    }
    bool receive(Packet& out) override {
        while (receive_datagram(fd_, out, receive_flags())) {
            if (out.destination.socket != kTunnelSocket) return true;
            // The server's own traffic: a ping wants an answer, and a late
            // answer to a repeated registration is of no further use.
            if (broadcast(out.destination.node)) {
                NodeAddress to = out.source;
                to.socket = kTunnelSocket;
                send(0, to, kTunnelSocket, {});
            }
        }
        return false;
    }

private:
    // The answer to a registration names the address that the server
    // assigned us. A registration from a node that the server assigned
    // before takes that node's slot again (DOSBox's server answers with the
    // address it sees now), so a remembered node is asked for first. While
    // a full server leaves a request for a new slot unanswered, a node that
    // another program gives up as it ends is taken at once.
    bool register_with_server(const sockaddr_in& server) {
        claim_.emplace(server);
        NodeClaim& claim = *claim_;
        const auto deadline = std::chrono::steady_clock::now() + kRegisterTries * kRegisterWait;
        auto resend = std::chrono::steady_clock::now();
        auto look = resend + kFullAfter;
        Packet reply;
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            if (!claim.remembered() && now >= look) {
                if (claim.take_freed()) resend = now;
                look = now + kFreedLook;
            }
            if (now >= resend) {
                NodeAddress tunnel;
                tunnel.socket = kTunnelSocket;
                NodeAddress from = tunnel;
                from.network = claim.network();
                from.node = claim.node();
                uint8_t request[kIpxHeaderSize];
                build_datagram(0, tunnel, from, {}, request);
                send_datagram(fd_, request, nullptr);
                resend = now + kRegisterWait;
                if (!claim.remembered()) look = std::max(look, now + kFullAfter);
            }
            auto until = std::min(resend, deadline);
            if (!claim.remembered()) until = std::min(until, look);
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
            pollfd p{fd_, POLLIN, 0};
            int rc = poll(&p, 1, static_cast<int>(left.count()));
            if (rc < 0 && errno != EINTR) return false;
            if (rc <= 0) continue;
            while (receive_datagram(fd_, reply)) {
                if (reply.length != 0 || reply.destination.socket != kTunnelSocket ||
                    reply.source.socket != kTunnelSocket)
                    continue;
                network_ = reply.destination.network;
                node_ = reply.destination.node;
                claim.keep(network_, node_);
                return true;
            }
        }
    }

    // Held for as long as the carrier is open: no other program of ours
    // registers with this node meanwhile.
    std::optional<NodeClaim> claim_;
};

}  // namespace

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

std::string udp_text(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

bool node_routable(const std::array<uint8_t, 6>& node) {
    return !broadcast(node) && (node[4] != 0 || node[5] != 0);
}

Status open_udp_direct(const Settings& settings, uint16_t udp_port, std::unique_ptr<Carrier>* out) {
    auto carrier = std::make_unique<UdpDirect>();
    if (Status s = carrier->open(settings, udp_port); !s.ok()) return s;
    *out = std::move(carrier);
    return {};
}

Status open_udp_tunnel(const Settings& settings, std::unique_ptr<Carrier>* out) {
    auto carrier = std::make_unique<UdpTunnel>();
    if (Status s = carrier->open(settings); !s.ok()) return s;
    *out = std::move(carrier);
    return {};
}

}  // namespace nwclient
