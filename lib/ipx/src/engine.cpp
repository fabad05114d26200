// The exchange engine's rules, and the station of a caller that drives
// many exchanges at once.
#include "ipx/engine.h"

#include <cassert>
#include <cstring>

#include "nwclient/bytes.h"
#include "nwclient/driver_state.h"
#include "zezur/names.h"

namespace ipx {

namespace {

bool this_network(const uint8_t* network) {
    static constexpr uint8_t kHere[4]{};
    return std::memcmp(network, kHere, 4) == 0;
}

// Network 0 is this network, on either side.
bool same_network(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, 4) == 0 || this_network(a) || this_network(b);
}

}  // namespace

void Exchange::begin(const zezur::IPXAddress& box, From from, uint16_t now, uint16_t overall) {
    asked_ = box;
    from_ = from;
    held_ = false;
    unfinished_ = false;
    spent_ = false;
    records_ = 0;
    pages_ = 0;
    begun_ = now;
    asked_any_ = true;
    overall_ = overall;
    overall_set_ = overall != 0;
}

bool Exchange::page() {
    records_ = 0;
    unfinished_ = false;
    if (++pages_ >= MAX_JOB_PAGES) spent_ = true;
    return !spent_;
}

void Exchange::reset() { *this = Exchange{}; }

bool Exchange::accept(const IPXHeader& header) {
    if (from_ == From::anyone) return true;
    if (!same_network(header.sourceNetwork, asked_.network)) return false;
    if (zezur::is_broadcast_node(asked_.node)) {
        // The first box that answers is the one that answers the rest of
        // the reply: a second box's packets in its middle are not of it.
        if (held_)
            return std::memcmp(header.sourceNode, held_node_, 6) == 0 &&
                   same_network(header.sourceNetwork, held_network_);
        held_ = true;
        std::memcpy(held_node_, header.sourceNode, 6);
        std::memcpy(held_network_, header.sourceNetwork, 4);
        return true;
    }
    // A box answers the node that asked it, never every node.
    if (zezur::is_broadcast_node(header.destNode)) return false;
    return std::memcmp(header.sourceNode, asked_.node, 6) == 0;
}

bool Exchange::count_record() {
    // A wait that follows no request of this layer (a caller that sent with
    // IPXSend itself) has no reply to count against: only a reply begun by
    // a request has a most number of records, as only it has an overall
    // clock.
    if (!asked_any_) return true;
    if (records_ < MAX_REPLY_RECORDS) ++records_;
    else spent_ = true;
    return !spent_;
}

Verdict Exchange::offer(const IPXHeader& header) {
    if (!accept(header)) return Verdict::drop;
    return count_record() ? Verdict::answer : Verdict::malformed;
}

void Exchange::wait_from(uint16_t now, uint16_t limit, Difference rule) {
    wait_begun_ = now;
    wait_limit_ = limit;
    rule_ = rule;
    if (!overall_set_) {
        overall_ = overall_limit(limit);
        overall_set_ = true;
    }
}

Clock Exchange::clock(uint16_t now) const {
    if (spent_) return Clock::overall_late;
    // The whole reply is timed from its request on, by the wait's rule.
    if (asked_any_ && overall_set_ && past_limit(begun_, now, overall_, rule_))
        return Clock::overall_late;
    if (past_limit(wait_begun_, now, wait_limit_, rule_)) return Clock::packet_late;
    return Clock::running;
}

bool Exchange::rest_coming(const zezur::IPXAddress& box) const {
    return unfinished_ && std::memcmp(box.network, asked_.network, 4) == 0 &&
           std::memcmp(box.node, asked_.node, 6) == 0;
}

bool Canvass::ask(const zezur::IPXAddress& dest) {
    if (zezur::is_broadcast_node(dest.node)) {
        everyone_ = true;
        std::memcpy(network_, dest.network, 4);
        return true;
    }
    if (used_ == room_.size()) return false;
    CanvassEntry& e = room_[used_++];
    std::memcpy(e.node.data(), dest.network, 4);
    std::memcpy(e.node.data() + 4, dest.node, 6);
    e.answered = false;
    return true;
}

bool Canvass::accept(const IPXHeader& header) {
    if (IntSwap(header.sourceSocket) != zezur::VSP_SOCKET) return false;
    for (std::size_t i = 0; i < used_; ++i) {
        CanvassEntry& e = room_[i];
        if (std::memcmp(e.node.data() + 4, header.sourceNode, 6) != 0 ||
            !same_network(e.node.data(), header.sourceNetwork))
            continue;
        if (e.answered) return false;
        e.answered = true;
        return true;
    }
    // A node not asked by name answers only the broadcast, once: it takes
    // an entry of its own while there is room.
    if (!everyone_ || !same_network(network_, header.sourceNetwork) || used_ == room_.size())
        return false;
    CanvassEntry& e = room_[used_++];
    std::memcpy(e.node.data(), header.sourceNetwork, 4);
    std::memcpy(e.node.data() + 4, header.sourceNode, 6);
    e.answered = true;
    return true;
}

