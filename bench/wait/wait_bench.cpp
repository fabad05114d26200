// A program waiting for a reply, as every exchange waits: the endpoint of
// lib/ipx open, ipx_wait polling the queue and the interval marker at the
// real tick rate.
//
// CPU while waiting: the wait runs out its limit against silence; the CPU
// it used (user and system) against the wall
// time it took. Target: below 1%.
//
// Reply pickup: a thread sends a packet at an odd moment while the main
// line waits; the time from its send to ipx_wait seeing it queued, against
// the same packet sent to a plain UDP socket that the main line waits on in
// poll(). Target: p99 below 1 ms.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "benchkit.h"
#include "ipx/ipx.h"
#include "nwclient/carrier.h"
#include "nwclient/udp.h"

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Sends n packets, each after a pause of 1 to 20 ms, to the UDP address
// `to`, each carrying the moment it was sent; as IPX packets for socket
// `socket` when ipx is true, else as bare datagrams.
void sender(sockaddr_in to, uint16_t socket, bool ipx, int n, std::atomic<bool>* go) {
    int fd = bench::udp_socket();
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pause_us(1000, 20000);
    nwclient::NodeAddress destination{{}, nwclient::udp_to_node(to), socket};
    nwclient::NodeAddress source{{}, nwclient::udp_to_node(bench::local_address(fd)),
                                 zezur::VSP_SOCKET};
    for (int i = 0; i < n; ++i) {
        while (!go->exchange(false)) std::this_thread::yield();
        usleep(static_cast<useconds_t>(pause_us(random)));
        double now = bench::monotonic_now();
        uint8_t stamp[sizeof now];
        std::memcpy(stamp, &now, sizeof now);
        uint8_t datagram[nwclient::kIpxHeaderSize + sizeof stamp];
        std::size_t size = sizeof stamp;
        const uint8_t* data = stamp;
        if (ipx) {
            size = nwclient::build_datagram(4, destination, source, stamp, datagram);
            data = datagram;
        }
        sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
}

void report_pickup(const char* what, double suite, double base, bool with_target) {
    if (with_target) {
        bench::figure(bench::format("reply pickup, %s", what), bench::duration(suite),
                      bench::duration(base), bench::ratio(suite / base), "p99 < 1 ms",
                      bench::verdict(suite < 1e-3));
    } else {
        bench::figure(bench::format("reply pickup, %s", what), bench::duration(suite),
                      bench::duration(base), bench::ratio(suite / base), "-", "reported");
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    for (const char* v : {"IPX_SERVER", "IPX_ADDRESS", "IPX_NETWORK", "IPX_TICK_START"})
        unsetenv(v);
    setenv("IPX_TICK_HZ", "18.2065", 1);
    if (IPXInitialize() != 0 || IPXSocket(0) != 0) {
        bench::unmeasured("CPU while waiting", "< 0.01", "no IPX driver");
        return 1;
    }

    // CPU while waiting: qnping's 90 ticks, about five seconds.
    const uint16_t limit = opts.smoke ? 2 : PING_LIMIT;
    double cpu0 = cpu_seconds(), wall0 = bench::monotonic_now();
    int waited = ipx_wait(limit);
    double cpu = cpu_seconds() - cpu0, wall = bench::monotonic_now() - wall0;
    std::printf("waited %u ticks against silence (%s): %.3f s wall, %.6f s CPU\n", limit,
                waited == 0 ? "a packet came" : "none came", wall, cpu);
    bench::figure("CPU while waiting (CPU s / wall s)", bench::format("%.5f", cpu / wall),
                  bench::format("%.3f s wall", wall), bench::format("%.5f", cpu / wall),
                  "< 0.01", bench::verdict(cpu / wall < 0.01));

    // Reply pickup, through the driver and through poll() in turns, so
    // that a busy machine weighs on both alike.
    const int rounds = opts.smoke ? 1 : 10, per_round = opts.smoke ? 2 : 30;
    uint8_t me[10];
    IPXGetInternetworkAddress(me);
    std::array<uint8_t, 6> node;
    std::memcpy(node.data(), me + 4, 6);
    const sockaddr_in driver_udp = nwclient::node_to_udp(node);
    int fd = bench::udp_socket();
    const sockaddr_in plain_udp = bench::local_address(fd);
    std::vector<double> ours, base;
    std::atomic<bool> go{false};
    uint8_t buf[IPX_BUFSIZE];
    IPXAddress from;
    for (int r = 0; r < rounds; ++r) {
        std::thread t(sender, driver_udp, IntSwap(isocket), true, per_round, &go);
        for (int i = 0; i < per_round; ++i) {
            go = true;
            if (ipx_wait(REPLY_LIMIT) != 0) continue;
            double seen = bench::monotonic_now();
            if (IPXReceive(buf, sizeof buf, &from) != sizeof(double)) continue;
            double sent;
            std::memcpy(&sent, buf, sizeof sent);
            ours.push_back(seen - sent);
        }
        t.join();

        std::thread b(sender, plain_udp, 0, false, per_round, &go);
        for (int i = 0; i < per_round; ++i) {
            go = true;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) continue;
            double seen = bench::monotonic_now();
            double sent;
            if (recv(fd, &sent, sizeof sent, 0) != sizeof sent) continue;
            base.push_back(seen - sent);
        }
        b.join();
    }
    close(fd);
    IPXClose();

    auto tail = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        if (v.empty()) return;
        auto q = [&](double f) {
            return v[std::min(v.size() - 1, static_cast<std::size_t>(f * static_cast<double>(v.size())))] * 1e6;
        };
        std::printf("%s: p50 %.1f p90 %.1f p95 %.1f p98 %.1f p99 %.1f us\n", what, q(0.5), q(0.9),
                    q(0.95), q(0.98), q(0.99));
    };
    tail("driver", ours);
    tail("poll()", base);
    bench::Stats s = bench::summarize(ours), p = bench::summarize(base);
    if (s.n == 0 || p.n == 0) {
        bench::unmeasured("reply pickup", "p99 < 1 ms", "no packets arrived");
        return 1;
    }
    std::printf("pickup through the driver: n=%zu median %.1f us p99 %.1f us max %.1f us\n",
                s.n, s.median * 1e6, s.p99 * 1e6, s.max * 1e6);
    std::printf("pickup through poll():     n=%zu median %.1f us p99 %.1f us max %.1f us\n",
                p.n, p.median * 1e6, p.p99 * 1e6, p.max * 1e6);
    report_pickup("median", s.median, p.median, false);
    report_pickup("p99", s.p99, p.p99, true);
    return 0;
}
