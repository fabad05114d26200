// Probes from the HTTP server to the poller. A probe is a request: the
// HTTP server hands it over and lets its connection wait, holding no
// thread; the poller asks the box, and finishing the probe wakes the
// connection, which then answers. The poller is woken through an event
// descriptor, which the stop signal's handler writes to as well.
//
// A watch of its own answers for the poller when the poller is late: a
// probe still open a moment past its deadline (the poller busy reading a
// bindery from a slow file server, say) is finished as a timeout without
// its reading, so that its scrape still gets the box's series in time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "reading.h"

namespace exporter {

// One box asked now for a scrape of /probe: the poller fills reading and
// finishes it; the HTTP side reads it once done() says so.
struct Probe {
    Target target;
    uint16_t budget_ticks = 0;   // the whole probe, from its first request
    // When the scrape gives up: a probe still waiting for room then is
    // answered as a timeout.
    std::chrono::steady_clock::time_point deadline;
    BoxReading reading;
    // Called once, by finish, on the poller's thread (or the one that
    // stops the exporter): wakes the connection that waits.
    std::function<void()> wake;
    bool finished = false;       // under the queue's mutex
    bool overdue = false;        // finished by the watch: reading is the poller's still
};

class ProbeQueue {
public:
    // At most room probes handed over and not yet finished.
    explicit ProbeQueue(std::size_t room);
    ~ProbeQueue();
    ProbeQueue(const ProbeQueue&) = delete;
    ProbeQueue& operator=(const ProbeQueue&) = delete;

    // HTTP side: hands the probe over. Past the room it is finished at
    // once, as busy.
    void hand(const std::shared_ptr<Probe>& probe);
    // Whether the probe is finished: its reading is whole, unless overdue
    // says the watch finished it, when the reading is not to be read.
    bool done(const Probe& probe, bool* overdue) const;

    // Poller side.
    bool pending() const { return pending_.load(std::memory_order_acquire); }
    void take(std::deque<std::shared_ptr<Probe>>& into);
    // Marks the probe done and wakes its connection; a second finish of
    // the same probe does nothing.
    void finish(Probe& probe);
    // Finishes every probe handed over and not finished yet with this
    // failure, and every probe handed over after it at once: at the stop,
    // so that no connection is left waiting.
    void finish_all(Failure failure);
    // Sleeps until deadline, a probe or a write to wake_fd().
    void wait(std::chrono::steady_clock::time_point deadline);
    int wake_fd() const { return wake_; }

    // How long past its deadline a probe may stay open.
    static constexpr std::chrono::milliseconds kGrace{100};

private:
    void watch();

    std::size_t room_;
    mutable std::mutex mutex_;
    std::condition_variable watched_;   // a probe handed over, or the end
    std::deque<std::shared_ptr<Probe>> waiting_;
    std::unordered_map<const Probe*, std::shared_ptr<Probe>> open_;   // handed, not finished
    std::atomic<bool> pending_{false};
    Failure closed_ = Failure::none;   // set by finish_all
    bool ending_ = false;
    int wake_ = -1;
    std::thread watch_;
};

}  // namespace exporter
