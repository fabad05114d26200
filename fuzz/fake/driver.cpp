// The fake IPX driver. It keeps what the real one keeps (open sockets, the
// blocks posted on each, oldest first, the hold of what came while none was
// posted) and moves packets through the real driver's own block code
// (nwclient/ecb_io.h, nwclient/hold.h), but in the caller's thread: packets
// that are due are delivered whenever the program reads the marker, lets
// the driver work, polls, sends or posts a block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fake.h"
#include "fake_internal.h"
#include "nwclient/driver_state.h"
#include "nwclient/ecb_io.h"
#include "nwclient/frames_heard.h"
#include "nwclient/hold.h"
#include "nwclient/nwipx.h"
#include "nwclient/settings.h"
#include "nwclient/start.h"
#include "nwclient/udp.h"

namespace fake {

namespace {

constexpr std::size_t kBlockMax = 8;
constexpr std::size_t kSocketMax = 4;
constexpr uint16_t kFirstDynamic = 0x4000;
// Our node: 127.0.0.1, UDP port 0x9000.
constexpr std::array<uint8_t, 6> kOurNode = {0x7F, 0x00, 0x00, 0x01, 0x90, 0x00};

struct Socket {
    uint16_t number = 0;   // host order; 0: free
    std::array<ECB*, kBlockMax> posted{};
    std::size_t count = 0;
    // Its room is taken when the socket first opens and kept from run to
    // run; not empty only while no block is posted.
    nwclient::Hold hold;
};

struct Pending {
    uint64_t due;
    uint64_t seq;
    uint16_t socket;       // host order
    std::array<uint8_t, nwclient::kIpxHeaderSize> header;
    std::vector<uint8_t> data;
};

struct State {
    Run run;
    Reader script{{}};
    uint64_t now = 0;
    uint64_t seq = 0;
    std::array<Socket, kSocketMax> sockets;
    uint16_t next_dynamic = kFirstDynamic;
    std::vector<Pending> pending;
    uint64_t next_due = UINT64_MAX;   // the earliest due of pending
    bool interrupts_off = false;
    uint64_t sends = 0;
    uint64_t routes = 0;
    uint64_t packets = 0;
    uint64_t lost = 0;
};

State state;

Socket* find_socket(uint16_t number) {
    for (Socket& s : state.sockets)
        if (s.number != 0 && s.number == number) return &s;
    return nullptr;
}

void complete(ECB* ecb, uint8_t code) { nwclient::hand_back(*ecb, code); }

// Fills the block and hands it back, its completion routine last, with
// interrupts disabled. The routine may post the block again.
void complete_with(ECB* ecb, std::span<const uint8_t, nwclient::kIpxHeaderSize> header,
                   std::span<const uint8_t> data) {
    nwclient::scatter_packet(*ecb, header, data);
    ecb->inUseFlag.store(0, std::memory_order_release);
    bool was_off = state.interrupts_off;
    state.interrupts_off = true;
    if (ecb->ESRAddress) ecb->ESRAddress(ecb);
    state.interrupts_off = was_off;
}

void deliver(const Pending& p) {
    Socket* s = find_socket(p.socket);
    if (s == nullptr) return;   // for nobody, as on the wire
    if (s->count == 0) {
        if (!s->hold.put(p.header, p.data)) ++state.lost;
        return;
    }
    ECB* ecb = s->posted[0];
    std::move(s->posted.begin() + 1, s->posted.begin() + static_cast<long>(s->count),
              s->posted.begin());
    --s->count;
    complete_with(ecb, p.header, p.data);
}

// Closes the socket: its blocks cancelled, what it held dropped.
void close(Socket& s) {
    for (std::size_t i = 0; i < s.count; ++i) complete(s.posted[i], IPX_CC_CANCELLED);
    s.number = 0;
    s.posted = {};
    s.count = 0;
    s.hold.clear();
}

// Whatever is due arrives, in order. Besides at every tick, packets arrive
// right after a send and after a block is posted, as an interrupt could
// come at any moment.
void deliver_due() {
    if (state.interrupts_off || state.next_due > state.now) return;
    for (;;) {
        auto due = std::min_element(state.pending.begin(), state.pending.end(),
                                    [](const Pending& a, const Pending& b) {
                                        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
                                    });
        if (due == state.pending.end()) {
            state.next_due = UINT64_MAX;
            return;
        }
        if (due->due > state.now) {
            state.next_due = due->due;
            return;
        }
        Pending p = std::move(*due);
        state.pending.erase(due);
        deliver(p);
    }
}

// One tick passes.
void tick() {
    ++state.now;
    deliver_due();
}

void queue_packet(uint64_t delay, uint16_t socket, const uint8_t* source,
                  std::span<const uint8_t> data) {
    Pending p;
    p.due = state.now + delay;
    p.seq = state.seq++;
    p.socket = socket;
    uint16_t size = static_cast<uint16_t>(nwclient::kIpxHeaderSize + data.size());
    p.header = {0xFF, 0xFF, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0, 4};
    std::memcpy(p.header.data() + 10, kOurNode.data(), 6);
    p.header[16] = static_cast<uint8_t>(socket >> 8);
    p.header[17] = static_cast<uint8_t>(socket);
    std::memcpy(p.header.data() + 18, source, 12);
    p.data.assign(data.begin(), data.end());
    state.next_due = std::min(state.next_due, p.due);
    state.pending.push_back(std::move(p));
    ++state.packets;
}

// The replies the script gives to one request: a group byte (bits 0-2: how
// many packets; bit 3: the send fails), then per packet a delay byte (ticks,
// bit 7 multiplying by 16; 0 arrives with the send's completion), a flag
// byte (bit 0: a 12-byte source follows; bit 1: sent to another socket), a
// 16-bit length (taken modulo 547) and the data.
bool script_replies(uint16_t socket, const uint8_t* box) {
    Reader& r = state.script;
    uint8_t group = r.byte();
    if (group & 0x08) return false;
    for (int n = group & 7; n > 0 && !r.empty(); --n) {
        uint8_t d = r.byte();
        uint64_t delay = static_cast<uint64_t>(d & 0x7F) << ((d & 0x80) ? 4 : 0);
        uint8_t flags = r.byte();
        uint8_t source[12];
        std::memcpy(source, box, 12);
        if (flags & 1) {
            std::span<const uint8_t> s = r.take(12);
            std::memcpy(source, s.data(), s.size());
        }
        uint16_t to = (flags & 2) ? static_cast<uint16_t>(socket ^ 0x0101) : socket;
        std::size_t length = r.be16() % (nwclient::kIpxMaxData + 1);
        queue_packet(delay, to, source, r.take(length));
    }
    return true;
}

void canned_replies(uint16_t socket, const uint8_t* box, std::span<const uint8_t> request) {
    std::array<std::vector<uint8_t>, 4> packets;
    std::size_t n = canned_answer(request, packets);
    for (std::size_t i = 0; i < n; ++i) queue_packet(1, socket, box, packets[i]);
}

}  // namespace

void driver_begin(const Run& run) {
    state.run = run;
    state.script = Reader(run.script);
    state.now = 0;
    state.seq = 0;
    state.pending.clear();
    state.next_due = UINT64_MAX;
    state.next_dynamic = kFirstDynamic;
    state.interrupts_off = false;
    state.sends = 0;
    state.routes = 0;
    state.packets = 0;
    state.lost = 0;
}

void driver_end() {
    for (Socket& s : state.sockets) close(s);
    state.pending.clear();
    state.pending.shrink_to_fit();
    state.next_due = UINT64_MAX;
}

const Run& current_run() { return state.run; }

// Every wait of a program begins after a send, or an attempt at one that
// found no route, or after a packet, and ends within the longest limit: a
// run that took longer waited past its limit.
bool waited_within_limits(char* why, std::size_t size) {
    constexpr uint64_t kLongestWait = 1080 + 2;
    uint64_t events = state.sends + state.routes + state.packets + 2;
    std::snprintf(why, size, "%llu ticks for %llu sends, %llu routes asked, %llu packets",
                  static_cast<unsigned long long>(state.now),
                  static_cast<unsigned long long>(state.sends),
                  static_cast<unsigned long long>(state.routes),
                  static_cast<unsigned long long>(state.packets));
    return state.now <= events * kLongestWait;
}

}  // namespace fake

