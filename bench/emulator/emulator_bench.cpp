// How many requests a second the emulator answers when four clients keep
// it busy, each sending its next request as soon as the last reply is in;
// against the same four clients and a bare UDP server that answers every
// datagram with one of the size of the box's reply, on one thread as the
// emulator runs.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "zezur/protocol.h"
#include "benchkit.h"

namespace {

constexpr int kClients = 4;
// The box answers the network-settings read with its 126-byte record.
constexpr std::size_t kReplyBytes = 30 + 126;

struct Count {
    long answered = 0, lost = 0;
};

// One client: request, reply, request... until the clock says stop.
Count client(const bench::LabBox& box, double seconds, long at_most) {
    Count c;
    int fd = bench::udp_socket();
    if (fd < 0) return c;
    static constexpr auto kRequest = zezur::vsp_request3(zezur::VSP_GET_NETWORK);
    const auto& request = kRequest.bytes;
    uint8_t datagram[64];
    std::size_t len = bench::ipx_datagram(fd, box, request, sizeof request, datagram);
    uint8_t reply[1024];
    double end = bench::monotonic_now() + seconds;
    while (c.answered < at_most && bench::monotonic_now() < end) {
        sendto(fd, datagram, len, 0, reinterpret_cast<const sockaddr*>(&box.udp), sizeof box.udp);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) == 1 && recv(fd, reply, sizeof reply, 0) > 0)
            ++c.answered;
        else
            ++c.lost;
    }
    close(fd);
    return c;
}

// Requests answered a second by the server at box, over all clients.
double load(const bench::LabBox& box, double seconds, long at_most, long* lost) {
    std::vector<Count> counts(kClients);
    std::vector<std::thread> threads;
    auto start = bench::Clock::now();
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] { counts[static_cast<std::size_t>(i)] = client(box, seconds, at_most); });
    for (auto& t : threads) t.join();
    double wall = bench::seconds_since(start);
    long answered = 0;
    *lost = 0;
    for (auto& c : counts) {
        answered += c.answered;
        *lost += c.lost;
    }
    return static_cast<double>(answered) / wall;
}

// The bare server, in a process of its own as the emulator is.
pid_t bare_server(bench::LabBox* box) {
    int fd = bench::udp_socket();
    if (fd < 0) return -1;
    box->name = "bare";
    box->udp = bench::local_address(fd);
    pid_t pid = fork();
    if (pid == 0) {
        uint8_t buf[1024], reply[kReplyBytes] = {};
        for (;;) {
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
            if (n > 0)
                sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), flen);
        }
    }
    close(fd);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    const char* name = "emulator: requests/s, 4 clients";
    std::string sim_path = bench::program(opts, "zezur-sim");
    if (sim_path.empty()) {
        bench::unmeasured(name, "reported", "zezur-sim not built");
        return 0;
    }
    double seconds = opts.smoke ? 5 : 2;
    long at_most = opts.smoke ? 1 : 1L << 40;

    bench::LabBox bare;
    pid_t server = bare_server(&bare);
    long bare_lost = 0;
    double base = load(bare, seconds, at_most, &bare_lost);
    if (server > 0) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }

    bench::Sim sim(sim_path, bench::lab_of(1));
    if (!sim.ok() || sim.boxes().empty()) {
        bench::unmeasured(name, "reported", sim.error());
        return 1;
    }
    long lost = 0;
    double rps = load(sim.boxes()[0], seconds, at_most, &lost);

    std::string suite = bench::format("%.0f /s", rps);
    if (lost) suite += bench::format(" (%ld lost)", lost);
    bench::figure(name, suite, bench::format("%.0f /s", base), bench::ratio(rps / base),
                  "reported", "reported");
    return rps > 0 ? 0 : 1;
}
