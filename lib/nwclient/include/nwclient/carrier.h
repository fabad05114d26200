// What carries IPX packets between this endpoint and the others: a carrier
// is one kind of medium behind one interface, so that the IPX driver and
// the box emulator see no difference between them.
//
//   udp_direct   one UDP socket; a node is the IPv4 address and port it is
//                reached at, and a packet goes straight there
//   udp_tunnel   one UDP socket connected to an IPX tunnelling server,
//                which assigned the node at registration and forwards by it
//   ethernet     a packet socket on one interface, in one frame type; the
//                node is a MAC address (the interface's, or one of the
//                emulator's own)
//
// A carrier moves whole IPX packets (the 30-byte header, then the data);
// encoding and decoding them is the codec's job (codec.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <sys/socket.h>

#include "nwclient/codec.h"
#include "nwclient/settings.h"
#include "nwclient/status.h"

namespace nwclient {

enum class Medium { udp_direct, udp_tunnel, ethernet };

class Carrier {
public:
    virtual ~Carrier() = default;
    Carrier(const Carrier&) = delete;
    Carrier& operator=(const Carrier&) = delete;

    virtual Medium medium() const = 0;
    // Pollable for POLLIN; it may be set O_ASYNC. No call of the carrier
    // waits on it but receive_waiting.
    virtual int fd() const = 0;
    // This endpoint's network and node, as the packets it sends carry them.
    const std::array<uint8_t, 4>& network() const { return network_; }
    const std::array<uint8_t, 6>& node() const { return node_; }

    // Whether a packet can be handed to the medium for this immediate node
    // (the first hop): in UDP direct mode not the broadcast node nor a node
    // whose port is 0; through a server or on Ethernet, every node.
    virtual bool reaches(const std::array<uint8_t, 6>& immediate) const = 0;

    // Sends one encoded IPX packet to the immediate node. False when the
    // node is not reached or the medium refused the packet.
    virtual bool send_packet(std::span<const uint8_t> packet,
                             const std::array<uint8_t, 6>& immediate) = 0;

    // Sends several encoded packets to one immediate node, in order, in as
    // few calls of the medium as it allows; returns how many went. A box's
    // reply leaves this way, so that a burst is on the wire whole before the
    // sender can be held up between its packets.
    virtual std::size_t send_packets(std::span<const std::span<const uint8_t>> packets,
                                     const std::array<uint8_t, 6>& immediate);

    // Encodes a packet from our network and node and source_socket and sends
    // it to the destination's own node.
    bool send(uint8_t packet_type, const NodeAddress& destination, uint16_t source_socket,
              std::span<const uint8_t> data);
    // The same for several packets to one destination, sent together by
    // send_packets; returns how many went.
    std::size_t send_all(uint8_t packet_type, const NodeAddress& destination,
                         uint16_t source_socket,
                         std::span<const std::span<const uint8_t>> datas);

    // Takes the next packet waiting, if any: true with out filled. What is
    // not an IPX packet for us is dropped on the way, and the medium's own
    // traffic (a tunnel server's keep-alive) is answered, unseen.
    virtual bool receive(Packet& out) = 0;

    // From now on every packet received carries the time the kernel took it
    // in (Packet::arrived): which packets came before a given moment is
    // then known as each is taken, without a look at the socket at that
    // moment. False when the medium refused.
    bool stamp_arrivals();

    // Ethernet: the frame type taken from this MAC address (in auto the
    // first heard, or with every_copy the last; in one type, that one);
    // none before one came, or where frames do not apply.
    virtual std::optional<FrameType> frame_heard(const std::array<uint8_t, 6>&) const {
        return std::nullopt;
    }
    // The same: every type it came in, bit 1 << type for each; 0 for none.
    virtual unsigned frame_types_heard(const std::array<uint8_t, 6>&) const { return 0; }
    // Ethernet in one frame type: the other type an IPX frame for us (our
    // node or the broadcast) last came in, dropped, since the last
    // forget_other_frames(); none when none did, when IPX came in our own
    // type as well, or in auto.
    virtual std::optional<FrameType> other_frame_seen() const { return std::nullopt; }
    virtual void forget_other_frames() {}
    // Ethernet in auto with every_copy: what goes to this node from now on
    // goes in this type. A box that searches answers each copy of a
    // request in the type it came in, every packet of its reply, however
    // the replies to the copies come in turn. Elsewhere it does nothing.
    virtual void answer_in(const std::array<uint8_t, 6>&, FrameType) {}
    // From now on receive_waiting waits up to `longest` for its first
    // datagram (the kernel rounds the time up to its own timer's ticks).
    // False when the medium refused.
    bool let_receives_wait(std::chrono::duration<double> longest);
    // As receive, but after let_receives_wait the first look waits until
    // something reaches the carrier or that time has passed: a reply is
    // then taken by the call that wakes for it. False when nothing came
    // that is a packet for us.
    bool receive_waiting(Packet& out) {
        wait_once_ = waits_;
        bool got = receive(out);
        wait_once_ = false;
        return got;
    }

protected:
    Carrier() = default;
    // The flags of a receive call: the first of receive_waiting's may wait,
    // any other never does.
    int receive_flags() {
        bool wait = wait_once_;
        wait_once_ = false;
        return wait ? 0 : MSG_DONTWAIT;
    }
    std::array<uint8_t, 4> network_{};
    std::array<uint8_t, 6> node_{};

private:
    bool waits_ = false, wait_once_ = false;
};

// How to open a carrier beyond what the settings say.
struct CarrierOptions {
    // UDP direct mode: the port to bind (0: an ephemeral one).
    uint16_t udp_port = 0;
    // Ethernet: the node to answer to instead of the interface's MAC (the
    // emulator's boxes, each with a node of its own; the interface is then
    // put in promiscuous mode).
    std::optional<std::array<uint8_t, 6>> node;
    // Ethernet in auto: every copy of a packet is taken, whatever type its
    // node was first heard in, and frame_heard says the type of the last
    // (a box that searches answers each copy in its own type). Without it
    // the first type heard from a node takes the exchange.
    bool every_copy = false;
};

// Opens the carrier that the settings select, into *out. A failure says
// why in a line fit for standard error.
Status open_carrier(const Settings& settings, const CarrierOptions& options,
                    std::unique_ptr<Carrier>* out);

}  // namespace nwclient
