// Writes a capture of hostile box traffic through the emulator's own
// capture carrier: truncated records, a wrong magic, names without their
// terminator, a reply to no request, every function code from 0x00 to
// 0xFF, every function the box knows as it should be, and one packet of
// another protocol on a socket it shares with the box's programs; over UDP
// also datagrams on the box's port that are not IPX. Prints one line per
// frame: its number, then "zezur" or "other" for the dissector that must
// take it ("stranger" for a datagram that UDP must keep), then "marked"
// when the dissector must flag it.
//
//   hostile-capture FILE udp|FRAME_TYPE
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "nwclient/frame.h"
#include "nwclient/udp.h"
#include "pcap.h"
#include "zezur/protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The far end of the wire: takes whatever the box sends, and hands the box
// what a client sent it.
class Wire final : public nwclient::Carrier {
public:
    explicit Wire(const std::array<uint8_t, 6>& node) { node_ = node; }
    nwclient::Medium medium() const override { return nwclient::Medium::udp_direct; }
    int fd() const override { return -1; }
    bool reaches(const std::array<uint8_t, 6>&) const override { return true; }
    bool send_packet(std::span<const uint8_t>, const std::array<uint8_t, 6>&) override {
        return true;
    }
    bool receive(nwclient::Packet& out) override {
        if (queued.empty()) return false;
        out = queued.front();
        queued.pop_front();
        return true;
    }
    std::deque<nwclient::Packet> queued;
};

// UDP nodes: 127.0.0.1 and a port.
constexpr std::array<uint8_t, 6> kBox{127, 0, 0, 1, 0x50, 0x01};
constexpr std::array<uint8_t, 6> kClient{127, 0, 0, 1, 0x90, 0x02};

struct Capture {
    Wire* wire;
    std::unique_ptr<nwclient::Carrier> box;
    std::shared_ptr<sim::PcapFile> file;
    int frame = 0;

    void note(bool zezur, bool marked) {
        std::printf("%d %s%s\n", ++frame, zezur ? "zezur" : "other", marked ? " marked" : "");
    }
    // A client's packet, as the box takes it.
    void from_client(const Bytes& data, bool marked, uint16_t from = 0x4001,
                     uint16_t to = zezur::VSP_SOCKET) {
        nwclient::NodeAddress src{{}, kClient, from}, dst{{}, kBox, to};
        uint8_t datagram[nwclient::kIpxHeaderSize + nwclient::kIpxMaxData];
        size_t n = nwclient::build_datagram(4, dst, src, data, datagram);
        nwclient::Packet p;
        nwclient::parse_datagram({datagram, n}, p);
        wire->queued.push_back(p);
        box->receive(p);
        note(to == zezur::VSP_SOCKET || from == zezur::VSP_SOCKET, marked);
    }
    void request(const Bytes& data, bool marked = false) { from_client(data, marked); }
    // A datagram from the client's UDP address to the box's that the
    // capture carrier never sees: it is not IPX.
    void stranger(const Bytes& data) {
        uint8_t out[sim::kMaxRecord];
        file->write({out, sim::udp_record(nwclient::node_to_udp(kClient),
                                          nwclient::node_to_udp(kBox), data, out)});
        std::printf("%d stranger\n", ++frame);
    }
    // The box's packet to a client socket.
    void reply(const Bytes& data, bool marked = false, uint16_t to = 0x4001) {
        box->send(4, nwclient::NodeAddress{{}, kClient, to}, zezur::VSP_SOCKET, data);
        note(true, marked);
    }
};

Bytes req(uint8_t code, Bytes parameters = {}) {
    Bytes b(3 + parameters.size());
    b[0] = 0xAB;
    b[1] = 0x1C;
    b[2] = code;
    std::copy(parameters.begin(), parameters.end(), b.begin() + 3);
    return b;
}

