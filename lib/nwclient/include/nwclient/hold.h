// What the driver keeps for a socket that has no receive block posted: a
// burst comes in microseconds, and the program posts its blocks again only
// when it gets round to it. The packets wait here in arrival order, and the
// next block posted on the socket takes the oldest at once. Only a packet
// that finds the hold full is lost.
//
// The room is taken when the socket opens, on the main line; putting and
// taking never allocate, so the interrupt may put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "nwclient/codec.h"

namespace nwclient {

inline constexpr std::size_t kHoldDepth = 64;

class Hold {
public:
    // Without room, as a closed socket's hold: it keeps nothing.
    Hold() = default;
    // With room for kHoldDepth packets, taken now.
    static Hold with_room();
    bool has_room() const { return slots_ != nullptr; }
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&&) noexcept = default;

    // False, keeping nothing, when the hold is full or has no room.
    bool put(std::span<const uint8_t, kIpxHeaderSize> header, std::span<const uint8_t> data);

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    // Takes the oldest packet out; only while not empty. Its bytes stay
    // where they are until the next put, so that a block can be filled
    // from them after the hold has moved on to the next packet.
    struct Held {
        std::span<const uint8_t, kIpxHeaderSize> header;
        std::span<const uint8_t> data;
    };
    Held take();
    void clear() { head_ = count_ = 0; }

private:
    struct Slot {
        uint8_t header[kIpxHeaderSize];
        uint8_t data[kIpxMaxData];
        uint16_t length;
    };
    std::unique_ptr<Slot[]> slots_;
    std::size_t head_ = 0, count_ = 0;
};

}  // namespace nwclient
