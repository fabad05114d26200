#include "nwclient/marker.h"

#include <algorithm>

namespace nwclient {

namespace {

constexpr double kLongestWait = 3600.0;

// `seconds` after from, clamped to between 0 and an hour: no wait is ever
// planned further ahead, and a caller that wakes early simply looks again.
Marker::Clock::time_point after(Marker::Clock::time_point from, double seconds) {
    // A moment already past becomes `from` itself; the upper bound keeps the cast to clock units
    // from overflowing.
    seconds = std::clamp(seconds, 0.0, kLongestWait);
    return from + std::chrono::duration_cast<Marker::Clock::duration>(
                      std::chrono::duration<double>(seconds));
}

}  // namespace

void Marker::set(double hz, std::optional<uint16_t> start, Clock::time_point now) {
    hz_ = hz;
    // Without a start value only the rate changes; epoch and offset stand.
    if (start) {
        epoch_ = now;
        offset_ = *start;
    }
}

int64_t Marker::index(Clock::time_point t) const {
    double ticks = std::chrono::duration<double>(t - epoch_).count() * hz_;
    // floor, without the maths library for one call.
    auto whole = static_cast<int64_t>(ticks);
    // The cast truncates towards zero, so before the epoch -2.5 gives -2, corrected here to -3.
    return whole > ticks ? whole - 1 : whole;
}

Marker::Clock::duration Marker::into(Clock::time_point t) const {
    double ticks = std::chrono::duration<double>(t - epoch_).count() * hz_;
    // Never negative, as index() rounds down: 7.25 ticks at 20 Hz leave 0.25, or 12.5 ms.
    double part = ticks - static_cast<double>(index(t));
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(part / hz_));
}

Marker::Clock::time_point Marker::begins(int64_t n, Clock::time_point now) const {
    double seconds = static_cast<double>(n) / hz_ -
                     std::chrono::duration<double>(now - epoch_).count();
    return after(now, seconds);
}

}  // namespace nwclient