Bytes record(size_t size, const char* name = "", size_t at = 0) {
    Bytes b(size, 0);
    std::memcpy(b.data() + at, name, std::min(std::strlen(name), size - at));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hostile-capture FILE udp|FRAME_TYPE\n");
        return 2;
    }
    std::string medium = argv[2];
    auto frame = nwclient::frame_type_named(medium);
    if (medium != "udp" && !frame) {
        std::fprintf(stderr, "hostile-capture: %s: no such medium\n", argv[2]);
        return 2;
    }
    std::shared_ptr<sim::PcapFile> file;
    if (nwclient::Status s = sim::PcapFile::create(
            argv[1], frame ? sim::PcapFile::Link::ethernet : sim::PcapFile::Link::raw_ip, &file);
        !s.ok()) {
        std::fprintf(stderr, "hostile-capture: %s\n", s.message().c_str());
        return 1;
    }
    auto wire = std::make_unique<Wire>(kBox);
    Capture c{wire.get(), nullptr, file};
    c.box = sim::captured(std::move(wire), file, frame.value_or(nwclient::FrameType::ethernet_ii));

    // A status reply, one of its records cut short, one too long.
    c.request(req(zezur::VSP_STATUS));
    Bytes port = record(sizeof(zezur::PORT_STRUCT), "LASER");
    port[109] = zezur::PSTATUS_PAPER_EMPTY;
    c.reply(port);
    c.reply(Bytes(port.begin(), port.begin() + 50), true);
    c.reply(record(540, "LASER"), true);
    c.reply(record(sizeof(zezur::PORT_STRUCT)));
    // A port name that fills its field, with no terminator.
    c.reply(Bytes(sizeof(zezur::PORT_STRUCT), 'A'), true);
    // Requests that are not the box's.
    c.request({0xAB, 0x1D, zezur::VSP_STATUS}, true);
    c.request({0xAB, 0x1C}, true);
    c.request({0x1C}, true);
    c.request(req(zezur::VSP_SET_MNAME, Bytes(48, 'M')), true);
    c.request(req(zezur::VSP_SET_TIMEOUT, {0}), true);
    c.request(req(zezur::VSP_SET_FSERVER, Bytes(20, 0)), true);
    // A reply to a socket that sent the box nothing.
    c.reply({0}, true, 0x4003);
    // Short and long records of every read.
    c.request(req(zezur::VSP_GET_NETWORK));
    c.reply(record(sizeof(zezur::NETWORK_STRUCT) - 1), true);
    c.request(req(zezur::VSP_VERSION));
    c.reply({1, 0, 0, 1, 0, 0});
    c.reply({1, 0, 0}, true);
    c.request(req(zezur::VSP_GET_PSERVER));
    c.reply(record(200), true);
    c.request(req(zezur::VSP_PORT_LIST));
    c.reply(record(sizeof(zezur::PORT_LIST_STRUCT), "LASER"));
    c.reply(record(40, "LASER"), true);
    c.request(req(zezur::VSP_QUEUE, {0, 0}));
    c.reply(record(2 + 2 * sizeof(zezur::JOB_STRUCT) + 10), true);
    c.request({zezur::VSP_PAGE_REQUEST});
    c.reply({1}, true);
    c.reply({}, true);
    c.request(req(zezur::VSP_SET_TIMEOUT, {0, 45}));
    c.reply({0, 0}, true);
    c.reply({}, true);
    // Every function code, in a request of three bytes.
    for (int code = 0; code <= 0xFF; ++code) {
        auto f = zezur::vsp_function(static_cast<uint8_t>(code));
        c.request(req(static_cast<uint8_t>(code)), !f || f->request_length != 3);
    }
    // And every function the box knows, in a request of its own length.
    for (const zezur::VspFunction& f : zezur::VSP_FUNCTIONS)
        c.request(req(f.code, Bytes(f.request_length - 3u, 0)));
    // The IPX message protocol's own traffic on its socket.
    c.from_client({0x01, 0x3F}, false, 0x4001, 0x4001);
    // On the box's UDP port, which the dissector claims for IPX: text, a
    // length field that is not the datagram's, a datagram shorter than
    // IPX's header.
    if (medium == "udp") {
        const char text[] = "not an IPX packet, but on the box's UDP port";
        c.stranger(Bytes(text, text + sizeof text - 1));
        Bytes header = record(40);
        header[0] = header[1] = 0xFF;
        header[3] = 41;
        c.stranger(header);
        c.stranger({0xFF, 0xFF, 0x00, 0x04});
    }
    return 0;
}
