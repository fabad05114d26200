// A test's own IPX endpoint for talking to zezur-sim: one carrier, requests
// sent to a box's socket 0x8116, replies collected with a real-time limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nwclient/carrier.h"
#include "nwclient/udp.h"

namespace zt {

using Bytes = std::vector<uint8_t>;

// "AB 1C 01" -> bytes; and back, upper case, blank-separated.
Bytes hex(const std::string& text);
std::string hex(const Bytes& data);

class Client {
public:
    Client();
    // The node of a box from its 20-digit ping address; socket 0x8116.
    static nwclient::NodeAddress box(const std::string& ping);

    // From the test's own node, as if from socket from (a client per socket).
    bool send(const nwclient::NodeAddress& to, const Bytes& data, uint16_t from = 0x4000);
    bool send(const std::string& ping, const std::string& data_hex) {
        return send(box(ping), hex(data_hex));
    }
    // The next packet within ms milliseconds, as its data bytes.
    bool next(Bytes* data, int ms, nwclient::Packet* packet = nullptr);
    // Packets until none comes for quiet_ms (or max is reached).
    std::vector<Bytes> collect(int quiet_ms, size_t max = 1000);
    // Sends and collects the reply packets: up to want packets, each within
    // ms milliseconds.
    std::vector<Bytes> ask(const std::string& ping, const std::string& data_hex,
                           size_t want, int ms = 2000);

    // False when the link could not be opened (the failure is reported).
    bool ok() const { return link_ != nullptr; }
    nwclient::Carrier& carrier() { return *link_; }

private:
    std::unique_ptr<nwclient::Carrier> link_;
};

}  // namespace zt
