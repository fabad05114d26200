// A box behind one of the emulator's routers: its packets leave through the
// router's carrier, so that on the client's segment they come from the
// router's node, while their IPX header names the box on its own network.
// What reaches the box arrives at the router, which hands it over; this
// carrier receives nothing itself.
#pragma once

#include <cstring>

#include "nwclient/carrier.h"

namespace sim {

class RoutedCarrier final : public nwclient::Carrier {
public:
    RoutedCarrier(nwclient::Carrier& router, const std::array<uint8_t, 4>& network,
                  const std::array<uint8_t, 6>& node, uint16_t hops)
        : router_(router), hops_(static_cast<uint8_t>(hops)) {
        network_ = network;
        node_ = node;
    }

    nwclient::Medium medium() const override { return router_.medium(); }
    int fd() const override { return -1; }
    bool reaches(const std::array<uint8_t, 6>& immediate) const override {
        return router_.reaches(immediate);
    }
    // The routers on the way count themselves in the transport control
    // byte, as IPX routers do.
    bool send_packet(std::span<const uint8_t> packet,
                     const std::array<uint8_t, 6>& immediate) override {
        uint8_t copy[nwclient::kIpxHeaderSize + nwclient::kIpxMaxData];
        if (packet.size() < nwclient::kIpxHeaderSize || packet.size() > sizeof copy) return false;
        std::memcpy(copy, packet.data(), packet.size());
        copy[4] = hops_;
        return router_.send_packet({copy, packet.size()}, immediate);
    }
    bool receive(nwclient::Packet&) override { return false; }

private:
    nwclient::Carrier& router_;
    uint8_t hops_;
};

}  // namespace sim
