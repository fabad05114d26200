// The question and its answers over the driver: one socket, a pool of
// receive blocks kept posted, the network-settings read sent to the
// broadcast node (or to each node of --udp's range), and every answer
// taken until the wait is over.
#include <cmath>
#include <cstring>
#include <set>

#include "find.h"
#include "nwclient/diag.h"
#include "nwclient/nwipx.h"
#include "nwclient/settings.h"
#include "nwclient/text.h"
#include "zezur/protocol.h"

namespace zfind {

namespace {

using zezur::VSP_MAX_PACKET;
using zezur::VSP_SOCKET;

// Enough blocks that a network's boxes answering at once find one posted;
// the driver holds what comes while none is.
constexpr int kListens = 16;
// A send that is not done in this many ticks is given up.
constexpr uint16_t kSendLimit = 100;
constexpr std::array<uint8_t, 6> kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct Listen {
    ECB ecb;
    IPXHeader header;
    uint8_t data[VSP_MAX_PACKET];
};

class Asking {
public:
    ~Asking() {
        if (socket_ != 0) IPXCloseSocket(socket_);
    }

    bool open() {
        if (IPXOpenSocket(&socket_, 0) != 0) {
            socket_ = 0;
            return false;
        }
        for (Listen& l : listens_) post(l);
        return true;
    }

    // Sends the request to one destination; false when there is no way
    // to it.
    bool send(const std::array<uint8_t, 12>& to) {
        const zezur::VspRequest3 request = zezur::vsp_request3(zezur::VSP_GET_NETWORK);
        IPXHeader header{};
        header.packetType = zezur::VSP_PACKET_TYPE;
        std::memcpy(header.destNetwork, to.data(), 4);
        std::memcpy(header.destNode, to.data() + 4, 6);
        std::memcpy(&header.destSocket, to.data() + 10, 2);
        ECB ecb{};
        ecb.socketNumber = socket_;
        int transport_time = 0;
        if (IPXGetLocalTarget(to.data(), ecb.immediateAddress, &transport_time) != 0) return false;
        ecb.fragmentCount = 2;
        ecb.fragmentDescriptor[0] = {&header, sizeof header};
        // The driver only reads what it sends.
        ecb.fragmentDescriptor[1] = {const_cast<uint8_t*>(request.bytes), sizeof request.bytes};
        IPXSendPacket(&ecb);
        uint16_t start = IPXGetIntervalMarker();
        while (ecb.inUseFlag.load(std::memory_order_acquire) != 0) {
            IPXRelinquishControl();
            take();
            if (static_cast<uint16_t>(IPXGetIntervalMarker() - start) > kSendLimit) {
                IPXCancelEvent(&ecb);
                break;
            }
        }
        take();
        return true;
    }

    // Takes answers for this many ticks of the marker.
    void gather(uint32_t ticks) {
        uint16_t last = IPXGetIntervalMarker();
        for (uint32_t passed = 0; passed <= ticks;) {
            IPXRelinquishControl();
            take();
            uint16_t now = IPXGetIntervalMarker();
            passed += static_cast<uint16_t>(now - last);
            last = now;
        }
    }

    std::vector<Box>& boxes() { return boxes_; }

private:
    void post(Listen& l) {
        l.ecb.linkAddress = nullptr;
        l.ecb.ESRAddress = nullptr;
        l.ecb.socketNumber = socket_;
        l.ecb.fragmentCount = 2;
        l.ecb.fragmentDescriptor[0] = {&l.header, sizeof l.header};
        l.ecb.fragmentDescriptor[1] = {l.data, sizeof l.data};
        IPXListenForPacket(&l.ecb);
    }

    // Every completed block read and posted again. An answer counts once
    // for the address it came from, and only from a box's socket.
    void take() {
        for (Listen& l : listens_) {
            if (l.ecb.inUseFlag.load(std::memory_order_acquire) != 0) continue;
            if (l.ecb.completionCode == IPX_CC_OK && IntSwap(l.header.sourceSocket) == VSP_SOCKET) {
                std::array<uint8_t, 12> source;
                std::memcpy(source.data(), l.header.sourceNetwork, 4);
                std::memcpy(source.data() + 4, l.header.sourceNode, 6);
                std::memcpy(source.data() + 10, &l.header.sourceSocket, 2);
                std::size_t length = IntSwap(l.header.length);
                length = length > sizeof l.header ? length - sizeof l.header : 0;
                Box box;
                if (read_answer({l.data, std::min(length, sizeof l.data)}, source, &box) &&
                    heard_.insert(source).second)
                    boxes_.push_back(std::move(box));
            }
            post(l);
        }
    }

    uint16_t socket_ = 0;
    Listen listens_[kListens]{};
    std::set<std::array<uint8_t, 12>> heard_;
    std::vector<Box> boxes_;
};

std::array<uint8_t, 12> destination(const std::array<uint8_t, 4>& network,
                                    const std::array<uint8_t, 6>& node) {
    std::array<uint8_t, 12> to{};
    std::memcpy(to.data(), network.data(), 4);
    std::memcpy(to.data() + 4, node.data(), 6);
    to[10] = static_cast<uint8_t>(VSP_SOCKET >> 8);
    to[11] = static_cast<uint8_t>(VSP_SOCKET);
    return to;
}

}  // namespace

Findings ask(const Options& options) {
    Findings found;
    // Every wait of this program is a call of the driver.
    IPXCompleteWithinCalls();
    if (IPXInitialize() != 0) {
        nwclient::report("no IPX driver");
        found.status = 1;
        return found;
    }
    Asking asking;
    if (!asking.open()) {
        nwclient::report("cannot open an IPX socket");
        found.status = 1;
        return found;
    }
    uint8_t own[10];
    IPXGetInternetworkAddress(own);
    std::array<uint8_t, 4> network;
    std::memcpy(network.data(), own, 4);
    if (options.network) network = *options.network;

    for (const UdpRange& range : options.udp) {
        for (unsigned port = range.first; port <= range.last; ++port) {
            std::array<uint8_t, 6> node{range.host[0], range.host[1], range.host[2],
                                        range.host[3], static_cast<uint8_t>(port >> 8),
                                        static_cast<uint8_t>(port)};
            asking.send(destination(network, node));
        }
    }
    if (options.udp.empty() && !asking.send(destination(network, kBroadcast))) {
        if (options.network)
            nwclient::report("no route to network " + nwclient::hex_text(network.data(), 4));
        else
            nwclient::report(
                "the broadcast node is out of reach in UDP direct mode: "
                "ask the boxes' ports with --udp HOST:PORT-PORT");
        found.status = 1;
        return found;
    }
    asking.gather(static_cast<uint32_t>(std::ceil(options.wait * nwclient::kTickHz)));
    found.boxes = std::move(asking.boxes());
    return found;
}

}  // namespace zfind
