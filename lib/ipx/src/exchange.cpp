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

// When the last reply packet was taken, as the marker read then, and
// whether one was: a request to the same box soon after may find the rest
// of that reply still coming in.
uint16_t last_taken = 0;
bool taken = false;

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

// Drops what is queued now, what the driver holds and what reached the
// carrier; true when anything was.
bool drop_waiting() {
    IPXPoll();
    bool any = false;
    // With a burst held by the driver, each receive posts a block that the
    // driver fills again at once: the queue is empty only when the hold is.
    while (IPXDatap()) {
        drop_one();
        any = true;
    }
    return any;
}

// Drops what comes until QUIET_TICKS have passed since the last packet
// (since `last`, to begin with), or SETTLE_LIMIT ticks in all.
void settle(uint16_t last) {
    uint16_t start = IPXGetIntervalMarker();
    for (;;) {
        if (IPXDatap()) {
            while (IPXDatap()) drop_one();
            last = IPXGetIntervalMarker();
        }
        uint16_t now = IPXGetIntervalMarker();
        if (static_cast<uint16_t>(now - last) >= QUIET_TICKS ||
            static_cast<uint16_t>(now - start) > SETTLE_LIMIT)
            return;
    }
}

bool same_box(const IPXAddress* a, const IPXAddress* b) {
    return std::memcmp(a->network, b->network, 4) == 0 && std::memcmp(a->node, b->node, 6) == 0;
}

int16_t send(const void* data, uint16_t length, const IPXAddress* box, bool anyone,
             bool next_of_reply) {
    // A box sends the packets of a reply back to back, and a program may
    // stop reading before the end (the console's start-up status read
    // takes four packets, qnstat two). If the next request goes to the same
    // box right after, the rest of that reply may still be coming in, and
    // a packet of it landing just after the request would pass for its
    // answer; so would the tail of a burst whose head is being dropped now.
    // Either way the request waits until the box has been quiet for
    // QUIET_TICKS. The page request asks for the next packet of a reply
    // that was read whole so far, and does not wait.
    bool recent = !next_of_reply && taken && same_box(box, &asked) &&
                  static_cast<uint16_t>(IPXGetIntervalMarker() - last_taken) < QUIET_TICKS;
    bool dropped = drop_waiting();
    if (recent || (dropped && !next_of_reply))
        settle(recent ? last_taken : IPXGetIntervalMarker());
    asked = *box;
    from_anyone = anyone;
    taken = false;
    return IPXSend(data, length, box, SEND_LIMIT);
}

}  // namespace

void ipx_exchange_reset() {
    std::memset(&asked, 0, sizeof asked);
    from_anyone = true;
    last_taken = 0;
    taken = false;
    std::memset(scratch, 0, sizeof scratch);
}

void ipx_discard() {
    if (drop_waiting()) settle(IPXGetIntervalMarker());
}

int16_t ipx_send_request(const void* data, uint16_t length, const IPXAddress* box) {
    return send(data, length, box, false, false);
}

int16_t ipx_send_next(const void* data, uint16_t length, const IPXAddress* box) {
    return send(data, length, box, false, true);
}

int16_t ipx_send_reset(const void* data, uint16_t length, const IPXAddress* box) {
    return send(data, length, box, true, false);
}

int16_t ipx_reply_waiting() {
    for (;;) {
        const ECB* head = iecbqueueh.load(std::memory_order_acquire);
        if (head == nullptr) return 0;
        if (from_anyone || from_box_asked(head)) {
            last_taken = IPXGetIntervalMarker();
            taken = true;
            return 1;
        }
        drop_one();
    }
}
