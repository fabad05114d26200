// IPX on Ethernet: raw frames through a packet socket bound to one
// interface. The socket is opened for the one Ethernet protocol number
// that the kernel files our frame type under, and a socket filter keeps
// back the LLC frames of other protocols, so that a busy LAN wakes the
// program only for IPX.
#include "ether_carrier.h"
#include "send_room.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nwclient/diag.h"
#include "nwclient/frame.h"

namespace nwclient {

namespace {

constexpr std::array<uint8_t, 6> kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Big enough to see that a frame is larger than any of ours.
constexpr std::size_t kFrameRoom = 2048;

// The kernel sorts frames by what follows the MAC header: an Ethernet type
// is itself; an 802.3 length field followed by FF FF (raw IPX) is 802.3;
// any other length field, LLC, SNAP among it, is 802.2.
uint16_t kernel_protocol(FrameType type) {
    switch (type) {
    case FrameType::ethernet_ii: return kIpxEtherType;
    case FrameType::ethernet_802_3: return ETH_P_802_3;
    case FrameType::ethernet_802_2:
    case FrameType::ethernet_snap: break;
    }
    return ETH_P_802_2;
}

// Keeps of the 802.2 frames only those with our LLC (and SNAP) header.
bool attach_filter(int fd, FrameType type) {
    sock_filter llc[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 14),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xE0E0, 0, 3),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 16),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x03, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, UINT_MAX),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_filter snap[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 14),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xAAAA0300, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 18),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x00008137, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, UINT_MAX),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{};
    if (type == FrameType::ethernet_802_2) {
        program = {static_cast<unsigned short>(std::size(llc)), llc};
    } else if (type == FrameType::ethernet_snap) {
        program = {static_cast<unsigned short>(std::size(snap)), snap};
    } else {
        return true;
    }
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// The path to give setcap: the program's own file.
std::string program_path() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return program_invocation_name;
    return std::string(path, static_cast<std::size_t>(n));
}

class EtherCarrier final : public Carrier {
public:
    EtherCarrier() = default;
    ~EtherCarrier() override {
        if (fd_ >= 0) close(fd_);
    }

    bool open(const Settings& settings, const CarrierOptions& options, std::string* error);

    Medium medium() const override { return Medium::ethernet; }
    int fd() const override { return fd_; }
    bool reaches(const std::array<uint8_t, 6>&) const override { return true; }
    bool send_packet(std::span<const uint8_t> packet,
                     const std::array<uint8_t, 6>& immediate) override;
    std::size_t send_packets(std::span<const std::span<const uint8_t>> packets,
                             const std::array<uint8_t, 6>& immediate) override;
    bool receive(Packet& out) override;

private:
    // Where a frame for this node goes out: our interface, its MAC.
    sockaddr_ll link_address(const std::array<uint8_t, 6>& node) const {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = index_;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, node.data(), 6);
        return to;
    }

    bool fail(std::string* error, const std::string& why) {
        if (error) *error = "IPX_INTERFACE=\"" + interface_ + "\" " + why;
        return false;
    }

    int fd_ = -1;
    int index_ = 0;
    FrameType frame_ = FrameType::ethernet_ii;
    std::string interface_;
};

