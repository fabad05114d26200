// A box that misbehaves, for the defence tests: it speaks IPX in UDP on a
// loopback port of its own, as a box in direct mode does, and answers the
// programs' requests (status, version, queue and its pages, port list,
// network and print-server settings) in the one way it is told to:
//
//   honest         as a box of two ports would
//   hostile_names  its machine, port, owner and job-owner names hold ESC
//                  sequences, BEL, CR and 0xFF
//   twin_ports     two ports of one name, the second's toner low
//   trickle        one status or port-list record per 18.2 ticks (a second
//                  at the real rate), never the closing one
//   endless_pages  every page request answered with another full page
//   spoofed_source replies sent from another UDP port, the header naming
//                  the box's node
//   foreign_node   replies addressed to another node
//   broadcast_node replies addressed to the broadcast node
//   forged_nodes   every request answered from the box's node, then once
//                  from each of 200 other UDP ports, each naming its own
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace zt {

enum class Hostility {
    honest,
    hostile_names,
    twin_ports,
    trickle,
    endless_pages,
    spoofed_source,
    foreign_node,
    broadcast_node,
    forged_nodes,
};

class HostileBox {
public:
    // tick_hz: the tick rate of the programs run against it, so that the
    // trickle keeps its pace in ticks.
    explicit HostileBox(Hostility how, double tick_hz = 1000);
    ~HostileBox();
    HostileBox(const HostileBox&) = delete;
    HostileBox& operator=(const HostileBox&) = delete;

    // "00000000:7f000001PPPP:8116", as a bindery line writes it.
    std::string address_text() const;
    // The 20 hex digits qnping takes.
    std::string ping_address() const;
    // "127.0.0.1:P-P", as zezur-find --udp takes it.
    std::string udp_range() const;
    // Writes a bindery in dir that logs in SUPERVISOR and lists this box as
    // name (any bytes but blanks and '#'); the environment to run a program
    // against it.
    Env env(const TempDir& dir, const std::string& name = "HOSTILE") const;
    // Requests heard so far.
    int requests() const { return requests_.load(); }

    // The names the box gives in hostile_names mode, and as a program
    // must print them.
    static const char* const kHostileName;
    static const char* const kShownName;

private:
    void serve();

    Hostility how_;
    double tick_hz_;
    int fd_ = -1, other_fd_ = -1;
    std::vector<int> forged_fds_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace zt
