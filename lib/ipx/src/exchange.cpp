// The exchange's two rules about what may be a reply. A packet that came
// before a request cannot be its answer, so every request first clears the
// endpoint; and only the box asked can answer, so a packet from any other
// network or node is dropped while the wait goes on. A late packet from the
// box asked that comes after the next request went out still passes: the
// protocol carries nothing that tells one answer of a box from another.
#include <cstring>

#include "ipx/ipx.h"

namespace {

// The box the last request went to, and whether its answer may come from
// anywhere (the reset, and waits that follow no request of this layer).
IPXAddress asked;
bool from_anyone = true;

// Whatever is dropped goes here, never into the caller's buffers.
uint8_t scratch[IPX_BUFSIZE];

void drop_one() {
    IPXAddress sender;
    IPXReceive(scratch, sizeof scratch, &sender);
}

bool this_network(const uint8_t* network) {
    static constexpr uint8_t kHere[4]{};
    return std::memcmp(network, kHere, 4) == 0;
}

// The head block is completed and off the driver's hands, so its header is
// the main line's to read.
bool from_box_asked(const ECB* ecb) {
    const auto* header = static_cast<const IPXHeader*>(ecb->fragmentDescriptor[0].address);
    if (std::memcmp(header->sourceNode, asked.node, 6) != 0) return false;
    return std::memcmp(header->sourceNetwork, asked.network, 4) == 0 ||
           this_network(header->sourceNetwork) || this_network(asked.network);
}

int16_t send(const void* data, uint16_t length, const IPXAddress* box, bool anyone) {
    ipx_discard();
    asked = *box;
    from_anyone = anyone;
    return IPXSend(data, length, box, SEND_LIMIT);
}

}  // namespace

void ipx_exchange_reset() {
    std::memset(&asked, 0, sizeof asked);
    from_anyone = true;
    std::memset(scratch, 0, sizeof scratch);
}

// A box sends the packets of a reply back to back. When what is dropped is
// the head of a burst still coming in (the tail of the console's start-up
// status read, qnstat's surplus records), its last packets would land just
// after the request and pass for its answer. So once something was
// dropped, the request waits until two whole ticks have passed with nothing
// more coming, dropping as it goes; a box that never stops sending holds it
// back at most SETTLE_LIMIT ticks. Nothing dropped, nothing waited.
void ipx_discard() {
    IPXPoll();
    if (!IPXDatap()) return;
    uint16_t start = IPXGetIntervalMarker();
    uint16_t last = start;
    for (;;) {
        // With a burst held by the driver, each receive posts a block that
        // the driver fills again at once: the queue is empty only when the
        // hold is.
        if (IPXDatap()) {
            while (IPXDatap()) drop_one();
            last = IPXGetIntervalMarker();
        }
        uint16_t now = IPXGetIntervalMarker();
        if (static_cast<uint16_t>(now - last) >= 3 ||
            static_cast<uint16_t>(now - start) > SETTLE_LIMIT)
            return;
    }
}

int16_t ipx_send_request(const void* data, uint16_t length, const IPXAddress* box) {
    return send(data, length, box, false);
}

int16_t ipx_send_reset(const void* data, uint16_t length, const IPXAddress* box) {
    return send(data, length, box, true);
}

int16_t ipx_reply_waiting() {
    for (;;) {
        const ECB* head = iecbqueueh.load(std::memory_order_acquire);
        if (head == nullptr) return 0;
        if (from_anyone || from_box_asked(head)) return 1;
        drop_one();
    }
}
