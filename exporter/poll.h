// One poll of the boxes: the bindery read again, then the status request,
// the queue request (with its page requests) and the port list asked of
// every box, as the tools ask them, up to a number of boxes at a time.
// Everything here runs on the thread that started the IPX driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zezur/protocol.h"

namespace exporter {

// A box of the bindery with its NET_ADDRESS.
struct Target {
    std::string box;
    zezur::IPXAddress address{};
};

// Reads the bindery file again and lists its boxes that have an address.
// False, with out untouched, when the bindery cannot be read.
bool read_boxes(std::vector<Target>& out);

// Why a box's poll stopped short; each is a reason of the error counter.
enum class Failure { none, timeout, malformed, unreachable };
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
    bool status_read = false, queue_read = false, list_read = false;
    std::vector<PortReading> ports;
    std::vector<OwnerReading> owners;
    uint32_t jobs = 0;
    uint64_t bytes = 0;
};

// Polls every target, at most parallel at once, each exchange on an IPX
// socket of its own. out gets one reading per target, in order. A stop
// request, looked at every tick, cancels what is in flight: false then.
bool poll_boxes(std::span<const Target> targets, int parallel, const std::atomic<bool>& stop,
                std::vector<BoxReading>& out);

// The text of a name field: up to its zero byte, within its size; a byte
// outside printable ASCII, and the backslash, written as \xNN as
// zezur-find shows them, so that every label is valid UTF-8 and two
// names stay two labels.
std::string field_label(const char* field, std::size_t size);

}  // namespace exporter
