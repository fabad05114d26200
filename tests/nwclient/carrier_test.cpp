// The wire: the datagram codec, the node's UDP address, two endpoints
// talking directly, and the tunnel server's side of the protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_server.h"
#include "nwclient/carrier.h"
#include "nwclient/udp.h"

using nwclient::Carrier;
using nwclient::NodeAddress;
using nwclient::Packet;

namespace {

// Checks the carrier from the inside out: first the codec on plain byte arrays, then links over
// real loopback sockets, direct and through a fake tunnel server. The link tests open their own
// carriers, build a peer's address from its network, node and a socket number, send, and wait on
// the receiving side. No state passes between tests. Several checks depend on order: what must be
// dropped goes out before a good packet, and a final receive shows that nothing else is queued.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Waits for one packet on the link: false when none came within two seconds.
bool take(Carrier& link, Packet& out, int ms = 2000) {
    // A readable descriptor need not yield a packet: receive returns false for a datagram it
    // drops, and the loop then polls again. Each round starts the wait anew, so ms limits the gap
    // between datagrams, not the total time.
    for (;;) {
        pollfd p{link.fd(), POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        if (link.receive(out)) return true;
    }
}

std::unique_ptr<Carrier> open_direct() {
    std::unique_ptr<Carrier> link;
    // Settings without a server give a direct link. A failed open is only recorded here and a null
    // pointer returned, so callers must test it before use.
    nwclient::Status s = nwclient::open_carrier(nwclient::Settings{}, {}, &link);
    EXPECT_TRUE(link) << s.message();
    return link;
}

NodeAddress address_of(const Carrier& link, uint16_t socket) {
    return NodeAddress{link.network(), link.node(), socket};
}

// A datagram sent from a plain UDP socket, as anything on the net may send.
void send_raw(const Carrier& to, const std::vector<uint8_t>& datagram) {
    // The bytes go out as given, without build_datagram, so a test can send lengths that the codec
    // would refuse to build.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = nwclient::node_to_udp(to.node());
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a),
           sizeof a);
    close(fd);
}

TEST(Codec, BuildThenParse) {
    NodeAddress to{{0, 0, 0, 1}, {0x7f, 0, 0, 1, 0xa0, 0xf1}, 0x8116};
    NodeAddress from{{0, 0, 0, 1}, {0x7f, 0, 0, 1, 0x12, 0x34}, 0x4000};
    auto data = bytes("\xAB\x1C\x30");
    uint8_t datagram[nwclient::kIpxHeaderSize + nwclient::kIpxMaxData];
    std::size_t n = nwclient::build_datagram(4, to, from, data, datagram);
    ASSERT_EQ(n, 33u);
    // The length field at offset 2 is 0x0021, that is 33: 30 bytes of header and 3 of data.
    // Numbers stand high byte first, so socket 0x8116 is 0x81, 0x16. The destination starts at
    // offset 6, the source at 18 and the data at 30.
    const uint8_t expect[33] = {0xFF, 0xFF, 0x00, 0x21, 0x00, 0x04,
                                0, 0, 0, 1, 0x7f, 0, 0, 1, 0xa0, 0xf1, 0x81, 0x16,
                                0, 0, 0, 1, 0x7f, 0, 0, 1, 0x12, 0x34, 0x40, 0x00,
                                0xAB, 0x1C, 0x30};
    EXPECT_EQ(std::memcmp(datagram, expect, n), 0);

    Packet p;
    ASSERT_TRUE(nwclient::parse_datagram({datagram, n}, p));
    EXPECT_EQ(p.packet_type, 4);
    EXPECT_EQ(p.destination, to);
    EXPECT_EQ(p.source, from);
    EXPECT_EQ(p.length, 3u);
    EXPECT_EQ(std::memcmp(p.data.data(), data.data(), 3), 0);
    EXPECT_EQ(std::memcmp(p.header.data(), expect, 30), 0);
}

