// IPX on Ethernet: raw frames through a packet socket bound to one
// interface. A socket filter keeps back every frame that is not IPX in one
// of the four frame types, so that a busy LAN wakes the program only for
// IPX; the carrier hears all four, and takes only its own type unless it
// is in auto, which takes from each node the type it heard it in first
// (frame_memory.h).
#include "ether_carrier.h"
#include "arrival.h"
#include "frame_memory.h"
#include "send_room.h"

#include <algorithm>
#include <atomic>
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

// A request about the interface of this name (fewer than IFNAMSIZ
// characters, as the settings hold it). Copied with copy_n, not memcpy:
// the hardened build makes a memcpy of a length known only at run time
// __memcpy_chk, and the loader, binding every import at start, would run
// that one's resolver in every tool, which maps 64 KiB of the C library
// that nothing else touches.
ifreq interface_request(const std::string& name) {
    ifreq request{};
    std::copy_n(name.data(), std::min(name.size(), sizeof request.ifr_name - 1),
                request.ifr_name);
    return request;
}

// Keeps IPX frames of the four types and no others: Ethernet type 0x8137;
// or a length field followed by FF FF (raw 802.3), by the LLC header
// E0 E0 03 (802.2), or by the SNAP header AA AA 03 00 00 00 81 37.
bool attach_filter(int fd) {
    sock_filter ipx[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIpxEtherType, 11, 0),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 1500, 11, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 14),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xFFFF, 8, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xE0E0, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xAAAA, 2, 7),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 16),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x03, 4, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 14),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xAAAA0300, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 18),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x00008137, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, UINT_MAX),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(ipx)), ipx};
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

    Status open(const Settings& settings, const CarrierOptions& options);

    Medium medium() const override { return Medium::ethernet; }
    int fd() const override { return fd_; }
    bool reaches(const std::array<uint8_t, 6>&) const override { return true; }
    bool send_packet(std::span<const uint8_t> packet,
                     const std::array<uint8_t, 6>& immediate) override;
    std::size_t send_packets(std::span<const std::span<const uint8_t>> packets,
                             const std::array<uint8_t, 6>& immediate) override;
    bool receive(Packet& out) override;
    std::optional<FrameType> frame_heard(const std::array<uint8_t, 6>& node) const override {
        return heard_.find(node);
    }
    unsigned frame_types_heard(const std::array<uint8_t, 6>& node) const override {
        return heard_.types(node);
    }
    std::optional<FrameType> other_frame_seen() const override {
        int v = other_.load(std::memory_order_relaxed);
        if (v < 0) return std::nullopt;   // none, or kOwnSeen
        return static_cast<FrameType>(v);
    }
    void forget_other_frames() override { other_.store(-1, std::memory_order_relaxed); }
    void answer_in(const std::array<uint8_t, 6>& node, FrameType type) override {
        if (auto_ && every_copy_) heard_.learn(node, type, std::chrono::steady_clock::now(), true);
    }

private:
    // The frame types a packet for this node goes out in, written to
    // types; returns how many. One, but in auto for the broadcast and for
    // a node not heard yet: all four.
    std::size_t types_for(const std::array<uint8_t, 6>& immediate, FrameType* types) const {
        if (!auto_) {
            types[0] = frame_;
            return 1;
        }
        if (immediate != kBroadcast) {
            if (auto heard = heard_.find(immediate)) {
                types[0] = *heard;
                return 1;
            }
        }
        std::copy(std::begin(kFrameTypes), std::end(kFrameTypes), types);
        return std::size(kFrameTypes);
    }

    // Where a frame for this node goes out: our interface, its MAC.
    sockaddr_ll link_address(const std::array<uint8_t, 6>& node) const {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = index_;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, node.data(), 6);
        return to;
    }

    Status fail(const std::string& why) const {
        return Status::failure("IPX_INTERFACE=\"" + interface_ + "\" " + why);
    }

    int fd_ = -1;
    int index_ = 0;
    FrameType frame_ = FrameType::ethernet_ii;
    bool auto_ = false;
    bool every_copy_ = false;
    std::string interface_;
    FrameMemory heard_;
    // Since the last forget_other_frames(): -1 nothing, kOwnSeen IPX in our
    // own type, else the other type IPX came in last.
    static constexpr int kOwnSeen = -2;
    std::atomic<int> other_{-1};
};