bool EtherCarrier::open(const Settings& settings, const CarrierOptions& options,
                        std::string* error) {
    interface_ = *settings.interface;
    frame_ = settings.frame;
    std::memcpy(network_.data(), settings.network, 4);

    // What the interface is can be asked without a capability, so those
    // reasons come before the capability's.
    index_ = static_cast<int>(if_nametoindex(interface_.c_str()));
    if (index_ == 0) return fail(error, "names no interface");
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        if (error) *error = os_error("socket");
        return false;
    }
    ifreq request{};
    std::memcpy(request.ifr_name, interface_.c_str(), interface_.size());
    bool up = ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP);
    ifreq hardware{};
    std::memcpy(hardware.ifr_name, interface_.c_str(), interface_.size());
    bool mac = ioctl(probe, SIOCGIFHWADDR, &hardware) == 0 &&
               hardware.ifr_hwaddr.sa_family == ARPHRD_ETHER;
    close(probe);
    if (!up) return fail(error, "is down");
    std::array<uint8_t, 6> own{};
    if (mac) std::memcpy(own.data(), hardware.ifr_hwaddr.sa_data, 6);
    if (!mac || own == std::array<uint8_t, 6>{}) return fail(error, "has no MAC address");
    node_ = options.node ? *options.node : own;

    // Opened for no protocol, the socket hears nothing until it is bound,
    // by which time the filter is in place.
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        if (errno == EPERM || errno == EACCES)
            return fail(error, "needs the capability CAP_NET_RAW; grant it with: setcap "
                               "cap_net_raw+ep " + program_path());
        if (error) *error = os_error("packet socket");
        return false;
    }
    // Our own frames, looped back to the socket, would only wake a wait
    // for a reply; an older kernel without the option still skips them
    // in receive.
    int ignore = 1;
    setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);
    if (!attach_filter(fd_, frame_)) {
        if (error) *error = os_error("packet filter");
        return false;
    }
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(kernel_protocol(frame_));
    local.sll_ifindex = index_;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        if (error) *error = os_error("bind " + interface_);
        return false;
    }
    if (options.node) {
        // A node of our own choosing is heard only in promiscuous mode; the
        // kernel takes it back when the socket closes.
        packet_mreq promiscuous{};
        promiscuous.mr_ifindex = index_;
        promiscuous.mr_type = PACKET_MR_PROMISC;
        if (setsockopt(fd_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous,
                       sizeof promiscuous) != 0) {
            if (error) *error = os_error("promiscuous mode on " + interface_);
            return false;
        }
    }
    return true;
}

bool EtherCarrier::send_packet(std::span<const uint8_t> packet,
                               const std::array<uint8_t, 6>& immediate) {
    uint8_t frame[kMaxFrameSize];
    std::size_t size = encode_frame(frame_, immediate, node_, packet, frame);
    if (size == 0) return false;
    sockaddr_ll to = link_address(immediate);
    // A full transmit queue empties quickly: wait for room rather than
    // lose the packet at once.
    return send_with_room(fd_, frame, size, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::size_t EtherCarrier::send_packets(std::span<const std::span<const uint8_t>> packets,
                                       const std::array<uint8_t, 6>& immediate) {
    std::vector<uint8_t> room(packets.size() * kMaxFrameSize);
    std::vector<std::span<const uint8_t>> frames;
    frames.reserve(packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        uint8_t* at = room.data() + i * kMaxFrameSize;
        std::size_t size = encode_frame(frame_, immediate, node_, packets[i], at);
        if (size == 0) break;
        frames.emplace_back(at, size);
    }
    sockaddr_ll to = link_address(immediate);
    return send_all_with_room(fd_, frames, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool EtherCarrier::receive(Packet& out) {
    uint8_t frame[kFrameRoom];
    Frame f;
    for (;;) {
        sockaddr_ll from{};
        socklen_t from_size = sizeof from;
        ssize_t n = recvfrom(fd_, frame, sizeof frame, MSG_TRUNC | receive_flags(),
                             reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        if (static_cast<std::size_t>(n) > sizeof frame) continue;
        if (!decode_frame(frame_, {frame, static_cast<std::size_t>(n)}, f)) continue;
        if (f.destination != node_ && f.destination != kBroadcast) continue;
        if (!parse_datagram(f.packet, out)) continue;
        return true;
    }
}

}  // namespace

std::unique_ptr<Carrier> open_ether_carrier(const Settings& settings,
                                            const CarrierOptions& options, std::string* error) {
    if (!settings.interface) {
        if (error) *error = "IPX_INTERFACE is not set";
        return nullptr;
    }
    auto carrier = std::make_unique<EtherCarrier>();
    if (!carrier->open(settings, options, error)) return nullptr;
    return carrier;
}

}  // namespace nwclient
