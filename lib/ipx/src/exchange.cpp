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

// The reader of the last reply stopped before its end: the rest of it may
// still be coming in from the box last asked.
bool unfinished = false;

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

// Drops what comes until the box has been quiet for QUIET_US: a burst
// whose head is being dropped, or whose reader stopped early, is over then.
void settle() {
    IPXQuiet(QUIET_US);
    drop_waiting();
}

bool same_box(const IPXAddress* a, const IPXAddress* b) {
    return std::memcmp(a->network, b->network, 4) == 0 && std::memcmp(a->node, b->node, 6) == 0;
}

int16_t send(const void* data, uint16_t length, const IPXAddress* box, bool anyone,
             bool next_of_reply) {
    // A box sends the packets of a reply back to back, and a program may
    // stop reading before the end (the console's start-up status read
    // takes four packets, qnstat two). If the next request goes to the same
    // box, the rest of that reply may still be coming in, and a packet of
    // it landing just after the request would pass for its answer; so
    // would the tail of a burst whose head is being dropped now. Either way
    // the request waits until the box has been quiet for QUIET_US. The page
    // request asks for the next packet of a reply read whole so far, and
    // does not wait.
    bool rest_coming = unfinished && same_box(box, &asked);
    bool dropped = drop_waiting();
    if (rest_coming || (dropped && !next_of_reply)) settle();
    asked = *box;
    from_anyone = anyone;
    unfinished = false;
    return IPXSend(data, length, box, SEND_LIMIT);
}

}  // namespace

void ipx_exchange_reset() {
    std::memset(&asked, 0, sizeof asked);
    from_anyone = true;
    unfinished = false;
    std::memset(scratch, 0, sizeof scratch);
}

void ipx_reply_unfinished() { unfinished = true; }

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
        if (from_anyone || from_box_asked(head)) return 1;
        drop_one();
    }
}
