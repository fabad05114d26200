// The question and its answers over the driver: one socket, a pool of
// receive blocks kept posted, the network-settings read sent to the
// broadcast node (or to each node of --udp's range), and every answer
// taken until the wait is over.
#include <bit>
#include <cmath>
#include <cstring>
#include <chrono>

#include "find.h"
#include "ipx/engine.h"
#include "nwclient/nwipx.h"
#include "nwclient/settings.h"
#include "nwclient/text.h"
#include "zezur/names.h"

namespace zfind {

namespace {

using zezur::VSP_SOCKET;

// Enough blocks that a network's boxes answering at once find one posted;
// the driver holds what comes while none is.
constexpr int kListens = 16;
// A send that is not done in this many ticks is given up.
constexpr uint16_t kSendLimit = 100;

// The most boxes one broadcast is answered by.
constexpr std::size_t kMaxBroadcastAnswers = 4096;

class Asking {
public:
    // Room for the nodes that will be asked, and the answers to a broadcast.
    explicit Asking(std::size_t nodes) : room_(nodes + kMaxBroadcastAnswers), canvass_(room_) {}

    bool open() { return station_.open(); }

    // Sends the request to one destination; false when there is no way
    // to it.
    bool send(const std::array<uint8_t, 12>& to) {
        zezur::IPXAddress dest;
        std::memcpy(&dest, to.data(), sizeof dest);
        canvass_.ask(dest);
        const zezur::VspRequest3 request = zezur::vsp_request3(zezur::VSP_GET_NETWORK);
        if (!station_.send(dest, request.bytes)) return false;
        // The next send needs the block: answers are taken meanwhile.
        while (station_.sending()) {
            IPXRelinquishControl();
            take();
            station_.give_up_send(IPXGetIntervalMarker(), kSendLimit);
        }
        take();
        return true;
    }

    // Takes answers for this many ticks of the marker.
    void gather(uint32_t ticks) {
        const auto tick = ipx::tick_period();
        uint16_t last = IPXGetIntervalMarker();
        for (uint32_t passed = 0; passed <= ticks;) {
            IPXWaitUntil(std::chrono::steady_clock::now() + tick);
            take();
            uint16_t now = IPXGetIntervalMarker();
            passed += static_cast<uint16_t>(now - last);
            last = now;
        }
    }

    std::vector<Box>& boxes() { return boxes_; }

private:
    // Every completed block read and posted again. An answer counts once
    // for the node it came from, and only from a node asked.
    void take() {
        while (ipx::ReceiveBlock* b = station_.completed()) {
            int n = ipx::received_length(*b);
            if (n >= 0 && canvass_.accept(b->header)) {
                auto source = std::bit_cast<std::array<uint8_t, 12>>(ipx::source_of(b->header));
                Box box;
                if (read_answer({b->data, static_cast<std::size_t>(n)}, source, &box))
                    boxes_.push_back(std::move(box));
            }
            station_.release(*b);
        }
    }

    ipx::ReceiveBlock blocks_[kListens];
    ipx::Station station_{blocks_};
    std::vector<ipx::CanvassEntry> room_;
    ipx::Canvass canvass_;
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
        found.status = nwclient::Status::failure("no IPX driver");
        return found;
    }
    std::size_t nodes = 0;
    for (const UdpRange& range : options.udp) nodes += range.last - range.first + 1u;
    Asking asking(nodes);
    if (!asking.open()) {
        found.status = nwclient::Status::failure("cannot open an IPX socket");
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
    if (options.udp.empty() && !asking.send(destination(network, std::to_array(zezur::BROADCAST_NODE)))) {
        found.status = nwclient::Status::failure(
            options.network ? "no route to network " + nwclient::hex_text(network.data(), 4)
                            : "the broadcast node is out of reach in UDP direct mode: "
                              "ask the boxes' ports with --udp HOST:PORT-PORT");
        return found;
    }
    asking.gather(static_cast<uint32_t>(std::ceil(options.wait * nwclient::kTickHz)));
    found.boxes = std::move(asking.boxes());
    return found;
}

}  // namespace zfind
