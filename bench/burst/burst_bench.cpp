// A box with 63 ports answers the status request with 64 packets, here all
// back to back, as a box on a LAN sends them. The program reads them with
// the endpoint (IPXSocket, IPXDatap, IPXReceive), whose three blocks cannot
// take a burst by themselves: the driver holds the rest. Three figures:
//   - packets lost over every burst (must be 0);
//   - first packet taken to last, reading as soon as the first is in,
//     against a bare UDP socket reading the same burst from the same box;
//   - the same after the main line slept 20 ms past the request, so that
//     the whole burst waits in the driver first (reported).
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchkit.h"
#include "ipx/ipx.h"
#include "nwclient/driver_state.h"

namespace {

constexpr int kPackets = 64;   // 63 port records and the closing packet

std::string lab() {
    std::string ports;
    for (int i = 0; i < kPackets - 1; ++i) ports += i ? ", {}" : "{}";
    return "{\"boxes\": [{\"name\": \"PS-BURST\", \"ports\": [" + ports +
           "], \"faults\": {\"all\": {\"gap\": 0}}}]}\n";
}

// Sleeps the whole time, whatever signals the driver takes meanwhile.
void pause_for(double seconds) {
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    long ns = until.tv_nsec + static_cast<long>(seconds * 1e9);
    until.tv_sec += ns / 1000000000;
    until.tv_nsec = ns % 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

struct Burst {
    int taken = 0;
    double first_to_last = 0;
};

// One status request through the endpoint; packets taken until the burst
// is whole or a reply wait runs out.
Burst through_endpoint(const IPXAddress& box, double pause) {
    Burst b;
    ipx_request(sbuffer, VSP_STATUS);
    if (IPXSend(sbuffer, 3, &box, SEND_LIMIT) != 0) return b;
    if (pause > 0) pause_for(pause);
    double first = 0, last = 0;
    IPXAddress from;
    while (b.taken < kPackets) {
        if (!IPXDatap() && ipx_wait(REPLY_LIMIT) != 0) break;
        if (IPXReceive(rbuffer, IPX_BUFSIZE, &from) < 0) continue;
        last = bench::monotonic_now();
        if (b.taken++ == 0) first = last;
    }
    b.first_to_last = last - first;
    return b;
}

// The same request from a bare UDP socket, read with recv().
Burst through_udp(int fd, const bench::LabBox& box) {
    Burst b;
    uint8_t request[3], datagram[576];
    ipx_request(request, VSP_STATUS);
    std::size_t n = bench::ipx_datagram(fd, box, request, sizeof request, datagram);
    if (sendto(fd, datagram, n, 0, reinterpret_cast<const sockaddr*>(&box.udp),
               sizeof box.udp) != static_cast<ssize_t>(n))
        return b;
    double first = 0, last = 0;
    while (b.taken < kPackets) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) break;
        if (recv(fd, datagram, sizeof datagram, 0) < 0) continue;
        last = bench::monotonic_now();
        if (b.taken++ == 0) first = last;
    }
    b.first_to_last = last - first;
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    const char* lost_name = "burst: 64 packets back to back read through the endpoint, lost";
    std::string sim_path = bench::program(opts, "zezur-sim");
    if (sim_path.empty()) {
        bench::unmeasured(lost_name, "0", "zezur-sim is not built");
        return 1;
    }
    for (const char* v : {"IPX_SERVER", "IPX_ADDRESS", "IPX_NETWORK", "IPX_TICK_START"})
        unsetenv(v);
    // A fast marker, so that a lost packet costs a fifth of a second, not ten.
    setenv("IPX_TICK_HZ", "1000", 1);
    bench::Sim sim(sim_path, lab(), "1000");
    if (!sim.ok() || sim.boxes().empty()) {
        bench::unmeasured(lost_name, "0", sim.error());
        return 1;
    }
    if (IPXInitialize() != 0 || IPXSocket(0) != 0) {
        bench::unmeasured(lost_name, "0", "no IPX driver");
        return 1;
    }
    const bench::LabBox& box = sim.boxes()[0];
    IPXAddress to;
    std::memcpy(&to, box.ipx, sizeof to);
    int fd = bench::udp_socket();

    // Taking turns, so that a busy machine weighs on all three alike.
    const int rounds = opts.smoke ? 1 : 200;
    std::vector<double> ours, paused, base;
    long lost = 0;
    for (int r = 0; r < rounds; ++r) {
        Burst a = through_endpoint(to, 0);
        Burst p = through_endpoint(to, 0.02);
        Burst u = through_udp(fd, box);
        lost += (kPackets - a.taken) + (kPackets - p.taken);
        if (a.taken == kPackets) ours.push_back(a.first_to_last);
        if (p.taken == kPackets) paused.push_back(p.first_to_last);
        if (u.taken == kPackets) base.push_back(u.first_to_last);
    }
    close(fd);
    unsigned long long dropped = nwclient::packets_lost();
    IPXClose();

    std::printf("%d rounds: %ld packets not taken, %llu counted lost by the driver\n", rounds,
                lost, dropped);
    bench::figure(lost_name, bench::format("%ld", lost),
                  bench::format("%d bursts", 2 * rounds), "", "0",
                  bench::verdict(lost == 0 && dropped == 0));
    bench::Stats s = bench::summarize(ours), q = bench::summarize(paused),
                 b = bench::summarize(base);
    if (s.n == 0 || b.n == 0 || q.n == 0) {
        bench::unmeasured("burst: first to last packet taken", "reported",
                          "no burst came whole");
        return 1;
    }
    std::printf("endpoint at once:   n=%zu median %.1f us p99 %.1f us\n", s.n, s.median * 1e6,
                s.p99 * 1e6);
    std::printf("endpoint after 20 ms: n=%zu median %.1f us p99 %.1f us\n", q.n,
                q.median * 1e6, q.p99 * 1e6);
    std::printf("bare UDP:           n=%zu median %.1f us p99 %.1f us\n", b.n, b.median * 1e6,
                b.p99 * 1e6);
    bench::figure("burst: first to last packet taken, endpoint (median)",
                  bench::duration(s.median), bench::duration(b.median) + " (bare UDP)",
                  bench::ratio(b.median > 0 ? s.median / b.median : 0), "reported", "reported");
    bench::figure("burst: first to last taken from the hold, after 20 ms (median)",
                  bench::duration(q.median), bench::duration(b.median) + " (bare UDP)",
                  bench::ratio(b.median > 0 ? q.median / b.median : 0), "reported", "reported");
    return lost == 0 ? 0 : 1;
}
