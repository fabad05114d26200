// One poll of the boxes: the status request, the queue request (with its
// page requests), the port list and the network settings asked of every
// box, as the tools ask them, up to a number of boxes at a time; and the
// probes of single boxes beside it. Everything here runs on the thread
// that started the IPX driver; a probe, asked of the HTTP server, is
// handed to it through a ProbeQueue.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "probe_queue.h"
#include "reading.h"

namespace exporter {

// The poller's sockets, slots and receive blocks, kept from poll to poll.
class Fleet {
public:
    // At most parallel boxes of a poll in flight at once, and beside them
    // probes, which have room of their own: a poll never keeps a probe
    // waiting, nor a probe a poll.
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

}  // namespace exporter