int received_length(const ReceiveBlock& block) {
    if (block.ecb.completionCode != IPX_CC_OK) return -1;
    uint16_t length = nwclient::get_be16(reinterpret_cast<const uint8_t*>(&block.header.length));
    if (length < sizeof(IPXHeader)) return -1;
    std::size_t n = length - sizeof(IPXHeader);
    if (n > sizeof block.data) return -1;
    return static_cast<int>(n);
}

zezur::IPXAddress source_of(const IPXHeader& header) {
    zezur::IPXAddress a;
    std::memcpy(a.network, header.sourceNetwork, 4);
    std::memcpy(a.node, header.sourceNode, 6);
    std::memcpy(a.socket, &header.sourceSocket, 2);
    return a;
}

namespace {

void post(ReceiveBlock& b, uint16_t socket) {
    b.ecb.linkAddress = nullptr;
    b.ecb.ESRAddress = nullptr;
    b.ecb.socketNumber = socket;
    b.ecb.fragmentCount = 2;
    b.ecb.fragmentDescriptor[0] = {&b.header, sizeof b.header};
    b.ecb.fragmentDescriptor[1] = {b.data, sizeof b.data};
    IPXListenForPacket(&b.ecb);
}

}  // namespace

bool Station::open() {
    assert(socket_ == 0 && "a station opened twice");
    uint16_t socket = 0;
    if (IPXOpenSocket(&socket, 0) != 0) return false;
    socket_ = socket;
    for (ReceiveBlock& b : blocks_) post(b, socket_);
    return true;
}

void Station::close() {
    if (socket_ == 0) return;
    // The driver reads a send's buffers until it completes.
    while (sending()) IPXRelinquishControl();
    IPXCloseSocket(socket_);
    socket_ = 0;
    send_due_ = false;
}

bool Station::sending() const { return send_ecb_.inUseFlag.load(std::memory_order_acquire) != 0; }

bool Station::send(const zezur::IPXAddress& dest, std::span<const uint8_t> bytes) {
    assert(socket_ != 0 && "a send on a station that is not open");
    if (bytes.size() > sizeof request_) return false;
    int hops = 0;
    uint8_t immediate[6];
    if (IPXGetLocalTarget(reinterpret_cast<const uint8_t*>(&dest), immediate, &hops) != 0)
        return false;
    // The block's own fields are the driver's while a send is in flight:
    // this one waits for pump.
    std::memcpy(request_, bytes.data(), bytes.size());
    request_length_ = static_cast<uint16_t>(bytes.size());
    send_header_ = IPXHeader{};
    send_header_.packetType = zezur::VSP_PACKET_TYPE;
    std::memcpy(send_header_.destNetwork, dest.network, 4);
    std::memcpy(send_header_.destNode, dest.node, 6);
    std::memcpy(&send_header_.destSocket, dest.socket, 2);
    std::memcpy(immediate_, immediate, 6);
    send_due_ = true;
    pump();
    return true;
}

void Station::pump() {
    if (!send_due_ || sending()) return;
    send_due_ = false;
    send_ecb_.linkAddress = nullptr;
    send_ecb_.ESRAddress = nullptr;
    send_ecb_.socketNumber = socket_;
    std::memcpy(send_ecb_.immediateAddress, immediate_, 6);
    send_ecb_.fragmentCount = 2;
    send_ecb_.fragmentDescriptor[0] = {&send_header_, sizeof send_header_};
    send_ecb_.fragmentDescriptor[1] = {request_, request_length_};
    IPXSendPacket(&send_ecb_);
    sent_at_ = IPXGetIntervalMarker();
}

bool Station::give_up_send(uint16_t now, uint16_t limit) {
    if (!sending() || !past_limit(sent_at_, now, limit, Difference::unsigned16)) return false;
    return IPXCancelEvent(&send_ecb_) == 0;
}

ReceiveBlock* Station::completed() {
    if (socket_ == 0) return nullptr;
    for (ReceiveBlock& b : blocks_)
        if (has_completed(b)) return &b;
    return nullptr;
}

bool Station::has_completed(const ReceiveBlock& block) const {
    return socket_ != 0 && block.ecb.inUseFlag.load(std::memory_order_acquire) == 0;
}

void Station::release(ReceiveBlock& block) {
    assert(block.ecb.inUseFlag.load() == 0 && "a block released while the driver holds it");
    post(block, socket_);
}

Answer next_answer(Station& station, Exchange& exchange) {
    while (ReceiveBlock* b = station.completed()) {
        Verdict v = exchange.offer(b->header);
        if (v == Verdict::drop) {
            station.release(*b);
            continue;
        }
        int n = received_length(*b);
        if (v == Verdict::malformed || n < 0) return {Answer::Kind::malformed, b, 0};
        return {Answer::Kind::packet, b, static_cast<std::size_t>(n)};
    }
    return {};
}

std::chrono::steady_clock::duration tick_period() {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / nwclient::tick_hz()));
}

}  // namespace ipx
