/*
 * Carries one NCP request at a time to a file server and waits, by polling, for the reply that
 * belongs to it. A caller opens the socket, sets the route, then makes each call; the first call
 * creates the connection whose number later calls carry. One receive block stays posted with the
 * driver: call() sees it complete, take() judges the packet and copies it out, and post() hands
 * the block back. Sending, resending and giving up are timed by the driver's 16-bit interval
 * marker.
 */
#include "ncp/transport.h"

#include <algorithm>
#include <cstring>

#include "ncp/reply.h"
#include "nwclient/bytes.h"
#include "nwclient/ncp_shell.h"

namespace nwclient::ncp {
namespace {

// What a send may take before it counts as failed, as for a box.
constexpr uint16_t kSendLimit = 100;

// The run's traffic; the shell runs on the program's one thread.
nwclient::ShellTraffic g_traffic;

// Four zero bytes stand for the local network, so a zero on either side matches whatever the other
// names.
bool same_network(const uint8_t* a, const uint8_t* b) {
    static constexpr uint8_t kHere[4]{};
    return std::memcmp(a, b, 4) == 0 || std::memcmp(a, kHere, 4) == 0 || std::memcmp(b, kHere, 4) == 0;
}

}  // namespace

bool Transport::open() {
    if (socket_ != 0) return true;
    uint16_t s = 0;
    // Asking for socket 0 lets the driver pick a free one.
    if (IPXOpenSocket(&s, 0) != 0) return false;
    socket_ = s;
    send_ecb_.linkAddress = nullptr;
    send_ecb_.ESRAddress = nullptr;
    send_ecb_.socketNumber = socket_;
    // The header fragment is fixed here; send() fills in the second for each packet.
    send_ecb_.fragmentCount = 2;
    send_ecb_.fragmentDescriptor[0] = {&send_header_, sizeof send_header_};
    post();
    return true;
}

void Transport::close() {
    if (socket_ == 0) return;
    // Closing cancels the posted block.
    IPXCloseSocket(socket_);
    // Zero marks the transport closed: call() then refuses, and open() takes a new socket.
    socket_ = 0;
}

void Transport::post() {
    receive_ecb_.linkAddress = nullptr;
    receive_ecb_.ESRAddress = nullptr;
    receive_ecb_.socketNumber = socket_;
    receive_ecb_.fragmentCount = 2;
    receive_ecb_.fragmentDescriptor[0] = {&receive_header_, sizeof receive_header_};
    receive_ecb_.fragmentDescriptor[1] = {receive_data_.data(), static_cast<uint16_t>(receive_data_.size())};
    IPXListenForPacket(&receive_ecb_);
}

bool Transport::route(const std::array<uint8_t, 12>& server) {
    server_ = server;
    int ticks = 0;
    if (IPXGetLocalTarget(server_.data(), send_ecb_.immediateAddress, &ticks) != 0) return false;
    // The route's transport time is one way; the first wait is at least
    // half a second whatever the route says.
    first_wait_ = static_cast<uint16_t>(std::clamp(ticks, int{kFirstWait}, int{kLongestWait}));
    std::memset(&send_header_, 0, sizeof send_header_);
    send_header_.packetType = kIpxTypeNcp;
    std::memcpy(send_header_.destNetwork, server_.data(), 4);
    std::memcpy(send_header_.destNode, server_.data() + 4, 6);
    // Copied without a swap, as the address already holds network order: socket 0451 stays bytes
    // 04 51.
    std::memcpy(&send_header_.destSocket, server_.data() + 10, 2);
    return true;
}

bool Transport::send(std::span<const uint8_t> bytes) {
    // The driver is lent the caller's bytes, not a copy, so send() waits for the block to come
    // back or cancels it.
    send_ecb_.fragmentDescriptor[1] = {const_cast<uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size())};
    IPXSendPacket(&send_ecb_);
    ++g_traffic.sends;
    const uint16_t start = IPXGetIntervalMarker();
    while (send_ecb_.inUseFlag.load(std::memory_order_acquire) != 0) {
        IPXRelinquishControl();
        if (ticks_since(start, IPXGetIntervalMarker()) > kSendLimit) {
            IPXCancelEvent(&send_ecb_);
            return false;
        }
    }
    return send_ecb_.completionCode == IPX_CC_OK;
}

