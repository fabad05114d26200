// The exchange engine: one request and its reply with one box. It knows who
// may answer, how long a box may take for each packet and for the whole
// reply, how many records and pages a reply may have, and when the rest of
// a reply left unread may still be coming in. It is driven by the caller's
// completions and marker readings and never waits by itself, so that one
// program can drive one exchange at a time (vspcon, qnstat, qnping and qnq,
// through the free functions of ipx.h) or many at once (qnlist,
// zezur-exporter, zezur-find, zezur-config).
//
// Station is the I/O half for the callers that drive many exchanges: one
// dynamic socket, a send block and receive blocks in the caller's fixed
// storage, and the IPX header of each send built here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <chrono>
#include <span>

#include "nwclient/nwipx.h"
#include "zezur/protocol.h"

namespace ipx {

// How the ticks between two marker readings are counted. The programs have
// always counted most waits as the absolute signed 16-bit difference and
// qnlist's as the unsigned one; the two differ once the marker wraps or a
// reading is older than the start.
enum class Difference { absolute_signed, unsigned16 };

constexpr uint16_t ticks_between(uint16_t begin, uint16_t now, Difference rule) {
    auto d = static_cast<uint16_t>(now - begin);
    if (rule == Difference::unsigned16) return d;
    auto s = static_cast<int16_t>(d);
    return static_cast<uint16_t>(s < 0 ? -static_cast<int>(s) : s);
}

// A wait is over once more than limit ticks have passed.
constexpr bool past_limit(uint16_t begin, uint16_t now, uint16_t limit, Difference rule) {
    return ticks_between(begin, now, rule) > limit;
}

// The most packets a reply may have: the ports a box can have and the
// closing one. And the most pages of a job list. Past either the reply is
// malformed: a box that goes on is keeping the exchange alive, not
// answering it.
inline constexpr uint16_t MAX_REPLY_RECORDS = static_cast<uint16_t>(zezur::VSP_MAX_PORTS + 1);
inline constexpr uint16_t MAX_JOB_PAGES = static_cast<uint16_t>(zezur::VSP_MAX_JOB_PAGES);

// A whole reply gets this many times the per-packet limit of its first
// wait, from its request on: a box that trickles one record at a time
// within each packet's limit is still cut off.
inline constexpr uint16_t OVERALL_FACTOR = 2;
constexpr uint16_t overall_limit(uint16_t packet_limit) {
    uint32_t t = uint32_t{packet_limit} * OVERALL_FACTOR;
    return t > 0x7FFF ? 0x7FFF : static_cast<uint16_t>(t);
}

// Who may answer: the box asked, or anyone (the reset, whose box may come
// back from its reboot elsewhere, and a wait that follows no request).
enum class From { box, anyone };

// What a received packet is to the exchange.
enum class Verdict {
    drop,        // not from who was asked: the wait goes on
    answer,      // a packet of the reply
    malformed,   // from the box, but past the most records the reply may have
};

// What the clocks say.
enum class Clock {
    running,
    packet_late,    // no packet within the per-packet limit
    overall_late,   // the reply as a whole took longer than it may
};

class Exchange {
public:
    // A request went to box at marker now. overall: ticks the whole reply
    // may take, 0 for the overall limit of the first wait's per-packet limit.
    void begin(const zezur::IPXAddress& box, From from, uint16_t now, uint16_t overall = 0);
    // The page request of a reply read whole so far went out: the reply
    // goes on, with the node it came from, its overall clock and a fresh
    // record count. False past the most pages: the reply is malformed.
    bool page();
    // The state of a process that has asked nothing: anyone may answer.
    void reset();

    // The verdict on a completed packet with this header: accept, then
    // count_record.
    Verdict offer(const IPXHeader& header);
    // Whether a packet with this header is from who was asked. The first
    // answer to a request sent to the broadcast node holds the exchange to
    // its node; asking again about the same packet gives the same answer.
    bool accept(const IPXHeader& header);
    // One more packet of the reply taken: false once it is past the most
    // records a reply may have.
    bool count_record();

    // A wait for the next packet begins at marker now, limit ticks long.
    void wait_from(uint16_t now, uint16_t limit, Difference rule);
    Clock clock(uint16_t now) const;

    // The reader stopped before the reply's end: the rest may still come.
    void set_unfinished() { unfinished_ = true; }
    // Whether a request to box must first let the burst of the last reply
    // end: its reader stopped early and box is the one it came from.
    bool rest_coming(const zezur::IPXAddress& box) const;