using fake::state;

int IPXInitialize() { return state.run.driver ? 0 : 0xF0; }

int IPXOpenSocket(uint16_t* socket, uint8_t) {
    if (socket == nullptr || !state.run.driver) return 0xF0;
    uint16_t number = IntSwap(*socket);
    if (number == 0) {
        number = state.next_dynamic++;
        if (state.next_dynamic == 0x8000) state.next_dynamic = fake::kFirstDynamic;
    }
    if (fake::find_socket(number) != nullptr) return 0xFF;
    for (fake::Socket& s : state.sockets) {
        if (s.number != 0) continue;
        fake::close(s);
        if (!s.hold.has_room()) s.hold = nwclient::Hold::with_room();
        s.number = number;
        *socket = IntSwap(number);
        return 0;
    }
    return 0xFE;
}

void IPXCloseSocket(uint16_t socket) {
    fake::Socket* s = fake::find_socket(IntSwap(socket));
    if (s != nullptr) fake::close(*s);
}

void IPXListenForPacket(ECB* ecb) {
    if (ecb == nullptr) return;
    fake::Socket* s = fake::find_socket(IntSwap(ecb->socketNumber));
    if (s == nullptr) {
        fake::complete(ecb, IPX_CC_FAILURE);
        return;
    }
    for (std::size_t i = 0; i < s->count; ++i)
        if (s->posted[i] == ecb) return;   // listening already
    if (s->count == fake::kBlockMax) {
        fake::complete(ecb, IPX_CC_FAILURE);
        return;
    }
    ecb->inUseFlag.store(0xFE, std::memory_order_relaxed);
    if (!s->hold.empty()) {
        // The oldest packet held completes the block at once.
        nwclient::Hold::Held held = s->hold.take();
        fake::complete_with(ecb, held.header, held.data);
        return;
    }
    s->posted[s->count++] = ecb;
    fake::deliver_due();
}

