// A scripted box for the endpoint's cases: a Carrier of its own in direct mode
// that sends to the endpoint's node and socket and reads what the endpoint
// sends. Every case runs in a forked child (nwclient's child.h): the driver
// starts once a process, with the marker fast and just short of its wrap.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>

#include "child.h"
#include "ipx/ipx.h"
#include "nwclient/carrier.h"
#include "nwclient/udp.h"

namespace ipxtest {

using Bytes = std::vector<uint8_t>;

inline const std::map<std::string, std::string> kEnv = {
    {"IPX_TICK_HZ", "1000"}, {"IPX_TICK_START", "65500"}};

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The endpoint's own address, as a box answers to it.
inline nwclient::NodeAddress endpoint() {
    uint8_t a[10];
    IPXGetInternetworkAddress(a);
    nwclient::NodeAddress n;
    std::memcpy(n.network.data(), a, 4);
    std::memcpy(n.node.data(), a + 4, 6);
    n.socket = ntohs(isocket);
    return n;
}

class ScriptedBox {
public:
    ScriptedBox() {
        nwclient::Status s = nwclient::open_carrier(nwclient::Settings{}, {}, &link_);
        EXPECT_TRUE(link_) << s.message();
    }

    // Where the endpoint sends to reach this box.
    IPXAddress address(uint16_t socket = VSP_SOCKET) const {
        IPXAddress a{};
        std::memcpy(a.network, link_->network().data(), 4);
        std::memcpy(a.node, link_->node().data(), 6);
        put_be16(a.socket, socket);
        return a;
    }
    const std::array<uint8_t, 6>& node() const { return link_->node(); }

    void send(const Bytes& data) { send_to(endpoint(), data); }
    void send_to(const nwclient::NodeAddress& to, const Bytes& data) {
        ASSERT_TRUE(link_->send(4, to, VSP_SOCKET, {data.data(), data.size()}));
    }

    // The next packet the endpoint sent here, within ms milliseconds.
    bool take(nwclient::Packet& out, int ms = 2000) {
        for (;;) {
            pollfd p{link_->fd(), POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return false;
            if (link_->receive(out)) return true;
        }
    }

private:
    std::unique_ptr<nwclient::Carrier> link_;
};

// A packet whose data says which it is, n bytes long.
inline Bytes numbered(uint8_t id, std::size_t n) { return Bytes(n, id); }

}  // namespace ipxtest
