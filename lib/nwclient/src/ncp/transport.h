// One connection's requests to a file server, over the IPX driver, on a
// socket of the shell's own so that the program's own endpoint never sees
// the server's packets.
//
// One request is outstanding at a time. A reply counts only when it comes
// from the server's address (its network, node and socket 0451) as an NCP
// reply (3333) with our sequence and connection number; everything else on
// the socket is dropped. A request not answered goes again, the same bytes
// under the same sequence, after a wait in marker ticks that starts at the
// route's transport time (at least kFirstWait) and doubles up to
// kLongestWait, for at most kMaxSends sends. A 9999 from the server (still
// working on it) starts the count again and waits the longest. However the
// server behaves, one request ends within its overall limit: that is the
// longest a box can hold a program for one reply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ncp/request.h"
#include "nwclient/codec.h"
#include "nwclient/ncp_wire.h"
#include "nwclient/nwipx.h"

namespace nwclient::ncp {

inline constexpr uint16_t kFirstWait = 9;      // half a second
inline constexpr uint16_t kLongestWait = 72;   // four seconds
inline constexpr int kMaxSends = 8;
// A box's reply may take 180 ticks a packet and twice that in all.
inline constexpr uint16_t kRequestLimit = 360;

enum class Outcome {
    answered,     // reply() holds the server's reply
    no_answer,    // no reply within the limits
    ended,        // the reply's connection status ended the connection
    unsendable,   // the socket or the route is gone
};

class Transport {
public:
    Transport() = default;
    ~Transport() { close(); }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Opens the shell's socket. False when the driver has none to give.
    bool open();
    void close();

    // The server at a 12-byte address (network, node, socket): its route.
    // False when the driver knows no way to it.
    bool route(const std::array<uint8_t, 12>& server);

    // Sends a request of n bytes (its function and data already in out)
    // and waits for its reply. type: a service request, or the creation or
    // destruction of the connection. The creation's reply gives the
    // connection number; every other request goes under the next
    // sequence number.
    Outcome call(RequestBuffer& out, size_t n, PacketType type);

    // The last reply taken, header included.
    std::span<const uint8_t> reply() const { return {reply_.data(), reply_length_}; }
    // Why the last call ended the connection (Outcome::ended).
    const std::string& ended_because() const { return ended_because_; }

private:
    bool send(std::span<const uint8_t> bytes);
    void post();
    // Whether the received block holds the reply to the request under
    // way, a 3333 (kept in reply_) or a 9999 (*busy).
    bool take(PacketType type, bool* busy);

    uint16_t socket_ = 0;
    std::array<uint8_t, 12> server_{};
    uint16_t first_wait_ = kFirstWait;
    uint16_t connection_ = kNoConnection;
    uint8_t sequence_ = 0;
    uint8_t task_ = 1;

    IPXHeader send_header_{};
    ECB send_ecb_{};
    IPXHeader receive_header_{};
    ECB receive_ecb_{};
    std::array<uint8_t, kIpxMaxData> receive_data_{};
    std::array<uint8_t, kIpxMaxData> reply_{};
    size_t reply_length_ = 0;
    std::string ended_because_;
};

// The marker ticks from begin to now, as an unsigned 16-bit difference.
inline uint16_t ticks_since(uint16_t begin, uint16_t now) { return static_cast<uint16_t>(now - begin); }

}  // namespace nwclient::ncp