TEST(Codec, MalformedDatagramsAreNotPackets) {
    // Makes a zeroed datagram of one size that claims another: (40, 41) puts 0x00, 0x29 in bytes 2
    // and 3 of a 40-byte array.
    auto datagram = [](std::size_t size, std::size_t length_field) {
        std::vector<uint8_t> d(size, 0);
        if (size >= 4) {
            d[2] = static_cast<uint8_t>(length_field >> 8);
            d[3] = static_cast<uint8_t>(length_field);
        }
        return d;
    };
    // The length field must equal the datagram's size exactly. The limits are tried from both
    // sides: 29 and 30 bytes for the header, 576 (30 + 546) and 577 for the data.
    struct Case {
        const char* what;
        std::vector<uint8_t> d;
        bool ipx;
    } cases[] = {
        {"empty", {}, false},
        {"29 bytes", datagram(29, 29), false},
        {"header only", datagram(30, 30), true},
        {"length says more", datagram(40, 41), false},
        {"length says less", datagram(40, 39), false},
        {"546 data bytes", datagram(576, 576), true},
        {"547 data bytes", datagram(577, 577), false},
    };
    for (const Case& c : cases) {
        Packet p;
        EXPECT_EQ(nwclient::parse_datagram(c.d, p), c.ipx) << c.what;
    }
    // The buffer has room for the oversized packet, so the result 0 comes from the data limit and
    // not from a short buffer.
    uint8_t out[nwclient::kIpxHeaderSize + nwclient::kIpxMaxData + 1];
    std::vector<uint8_t> too_much(nwclient::kIpxMaxData + 1);
    EXPECT_EQ(nwclient::build_datagram(4, {}, {}, too_much, out), 0u);
}

