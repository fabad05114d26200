// What the exporter asks and what it learns: a box of the bindery with its
// address, and what one poll or probe of it read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zezur/protocol.h"

namespace exporter {

// A box of the bindery with its NET_ADDRESS.
struct Target {
    std::string box;
    zezur::IPXAddress address{};
    // NNNNNNNN:NNNNNNNNNNNN: the socket is the box's own.
    std::string address_text() const;
};

// Why a box's poll or probe stopped short; each is a reason of the error
// counters. busy and stopped are the exporter's, not the box's: a probe
// past the room of the queue, and one cut short by the exporter's stop.
enum class Failure { none, timeout, malformed, unreachable, busy, stopped };
const char* reason(Failure f);

struct PortReading {
    std::string name;
    uint8_t number = 0;
    uint16_t status = 0;
};

struct OwnerReading {
    std::string port;
    std::string owner;   // empty: the port has none
};

// What one box answered. The exchanges run in order and the first failure
// ends the box's poll; what an exchange read whole is kept.
struct BoxReading {
    Failure failure = Failure::none;
    bool status_read = false, queue_read = false, list_read = false, network_read = false;
    std::vector<PortReading> ports;
    std::vector<OwnerReading> owners;
    uint32_t jobs = 0;
    uint64_t bytes = 0;
    // From the network settings, as labels.
    std::string machine_name, frame, mode;
    bool done = false;   // the box's poll has ended
};

}  // namespace exporter
