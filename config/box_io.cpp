// The boxes reached through the shared layer. The settings are read of
// many boxes at once on the exchange engine: a fixed table of slots, each a
// station (a socket of its own) and an exchange, which says whose packet is
// an answer and when a box has taken too long; one loop sleeps in
// IPXWaitUntil until the next completion or tick. Writes and resets go one
// box at a time through the shared endpoint, as the console's do: each
// request waits for its reply, or for the console's limit, before the next.
#include "box_io.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "ipx/access.h"
#include "ipx/engine.h"
#include "ipx/ipx.h"
#include "nwclient/nwbindery.h"
#include "nwclient/nwipx.h"

namespace zconfig {

namespace {

bool endpoint_open = false;

// The boxes read at once: each takes a socket of the driver's, which has
// room for 150, one of them the shared endpoint.
constexpr std::size_t kInFlight = 128;

// Each box's address, read from the bindery once a run.
std::map<std::string, IPXAddress> addresses;

bool address_of(const std::string& box, IPXAddress* out) {
    if (auto it = addresses.find(box); it != addresses.end()) {
        *out = it->second;
        return true;
    }
    if (box.size() >= static_cast<std::size_t>(NAME_SIZE) || lookup_box(box.c_str(), out) != 0)
        return false;
    addresses[box] = *out;
    return true;
}

// One request to the box, its first reply packet into rbuffer: the length
// taken, -1 when the box stayed silent, -2 when the packet was unreadable.
int exchange(const IPXAddress& box, const uint8_t* request, uint16_t length) {
    std::memcpy(sbuffer, request, length);
    ipx_send_request(sbuffer, length, &box);
    if (ipx_wait(REPLY_LIMIT) != 0) return -1;
    int got = IPXReceive(rbuffer, IPX_BUFSIZE, &tmpaddress);
    return got < 0 ? -2 : got;
}

// One box's two records, read on a slot of the table: the network record,
// then the print-server record. Each record is one exchange: a request
// without parameters, the reply's packets joined in the order they come,
// each within the console's limit and all within the engine's, up to the
// record's size. The network record comes in one packet, and a longer one
// is the record and more; the print-server record may come in pieces.
enum class Stage { network, pserver, done };

struct Slot {
    Reading* reading = nullptr;
    IPXAddress address{};
    Stage stage = Stage::done;
    uint8_t joined[IPX_BUFSIZE]{};
    std::size_t count = 0;
    ipx::ReceiveBlock block[1];
    ipx::Station station{block};
    ipx::Exchange reply;
};

void finish(Slot& s, Outcome o) {
    s.station.close();
    s.reading->outcome = o;
    s.stage = Stage::done;
}

void ask(Slot& s, Stage stage, uint16_t now) {
    s.station.close();
    s.stage = stage;
    s.count = 0;
    if (stage == Stage::done) return finish(s, Outcome::ok);
    if (!s.station.open()) return finish(s, Outcome::no_answer);
    zezur::VspRequest3 request =
        zezur::vsp_request3(stage == Stage::network ? VSP_GET_NETWORK : VSP_GET_PSERVER);
    s.reply.begin(s.address, ipx::From::box, now);
    // A box without a route is one that cannot answer.
    if (!s.station.send(s.address, request.bytes)) return finish(s, Outcome::no_answer);
    s.reply.wait_from(now, REPLY_LIMIT, ipx::Difference::absolute_signed);
}

// One packet of the record being read; the record whole begins the next.
void take(Slot& s, std::span<const uint8_t> data, uint16_t now) {
    Reading& r = *s.reading;
    if (s.stage == Stage::network) {
        if (data.size() < sizeof r.network) return finish(s, Outcome::short_reply);
        std::memcpy(&r.network, data.data(), sizeof r.network);
        return ask(s, Stage::pserver, now);
    }
    // A packet that does not fit what is left is not part of the record.
    if (data.size() > sizeof s.joined - s.count) return finish(s, Outcome::short_reply);
    std::memcpy(s.joined + s.count, data.data(), data.size());
    s.count += data.size();
    if (s.count < sizeof r.pserver) return;
    std::memcpy(&r.pserver, s.joined, sizeof r.pserver);
    ask(s, Stage::done, now);
}

// Takes what has completed on the slot's socket, then looks at its clocks.
void step(Slot& s, uint16_t now) {
    s.station.pump();
    while (s.stage != Stage::done) {
        ipx::Answer a = ipx::next_answer(s.station, s.reply);
        if (a.kind == ipx::Answer::Kind::none) break;
        // Past the most packets a reply may have, a box sending empty
        // pieces without end is holding the read, not answering it.
        if (a.kind == ipx::Answer::Kind::malformed) return finish(s, Outcome::short_reply);
        Stage stage = s.stage;
        s.reply.wait_from(now, REPLY_LIMIT, ipx::Difference::absolute_signed);
        take(s, {a.block->data, a.length}, now);
        // A new record's request posted its own block; the same one goes on.
        if (s.stage == stage) s.station.release(*a.block);
    }
    if (s.stage == Stage::done || s.reply.clock(now) == ipx::Clock::running) return;
    // Silence before the first packet is no answer; a record begun and not
    // ended is short.
    finish(s, s.reply.records() > 0 ? Outcome::short_reply : Outcome::no_answer);
}

}  // namespace

bool open_boxes(Need need) {
    // zezur-config waits for its boxes only inside the driver's calls.
    IPXCompleteWithinCalls();
    if (IPXInitialize() != 0) {
        std::fputs("No IPX driver.\n", stderr);
        return false;
    }
    uint8_t level = 0;
    uint32_t id = 0;
    bool known = GetBinderyAccessLevel(&level, &id) == 0;
    bool ok = need == Need::supervisor ? known && level == 0x33
                                       : known && (level == 0x11 || level == 0x33);
    if (!ok) {
        std::fputs(need == Need::supervisor ? "You should login as supervisor.\n"
                                            : "Only logged-in user can perform.\n",
                   stderr);
        return false;
    }
    if (IPXSocket(0) != 0) {
        std::fputs("zezur-config: no IPX socket could be opened\n", stderr);
        return false;
    }
    endpoint_open = true;
    return true;
}

void close_boxes() {
    if (endpoint_open) IPXClose();
    endpoint_open = false;
}

std::vector<std::string> bindery_boxes() {
    std::vector<std::string> out;
    uint32_t id = 0xFFFFFFFF;
    char name[NAME_SIZE];
    while (scan_box(&id, name) == 0) out.emplace_back(name, strnlen(name, sizeof name));
    return out;
}

std::vector<Reading> ask_settings(std::span<const std::string> boxes) {
    std::vector<Reading> out(boxes.size());
    auto slots = std::make_unique<Slot[]>(kInFlight);
    static const auto tick = ipx::tick_period();
    std::size_t next = 0, busy = 0;
    uint16_t now = IPXGetIntervalMarker();
    while (next < boxes.size() || busy > 0) {
        bool freed = false;
        for (std::size_t i = 0; i < kInFlight; ++i) {
            Slot& s = slots[i];
            if (s.reading && s.stage == Stage::done) {
                s.reading = nullptr;
                --busy;
            }
            // A box the bindery has no address for is done before it begins.
            while (!s.reading && next < boxes.size()) {
                Reading& r = out[next];
                if (!address_of(boxes[next++], &s.address)) {
                    r.outcome = Outcome::no_such_box;
                    continue;
                }
                s.reading = &r;
                ++busy;
                ask(s, Stage::network, now);
            }
            if (s.reading) step(s, now);
            if (s.reading && s.stage == Stage::done) freed = true;
        }
        // A slot that just finished takes its next box at once; else the
        // driver sleeps until the next completion or the next tick.
        if (busy > 0 && !freed) IPXWaitUntil(std::chrono::steady_clock::now() + tick);
        now = IPXGetIntervalMarker();
    }
    // A send still in the driver's hands holds a slot's buffers: closing
    // waits for it.
    for (std::size_t i = 0; i < kInFlight; ++i) slots[i].station.close();
    return out;
}

Outcome set_setting(const std::string& box, const uint8_t* request, uint16_t length) {
    IPXAddress a;
    if (!address_of(box, &a)) return Outcome::no_such_box;
    int got = exchange(a, request, length);
    if (got == -1) return Outcome::no_answer;
    // A packet without a result byte is no consent.
    return got > 0 && rbuffer[0] == 0 ? Outcome::ok : Outcome::refused;
}

Outcome reset_box(const std::string& box) {
    IPXAddress a;
    if (!address_of(box, &a)) return Outcome::no_such_box;
    ipx_request(sbuffer, VSP_RESET);
    ipx_send_reset(sbuffer, 3, &a);
    if (ipx_wait(RESET_LIMIT) != 0) return Outcome::no_answer;
    int got = IPXReceive(rbuffer, IPX_BUFSIZE, &tmpaddress);
    // The box may answer from another node after its reboot: from now on
    // requests go there, on its socket.
    std::memcpy(&a, &tmpaddress, 10);
    addresses[box] = a;
    return got > 0 && rbuffer[0] == 0 ? Outcome::ok : Outcome::refused;
}

}  // namespace zconfig
