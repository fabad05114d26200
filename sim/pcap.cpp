// The pcap writer and the carrier that feeds it.
#include "pcap.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "nwclient/bytes.h"
#include "nwclient/diag.h"
#include "nwclient/frame.h"
#include "nwclient/udp.h"
#include "zezur/names.h"

namespace sim {

namespace {

// pcap's own fields are in the writer's byte order; the magic tells the
// reader which one it is.
template <typename T>
void put_native(uint8_t* at, T value) {
    // Copying the bytes works at any alignment. Callers name T, so a field's width comes from the
    // format and not from the type of the argument.
    std::memcpy(at, &value, sizeof value);
}

constexpr size_t kIpHeader = 20, kUdpHeader = 8;

// Adds the header's ten big-endian words, folds the carries back into the low 16 bits and inverts:
// a sum of 0x2A3F5 folds to 0xA3F7 and gives 0x5C08. The checksum field itself must still be zero
// when this runs.
uint16_t ip_checksum(const uint8_t* header) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kIpHeader; i += 2) sum += nwclient::get_be16(header + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

bool socket_address(int fd, bool peer, sockaddr_in* out) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &size)
                 : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    // On failure, or for a socket that is not IPv4, *out keeps what it held.
    if (r != 0 || a.sin_family != AF_INET) return false;
    *out = a;
    return true;
}

// Wraps a carrier it owns and passes every call on to it, recording what went through. The file is
// shared, since several carriers write to the same capture.
class CapturedCarrier final : public nwclient::Carrier {
public:
    CapturedCarrier(std::unique_ptr<nwclient::Carrier> link, std::shared_ptr<PcapFile> file,
                    nwclient::FrameType frame)
        : link_(std::move(link)), file_(std::move(file)), frame_(frame) {
        // The parameter link has been moved from by now, so link_ is asked. node_ matters beyond
        // the base class: record() tells outgoing from incoming by it.
        network_ = link_->network();
        node_ = link_->node();
        // Through a tunnel server every datagram goes to and comes from the
        // server, from the one socket the carrier registered.
        if (link_->medium() == nwclient::Medium::udp_tunnel) {
            // Both ends must be known. If either is missing, tunnel_ stays false and record()
            // takes the addresses from the nodes.
            tunnel_ = socket_address(link_->fd(), false, &local_) &&
                      socket_address(link_->fd(), true, &server_);
        }
    }

    nwclient::Medium medium() const override { return link_->medium(); }
    int fd() const override { return link_->fd(); }
    bool reaches(const std::array<uint8_t, 6>& immediate) const override {
        return link_->reaches(immediate);
    }

    bool send_packet(std::span<const uint8_t> packet,
                     const std::array<uint8_t, 6>& immediate) override {
        // Recorded only once the link has taken it, so a refused packet leaves no trace in the
        // capture.
        if (!link_->send_packet(packet, immediate)) return false;
        record(packet, node_, immediate);
        return true;
    }

    std::size_t send_packets(std::span<const std::span<const uint8_t>> packets,
                             const std::array<uint8_t, 6>& immediate) override {
        // The count is read as a run from the front: if 3 of 5 packets went, the first three are
        // recorded.
        std::size_t sent = link_->send_packets(packets, immediate);
        for (std::size_t i = 0; i < sent && i < packets.size(); ++i)
            record(packets[i], node_, immediate);
        return sent;
    }

    std::optional<nwclient::FrameType> frame_heard(
        const std::array<uint8_t, 6>& node) const override {
        return link_->frame_heard(node);
    }

    void answer_in(const std::array<uint8_t, 6>& node, nwclient::FrameType type) override {
        link_->answer_in(node, type);
    }

    bool receive(nwclient::Packet& out) override {
        if (!link_->receive(out)) return false;
        // A received packet has its header and data apart, while a record needs them in one piece,
        // as send_packet gets them.
        uint8_t packet[nwclient::kIpxHeaderSize + nwclient::kIpxMaxData];
        std::memcpy(packet, out.header.data(), nwclient::kIpxHeaderSize);
        std::memcpy(packet + nwclient::kIpxHeaderSize, out.data.data(), out.length);
        // A frame for the broadcast node stays one; whatever else this
        // carrier takes was sent to it.
        constexpr std::array<uint8_t, 6> broadcast = std::to_array(zezur::BROADCAST_NODE);
        record({packet, nwclient::kIpxHeaderSize + out.length}, out.source.node,
               out.destination.node == broadcast ? broadcast : node_);
        return true;
    }

private:
    void record(std::span<const uint8_t> packet, const std::array<uint8_t, 6>& from,
                const std::array<uint8_t, 6>& to) {
        uint8_t out[kMaxRecord];
        size_t size = 0;
        if (file_->link() == PcapFile::Link::ethernet) {
            // A box that searches speaks to each node in the type it heard
            // it in.
            const std::array<uint8_t, 6>& peer = from == node_ ? to : from;
            // A node with no known type, such as one not heard yet, is recorded in the carrier's
            // own type.
            size = nwclient::encode_frame(link_->frame_heard(peer).value_or(frame_), to, from,
                                          packet, out);
        } else if (tunnel_) {
            // The IPX nodes only give the direction here; the addresses are those of the tunnel's
            // two ends.
            bool outgoing = from == node_;
            size = udp_record(outgoing ? local_ : server_, outgoing ? server_ : local_, packet,
                              out);
        } else {
            size = udp_record(nwclient::node_to_udp(from), nwclient::node_to_udp(to), packet, out);
        }
        // Size 0 means no record could be built, as when udp_record finds the datagram too long;
        // the packet itself has passed all the same.
        if (size) file_->write({out, size});
    }

