// A small tunnel server of our own, run on a thread, enough to watch the link's side of the
// protocol: it assigns each client the address it sees, forwards by
// destination node, pings on request and counts the answers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nwclient/carrier.h"
#include "nwclient/udp.h"

namespace nwtest {

class FakeTunnelServer {
public:
    // silent: never answers anything (a server that is not there).
    explicit FakeTunnelServer(bool silent = false) : silent_(silent) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        address_ = a;
        node_ = nwclient::udp_to_node(a);
        // A silent server needs no thread: nobody reads what is sent to it.
        if (!silent_) thread_ = std::thread([this] { run(); });
    }
    ~FakeTunnelServer() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }

    const sockaddr_in& address() const { return address_; }
    std::string host_port() const {
        return "127.0.0.1:" + std::to_string(ntohs(address_.sin_port));
    }
    int registrations() const { return registrations_; }
    int ping_answers() const { return ping_answers_; }

    // Pings one client, as a server does to keep its table fresh.
    void ping(const std::array<uint8_t, 6>& client) {
        nwclient::NodeAddress to, from;
        to.node.fill(0xFF);
        to.socket = 2;
        from.node = node_;
        from.socket = 2;
        uint8_t datagram[nwclient::kIpxHeaderSize];
        nwclient::build_datagram(0, to, from, {}, datagram);
        sockaddr_in udp = nwclient::node_to_udp(client);
        sendto(fd_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&udp),
               sizeof udp);
    }

private:
    void run() {
        while (!done_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t datagram[1024];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, datagram, sizeof datagram, 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
            nwclient::Packet packet;
            if (n < 0 ||
                !nwclient::parse_datagram({datagram, static_cast<std::size_t>(n)}, packet))
                continue;
            const std::array<uint8_t, 6> zero{};
            if (packet.destination.socket == 2 && packet.destination.node == zero) {
                ++registrations_;
                nwclient::NodeAddress to{{}, nwclient::udp_to_node(from), 2};
                nwclient::NodeAddress me{{}, node_, 2};
                uint8_t reply[nwclient::kIpxHeaderSize];
                nwclient::build_datagram(0, to, me, {}, reply);
                sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from),
                       sizeof from);
                continue;
            }
            if (packet.destination.socket == 2 && packet.destination.node == node_) {
                if (packet.length == 0 && packet.source.socket == 2 &&
                    packet.source.node == nwclient::udp_to_node(from))
                    ++ping_answers_;
                continue;
            }
            sockaddr_in to = nwclient::node_to_udp(packet.destination.node);
            sendto(fd_, datagram, static_cast<std::size_t>(n), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }

    bool silent_;
    int fd_ = -1;
    sockaddr_in address_{};
    std::array<uint8_t, 6> node_{};
    std::atomic<bool> done_{false};
    std::atomic<int> registrations_{0}, ping_answers_{0};
    std::thread thread_;
};

}  // namespace nwtest
