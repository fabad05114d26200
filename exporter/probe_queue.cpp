/*
 * Passes probes between the threads that ask for them and the one that carries them out. A probe
 * handed over sits in open_ until finished, and in waiting_ until taken, so taking it frees no
 * room. Whoever removes it from open_ under the mutex, be it finish or the watch thread, is the
 * one that calls its wake, which keeps the wake to a single call. An event descriptor ends the
 * poller's sleep, while a condition variable serves the watch.
 */
#include "probe_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace exporter {

// watch_ is declared last, so its thread starts once the other members it uses are built.
ProbeQueue::ProbeQueue(std::size_t room)
    : room_(room), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), watch_([this] { watch(); }) {}

ProbeQueue::~ProbeQueue() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    watched_.notify_all();
    watch_.join();
    if (wake_ >= 0) close(wake_);
}

// Sleeps until the first open probe's deadline and its grace have passed,
// then finishes every probe that is past its own.
void ProbeQueue::watch() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        if (open_.empty()) {
            watched_.wait(lock);
            continue;
        }
        auto first = std::chrono::steady_clock::time_point::max();
        for (const auto& [key, p] : open_) first = std::min(first, p->deadline);
        // A notification restarts the loop, as a new probe may have an earlier deadline. With a
        // deadline at 5.0 s the watch acts at 5.1 s.
        if (watched_.wait_until(lock, first + kGrace) != std::cv_status::timeout) continue;
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<Probe>> late;
        for (auto it = open_.begin(); it != open_.end();) {
            if (it->second->deadline + kGrace <= now) {
                it->second->finished = it->second->overdue = true;
                late.push_back(std::move(it->second));
                it = open_.erase(it);
            } else {
                ++it;
            }
        }
        // Wakes run unlocked: one that calls done() would otherwise deadlock on mutex_.
        lock.unlock();
        for (auto& p : late)
            if (p->wake) p->wake();
        lock.lock();
    }
}

void ProbeQueue::hand(const std::shared_ptr<Probe>& probe) {
    Failure refused = Failure::busy;
    {
        std::lock_guard lock(mutex_);
        if (closed_ != Failure::none) refused = closed_;
        else if (open_.size() < room_) {
            open_.emplace(probe.get(), probe);
            waiting_.push_back(probe);
            // Set before the write, so that a poller woken by it finds pending() true.
            pending_.store(true, std::memory_order_release);
            uint64_t one = 1;
            if (wake_ >= 0 && write(wake_, &one, sizeof one) < 0) {
                // Full: the poller has a wake-up due already.
            }
            watched_.notify_one();
            return;
        }
    }
    probe->reading.failure = refused;
    {
        std::lock_guard lock(mutex_);
        probe->finished = true;
    }
    if (probe->wake) probe->wake();
}

bool ProbeQueue::done(const Probe& probe, bool* overdue) const {
    std::lock_guard lock(mutex_);
    *overdue = probe.overdue;
    return probe.finished;
}

void ProbeQueue::take(std::deque<std::shared_ptr<Probe>>& into) {
    std::lock_guard lock(mutex_);
    for (auto& p : waiting_) into.push_back(std::move(p));
    waiting_.clear();
    pending_.store(false, std::memory_order_release);
}

void ProbeQueue::finish(Probe& probe) {
    std::shared_ptr<Probe> keep;   // the probe lives until its wake has run
    {
        std::lock_guard lock(mutex_);
        auto it = open_.find(&probe);
        // Already finished, perhaps by the watch while the poller still worked on it.
        if (it == open_.end()) return;
        keep = std::move(it->second);
        open_.erase(it);
        probe.finished = true;
    }
    if (probe.wake) probe.wake();
}

void ProbeQueue::finish_all(Failure failure) {
    std::vector<std::shared_ptr<Probe>> all;
    {
        std::lock_guard lock(mutex_);
        // Closing and copying under one lock lets no probe slip in between.
        closed_ = failure;
        for (auto& [key, p] : open_) all.push_back(p);
    }
    for (auto& p : all) {
        {
            std::lock_guard lock(mutex_);
            // The watch may have finished this one since the copy.
            if (!open_.count(p.get())) continue;
            p->reading = BoxReading{};
            p->reading.failure = failure;
        }
        finish(*p);
    }
}

void ProbeQueue::wait(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (pending() || left.count() <= 0) return;
    pollfd p{wake_, POLLIN, 0};
    // The cast rounds down, so one is added: 2.7 ms left becomes 3, not 2. Past a minute the sleep
    // is cut to 60000 ms and returns before the deadline.
    int ms = left.count() > 60000 ? 60000 : static_cast<int>(left.count()) + 1;
    if (poll(&p, 1, ms) > 0) {
        uint64_t n;
        // Reading resets the counter; otherwise the next poll would return at once.
        if (read(wake_, &n, sizeof n) < 0) {
            // Another reader took it: nothing is lost, pending() tells.
        }
    }
}

}  // namespace exporter