    std::unique_ptr<nwclient::Carrier> link_;
    std::shared_ptr<PcapFile> file_;
    nwclient::FrameType frame_;
    bool tunnel_ = false;
    sockaddr_in local_{}, server_{};
};

}  // namespace

// The UDP checksum is left 0, which IPv4 allows: none.
size_t udp_record(const sockaddr_in& from, const sockaddr_in& to,
                  std::span<const uint8_t> datagram, uint8_t* out) {
    // A datagram of 576 bytes makes 604, which kMaxRecord is always large enough for.
    if (datagram.size() + kIpHeader + kUdpHeader > kMaxRecord) return 0;
    uint8_t* ip = out;
    // Clears the fields not set below, and the IP checksum, which has to be zero while it is
    // computed.
    std::memset(ip, 0, kIpHeader + kUdpHeader);
    // Version 4 and a header of five 4-byte words, which is kIpHeader.
    ip[0] = 0x45;
    nwclient::put_be16(ip + 2, static_cast<uint16_t>(kIpHeader + kUdpHeader + datagram.size()));
    ip[8] = 64;   // time to live
    ip[9] = 17;   // UDP
    // Addresses and ports in a sockaddr_in are already in network order, so they are copied
    // without a swap.
    std::memcpy(ip + 12, &from.sin_addr.s_addr, 4);
    std::memcpy(ip + 16, &to.sin_addr.s_addr, 4);
    // Comes after every other IP field is set, since the sum covers them all.
    nwclient::put_be16(ip + 10, ip_checksum(ip));
    uint8_t* udp = ip + kIpHeader;
    std::memcpy(udp, &from.sin_port, 2);
    std::memcpy(udp + 2, &to.sin_port, 2);
    // The UDP length counts its own header: 38 for a bare 30-byte IPX header.
    nwclient::put_be16(udp + 4, static_cast<uint16_t>(kUdpHeader + datagram.size()));
    std::memcpy(udp + kUdpHeader, datagram.data(), datagram.size());
    return kIpHeader + kUdpHeader + datagram.size();
}

nwclient::Status PcapFile::create(const std::string& path, Link link,
                                  std::shared_ptr<PcapFile>* out) {
    File file(std::fopen(path.c_str(), "wbe"));
    uint8_t header[24] = {};
    put_native<uint32_t>(header, 0xA1B2C3D4);   // microsecond stamps
    put_native<uint16_t>(header + 4, 2);
    put_native<uint16_t>(header + 6, 4);
    put_native<uint32_t>(header + 16, 65535);   // snapshot length
    put_native<uint32_t>(header + 20, static_cast<uint32_t>(link));
    // The tests run in this order so that a file that did not open is never written to. The flush
    // lets a reader recognise the capture before the first packet.
    if (!file || std::fwrite(header, sizeof header, 1, file.get()) != 1 ||
        std::fflush(file.get()) != 0)
        return nwclient::Status::failure(nwclient::os_error(path));
    // The constructor is private, so std::make_shared could not call it.
    out->reset(new PcapFile(std::move(file), link));
    return {};
}

void PcapFile::write(std::span<const uint8_t> record) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint8_t header[16];
    put_native<uint32_t>(header, static_cast<uint32_t>(ts.tv_sec));
    put_native<uint32_t>(header + 4, static_cast<uint32_t>(ts.tv_nsec / 1000));
    // Captured length, then original length: equal, because records are never cut short.
    put_native<uint32_t>(header + 8, static_cast<uint32_t>(record.size()));
    put_native<uint32_t>(header + 12, static_cast<uint32_t>(record.size()));
    std::fwrite(header, sizeof header, 1, file_.get());
    std::fwrite(record.data(), 1, record.size(), file_.get());
    std::fflush(file_.get());
}

std::unique_ptr<nwclient::Carrier> captured(std::unique_ptr<nwclient::Carrier> link,
                                            std::shared_ptr<PcapFile> file,
                                            nwclient::FrameType frame) {
    // Without a capture the carrier comes back unwrapped, so callers need not ask whether one is
    // on. Server passes its pcap_ as it stands when a link is opened, so capture_to() has to run
    // before open().
    if (!link || !file) return link;
    return std::make_unique<CapturedCarrier>(std::move(link), std::move(file), frame);
}

}  // namespace sim
