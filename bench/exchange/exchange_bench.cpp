// One request and its reply through the shared network layer, as every
// program makes them (IPXSend, the reply wait, IPXReceive), against a box
// of zezur-sim on loopback; against a plain UDP request and reply of the
// same sizes between two sockets of this program, one of them answered from
// a process of its own, as the emulator answers. They alternate in rounds, so that
// a noisy neighbour weighs on both alike. A third run asks the same box by
// plain UDP, to tell the emulator's part from the driver's.
//
// Where the two ends run decides the figure more than anything they do: a
// wake-up on the processor the sender is on costs about half of one on
// another, and the scheduler places a forked echo beside its parent but an
// exec'd emulator wherever it likes. So the answering processes are pinned:
// first on a processor other than the client's, the figure with a target,
// then on the client's own, reported beside it.
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "zezur/protocol.h"
#include "benchkit.h"
#include "ipx/ipx.h"
#include "timed_exchange.h"

namespace {

constexpr std::size_t kRequestBytes = 30 + 3;
constexpr std::size_t kReplyBytes = 30 + 126;   // the network-settings record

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
    // Runs the answering side on one processor.
    void pin(int cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (pid_ > 0) sched_setaffinity(pid_, sizeof set, &set);
        if (thread_.joinable())
            pthread_setaffinity_np(thread_.native_handle(), sizeof set, &set);
    }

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
void direct(const bench::LabBox& box, int fd, int n, std::vector<double>* times) {
    static constexpr auto kRequest = zezur::vsp_request3(zezur::VSP_GET_NETWORK);
    const auto& data = kRequest.bytes;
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

void report(const char* what, double suite, double base, bool target) {
    double r = suite / base;
    bench::figure(what, bench::duration(suite), bench::duration(base), bench::ratio(r),
                  target ? "ratio <= 1.25" : "reported",
                  target ? bench::verdict(r <= 1.25) : "reported");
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
    int raw_fd = bench::udp_socket();
    long lost = 0;
    auto [mine, other] = bench::two_processors();
    struct Placement {
        const char* name;
        int server;
        bool target;
    };
    const Placement placements[] = {{"apart", other, true}, {"together", mine, false}};
    bench::pin(0, mine);
    for (const Placement& at : placements) {
        bench::pin(sim.pid(), at.server);
        echo.pin(at.server);
        same_process.pin(at.server);
        std::vector<double> ours, base, threaded, raw, scratch;
        // Warm up both paths: the first lookups, page faults, the
        // emulator's first allocations, the new placement.
        bench::timed_exchanges(box, opts.smoke ? 1 : 200, &scratch, &lost);
        baseline(echo, client, opts.smoke ? 1 : 200, &scratch);
        lost = 0;
        for (int r = 0; r < rounds; ++r) {
            bench::timed_exchanges(box, per_round, &ours, &lost);
            baseline(echo, client, per_round, &base);
            baseline(same_process, client, per_round, &threaded);
            direct(sim.boxes()[0], raw_fd, per_round, &raw);
        }
        std::printf("client on cpu %d, answering side on cpu %d (%s)\n", mine, at.server,
                    at.name);
        bench::spread("through lib/ipx", ours);
        bench::spread("plain UDP, two processes", base);
        bench::spread("plain UDP, two threads", threaded);
        bench::spread("plain UDP to the emulator", raw);

        bench::Stats s = bench::summarize(ours), b = bench::summarize(base);
        if (s.n == 0 || b.n == 0) {
            bench::unmeasured("exchange round trip", "ratio <= 1.25", "no replies");
            return 1;
        }
        const char* where = at.target ? "" : ", same processor";
        report(bench::format("exchange round trip%s, median", where).c_str(), s.median,
               b.median, at.target);
        report(bench::format("exchange round trip%s, p99", where).c_str(), s.p99, b.p99,
               at.target);
        // Where the time goes: the same box asked by plain UDP takes the
        // driver out of the exchange.
        bench::Stats d = bench::summarize(raw);
        bench::figure(bench::format("exchange%s: lib/ipx vs plain UDP to the same box, median",
                                    where),
                      bench::duration(s.median), bench::duration(d.median),
                      bench::ratio(s.median / d.median), "reported", "reported");
        bench::figure(bench::format("exchange%s: lib/ipx vs plain UDP to the same box, p99",
                                    where),
                      bench::duration(s.p99), bench::duration(d.p99),
                      bench::ratio(s.p99 / d.p99), "reported", "reported");
    }
    close(raw_fd);
    IPXClose();
    close(client);
    if (lost) std::printf("%ld exchanges without a reply\n", lost);
    return 0;
}
