// The port-list exchanges with the boxes of the bindery, many at once. A box
// answers the one request with a packet per port, the port's name and its
// owner's, and a packet whose first byte is 0; its rows are printed only
// once that packet has come, and only once every box before it in the
// bindery is printed too, so the listing reads as if the boxes had been
// asked one after the other. Each exchange has a socket of its own and its
// own clock: a box gets 180 ticks for each of its packets, counted from its
// request or its last packet, whatever the other boxes do meanwhile.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ipx/access.h"
#include "ipx/engine.h"
#include "ipx/ipx.h"
#include "ipx/print.h"
#include "nwclient/frames_heard.h"
#include "qnlist.h"
#include "zezur/records.h"

namespace {

constexpr int kPorts = 4;
constexpr int kOwnerAt = 48;
// Exchanges in flight, one socket each: the driver's table has room for
// 150 sockets.
constexpr unsigned kFlights = 128;
// Boxes from the oldest not yet printed to the last one scanned: how far
// the scan may run ahead of a box that keeps the listing waiting.
constexpr unsigned kBoxes = 2048;
// New requests between two looks at what came: every box asked answers with
// a burst at once, and the bursts wait in the carrier's buffer until the
// driver takes them; asked all at once, a few hundred boxes overflow it.
constexpr unsigned kAskAtOnce = 16;
// One block posted for each exchange, so that its packets are taken in the
// order they came: the driver holds the rest of a burst meanwhile, and hands
// the next one over as soon as the block is posted again.
constexpr int kBlocks = 1;

enum class State : uint8_t {
    waiting,    // scanned, not yet asked: the socket table is full
    asking,
    listed,     // the closing packet came: the rows are printed
    late,       // a packet did not come in time: "no response"
    broken,     // a packet the driver could not deliver whole: "no response"
    dropped,    // a port name that is no text, or no address: nothing printed
};

// A box of the bindery from its scan to its printing. A box with more than
// four ports shows its first four; the others are read and passed over.
struct Box {
    char name[NAME_SIZE];
    IPXAddress address;
    char ports[kPorts][NAME_SIZE];
    char owners[kPorts][NAME_SIZE];
    int count;
    State state;
};

struct Flight {
    ipx::ReceiveBlock blocks[kBlocks];
    ipx::Station station{blocks};
    ipx::Exchange exchange;
    Box* box = nullptr;   // null: free
};

Box boxes[kBoxes];
Flight flights[kFlights];
unsigned flying;

void land(Flight& f, State state) {
    f.station.close();
    f.box->state = state;
    f.box = nullptr;
    --flying;
}

// Opens a socket for the box and sends it the request. A box stays waiting
// while the table is full and another exchange can still free a socket;
// one that finds none with nothing else in flight is skipped.
void ask(Box& b) {
    Flight* f = nullptr;
    for (Flight& candidate : flights)
        if (!candidate.box) {
            f = &candidate;
            break;
        }
    if (!f || !f->station.open()) {
        if (flying == 0) b.state = State::dropped;
        return;
    }
    f->box = &b;
    ++flying;
    b.count = 0;
    b.state = State::asking;
    uint8_t request[3];
    ipx_request(request, VSP_PORT_LIST);
    uint16_t now = IPXGetIntervalMarker();
    f->exchange.begin(b.address, ipx::From::box, now);
    f->exchange.wait_from(now, REPLY_LIMIT, ipx::Difference::unsigned16);
    // A request that cannot go out shows as a reply that does not come.
    f->station.send(b.address, request);
}

// One packet of the box's reply, zero-filled beyond its length n: false
// once the reply is over, the box's state said.
bool take(Box& b, const uint8_t* data) {
    if (data[0] == 0) {
        b.state = State::listed;
        return false;
    }
    if (!zezur::printable(data[0])) {
        b.state = State::dropped;
        return false;
    }
    if (b.count < kPorts) {
        std::memcpy(b.ports[b.count], data, NAME_SIZE);
        if (data[kOwnerAt] == 0)
            std::memcpy(b.owners[b.count], "--- NONE ---", sizeof "--- NONE ---");
        else
            std::memcpy(b.owners[b.count], data + kOwnerAt, NAME_SIZE);
        ++b.count;
    }
    return true;
}

// Takes what has completed on the exchange's socket, and ends it when its
// reply is over or its box has taken too long.
void step(Flight& f, uint16_t now) {
    f.station.pump();
    f.station.give_up_send(now, SEND_LIMIT);
    for (;;) {
        ipx::Answer a = ipx::next_answer(f.station, f.exchange);
        if (a.kind == ipx::Answer::Kind::none) break;
        // Past the most records the box is keeping the exchange alive, not
        // answering; a packet the driver could not deliver whole is broken.
        if (a.kind == ipx::Answer::Kind::malformed)
            return land(f, ipx::received_length(*a.block) < 0 ? State::broken : State::late);
        ipx::ReceiveBlock& r = *a.block;
        std::memset(r.data + a.length, 0, sizeof r.data - a.length);
        if (!take(*f.box, r.data)) return land(f, f.box->state);
        f.station.release(r);
        f.exchange.wait_from(now, REPLY_LIMIT, ipx::Difference::unsigned16);
    }
    if (f.exchange.clock(now) != ipx::Clock::running) land(f, State::late);
}

void print_box(const Box& b) {
    switch (b.state) {
    case State::listed:
        for (int i = 0; i < b.count; ++i) print_row(b.name, b.ports[i], b.owners[i]);
        return;
    case State::late:
        // Before the program says so, the driver says what it saw that
        // explains the silence (IPX in another frame type), on standard
        // error after the rows of the boxes before.
        std::fflush(stdout);
        nwclient::explain_silence();
        print_text({"no response from ", BOX_KIND, "\n"});
        return;
    case State::broken: print_text({"no response from ", BOX_KIND, "\n"}); return;
    case State::waiting:
    case State::asking:
    case State::dropped: return;
    }
}

}  // namespace