TEST(Codec, NodeNamesTheUdpAddress) {
    // The first four bytes are the IPv4 address and the last two the port, both in network order:
    // 0xa0, 0xf1 is port 41201.
    std::array<uint8_t, 6> node{0x7f, 0x00, 0x00, 0x01, 0xa0, 0xf1};
    sockaddr_in a = nwclient::node_to_udp(node);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7f000001u);
    EXPECT_EQ(ntohs(a.sin_port), 0xa0f1);
    EXPECT_EQ(nwclient::udp_to_node(a), node);

    EXPECT_TRUE(nwclient::node_routable(node));
    EXPECT_FALSE(nwclient::node_routable({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(nwclient::node_routable({0x7f, 0, 0, 1, 0, 0}));
    // Only the full broadcast node is refused: with 0xFE last, this is port 65534 and counts as
    // routable.
    EXPECT_TRUE(nwclient::node_routable({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(DirectLink, TwoEndpointsExchangePackets) {
    auto a = open_direct(), b = open_direct();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->medium(), nwclient::Medium::udp_direct);
    EXPECT_EQ(a->node()[0], 127);
    EXPECT_EQ(a->node()[3], 1);
    EXPECT_NE(a->node(), b->node());
    EXPECT_EQ(a->network(), (std::array<uint8_t, 4>{}));

    ASSERT_TRUE(a->send(4, address_of(*b, 0x8116), 0x4001, bytes("\xAB\x1C\x01")));
    Packet p;
    ASSERT_TRUE(take(*b, p));
    EXPECT_EQ(p.packet_type, 4);
    EXPECT_EQ(p.source, address_of(*a, 0x4001));
    EXPECT_EQ(p.destination, address_of(*b, 0x8116));
    EXPECT_EQ(p.length, 3u);

    // The reply goes to the source address taken from the received packet, as a server would
    // answer. The next take overwrites p, so the address must be used first.
    ASSERT_TRUE(b->send(4, p.source, 0x8116, std::vector<uint8_t>{0}));
    ASSERT_TRUE(take(*a, p));
    EXPECT_EQ(p.source, address_of(*b, 0x8116));
    EXPECT_EQ(p.length, 1u);
    // This relies on receive returning false, not waiting, when nothing is queued.
    EXPECT_FALSE(a->receive(p));
}

TEST(DirectLink, NoRouteForBroadcastOrPortZero) {
    auto a = open_direct();
    ASSERT_TRUE(a);
    NodeAddress broadcast{{}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x8116};
    NodeAddress port_zero{{}, {0x7f, 0, 0, 1, 0, 0}, 0x8116};
    EXPECT_FALSE(a->send(4, broadcast, 0x4000, {}));
    EXPECT_FALSE(a->send(4, port_zero, 0x4000, {}));
    std::vector<uint8_t> too_much(nwclient::kIpxMaxData + 1);
    // The address is routable here, so only the 547 data bytes can make the send fail.
    EXPECT_FALSE(a->send(4, address_of(*a, 0x4000), 0x4000, too_much));
}

TEST(DirectLink, DropsWhatIsNotAnIpxPacket) {
    auto a = open_direct(), b = open_direct();
    ASSERT_TRUE(a && b);
    send_raw(*b, bytes("short"));
    send_raw(*b, std::vector<uint8_t>(40, 0));           // length field 0
    std::vector<uint8_t> big(577, 0);                    // 547 data bytes
    // 577 is 0x0241, so the bytes are 0x02 and 0x41. The length field agrees with the size, which
    // leaves the data limit as the only ground for dropping it.
    big[2] = 577 >> 8;
    big[3] = 577 & 0xFF;
    send_raw(*b, big);
    std::vector<uint8_t> huge(3000, 0);                  // larger than any packet
    send_raw(*b, huge);
    // The good packet goes last: once it is taken, the four datagrams before it have been passed
    // over.
    ASSERT_TRUE(a->send(4, address_of(*b, 0x8116), 0x4000, bytes("ok")));
    Packet p;
    ASSERT_TRUE(take(*b, p));
    EXPECT_EQ(p.length, 2u);
    EXPECT_EQ(p.data[0], 'o');
    EXPECT_FALSE(b->receive(p));
}

TEST(DirectLink, AddressThatCannotBeBound) {
    nwclient::Settings s;
    inet_pton(AF_INET, "192.0.2.1", &s.address);   // TEST-NET-1: not ours
    std::unique_ptr<Carrier> link;
    nwclient::Status status = nwclient::open_carrier(s, {}, &link);
    EXPECT_FALSE(status.ok());
    // A failed open must leave the pointer null as well as return an error, since other callers
    // test only the pointer.
    EXPECT_FALSE(link);
    EXPECT_NE(status.message(), "");
}

// Setting the server address is what turns a direct link into a tunnelled one.
nwclient::Settings through(const nwtest::FakeTunnelServer& server) {
    nwclient::Settings s;
    s.server = server.address();
    return s;
}

TEST(TunnelLink, RegistersAndIsForwarded) {
    // Declared before the links, the server is destroyed after them.
    nwtest::FakeTunnelServer server;
    std::unique_ptr<Carrier> a, b;
    nwclient::Status s = nwclient::open_carrier(through(server), {}, &a);
    ASSERT_TRUE(a) << s.message();
    s = nwclient::open_carrier(through(server), {}, &b);
    ASSERT_TRUE(b) << s.message();
    EXPECT_EQ(a->medium(), nwclient::Medium::udp_tunnel);
    // The count is read without waiting, so each open must have finished its registration before
    // it returned.
    EXPECT_EQ(server.registrations(), 2);
    // The server saw us at a loopback address and our own port.
    EXPECT_EQ(a->node()[0], 127);
    EXPECT_NE(a->node(), b->node());

    ASSERT_TRUE(a->send(4, address_of(*b, 0x8116), 0x4000, bytes("\xAB\x1C\x30")));
    Packet p;
    ASSERT_TRUE(take(*b, p));
    EXPECT_EQ(p.source, address_of(*a, 0x4000));
    EXPECT_EQ(p.length, 3u);
}

TEST(TunnelLink, AnswersKeepAlivePings) {
    nwtest::FakeTunnelServer server;
    std::unique_ptr<Carrier> a;
    nwclient::Status s = nwclient::open_carrier(through(server), {}, &a);
    ASSERT_TRUE(a) << s.message();
    server.ping(a->node());
    Packet p;
    EXPECT_FALSE(take(*a, p, 500));   // the ping is answered, not delivered
    // The server counts the answer in its own time, so this allows up to 100 sleeps of 10 ms,
    // about a second, before the count is checked.
    for (int i = 0; i < 100 && server.ping_answers() == 0; ++i) usleep(10000);
    EXPECT_EQ(server.ping_answers(), 1);
}

}  // namespace
