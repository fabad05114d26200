// The emulator's one thread: every box's endpoint in one epoll set, the
// replies that a fault holds back in a timer queue, so that no box ever
// waits for another.
#pragma once

#include <cstdio>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "box.h"
#include "nwclient/carrier.h"
#include "nwclient/udp.h"

namespace sim {

class Server {
public:
    Server(std::vector<BoxConfig> boxes, const nwclient::Settings& settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens every box's endpoints. On failure *error names the box.
    bool open(std::string* error);
    // Keeps every settings change in this file before it is acknowledged.
    bool keep_state(const std::string& path, std::string* error);
    // Logs every datagram received to this file.
    bool log_to(const std::string& path, std::string* error);

    size_t boxes() const { return boxes_.size(); }
    const BoxConfig& config(size_t box) const { return boxes_[box].config(); }
    // A box's IPX address, socket 0x8116; second: its second node, if any.
    bool address(size_t box, bool second, WireAddress* out) const;
    // The UDP address "a.b.c.d:port" a box's endpoint listens on.
    std::string udp_address(size_t box, bool second) const;

    // Serves until SIGINT or SIGTERM (blocked by the caller beforehand).
    // Returns the exit status.
    int run();

private:
    struct Endpoint {
        std::unique_ptr<nwclient::Carrier> link;
        size_t box;
        bool second;
    };
    struct Pending {
        Clock::time_point due;
        uint64_t seq;
        size_t endpoint;
        nwclient::NodeAddress to;
        std::shared_ptr<Reply> reply;
        size_t next;
        bool operator>(const Pending& o) const {
            return due != o.due ? due > o.due : seq > o.seq;
        }
    };

    void receive(size_t endpoint);
    void dispatch(size_t endpoint, const nwclient::NodeAddress& to, Reply reply,
                  Clock::time_point now);
    size_t send_burst(size_t endpoint, const nwclient::NodeAddress& to, const Reply& r,
                      size_t next);
    Clock::time_point next_due(const Reply& r, Clock::time_point due) const;
    void send_from(Pending& p);
    void fire_timers();
    void arm_timer();
    bool save_state();
    std::vector<std::string> state_entries_;   // per box, kept current
    void log(const nwclient::Packet& p, const Endpoint& e);
    Clock::duration ticks(uint32_t n) const;

    std::vector<Box> boxes_;
    nwclient::Settings settings_;
    std::vector<Endpoint> endpoints_;
    std::vector<std::array<long, 2>> box_endpoints_;   // primary, second (-1: none)
    std::set<std::array<uint8_t, 6>> own_nodes_;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
    uint64_t seq_ = 0;
    std::string state_path_;
    FILE* log_ = nullptr;
    int epoll_ = -1;
    int timer_ = -1;
    int signals_ = -1;
};

}  // namespace sim
