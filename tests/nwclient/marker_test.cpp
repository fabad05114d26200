// The interval marker's arithmetic, on chosen instants: the count, its
// wrap, the floor before the epoch, and when a tick begins.
#include <gtest/gtest.h>

#include <chrono>

#include "nwclient/marker.h"

using nwclient::Marker;
using namespace std::chrono_literals;

namespace {

const Marker::Clock::time_point kEpoch = Marker::Clock::time_point{} + 1000s;

TEST(Marker, CountsFromTheChosenStartAndWraps) {
    Marker m;
    m.set(1000, 65530, kEpoch);
    struct Case {
        Marker::Clock::duration at;
        int64_t index;
        uint16_t value;
    };
    for (Case c : {Case{0ns, 0, 65530}, Case{999us, 0, 65530}, Case{1ms, 1, 65531},
                   Case{5500us, 5, 65535}, Case{6ms, 6, 0}, Case{-1us, -1, 65529}}) {
        SCOPED_TRACE(c.at.count());
        EXPECT_EQ(m.index(kEpoch + c.at), c.index);
        EXPECT_EQ(m.value(m.index(kEpoch + c.at)), c.value);
    }
}

TEST(Marker, WithoutAStartRunsFromTheClocksOrigin) {
    Marker m;
    m.set(nwclient::kTickHz, std::nullopt, kEpoch);
    EXPECT_EQ(m.index(Marker::Clock::time_point{} + 1s), 18);
    EXPECT_EQ(m.value(m.index(Marker::Clock::time_point{} + 1s)), 18);
}

TEST(Marker, TickBeginsNeitherBeforeNowNorPastAnHour) {
    Marker m;
    m.set(1000, 0, kEpoch);
    EXPECT_EQ(m.begins(10, kEpoch), kEpoch + 10ms);
    EXPECT_EQ(m.begins(10, kEpoch + 20ms), kEpoch + 20ms);
    EXPECT_EQ(m.begins(int64_t{1} << 40, kEpoch), kEpoch + 3600s);
    // The tick's start is never before it: the index there is the tick's.
    Marker slow;
    slow.set(nwclient::kTickHz, 0, kEpoch);
    for (int64_t n : {1, 7, 1000, 65536})
        EXPECT_GE(slow.index(slow.begins(n, kEpoch)), n - 1);
}

}  // namespace