Status EtherCarrier::open(const Settings& settings, const CarrierOptions& options) {
    interface_ = *settings.interface;
    frame_ = settings.frame;
    auto_ = settings.frame_auto;
    every_copy_ = options.every_copy;
    std::memcpy(network_.data(), settings.network, 4);

    // What the interface is can be asked without a capability, so those
    // reasons come before the capability's.
    index_ = static_cast<int>(if_nametoindex(interface_.c_str()));
    if (index_ == 0) return fail("names no interface");
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return Status::failure(os_error("socket"));
    ifreq request = interface_request(interface_);
    bool up = ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP);
    ifreq hardware = interface_request(interface_);
    bool mac = ioctl(probe, SIOCGIFHWADDR, &hardware) == 0 &&
               hardware.ifr_hwaddr.sa_family == ARPHRD_ETHER;
    close(probe);
    if (!up) return fail("is down");
    std::array<uint8_t, 6> own{};
    if (mac) std::memcpy(own.data(), hardware.ifr_hwaddr.sa_data, 6);
    if (!mac || own == std::array<uint8_t, 6>{}) return fail("has no MAC address");
    node_ = options.node ? *options.node : own;

    // Opened for no protocol, the socket hears nothing until it is bound,
    // by which time the filter is in place.
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        if (errno == EPERM || errno == EACCES)
            return fail("needs the capability CAP_NET_RAW; grant it with: setcap "
                        "cap_net_raw+ep " + program_path());
        return Status::failure(os_error("packet socket"));
    }
    if (!attach_filter(fd_)) return Status::failure(os_error("packet filter"));
    // Bound to every protocol the socket would also hear our own frames
    // going out; the kernel can leave them out (a kernel without the
    // option has them dropped in receive()).
    int one = 1;
    setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    // Every protocol: the kernel files the four types under three numbers,
    // and the filter keeps what is IPX.
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = index_;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return Status::failure(os_error("bind " + interface_));
    if (options.node) {
        // A node of our own choosing is heard only in promiscuous mode; the
        // kernel takes it back when the socket closes.
        packet_mreq promiscuous{};
        promiscuous.mr_ifindex = index_;
        promiscuous.mr_type = PACKET_MR_PROMISC;
        if (setsockopt(fd_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous,
                       sizeof promiscuous) != 0)
            return Status::failure(os_error("promiscuous mode on " + interface_));
    }
    return {};
}

bool EtherCarrier::send_packet(std::span<const uint8_t> packet,
                               const std::array<uint8_t, 6>& immediate) {
    FrameType types[std::size(kFrameTypes)];
    std::size_t count = types_for(immediate, types);
    sockaddr_ll to = link_address(immediate);
    bool sent = false;
    for (std::size_t t = 0; t < count; ++t) {
        uint8_t frame[kMaxFrameSize];
        std::size_t size = encode_frame(types[t], immediate, node_, packet, frame);
        if (size == 0) return false;
        // A full transmit queue empties quickly: wait for room rather than
        // lose the packet at once.
        if (send_with_room(fd_, frame, size, reinterpret_cast<const sockaddr*>(&to), sizeof to))
            sent = true;
    }
    return sent;
}

std::size_t EtherCarrier::send_packets(std::span<const std::span<const uint8_t>> packets,
                                       const std::array<uint8_t, 6>& immediate) {
    FrameType types[std::size(kFrameTypes)];
    std::size_t count = types_for(immediate, types);
    std::vector<uint8_t> room(packets.size() * kMaxFrameSize);
    std::vector<std::span<const uint8_t>> frames;
    frames.reserve(packets.size());
    sockaddr_ll to = link_address(immediate);
    std::size_t went = 0;
    for (std::size_t t = 0; t < count; ++t) {
        frames.clear();
        for (std::size_t i = 0; i < packets.size(); ++i) {
            uint8_t* at = room.data() + i * kMaxFrameSize;
            std::size_t size = encode_frame(types[t], immediate, node_, packets[i], at);
            if (size == 0) break;
            frames.emplace_back(at, size);
        }
        went = std::max(went, send_all_with_room(fd_, frames, reinterpret_cast<const sockaddr*>(&to),
                                                 sizeof to));
    }
    return went;
}

bool EtherCarrier::receive(Packet& out) {
    uint8_t frame[kFrameRoom];
    Frame f;
    for (;;) {
        sockaddr_ll from{};
        socklen_t from_size = sizeof from;
        int64_t arrived = 0;
        ssize_t n = receive_stamped(fd_, frame, MSG_TRUNC | receive_flags(),
                                    reinterpret_cast<sockaddr*>(&from), &from_size, &arrived);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        if (static_cast<std::size_t>(n) > sizeof frame) continue;
        auto type = decode_any_frame({frame, static_cast<std::size_t>(n)}, f);
        if (!type) continue;
        if (f.destination != node_ && f.destination != kBroadcast) continue;
        // Bound to one type, the carrier drops the others, as a client
        // does, but remembers that there was IPX in another: the reason a
        // box may not answer.
        if (!auto_ && *type != frame_) {
            if (other_.load(std::memory_order_relaxed) != kOwnSeen)
                other_.store(static_cast<int>(*type), std::memory_order_relaxed);
            continue;
        }
        if (!parse_datagram(f.packet, out)) continue;
        out.arrived = arrived;
        // Something came in our own type: the other types explain nothing.
        if (!auto_) other_.store(kOwnSeen, std::memory_order_relaxed);
        // In auto a copy of a reply in another type than the node's is
        // dropped: a searching box answers each copy of the request.
        if (!heard_.learn(f.source, *type, std::chrono::steady_clock::now(), every_copy_))
            continue;
        return true;
    }
}

}  // namespace

Status open_ether_carrier(const Settings& settings, const CarrierOptions& options,
                          std::unique_ptr<Carrier>* out) {
    if (!settings.interface) return Status::failure("IPX_INTERFACE is not set");
    auto carrier = std::make_unique<EtherCarrier>();
    if (Status s = carrier->open(settings, options); !s.ok()) return s;
    *out = std::move(carrier);
    return {};
}

}  // namespace nwclient
