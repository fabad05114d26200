// The Ethernet carrier between two network namespaces joined by a veth
// pair: frames of each type both ways, as an independent decoder (tshark)
// reads them off the wire; frames of another type unheard; the reasons an
// interface gives no driver; and the driver reaching another network
// through a router it found by RIP, which it forgets at a reset. As root;
// skipped otherwise.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture.h"
#include "harness.h"
#include "in_child.h"
#include "netns.h"
#include "netns_test.h"
#include "nwclient/bytes.h"
#include "nwclient/carrier.h"
#include "nwclient/frame.h"
#include "nwclient/driver_state.h"
#include "nwclient/nwipx.h"
#include "nwclient/rip.h"

namespace {

using nwclient::FrameType;
using zt::NetnsPair;

constexpr FrameType kTypes[] = {FrameType::ethernet_ii, FrameType::ethernet_802_3,
                                FrameType::ethernet_802_2, FrameType::ethernet_snap};
constexpr std::array<uint8_t, 6> kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint16_t kBoxSocket = 0x8116;

class Ether : public zt::NetnsTest {
protected:
    std::unique_ptr<nwclient::Carrier> open(int host, FrameType type, std::string* error,
                                            const char* interface = NetnsPair::kInterface) {
        nwclient::Settings s;
        s.interface = interface;
        s.frame = type;
        s.frame_auto = false;
        s.network[3] = 1;
        std::unique_ptr<nwclient::Carrier> c;
        net_->in(host, [&] {
            nwclient::Status status = nwclient::open_carrier(s, {}, &c);
            if (error) *error = status.message();
        });
        return c;
    }
};

bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

TEST_F(Ether, EachFrameTypeBothWaysAndNoOther) {
    if (!zt::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    zt::Capture capture(*net_, 1);
    ASSERT_TRUE(capture.ok());
    std::unique_ptr<nwclient::Carrier> a[4], b[4];
    std::string error;
    for (int t = 0; t < 4; ++t) {
        a[t] = open(0, kTypes[t], &error);
        ASSERT_TRUE(a[t]) << error;
        b[t] = open(1, kTypes[t], &error);
        ASSERT_TRUE(b[t]) << error;
        EXPECT_EQ(a[t]->node(), net_->mac(0));
        EXPECT_EQ(a[t]->medium(), nwclient::Medium::ethernet);
    }
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    nwclient::Packet got;
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(nwclient::frame_type_name(kTypes[t]));
        // To the other host's node, then back to every node.
        nwclient::NodeAddress box{b[t]->network(), b[t]->node(), kBoxSocket};
        ASSERT_TRUE(a[t]->send(4, box, 0x4000, data));
        ASSERT_TRUE(wait_readable(b[t]->fd(), 1000));
        ASSERT_TRUE(b[t]->receive(got));
        EXPECT_EQ(got.destination, box);
        EXPECT_EQ(got.source.node, net_->mac(0));
        EXPECT_EQ(got.length, sizeof data);
        EXPECT_EQ(std::memcmp(got.data.data(), data, sizeof data), 0);
        nwclient::NodeAddress everyone{a[t]->network(), kBroadcast, 0x4000};
        ASSERT_TRUE(b[t]->send(4, everyone, kBoxSocket, data));
        ASSERT_TRUE(wait_readable(a[t]->fd(), 1000));
        ASSERT_TRUE(a[t]->receive(got));
        EXPECT_EQ(got.source.node, net_->mac(1));
        EXPECT_EQ(got.destination.node, kBroadcast);
        // A carrier of another frame type heard neither.
        for (int u = 0; u < 4; ++u) {
            if (u == t) continue;
            EXPECT_FALSE(a[u]->receive(got)) << nwclient::frame_type_name(kTypes[u]);
            EXPECT_FALSE(b[u]->receive(got)) << nwclient::frame_type_name(kTypes[u]);
        }
    }
    capture.take();
    zt::TempDir dir;
    capture.write(dir.file("ipx.pcap"));
    // Protocols, frame size, type, length, DSAP, SNAP type, IPX length,
    // checksum, socket, node; to the box and back, for each type in turn.
    const std::string box = ",0x8116,02:00:00:00:00:0b\n", back = ",0x4000,ff:ff:ff:ff:ff:ff\n";
    const std::string ii = "eth:ethertype:ipx:data,60,0x8137,,,,40,0xffff",
                      raw = "eth:ipx:data,60,,40,,,40,0xffff",
                      llc = "eth:llc:ipx:data,60,,43,0xe0,,40,0xffff",
                      snap = "eth:llc:ipx:data,62,,48,0xaa,0x8137,40,0xffff";
    EXPECT_EQ(zt::tshark_fields(dir.file("ipx.pcap"),
                                {"frame.protocols", "frame.len", "eth.type", "eth.len", "llc.dsap",
                                 "llc.type", "ipx.len", "ipx.checksum", "ipx.dst.socket",
                                 "ipx.dst.node"}),
              ii + box + ii + back + raw + box + raw + back +
                                                       llc + box + llc + back + snap + box +
                                                       snap + back);
}

TEST_F(Ether, InterfaceThatGivesNoCarrier) {
    ASSERT_TRUE(net_->ip(0, "link add down0 type veth peer name down1"));
    struct Case {
        const char* interface;
        const char* error;
    } cases[] = {
        {"nosuch0", "IPX_INTERFACE=\"nosuch0\" names no interface"},
        {"down0", "IPX_INTERFACE=\"down0\" is down"},
        {"lo", "IPX_INTERFACE=\"lo\" has no MAC address"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(open(0, FrameType::ethernet_ii, &error, c.interface));
        EXPECT_EQ(error, c.error);
    }
}

// Each program's gate says there is no driver, after the reason.
TEST_F(Ether, WithoutTheCapabilityNoDriver) {
    if (access("/usr/sbin/capsh", X_OK) != 0) GTEST_SKIP() << "capsh is not installed";
    struct Case {
        const char* program;
        const char* out;
        const char* err;
    } cases[] = {
        {"qnstat", "No IPX driver.\n", ""},
        {"qnping", "", "No IPX Driver.\n"},
        {"vspcon", "", "No IPX driver.\n"},
        {"qnq", "No IPX driver.\n", ""},
        {"qnlist", "No IPX driver.\n", ""},
    };
    for (const Case& c : cases) {
        std::string path = zt::binary(c.program);
        zt::Result r;
        net_->in(0, [&] {
            r = zt::run("/usr/sbin/capsh", {"--drop=cap_net_raw", "--", "-c", "exec " + path + " PS-LAB1"},
                        {{"IPX_INTERFACE", NetnsPair::kInterface}});
        });
        EXPECT_EQ(r.status, 1) << c.program;
        EXPECT_EQ(r.out, c.out) << c.program;
        EXPECT_EQ(r.err, std::string(c.program) +
                             ": IPX_INTERFACE=\"ipx0\" needs the capability CAP_NET_RAW; grant "
                             "it with: setcap cap_net_raw+ep " + path + "\n" + c.err);
    }
}

// A scripted router on the other host: it answers RIP for one network and
// sends back whatever comes to the box socket.
// Plays a router for `network` in a process of its own, so that the driver's
// child is forked from a process with no other thread (a thread caught
// inside the allocator at the fork would leave the child stuck). It answers
// RIP and echoes what comes for the box socket until stop_fd closes, then
// writes how many RIP requests it saw to count_fd.
void play_router(nwclient::Carrier& peer, const std::array<uint8_t, 4>& network, int stop_fd,
                 int count_fd) {
    nwclient::Packet p;
    int requests = 0;
    for (;;) {
        pollfd f[2] = {{peer.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(f, 2, 20) < 0 && errno != EINTR) break;
        if (f[1].revents) break;
        if (!(f[0].revents & POLLIN) || !peer.receive(p)) continue;
        if (p.destination.socket == nwclient::kRipSocket) {
            ++requests;
            if (std::memcmp(p.data.data() + 2, network.data(), 4) != 0) continue;
            uint8_t answer[10];
            nwclient::put_be16(answer, 2);
            std::memcpy(answer + 2, network.data(), 4);
            nwclient::put_be16(answer + 6, 2);
            nwclient::put_be16(answer + 8, 7);
            peer.send(nwclient::kRipPacketType, p.source, nwclient::kRipSocket, answer);
        } else if (p.destination.socket == kBoxSocket) {
            peer.send(4, p.source, kBoxSocket, {p.data.data(), p.length});
        }
    }
    if (write(count_fd, &requests, sizeof requests) != sizeof requests) _exit(1);
    _exit(0);
}

// Host 0's end of the pair moved into a network namespace that a user
// namespace of root's owns, held by a process of its own. Root keeps every
// capability over that namespace after the driver has given its own up, so
// that a driver reset in the same process can open its packet socket again
// there, as a new process would.
class OwnedNetns {
public:
    explicit OwnedNetns(const NetnsPair& net) {
        std::fflush(stdout);
        std::fflush(stderr);
        holder_ = fork();
        if (holder_ == 0) {
            execlp("unshare", "unshare", "--user", "--net", "sleep", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (holder_ < 0) return;
        const std::string own = netns_of("/proc/self/ns/net");
        const std::string path = "/proc/" + std::to_string(holder_) + "/ns/net";
        for (int i = 0; i < 500 && (netns_of(path).empty() || netns_of(path) == own); ++i)
            usleep(2000);
        const std::string pid = std::to_string(holder_);
        ok_ = netns_of(path) != own &&
              net.ip(0, std::string("link set ") + NetnsPair::kInterface + " netns " + pid) &&
              std::system(("nsenter -t " + pid + " -n ip link set " + NetnsPair::kInterface +
                           " up").c_str()) == 0;
        path_ = path;
    }
    ~OwnedNetns() {
        if (holder_ <= 0) return;
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
    }
    bool ok() const { return ok_; }
    // Moves the calling thread into the namespace.
    bool enter() const {
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
        return entered;
    }

private:
    static std::string netns_of(const std::string& path) {
        char link[64] = {};
        ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
    }
    pid_t holder_ = -1;
    bool ok_ = false;
    std::string path_;
};

TEST_F(Ether, DriverReachesAnotherNetworkThroughARouterItKeepsUntilAReset) {
    std::string error;
    auto peer = open(1, FrameType::ethernet_snap, &error);
    ASSERT_TRUE(peer) << error;
    const std::array<uint8_t, 4> remote{0, 0, 0xBE, 0xEF};
    // Before the pipes: the process that holds the namespace must not hold
    // the router's stop open.
    OwnedNetns host(*net_);
    ASSERT_TRUE(host.ok()) << "could not move host 0's end into a namespace of its own";
    int stop[2], count[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(count), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t router = fork();
    ASSERT_GE(router, 0);
    if (router == 0) {
        close(stop[1]);
        close(count[0]);
        play_router(*peer, remote, stop[0], count[1]);
    }
    close(stop[0]);
    close(count[1]);
    const std::array<uint8_t, 6> router_mac = net_->mac(1);
    zt::ChildResult r;
    {
        r = zt::in_child({{"IPX_INTERFACE", "ipx0"}, {"IPX_FRAME", "ethernet_snap"},
                          {"IPX_NETWORK", "00000001"}},
                         [&]() -> int {
            if (!host.enter()) return 9;
            if (IPXInitialize() != 0) return 10;
            uint16_t socket = 0;
            if (IPXOpenSocket(&socket, 0) != 0) return 11;
            uint8_t target[12] = {0, 0, 0xBE, 0xEF, 0x02, 0, 0, 0, 0, 0x99, 0x81, 0x16};
            uint8_t hop[6];
            int ticks = 0;
            if (IPXGetLocalTarget(target, hop, &ticks) != 0) return 12;
            if (std::memcmp(hop, router_mac.data(), 6) != 0 || ticks != 7) return 13;
            // Kept: asked again, the routers are not.
            if (IPXGetLocalTarget(target, hop, &ticks) != 0) return 14;
            // A network no router answers for: none, after a second.
            uint8_t nowhere[12] = {0, 0, 0xDE, 0xAD, 2, 0, 0, 0, 0, 1, 0x81, 0x16};
            auto asked = std::chrono::steady_clock::now();
            if (IPXGetLocalTarget(nowhere, hop, &ticks) == 0) return 15;
            if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(900))
                return 16;

            // The box's echo comes back through the router.
            IPXHeader in_header{}, out_header{};
            uint8_t in_data[16]{}, out_data[4] = {'e', 'c', 'h', 'o'};
            ECB listen{}, send{};
            listen.socketNumber = send.socketNumber = socket;
            listen.fragmentCount = send.fragmentCount = 2;
            listen.fragmentDescriptor[0] = {&in_header, 30};
            listen.fragmentDescriptor[1] = {in_data, sizeof in_data};
            send.fragmentDescriptor[0] = {&out_header, 30};
            send.fragmentDescriptor[1] = {out_data, sizeof out_data};
            IPXListenForPacket(&listen);
            std::memcpy(out_header.destNetwork, target, 12);
            out_header.packetType = 4;
            if (IPXGetLocalTarget(target, send.immediateAddress, &ticks) != 0) return 17;
            IPXSendPacket(&send);
            if (send.completionCode != 0) return 18;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (listen.inUseFlag.load() && std::chrono::steady_clock::now() < until)
                IPXRelinquishControl();
            if (listen.inUseFlag.load() || listen.completionCode != 0) return 19;
            if (std::memcmp(in_data, "echo", 4) != 0) return 20;

            // The driver as a new process finds it knows no route: it asks
            // the routers again.
            IPXCloseSocket(socket);
            nwclient::reset_driver();
            if (IPXInitialize() != 0) return 21;
            if (IPXGetLocalTarget(target, hop, &ticks) != 0) return 22;
            return std::memcmp(hop, router_mac.data(), 6) == 0 ? 0 : 23;
        });
    }
    close(stop[1]);
    int requests = -1;
    EXPECT_EQ(read(count[0], &requests, sizeof requests), static_cast<ssize_t>(sizeof requests));
    close(count[0]);
    int status = 0;
    waitpid(router, &status, 0);
    EXPECT_EQ(r.status, 0) << r;
    // The route kept for the run, the one without asked once, the route
    // asked again after the reset.
    EXPECT_EQ(requests, 3);
}

}  // namespace
