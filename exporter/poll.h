// One poll of the boxes: the status request, the queue request (with its
// page requests), the port list and the network settings asked of every
// box, as the tools ask them, up to a number of boxes at a time. Everything here runs on the thread that
// started the IPX driver; a probe of one box, asked on an HTTP thread,
// is handed to it through a ProbeQueue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "zezur/protocol.h"

namespace exporter {

// A box of the bindery with its NET_ADDRESS.
struct Target {
    std::string box;
    zezur::IPXAddress address{};
    std::string frame;   // the frame type its network settings name, once read
    // NNNNNNNN:NNNNNNNNNNNN: the socket is the box's own.
    std::string address_text() const;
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
    bool status_read = false, queue_read = false, list_read = false, network_read = false;
    std::vector<PortReading> ports;
    std::vector<OwnerReading> owners;
    uint32_t jobs = 0;
    uint64_t bytes = 0;
    // From the network settings, as labels.
    std::string machine_name, frame, mode;
    bool done = false;   // the box's poll has ended
};

// One box asked now for a scrape of /probe: the poller fills reading and
// sets done; the HTTP thread that asked reads them once done is set.
struct Probe {
    Target target;
    uint16_t budget_ticks = 0;   // the whole probe, from its first request
    BoxReading reading;
    bool done = false;           // under the queue's mutex
};

// Probes from the HTTP threads to the poller, a bounded number waiting.
// The poller is woken through an event descriptor, which the stop signal's
// handler writes to as well.
class ProbeQueue {
public:
    explicit ProbeQueue(std::size_t room);
    ~ProbeQueue();
    ProbeQueue(const ProbeQueue&) = delete;
    ProbeQueue& operator=(const ProbeQueue&) = delete;

    // HTTP side: hands the probe over and waits for it until deadline.
    // False when the queue is full or the deadline passed first.
    bool ask(const std::shared_ptr<Probe>& probe, std::chrono::steady_clock::time_point deadline);

    // Poller side.
    bool pending() const { return pending_.load(std::memory_order_acquire); }
    void take(std::deque<std::shared_ptr<Probe>>& into);
    void finish(Probe& probe);
    // Sleeps until deadline, a probe or a write to wake_fd().
    void wait(std::chrono::steady_clock::time_point deadline);
    int wake_fd() const { return wake_; }

private:
    std::size_t room_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Probe>> waiting_;
    std::atomic<bool> pending_{false};
    int wake_ = -1;
};

// The poller's sockets, slots and receive blocks, kept from poll to poll.
class Fleet {
public:
    // At most parallel boxes in flight at once.
    explicit Fleet(int parallel);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Polls every target, and meanwhile the probes that come. out gets
    // one reading per target, in order. A stop request, looked at every
    // tick, cancels what is in flight: false then.
    // answered, when given, is called at most once a tick once more boxes
    // are done, with out as it stands.
    bool poll(std::span<const Target> targets, const std::atomic<bool>& stop,
              std::vector<BoxReading>& out, ProbeQueue* probes,
              const std::function<void()>& answered = {});
    // Serves probes alone until deadline or a stop, and takes the answers
    // to discovery's question while they may come.
    void serve(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop,
               ProbeQueue& probes, class Discovery* discovery = nullptr);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The bindery's boxes, by name, for the HTTP threads: the poller puts each
// new reading of the bindery here.
class Directory {
public:
    void set(std::vector<Target> boxes);
    // The frame types of a poll's readings, one for each box set.
    void learn(std::span<const BoxReading> readings);
    // The box of that name, false when there is none.
    bool find(const std::string& name, Target* out) const;
    // The boxes that answered the discovery question: those at an address
    // of no box of the bindery are listed after the bindery's.
    void set_discovered(std::vector<Target> boxes);
    std::vector<Target> all() const;

private:
    mutable std::mutex mutex_;
    std::vector<Target> boxes_, discovered_;
};

// A probe's target: a box name of the directory, or an IPX address
// NNNNNNNN:NNNNNNNNNNNN on the box's socket. False, with why set, when it
// names nothing.
bool resolve_target(const Directory& boxes, const std::string& text, Target* out,
                    std::string* why);

// The text of a name field: up to its zero byte, within its size; a byte
// outside printable ASCII, and the backslash, written as \xNN as
// zezur-find shows them, so that every label is valid UTF-8 and two
// names stay two labels.
std::string field_label(const char* field, std::size_t size);

}  // namespace exporter
