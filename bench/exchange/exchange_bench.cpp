// One request and its reply through the shared network layer, as every
// program makes them (IPXSend, the reply wait, IPXReceive), against a box
// of zezur-sim on loopback; against a plain UDP request and reply of the
// same sizes between two sockets of this program, one of them answered from
// a process of its own, as the emulator answers. They alternate in rounds, so that
// a noisy neighbour weighs on both alike. A third run asks the same box by
// plain UDP, to tell the emulator's part from the driver's.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "benchkit.h"
#include "ipx/ipx.h"

namespace {

constexpr std::size_t kRequestBytes = 30 + 3;
constexpr std::size_t kReplyBytes = 30 + 126;   // the network-settings record

// The suite: n exchanges of the network-settings read, each timed.
bool suite(const IPXAddress& box, int n, std::vector<double>* times, long* lost) {
    uint8_t request[IPX_BUFSIZE], reply[IPX_BUFSIZE];
    IPXAddress from;
    for (int i = 0; i < n; ++i) {
        ipx_request(request, VSP_GET_NETWORK);
        double start = bench::monotonic_now();
        IPXSend(request, 3, &box, SEND_LIMIT);
        if (ipx_wait(REPLY_LIMIT) != 0) {
            ++*lost;
            continue;
        }
        int got = IPXReceive(reply, IPX_BUFSIZE, &from);
        double end = bench::monotonic_now();
        if (got != 126) {
            ++*lost;
            continue;
        }
        times->push_back(end - start);
    }
    return true;
}

// The baseline's answering side: a socket that answers every datagram
// with one of the size of the box's reply, by a thread blocked in
// recvfrom, in a process of its own as the emulator is (fork) or in this
// one (a thread of ours).
class Echo {
public:
    explicit Echo(bool own_process) {
        if (own_process) {
            pid_ = fork();
            if (pid_ == 0) {
                serve();
                _exit(0);
            }
        } else {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~Echo() {
        int q = bench::udp_socket();
        uint8_t stop = 'q';
        sockaddr_in to = address;
        sendto(q, &stop, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(q);
        if (thread_.joinable()) thread_.join();
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        close(fd_);
    }
    Echo(const Echo&) = delete;
    Echo& operator=(const Echo&) = delete;

private:
    void serve() {
        uint8_t buf[1024], reply[kReplyBytes] = {};
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0 || buf[0] == 'q') return;
            sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int fd_ = bench::udp_socket();

public:
    const sockaddr_in address = bench::local_address(fd_);

private:
    pid_t pid_ = -1;
    std::thread thread_;
};

void baseline(const Echo& echo, int fd, int n, std::vector<double>* times) {
    uint8_t request[kRequestBytes] = {0xFF}, reply[1024];
    for (int i = 0; i < n; ++i) {
        double start = bench::monotonic_now();
        sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&echo.address),
               sizeof echo.address);
        ssize_t got = recv(fd, reply, sizeof reply, 0);
        double end = bench::monotonic_now();
        if (got > 0) times->push_back(end - start);
    }
}

// Plain UDP to the same box: what the emulator itself adds.
void direct(const bench::Box& box, int fd, int n, std::vector<double>* times) {
    const uint8_t data[] = {0xAB, 0x1C, 0x30};
    uint8_t request[64], reply[1024];
    std::size_t len = bench::ipx_datagram(fd, box, data, sizeof data, request);
    for (int i = 0; i < n; ++i) {
        double start = bench::monotonic_now();
        sendto(fd, request, len, 0, reinterpret_cast<const sockaddr*>(&box.udp), sizeof box.udp);
        ssize_t got = recv(fd, reply, sizeof reply, 0);
        double end = bench::monotonic_now();
        if (got > 0) times->push_back(end - start);
    }
}

void spread(const char* what, std::vector<double> t) {
    std::sort(t.begin(), t.end());
    if (t.empty()) return;
    auto q = [&](double f) { return t[std::min(t.size() - 1, static_cast<std::size_t>(f * static_cast<double>(t.size())))] * 1e6; };
    std::printf("%-28s n=%zu  p10 %.1f  p50 %.1f  p90 %.1f  p95 %.1f  p99 %.1f  p99.9 %.1f  max %.1f us\n",
                what, t.size(), q(0.1), q(0.5), q(0.9), q(0.95), q(0.99), q(0.999), t.back() * 1e6);
}

void report(const char* what, double suite, double base) {
    double r = suite / base;
    bench::figure(bench::format("exchange round trip, %s", what), bench::duration(suite),
                  bench::duration(base), bench::ratio(r), "ratio <= 1.25",
                  bench::verdict(r <= 1.25));
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    std::string sim_path = bench::program(opts, "zezur-sim");
    if (sim_path.empty()) {
        bench::unmeasured("exchange round trip", "ratio <= 1.25", "zezur-sim not built");
        return 0;
    }
    // The driver as a PC runs it: direct mode on loopback, the real tick.
    for (const char* v : {"IPX_SERVER", "IPX_ADDRESS", "IPX_NETWORK", "IPX_TICK_START"})
        unsetenv(v);
    setenv("IPX_TICK_HZ", "18.2065", 1);

    bench::Sim sim(sim_path, bench::lab_of(1));
    if (!sim.ok() || sim.boxes().empty()) {
        bench::unmeasured("exchange round trip", "ratio <= 1.25", sim.error());
        return 1;
    }
    // Forked before the driver starts its thread.
    Echo echo(true);
    IPXAddress box;
    std::memcpy(&box, sim.boxes()[0].ipx, sizeof box);
    if (IPXInitialize() != 0 || IPXSocket(0) != 0) {
        bench::unmeasured("exchange round trip", "ratio <= 1.25", "no IPX driver");
        return 1;
    }

    Echo same_process(false);
    int client = bench::udp_socket();
    const int rounds = opts.smoke ? 1 : 20;
    const int per_round = opts.smoke ? 1 : 500;
    std::vector<double> ours, base, threaded, raw, scratch;
    int raw_fd = bench::udp_socket();
    long lost = 0;
    // Warm up both paths: the first lookups, page faults, the emulator's
    // first allocations.
    suite(box, opts.smoke ? 1 : 200, &scratch, &lost);
    baseline(echo, client, opts.smoke ? 1 : 200, &scratch);
    lost = 0;
    for (int r = 0; r < rounds; ++r) {
        suite(box, per_round, &ours, &lost);
        baseline(echo, client, per_round, &base);
        baseline(same_process, client, per_round, &threaded);
        direct(sim.boxes()[0], raw_fd, per_round, &raw);
    }
    close(raw_fd);
    spread("through lib/ipx", ours);
    spread("plain UDP, two processes", base);
    spread("plain UDP, two threads", threaded);
    spread("plain UDP to the emulator", raw);
    IPXClose();
    close(client);

    bench::Stats s = bench::summarize(ours), b = bench::summarize(base);
    if (s.n == 0 || b.n == 0) {
        bench::unmeasured("exchange round trip", "ratio <= 1.25", "no replies");
        return 1;
    }
    report("median", s.median, b.median);
    report("p99", s.p99, b.p99);
    // Where the time goes: the same box asked by plain UDP takes the
    // driver out of the exchange.
    bench::Stats d = bench::summarize(raw);
    bench::figure("exchange: lib/ipx vs plain UDP to the same box, median",
                  bench::duration(s.median), bench::duration(d.median),
                  bench::ratio(s.median / d.median), "reported", "reported");
    bench::figure("exchange: lib/ipx vs plain UDP to the same box, p99",
                  bench::duration(s.p99), bench::duration(d.p99), bench::ratio(s.p99 / d.p99),
                  "reported", "reported");
    if (lost) std::printf("%ld exchanges without a reply\n", lost);
    return 0;
}