bool Transport::take(PacketType type, bool* busy) {
    const IPXHeader& h = receive_header_;
    if (receive_ecb_.completionCode != IPX_CC_OK) return false;
    // Only the server's own address answers; a reply that names another
    // socket or node is someone else's, or forged.
    if (!same_network(h.sourceNetwork, server_.data()) || std::memcmp(h.sourceNode, server_.data() + 4, 6) != 0 ||
        std::memcmp(&h.sourceSocket, server_.data() + 10, 2) != 0)
        return false;
    // The length is big-endian on the wire and counts the 30-byte IPX header: 38 leaves 8 bytes of
    // NCP data. Anything shorter than the header would make the subtraction below go negative.
    const uint16_t length = IntSwap(h.length);
    if (length < kIpxHeaderSize) return false;
    const size_t n = std::min<size_t>(length - kIpxHeaderSize, receive_data_.size());
    const auto header = read_header({receive_data_.data(), n});
    // A resend keeps its sequence, so a reply to either copy counts, while a late duplicate from
    // the previous request is dropped.
    if (!header || header->sequence != sequence_) return false;
    // The creation's reply gives the connection; every later one names it.
    if (type != PacketType::create_connection && header->connection != connection_) return false;
    *busy = header->type == PacketType::busy;
    if (*busy) return true;
    // Copied before call() posts the block again, since the next packet overwrites receive_data_.
    std::memcpy(reply_.data(), receive_data_.data(), n);
    reply_length_ = n;
    return true;
}

Outcome Transport::call(RequestBuffer& out, size_t n, PacketType type) {
    // Refused before the sequence moves, so a malformed call uses up no number.
    if (socket_ == 0 || n < kRequestHeader || n > out.size()) return Outcome::unsendable;
    if (type == PacketType::create_connection) {
        sequence_ = 0;
        connection_ = kNoConnection;
    } else {
        // Eight bits wide: 255 is followed by 0.
        ++sequence_;
    }
    put_be16(out.data() + kOffType, static_cast<uint16_t>(type));
    out[kOffSequence] = sequence_;
    out[kOffConnLow] = static_cast<uint8_t>(connection_);
    out[kOffTask] = task_;
    out[kOffConnHigh] = static_cast<uint8_t>(connection_ >> 8);
    // Without an answer, reply() is then empty rather than showing the previous reply.
    reply_length_ = 0;

    const std::span<const uint8_t> bytes(out.data(), n);
    ++g_traffic.requests;
    // Never restarted, not even by a busy reply, so kRequestLimit covers the whole call.
    const uint16_t begun = IPXGetIntervalMarker();
    if (!send(bytes)) return Outcome::unsendable;
    int sends = 1;
    uint16_t wait = first_wait_;
    uint16_t sent_at = IPXGetIntervalMarker();
    for (;;) {
        bool came = false;
        if (receive_ecb_.inUseFlag.load(std::memory_order_acquire) == 0) {
            came = true;
            bool busy = false;
            const bool ours = take(type, &busy);
            post();
            if (ours && !busy) break;
            if (ours) {
                sends = 0;
                wait = kLongestWait;
                sent_at = IPXGetIntervalMarker();
            }
        }
        // The clock is read after every packet too: a flood of packets
        // that are not the reply does not keep the request alive.
        const uint16_t now = IPXGetIntervalMarker();
        if (ticks_since(begun, now) > kRequestLimit) return Outcome::no_answer;
        if (ticks_since(sent_at, now) > wait) {
            if (sends >= kMaxSends) return Outcome::no_answer;
            if (!send(bytes)) return Outcome::unsendable;
            ++sends;
            // From a first wait of 9 the waits run 9, 18, 36, 72, then stay at 72.
            wait = static_cast<uint16_t>(std::min<int>(wait * 2, kLongestWait));
            sent_at = IPXGetIntervalMarker();
            continue;
        }
        // Yields only when nothing came, so packets queued behind a stray one are drained at once.
        if (!came) IPXRelinquishControl();
    }

    if (type == PacketType::create_connection)
        connection_ = static_cast<uint16_t>(reply_[kOffConnLow] | reply_[kOffConnHigh] << 8);
    const uint8_t status = reply_[kOffStatus];
    if (status & kStatusBadConnection) {
        ended_because_ = "the server says the connection is no longer valid";
        return Outcome::ended;
    }
    if (status & kStatusServerDown) {
        ended_because_ = "the server is going down";
        return Outcome::ended;
    }
    return Outcome::answered;
}

}  // namespace nwclient::ncp

// Counts cover every Transport in the program; sends less requests gives the resends.
nwclient::ShellTraffic nwclient::shell_traffic() { return nwclient::ncp::g_traffic; }
