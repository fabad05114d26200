// The IPX interval marker: a 16-bit count of ticks, about 18.2 a second,
// that wraps. ticks = start + floor(elapsed * hz), modulo 65536. Without a
// chosen start the count runs from the monotonic clock's own origin, as a
// PC's ran from its power-on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "nwclient/settings.h"

namespace nwclient {

class Marker {
public:
    using Clock = std::chrono::steady_clock;

    // The rate, and the value the marker reads at `now` when a start is
    // chosen.
    void set(double hz, std::optional<uint16_t> start, Clock::time_point now);
    double hz() const { return hz_; }
    // The tick that t falls in, counted from the epoch; negative before it.
    int64_t index(Clock::time_point t) const;
    // What the marker reads during tick n.
    uint16_t value(int64_t n) const {
        return static_cast<uint16_t>(static_cast<uint64_t>(n) + offset_);
    }
    // How far t is into its tick.
    Clock::duration into(Clock::time_point t) const;
    // When tick n begins, or a little later; never more than an hour
    // after now, and never before it.
    Clock::time_point begins(int64_t n, Clock::time_point now) const;

private:
    double hz_ = kTickHz;
    Clock::time_point epoch_{};
    uint16_t offset_ = 0;
};

}  // namespace nwclient
