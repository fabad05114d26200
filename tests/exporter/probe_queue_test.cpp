// The probe queue on its own, without a poller: what wakes a probe's
// connection, when, and with what.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "probe_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Woken {
    std::atomic<int> times{0};
    Clock::time_point at;
};

std::shared_ptr<exporter::Probe> probe(Woken& w, std::chrono::milliseconds deadline) {
    auto p = std::make_shared<exporter::Probe>();
    p->deadline = Clock::now() + deadline;
    p->wake = [&w] {
        w.at = Clock::now();
        w.times.fetch_add(1);
    };
    return p;
}

bool woken_within(const Woken& w, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (w.times.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    return w.times.load() > 0;
}

// A probe the poller never finishes is answered by the watch a grace past
// its deadline, marked overdue; the poller's late finish changes nothing.
TEST(ProbeQueue, AProbeThePollerIsLateForIsFinishedOverdueAfterItsDeadline) {
    exporter::ProbeQueue q(8);
    Woken w;
    auto began = Clock::now();
    auto p = probe(w, 200ms);
    q.hand(p);
    ASSERT_TRUE(woken_within(w, 2000ms));
    double took = std::chrono::duration<double>(w.at - began).count();
    EXPECT_GE(took, 0.3 - 0.01);
    EXPECT_LT(took, 0.6);
    bool overdue = false;
    EXPECT_TRUE(q.done(*p, &overdue));
    EXPECT_TRUE(overdue);
    q.finish(*p);
    EXPECT_EQ(w.times.load(), 1);
}

// One the poller finishes in time is done, not overdue, woken once, and
// the watch leaves it be.
TEST(ProbeQueue, AProbeFinishedInTimeIsWokenOnceAndNotOverdue) {
    exporter::ProbeQueue q(8);
    Woken w;
    auto p = probe(w, 100ms);
    q.hand(p);
    std::deque<std::shared_ptr<exporter::Probe>> taken;
    q.take(taken);
    ASSERT_EQ(taken.size(), 1u);
    q.finish(*taken.front());
    std::this_thread::sleep_for(300ms);
    bool overdue = true;
    EXPECT_TRUE(q.done(*p, &overdue));
    EXPECT_FALSE(overdue);
    EXPECT_EQ(w.times.load(), 1);
}

// Past the room a probe is busy at once; after the stop, stopped at once.
TEST(ProbeQueue, PastItsRoomBusyAndAfterTheStopStopped) {
    exporter::ProbeQueue q(1);
    Woken first, second, third;
    auto a = probe(first, 5000ms), b = probe(second, 5000ms);
    q.hand(a);
    q.hand(b);
    ASSERT_EQ(second.times.load(), 1);
    EXPECT_EQ(b->reading.failure, exporter::Failure::busy);
    EXPECT_EQ(first.times.load(), 0);
    q.finish_all(exporter::Failure::stopped);
    EXPECT_EQ(first.times.load(), 1);
    EXPECT_EQ(a->reading.failure, exporter::Failure::stopped);
    auto c = probe(third, 5000ms);
    q.hand(c);
    EXPECT_EQ(third.times.load(), 1);
    EXPECT_EQ(c->reading.failure, exporter::Failure::stopped);
}

}  // namespace
