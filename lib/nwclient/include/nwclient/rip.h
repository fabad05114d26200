// Routes to other networks, as IPX RIP finds them: a request broadcast to
// the routers of the segment, their answers, and the choice among them.
// Pure: the driver sends and receives, this says what and when.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace nwclient {

inline constexpr uint16_t kRipSocket = 0x0453;
inline constexpr uint8_t kRipPacketType = 1;
// Operation, then one entry: network, hops, ticks.
inline constexpr std::size_t kRipRequestSize = 2 + 8;
// A network at this many hops is out of reach.
inline constexpr uint16_t kRipUnreachable = 16;

// Writes the request for one network (kRipRequestSize bytes): operation 1,
// hops and ticks 0xFFFF. Returns its size.
std::size_t build_rip_request(const std::array<uint8_t, 4>& network, uint8_t* out);

// A response's data (operation 2, then entries of network, hops and ticks)
// read for one network. False when it is no response or says nothing of
// that network.
bool rip_answer(std::span<const uint8_t> data, const std::array<uint8_t, 4>& network,
                uint16_t* hops, uint16_t* ticks);

// The first hop towards a network, and what the router said of the way.
struct Route {
    std::array<uint8_t, 6> router{};
    uint16_t hops = 0;
    uint16_t ticks = 0;
};

// One question to the routers. The answers of the 100 ms after the first
// are compared, the fewest ticks winning, then the fewest hops, then the
// earlier; without an answer, the question is settled a second after it was
// asked (wall time: the routers know nothing of our marker).
class RouteQuery {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kPatience = std::chrono::seconds(1);
    static constexpr auto kGather = std::chrono::milliseconds(100);

    explicit RouteQuery(Clock::time_point asked) : deadline_(asked + kPatience) {}

    // One router's answer, seen at `at`; late ones count for nothing.
    void answer(const std::array<uint8_t, 6>& router, uint16_t hops, uint16_t ticks,
                Clock::time_point at);
    Clock::time_point deadline() const { return deadline_; }
    bool settled(Clock::time_point now) const { return now >= deadline_; }
    // The best route heard so far; none when every answer was out of reach.
    const std::optional<Route>& route() const { return best_; }

private:
    Clock::time_point deadline_;
    bool answered_ = false;
    std::optional<Route> best_;
};

// The routes found, kept for the run. A fixed table: when full, the oldest
// entry makes room.
class RouteTable {
public:
    static constexpr std::size_t kSize = 32;
    const Route* find(const std::array<uint8_t, 4>& network) const;
    void keep(const std::array<uint8_t, 4>& network, const Route& route);

private:
    struct Entry {
        std::array<uint8_t, 4> network{};
        Route route;
    };
    Entry entries_[kSize];
    std::size_t used_ = 0, next_ = 0;
};

}  // namespace nwclient
