// One request and its reply through the shared network layer, as every
// program makes them (ipx_send_request, the reply wait, IPXReceive, the
// driver started as the tools start it), against a box
// of zezur-sim on loopback; against a plain UDP request and reply of the
// same sizes between two sockets of this program, one of them answered from
// a process of its own, as the emulator answers. They alternate in short
// rounds, so that a noisy neighbour weighs on both alike, in the tails too. A third run asks the same box by
// plain UDP, to tell the emulator's part from the driver's.
//
// Where the two ends run decides the figure more than anything they do: a
// wake-up on the processor the sender is on costs about half of one on
// another, and the scheduler places a forked echo beside its parent but an
// exec'd emulator wherever it likes. So the answering processes are pinned:
// on a processor other than the client's, then on the client's own; each
// placement's figures stand beside the machine's wake-up cost there.
//
// Last, the system calls of one exchange, counted by strace, against those
// of the bare round trip: a count does not move with the machine.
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
#include <tuple>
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

constexpr const char* kTarget = "ratio <= 1.10";

void report(const std::string& what, double suite, double base) {
    double r = suite / base;
    bench::figure(what, bench::duration(suite), bench::duration(base), bench::ratio(r), kTarget,
                  bench::verdict(r <= 1.10));
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    std::string sim_path = bench::program(opts, "zezur-sim");
    if (sim_path.empty()) {
        bench::unmeasured("exchange round trip", kTarget, "zezur-sim not built");
        return 0;
    }
    // The driver as a PC runs it: direct mode on loopback, the real tick.
    for (const char* v : {"IPX_SERVER", "IPX_ADDRESS", "IPX_NETWORK", "IPX_TICK_START"})
        unsetenv(v);
    setenv("IPX_TICK_HZ", "18.2065", 1);

    bench::Sim sim(sim_path, bench::lab_of(1));
    if (!sim.ok() || sim.boxes().empty()) {
        bench::unmeasured("exchange round trip", kTarget, sim.error());
        return 1;
    }
    // Forked before the driver starts its thread.
    Echo echo(true);
    IPXAddress box;
    std::memcpy(&box, sim.boxes()[0].ipx, sizeof box);
    if (bench::start_as_tools() != 0 || IPXSocket(0) != 0) {
        bench::unmeasured("exchange round trip", kTarget, "no IPX driver");
        return 1;
    }

    Echo same_process(false);
    int client = bench::udp_socket();
    const int rounds = opts.smoke ? 1 : 1000;
    const int per_round = opts.smoke ? 1 : 10;
    int raw_fd = bench::udp_socket();
    long lost = 0;
    auto [mine, other] = bench::two_processors();
    struct Placement {
        const char* name;
        int server;
        const char* where;
    };
    const Placement placements[] = {{"apart", other, ""}, {"together", mine, ", same processor"}};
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
            bench::unmeasured("exchange round trip", kTarget, "no replies");
            return 1;
        }
        const char* where = at.where;
        double wake = bench::wakeup_cost(mine, at.server, opts.smoke ? 1 : 2000);
        bench::figure(bench::format("exchange%s: the machine's wake-up cost (pipe, one way)",
                                    where),
                      bench::duration(wake), "", "", "reported", "reported");
        // The target: the programs' path against the bare round trip, a
        // sendto and a blocking recv, to the same box. Against the echo the
        // emulator's own cost over the echo's is in the figure too.
        bench::Stats d = bench::summarize(raw);
        report(bench::format("exchange round trip%s vs bare UDP to the same box, median", where),
               s.median, d.median);
        report(bench::format("exchange round trip%s vs bare UDP to the same box, p99", where),
               s.p99, d.p99);
        for (auto [what, suite, base] : {std::tuple{"median", s.median, b.median},
                                         std::tuple{"p99", s.p99, b.p99}})
            bench::figure(bench::format("exchange round trip%s vs a UDP echo (the emulator's "
                                        "own cost included), %s",
                                        where, what),
                          bench::duration(suite), bench::duration(base),
                          bench::ratio(suite / base), "reported", "reported");
    }
    // Counted with the emulator on another processor: under strace every
    // call stops the client, and the box must not wait for it.
    bench::pin(sim.pid(), other);
    echo.pin(other);
    const int counted = opts.smoke ? 1 : 200;
    double ours = bench::syscalls_per_run([&] { lost += !bench::exchange(box) ? 1 : 0; }, counted);
    std::vector<double> unused;
    double bare = bench::syscalls_per_run([&] { baseline(echo, client, 1, &unused); }, counted);
    if (ours < 0 || bare < 0) {
        bench::unmeasured("exchange: system calls per exchange", "<= 4",
                          "strace did not attach (install strace)");
    } else {
        bench::figure("exchange: system calls per exchange", bench::format("%.2f", ours),
                      bench::format("%.2f (bare round trip)", bare), bench::ratio(ours / bare),
                      "<= 4", bench::verdict(ours <= 4.0));
    }
    close(raw_fd);
    IPXClose();
    close(client);
    if (lost) std::printf("%ld exchanges without a reply\n", lost);
    return 0;
}
