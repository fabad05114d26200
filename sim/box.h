// One ZE-ZUR box: what it answers to each request on socket 0x8116, with
// the faults its lab gives it. No sockets and no clock of its own: the
// server hands it each request with the time, and sends what it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "lab.h"
#include "zezur/protocol.h"

namespace sim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The packets a box sends for one request, and when.
struct Reply {
    std::vector<Bytes> packets;
    uint32_t delay = 0;          // ticks before the first packet
    uint32_t gap = 0;            // ticks between packets (0: back to back)
    bool other_node = false;     // sent from the box's second node
    // What the packets are: a box's, or the file server's NCP or SAP.
    uint8_t packet_type = zezur::VSP_PACKET_TYPE;
    uint16_t socket = zezur::VSP_SOCKET;
};

class ModelBox {
public:
    ModelBox(BoxConfig config, double tick_hz);

    const BoxConfig& config() const { return config_; }
    // Puts back settings that could not be kept.
    void restore(const BoxSettings& s) { config_.settings = s; }
    // The frame type the box speaks on Ethernet: the one it started in,
    // until a reset after a write of nw_packet brings it up in that one.
    nwclient::FrameType frame() const { return frame_; }
    // With nw_search_mode auto (as it was at the last reset) the box hears
    // every frame type, answers in the one it was asked in, and reports
    // that one as its nw_packet.
    bool hears_every_frame() const { return search_auto_; }
    // The frame type of the request about to be handled; none over UDP.
    void asked_in(std::optional<nwclient::FrameType> type) { asked_in_ = type; }

    // The answer to one request from the client at `from`; nothing when the
    // box stays silent (a request it ignores, a fault, a reboot). *changed
    // is set when a setting changed: the caller keeps it before replying.
    std::optional<Reply> handle(std::span<const uint8_t> request, const WireAddress& from,
                                Clock::time_point now, bool* changed);

private:
    std::optional<Reply> answer(int function, std::span<const uint8_t> request,
                                const WireAddress& from, Clock::time_point now,
                                bool* changed);
    Bytes network_record() const;
    Bytes pserver_record() const;
    std::vector<Bytes> status_packets(const Misbehaviour* f) const;
    std::vector<Bytes> list_packets(const Misbehaviour* f) const;
    Bytes queue_packet(uint8_t flag, size_t first, size_t count) const;
    std::optional<Reply> queue_reply(const WireAddress& from);
    std::optional<Reply> page_reply(const WireAddress& from);
    uint8_t write(uint8_t code, std::span<const uint8_t> request);
    Clock::duration ticks(uint32_t n) const;

    BoxConfig config_;
    double tick_hz_;
    nwclient::FrameType frame_;
    bool search_auto_;
    std::optional<nwclient::FrameType> asked_in_;
    Clock::time_point silent_until_{};
    std::map<int, uint32_t> counts_;
    // A job-list transfer in progress, per client: the next job to send,
    // the packets sent so far, and its place in the order they began.
    struct Transfer {
        size_t next = 0;
        uint32_t sent = 0;
        std::list<WireAddress>::iterator age;
    };
    std::map<WireAddress, Transfer> transfers_;
    std::list<WireAddress> ages_;   // the clients of transfers_, oldest first
    void forget(std::map<WireAddress, Transfer>::iterator it);
};

}  // namespace sim