void print_row(const char* box, const char* port, const char* owner) {
    char b[NAME_SIZE + 1], p[NAME_SIZE + 1], o[NAME_SIZE + 1];
    field_text(b, box, NAME_SIZE);
    field_text(p, port, NAME_SIZE);
    field_text(o, owner, NAME_SIZE);
    print_left(b, 22);
    print_text(":");
    print_left(p, 22);
    print_text(":");
    print_left(o, 22);
    print_text("\n");
}

int list_boxes() {
    for (Flight& f : flights) {
        f.station.close();
        f.exchange.reset();
        f.box = nullptr;
    }
    flying = 0;
    uint32_t id = 0xFFFFFFFF;
    bool scanning = true;
    unsigned head = 0, tail = 0;   // boxes[head % kBoxes] is the next to print
    // What was printed shows while the boxes are asked.
    std::fflush(stdout);
    for (;;) {
        // Asks what there is room for, in the bindery's order.
        bool more = true;   // the pass ended with boxes left that could be asked
        for (unsigned asked = 0; asked < kAskAtOnce; ++asked) {
            more = false;
            if (tail != head) {
                Box& last = boxes[(tail - 1) % kBoxes];
                if (last.state == State::waiting) ask(last);
                if (last.state == State::waiting) break;
            }
            if (!scanning || tail - head == kBoxes || flying == kFlights) break;
            Box& b = boxes[tail % kBoxes];
            if (scan_box(&id, b.name) != 0) {
                scanning = false;
                break;
            }
            ++tail;
            b.name[NAME_SIZE - 1] = '\0';
            b.state = lookup_box(b.name, &b.address) == 0 ? State::waiting : State::dropped;
            more = true;
        }

        IPXPoll();
        uint16_t now = IPXGetIntervalMarker();
        for (Flight& f : flights)
            if (f.box) step(f, now);

        bool printed = false;
        for (; head != tail; ++head) {
            const Box& b = boxes[head % kBoxes];
            if (b.state == State::waiting || b.state == State::asking) break;
            print_box(b);
            printed = true;
        }
        if (printed) std::fflush(stdout);
        if (!scanning && head == tail) return 0;
        if (flying > 0 && !more) IPXRelinquishControl();
    }
}