void IPXSendPacket(ECB* ecb) {
    if (ecb == nullptr) return;
    ++state.sends;
    nwclient::OutgoingPacket packet;
    uint8_t code = nwclient::gather_packet(*ecb, {}, fake::kOurNode, packet);
    if (code == IPX_CC_OK && !nwclient::node_routable(packet.destination.node)) {
        code = IPX_CC_UNDELIVERABLE;
    } else if (code == IPX_CC_OK) {
        // The reply comes from where the request went.
        uint16_t socket = IntSwap(ecb->socketNumber);
        const uint8_t* box = packet.bytes.data() + 6;
        std::span<const uint8_t> data{packet.bytes.data() + nwclient::kIpxHeaderSize,
                                      packet.size - nwclient::kIpxHeaderSize};
        if (state.run.responder == fake::Responder::script) {
            if (!fake::script_replies(socket, box)) code = IPX_CC_FAILURE;
        } else {
            fake::canned_replies(socket, box, data);
        }
    }
    fake::complete(ecb, code);
    if (ecb->ESRAddress) ecb->ESRAddress(ecb);
    // A reply without delay can be in before the program looks at the send.
    fake::deliver_due();
}

int IPXCancelEvent(ECB* ecb) {
    for (fake::Socket& s : state.sockets) {
        for (std::size_t i = 0; i < s.count; ++i) {
            if (s.posted[i] != ecb) continue;
            std::move(s.posted.begin() + static_cast<long>(i) + 1,
                      s.posted.begin() + static_cast<long>(s.count),
                      s.posted.begin() + static_cast<long>(i));
            --s.count;
            fake::complete(ecb, IPX_CC_CANCELLED);
            return 0;
        }
    }
    return 0xF9;
}

int IPXGetLocalTarget(const uint8_t* destination, uint8_t* immediateAddress, int* transportTime) {
    ++state.routes;
    if (destination == nullptr || immediateAddress == nullptr || !state.run.driver) return 0xFA;
    std::array<uint8_t, 6> node;
    std::memcpy(node.data(), destination + 4, 6);
    if (!nwclient::node_routable(node)) return 0xFA;
    std::memcpy(immediateAddress, node.data(), 6);
    if (transportTime) *transportTime = 1;
    return 0;
}

void IPXGetInternetworkAddress(uint8_t* networkAndNode) {
    std::memset(networkAndNode, 0, 4);
    std::memcpy(networkAndNode + 4, fake::kOurNode.data(), 6);
}

void IPXRelinquishControl() { fake::tick(); }

// The fake completes blocks only within its calls anyway.
void IPXCompleteWithinCalls() {}

void IPXPoll() { fake::deliver_due(); }

void IPXDropArrived(uint16_t) { fake::deliver_due(); }

// A quiet of a few milliseconds is shorter than the fake's tick: what is due
// now comes, and the fake's time stands still.
void IPXQuiet(unsigned) { fake::deliver_due(); }

uint16_t IPXGetIntervalMarker() {
    fake::tick();
    return static_cast<uint16_t>(state.run.tick_start + state.now);
}

void disable_interrupts() { state.interrupts_off = true; }
void enable_interrupts() { state.interrupts_off = false; }

// A program's start-up, as the fake plays it: the fuzzer's process keeps
// its own output streams (run.cpp swaps them for each run) and has no
// packet socket to open first.
bool nwclient::start_platform(nwclient::PacketSockets) { return true; }

// The fake is IPX over UDP: frames do not apply, and nothing needs
// explaining.
std::optional<nwclient::FrameType> nwclient::frame_heard(const uint8_t*) { return std::nullopt; }
unsigned nwclient::frame_types_heard(const uint8_t*) { return 0; }
void nwclient::explain_silence() {}

// The fake's marker runs at the rate of a PC's.
double nwclient::tick_hz() { return nwclient::kTickHz; }
