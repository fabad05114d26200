// The exchange's rules about what may be a reply, for the program's one
// endpoint. A packet that came before a request cannot be its answer, so
// every request first clears the endpoint; and only the box asked can
// answer, so a packet from any other network or node is dropped while the
// wait goes on. A late packet from the box asked that comes after the next
// request went out still passes: the protocol carries nothing that tells
// one answer of a box from another. Who counts as the box asked, and how
// long its reply may take, is the engine's (ipx/engine.h).
#include <cstdio>
#include <cstring>

#include "ipx/engine.h"
#include "ipx/ipx.h"
#include "zezur/names.h"
#include "nwclient/frames_heard.h"

namespace {

ipx::Exchange exchange;

// Whatever is dropped goes here, never into the caller's buffers.
uint8_t scratch[IPX_BUFSIZE];

void drop_one() {
    IPXAddress sender;
    IPXReceive(scratch, sizeof scratch, &sender);
}

// The last wait ended with a packet of the reply, not at its limit.
bool answered = false;

// Drops what is queued now, what the driver holds and what reached the
// carrier; true when anything queued or held was. Where what reached the
// carrier may be left to the driver to drop as it takes it, by its arrival
// (IPXDropArrived), it is, and does not count: only strays can be there.
bool drop_waiting(bool strays_only = false) {
    if (strays_only)
        IPXDropArrived(isocket);
    else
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

enum class Kind { request, next_of_reply, reset };

int16_t send(const void* data, uint16_t length, const IPXAddress* box, Kind kind) {
    // A box sends the packets of a reply back to back, and a program may
    // stop reading before the end (the console's start-up status read
    // takes four packets, qnstat two). If the next request goes to the same
    // box, the rest of that reply may still be coming in, and a packet of
    // it landing just after the request would pass for its answer; so
    // would the tail of a burst whose head is being dropped now. Either way
    // the request waits until the box has been quiet for QUIET_US. The page
    // request asks for the next packet of a reply read whole so far, and
    // does not wait: the reply goes on, from the node that began it.
    bool rest_coming = exchange.rest_coming(*box);
    // After a reply read whole from the one node asked, nothing more is due
    // to this endpoint: what came since is a stray, which the driver may
    // drop as it takes it, by its arrival. Otherwise it is looked for now:
    // the late answer of a wait that gave up, or other boxes' answers to a
    // broadcast, may head a burst still coming, which the settle lets end
    // before a request, and above all a reset, that anyone may answer.
    bool strays_only = answered && kind != Kind::reset &&
                       !exchange.rest_coming(exchange.asked()) &&
                       !zezur::is_broadcast_node(exchange.asked().node);
    answered = false;
    bool dropped = drop_waiting(strays_only);
    if (kind == Kind::next_of_reply) {
        if (!exchange.page()) return -1;
    } else {
        if (rest_coming || dropped) settle();
        exchange.begin(*box, kind == Kind::reset ? ipx::From::anyone : ipx::From::box,
                       IPXGetIntervalMarker(),
                       kind == Kind::reset ? ipx::overall_limit(RESET_LIMIT) : 0);
    }
    return IPXSend(data, length, box, SEND_LIMIT);
}

}  // namespace

void ipx_exchange_reset() {
    exchange.reset();
    answered = false;
    std::memset(scratch, 0, sizeof scratch);
}

void ipx_reply_unfinished() { exchange.set_unfinished(); }

int16_t ipx_send_request(const void* data, uint16_t length, const IPXAddress* box) {
    return send(data, length, box, Kind::request);
}

int16_t ipx_send_next(const void* data, uint16_t length, const IPXAddress* box) {
    return send(data, length, box, Kind::next_of_reply);
}

int16_t ipx_send_reset(const void* data, uint16_t length, const IPXAddress* box) {
    return send(data, length, box, Kind::reset);
}

// The head block is completed and off the driver's hands, so its header is
// the main line's to read.
int16_t ipx_reply_waiting() {
    for (;;) {
        const ECB* head = iecbqueueh.load(std::memory_order_acquire);
        if (head == nullptr) return 0;
        const auto* header = static_cast<const IPXHeader*>(head->fragmentDescriptor[0].address);
        if (exchange.accept(*header)) return 1;
        drop_one();
    }
}

int ipx_wait(uint16_t limit, ipx::Difference rule) {
    // Whatever was printed before the wait (a prompt, "Searching for...")
    // must show while the program waits.
    std::fflush(stdout);
    std::fflush(stderr);
    exchange.wait_from(IPXGetIntervalMarker(), limit, rule);
    answered = false;
    for (;;) {
        if (ipx_reply_waiting()) {
            answered = exchange.count_record();
            return answered ? 0 : -1;
        }
        if (exchange.clock(IPXGetIntervalMarker()) != ipx::Clock::running) {
            // No answer: before the program says so, the driver says what
            // it saw that explains it (IPX in another frame type).
            nwclient::explain_silence();
            return -1;
        }
        IPXRelinquishControl();
    }
}
