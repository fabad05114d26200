/*
 * Sends one broadcast question at a time and gathers the boxes that answer it. ask() opens the
 * station if needed, empties it, starts a fresh canvass and an empty found_, and sends; take()
 * then drains the packets that have arrived into found_ while listening() says whether more may
 * come.
 */
#include "discover.h"

#include <cstring>

#include "bindery.h"
#include "ipx/ipx.h"
#include "nwclient/nwipx.h"
#include "zezur/names.h"
#include "zezur/records.h"

namespace exporter {

namespace {

// Answers are taken for as long as a box gets for a reply.
constexpr uint16_t kListenTicks = ::REPLY_LIMIT;

}  // namespace

Discovery::Discovery()
    : blocks_(std::make_unique<ipx::ReceiveBlock[]>(kBlocks)),
      station_(std::make_unique<ipx::Station>(std::span(blocks_.get(), kBlocks))),
      room_(kMostAnswers) {}

Discovery::~Discovery() { station_->close(); }

bool Discovery::ask(uint16_t now) {
    if (!station_->is_open() && !station_->open()) return false;
    // Packets still queued are taken under the old canvass, and what they add to found_ is cleared
    // below, so none of them counts as an answer to the new question.
    take();
    canvass_ = std::make_unique<ipx::Canvass>(room_);
    found_.clear();
    uint8_t own[10];
    IPXGetInternetworkAddress(own);
    zezur::IPXAddress everyone{};
    std::memcpy(everyone.network, own, 4);
    std::memcpy(everyone.node, zezur::BROADCAST_NODE, sizeof everyone.node);
    everyone.socket[0] = static_cast<uint8_t>(zezur::VSP_SOCKET >> 8);
    everyone.socket[1] = static_cast<uint8_t>(zezur::VSP_SOCKET);
    canvass_->ask(everyone);
    const zezur::VspRequest3 request = zezur::vsp_request3(zezur::VSP_GET_NETWORK);
    asking_ = station_->send(everyone, request.bytes);
    asked_ = now;
    return asking_;
}

bool Discovery::listening(uint16_t now) const {
    return asking_ && !ipx::past_limit(asked_, now, kListenTicks, ipx::Difference::unsigned16);
}

void Discovery::take() {
    while (ipx::ReceiveBlock* b = station_->completed()) {
        int n = ipx::received_length(*b);
        zezur::NETWORK_STRUCT net;
        // asking_ is tested first, as canvass_ is null until the first ask(); n >= 0 guards the
        // cast to an unsigned size.
        if (asking_ && n >= 0 && canvass_->accept(b->header) &&
            zezur::read_network({b->data, static_cast<std::size_t>(n)}, &net)) {
            Target t;
            t.box = field_label(net.mname, sizeof net.mname);
            t.address = ipx::source_of(b->header);
            found_.push_back(std::move(t));
        }
        // Refused packets give up their block too.
        station_->release(*b);
    }
}

}  // namespace exporter