    const zezur::IPXAddress& asked() const { return asked_; }
    uint16_t records() const { return records_; }
    uint16_t pages() const { return pages_; }

private:
    zezur::IPXAddress asked_{};
    From from_ = From::anyone;
    bool held_ = false;            // a broadcast request holds to its first answerer
    uint8_t held_node_[6]{};
    uint8_t held_network_[4]{};
    bool unfinished_ = false;
    uint16_t records_ = 0, pages_ = 0;
    uint16_t begun_ = 0, overall_ = 0;
    bool overall_set_ = false;
    bool asked_any_ = false;       // a wait that follows no request has no overall clock
    uint16_t wait_begun_ = 0, wait_limit_ = 0;
    Difference rule_ = Difference::absolute_signed;
    bool spent_ = false;           // past the most pages: no more answers
};

// One request to many nodes at once, or to every node of a network, that
// each box answers once (zezur-find's question): an answer counts only
// from a node asked, from any node of a network whose broadcast node was
// asked, and once for each node. Its room is the caller's, sized before
// the first send: one entry for each node asked, and as many as the
// answers it will take to a broadcast; an answer past the room is dropped.
struct CanvassEntry {
    std::array<uint8_t, 10> node{};   // network, node
    bool answered = false;
};

class Canvass {
public:
    explicit Canvass(std::span<CanvassEntry> room) : room_(room) {}
    // False when the room is full.
    bool ask(const zezur::IPXAddress& dest);
    // Whether a packet with this header is a first answer of a node asked,
    // from the box's socket; a true answer marks the node answered.
    bool accept(const IPXHeader& header);

private:
    std::span<CanvassEntry> room_;
    std::size_t used_ = 0;
    bool everyone_ = false;        // a broadcast node was asked, on network_
    uint8_t network_[4]{};
};

// One receive block with its header and data, in the caller's storage.
struct ReceiveBlock {
    ECB ecb{};
    IPXHeader header{};
    uint8_t data[zezur::VSP_MAX_PACKET]{};
};

// The data length of a completed block: -1 when it completed with an error
// or its header's length does not fit the block.
int received_length(const ReceiveBlock& block);

// Who sent the packet with this header: its network, node and socket.
zezur::IPXAddress source_of(const IPXHeader& header);

// The requests a program sends are short: a name setting is the longest.
inline constexpr std::size_t MAX_REQUEST = 64;

class Station {
public:
    explicit Station(std::span<ReceiveBlock> blocks) : blocks_(blocks) {}
    ~Station() { close(); }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // A dynamic socket with every block posted; false when the driver
    // refused one.
    bool open();
    // Closes the socket; a send still in the driver's hands is waited for,
    // since it holds this station's buffers.
    void close();
    bool is_open() const { return socket_ != 0; }

    // Sends bytes to dest as soon as the send block is free (at once when
    // it is): false when dest has no route or the request is too long.
    bool send(const zezur::IPXAddress& dest, std::span<const uint8_t> bytes);
    // Hands a send that waited for its block to the driver.
    void pump();
    bool sending() const;
    // Gives a send up once more than limit ticks have passed since it was
    // handed to the driver: true when it was cancelled.
    bool give_up_send(uint16_t now, uint16_t limit);

    // The oldest completed block in block order, or null; give it back
    // with release once read.
    ReceiveBlock* completed();
    void release(ReceiveBlock& block);

private:
    std::span<ReceiveBlock> blocks_;
    uint16_t socket_ = 0;
    ECB send_ecb_{};
    IPXHeader send_header_{};
    uint8_t request_[MAX_REQUEST]{};
    uint8_t immediate_[6]{};
    uint16_t request_length_ = 0;
    bool send_due_ = false;
    uint16_t sent_at_ = 0;
};

// The next packet of an exchange among what completed on its station, the
// packets of others given back on the way: none when nothing more has
// completed; malformed for a packet past the most records the reply may
// have, or one that completed with an error; else a packet of the reply,
// whose block is the caller's to release once read.
struct Answer {
    enum class Kind { none, malformed, packet } kind = Kind::none;
    ReceiveBlock* block = nullptr;
    std::size_t length = 0;
};
Answer next_answer(Station& station, Exchange& exchange);

// One tick of the driver's marker at the rate it runs at (IPX_TICK_HZ): a
// loop over many exchanges looks again at least this often, however quiet
// the boxes.
std::chrono::steady_clock::duration tick_period();

}  // namespace ipx
