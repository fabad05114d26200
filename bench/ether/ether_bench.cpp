// IPX on Ethernet between two hosts: two network namespaces joined by veth
// pairs, made here and removed at the end (root only).
//
// Exchange round trip: one request and reply through lib/ipx, the driver on
// a packet socket in ETHERNET_II frames, against a bare packet-socket
// client of the same frames. Both ask one echo in the other namespace, which
// answers every IPX frame for its node with a frame of the box's reply
// size. Each client has a veth pair of its own, so that neither hears the
// other's replies (the driver would be woken by every one). They take turns
// in short rounds, so that a burst of the machine's noise lands on both
// alike and the tails compare; the echo is pinned to another processor than
// the clients, then to the same one.
//
// CPU while waiting: qnping on Ethernet at a node where nothing answers
// waits out its 90 ticks; its CPU time over its wall time, from wait4. The
// driver's own wait, ipx_wait in this process, is measured beside it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zezur/protocol.h"
#include "benchkit.h"
#include "ipx/ipx.h"
#include "nwclient/bytes.h"
#include "nwclient/codec.h"
#include "nwclient/frame.h"
#include "nwclient/text.h"
#include "timed_exchange.h"

namespace {

using Mac = std::array<uint8_t, 6>;

constexpr const char* kTarget = "ratio <= 1.10";
constexpr std::size_t kRequestData = 3;
constexpr std::size_t kReplyData = 126;   // the network-settings record
constexpr uint16_t kBoxSocket = zezur::VSP_SOCKET;

// The two veth pairs: the driver's and the bare client's. The echo's end of
// each has the same name in the other namespace.
struct Link {
    const char* name;
    Mac client, echo;
};
const Link kDriverLink{"ipx0", {0x02, 0, 0, 0, 1, 0x0a}, {0x02, 0, 0, 0, 1, 0x0b}};
const Link kBareLink{"raw0", {0x02, 0, 0, 0, 2, 0x0a}, {0x02, 0, 0, 0, 2, 0x0b}};
// A node on the driver's segment that nobody has.
constexpr Mac kSilent{0x02, 0, 0, 0, 1, 0x99};

bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string mac_text(const Mac& m) {
    return bench::format("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The client's and the echo's namespace, removed (and the veth pairs with
// them) when this goes.
class Hosts {
public:
    Hosts() {
        std::string stem = "zb" + std::to_string(getpid());
        client_ = stem + "c";
        echo_ = stem + "e";
        ok_ = shell("ip netns add " + client_) && shell("ip netns add " + echo_);
        for (const Link* link : {&kDriverLink, &kBareLink}) {
            std::string n = link->name;
            ok_ = ok_ &&
                  shell("ip link add " + n + " netns " + client_ + " address " +
                        mac_text(link->client) + " type veth peer name " + n + " netns " +
                        echo_ + " address " + mac_text(link->echo)) &&
                  shell("ip -n " + client_ + " link set " + n + " up") &&
                  shell("ip -n " + echo_ + " link set " + n + " up");
        }
    }
    ~Hosts() {
        shell("ip netns delete " + client_);
        shell("ip netns delete " + echo_);
    }
    Hosts(const Hosts&) = delete;
    Hosts& operator=(const Hosts&) = delete;
    bool ok() const { return ok_; }
    // Moves the calling thread into a namespace for good.
    static bool enter(const std::string& name) {
        int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        return entered;
    }
    const std::string& client() const { return client_; }
    const std::string& echo() const { return echo_; }

private:
    std::string client_, echo_;
    bool ok_ = false;
};

// A packet socket for IPX in ETHERNET_II frames, on one interface or
// (index 0) on all.
int packet_socket(int index) {
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(nwclient::kIpxEtherType));
    if (fd < 0) return -1;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(nwclient::kIpxEtherType);
    at.sll_ifindex = index;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The echo: answers each IPX frame for the node of the interface it came in
// on with a frame of the box's reply, from that node, to the sender's
// network, node and socket. Runs until it is killed.
[[noreturn]] void echo(const std::string& ns) {
    if (!Hosts::enter(ns)) _exit(1);
    int fd = packet_socket(0);
    if (fd < 0) _exit(1);
    const int indexes[] = {static_cast<int>(if_nametoindex(kDriverLink.name)),
                           static_cast<int>(if_nametoindex(kBareLink.name))};
    const Mac* own[] = {&kDriverLink.echo, &kBareLink.echo};
    uint8_t in[1600], out[14 + nwclient::kIpxHeaderSize + kReplyData] = {};
    for (;;) {
        sockaddr_ll from{};
        socklen_t size = sizeof from;
        ssize_t n = recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 14 + static_cast<ssize_t>(nwclient::kIpxHeaderSize)) continue;
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        const Mac* mine = nullptr;
        for (int i = 0; i < 2; ++i)
            if (from.sll_ifindex == indexes[i]) mine = own[i];
        if (!mine || std::memcmp(in, mine->data(), 6) != 0) continue;
        const uint8_t* request = in + 14;
        std::memcpy(out, in + 6, 6);
        std::memcpy(out + 6, mine->data(), 6);
        nwclient::put_be16(out + 12, nwclient::kIpxEtherType);
        uint8_t* reply = out + 14;
        nwclient::put_be16(reply, 0xFFFF);
        nwclient::put_be16(reply + 2, nwclient::kIpxHeaderSize + kReplyData);
        reply[4] = 0;
        reply[5] = 4;
        std::memcpy(reply + 6, request + 18, 12);    // to the request's source
        std::memcpy(reply + 18, request + 6, 12);    // from its destination
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = from.sll_ifindex;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, in + 6, 6);
        sendto(fd, out, sizeof out, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
}

// n exchanges of the same frames from a bare packet socket: the request
// padded to 60 bytes as the driver pads it, the reply read whole.
void baseline(int fd, int n, std::vector<double>* times) {
    uint8_t request[60] = {}, reply[1600];
    std::memcpy(request, kBareLink.echo.data(), 6);
    std::memcpy(request + 6, kBareLink.client.data(), 6);
    nwclient::put_be16(request + 12, nwclient::kIpxEtherType);
    nwclient::NodeAddress to{{}, kBareLink.echo, kBoxSocket};
    nwclient::NodeAddress me{{}, kBareLink.client, 0x4000};
    static constexpr auto kRequest = zezur::vsp_request3(zezur::VSP_GET_NETWORK);
    const auto& data = kRequest.bytes;
    static_assert(sizeof data == kRequestData);
    nwclient::build_datagram(zezur::VSP_PACKET_TYPE, to, me, {data, sizeof data}, request + 14);
    for (int i = 0; i < n; ++i) {
        double start = bench::monotonic_now();
        send(fd, request, sizeof request, 0);
        ssize_t got = recv(fd, reply, sizeof reply, 0);
        if (got > 0) times->push_back(bench::monotonic_now() - start);
    }
}

void report(const std::string& what, double suite, double base) {
    double r = suite / base;
    bench::figure(what, bench::duration(suite), bench::duration(base), bench::ratio(r), kTarget,
                  bench::verdict(r <= 1.10));
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// qnping at the silent node, and ipx_wait in this process, side by side.
void cpu_while_waiting(const bench::Options& opts) {
    const char* name = "Ethernet: CPU while qnping waits at a silent node (CPU s / wall s)";
    const char* inside = "Ethernet: CPU while ipx_wait runs out its limit (CPU s / wall s)";
    std::string qnping = bench::program(opts, "qnping");
    bench::Run ping;
    std::thread t;
    if (!qnping.empty()) {
        std::string hex20 = "00000000" + nwclient::hex_text(kSilent.data(), kSilent.size());
        bench::Env env{{"IPX_INTERFACE", kDriverLink.name}};
        // The smoke run only checks that it works: a fast marker.
        if (opts.smoke) env["IPX_TICK_HZ"] = "1000";
        t = std::thread([&ping, qnping, hex20, env] { ping = bench::run(qnping, {hex20}, env); });
    }
    const uint16_t limit = opts.smoke ? 2 : PING_LIMIT;
    double cpu0 = cpu_seconds(), wall0 = bench::monotonic_now();
    int waited = ipx_wait(limit);
    double cpu = cpu_seconds() - cpu0, wall = bench::monotonic_now() - wall0;
    if (t.joinable()) t.join();
    std::printf("ipx_wait of %u ticks (%s): %.3f s wall, %.6f s CPU\n", limit,
                waited == 0 ? "a packet came" : "none came", wall, cpu);
    bench::figure(inside, bench::format("%.5f", cpu / wall), bench::format("%.3f s wall", wall),
                  bench::format("%.5f", cpu / wall), "< 0.01", bench::verdict(cpu / wall < 0.01));
    if (qnping.empty()) {
        bench::unmeasured(name, "< 0.01", "qnping not built");
    } else if (ping.status != 0 || ping.out.find("does not exist") == std::string::npos) {
        bench::unmeasured(name, "< 0.01", "qnping did not wait out its limit");
    } else {
        double s = ping.cpu / ping.wall;
        bench::figure(name, bench::format("%.5f", s),
                      bench::format("%.3f s CPU in %.2f s", ping.cpu, ping.wall),
                      bench::format("%.5f", s), "< 0.01", bench::verdict(s < 0.01));
    }
}

void unmeasured_all(const std::string& why) {
    bench::unmeasured("Ethernet exchange round trip", kTarget, why);
    bench::unmeasured("Ethernet: CPU while waiting", "< 0.01", why);
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    if (geteuid() != 0) {
        unmeasured_all("two network namespaces need root");
        return 0;
    }
    if (!shell("ip -V")) {
        unmeasured_all("ip(8) is not installed");
        return 0;
    }
    Hosts hosts;
    if (!hosts.ok()) {
        unmeasured_all("the namespaces and veth pairs could not be made");
        return 1;
    }
    pid_t echo_pid = fork();
    if (echo_pid == 0) echo(hosts.echo());
    if (!Hosts::enter(hosts.client())) {
        kill(echo_pid, SIGKILL);
        waitpid(echo_pid, nullptr, 0);
        unmeasured_all("cannot enter the client's namespace");
        return 1;
    }
    // The driver as a PC on a LAN runs it: ETHERNET_II, the real tick.
    for (const char* v : {"IPX_SERVER", "IPX_ADDRESS", "IPX_NETWORK", "IPX_FRAME",
                          "IPX_TICK_START"})
        unsetenv(v);
    setenv("IPX_INTERFACE", kDriverLink.name, 1);
    setenv("IPX_TICK_HZ", "18.2065", 1);
    int bare = packet_socket(static_cast<int>(if_nametoindex(kBareLink.name)));
    int status = 0;
    if (bare < 0 || bench::start_as_tools() != 0 || IPXSocket(0) != 0) {
        unmeasured_all(bare < 0 ? "no packet socket" : "no IPX driver on Ethernet");
        status = 1;
    } else {
        IPXAddress box{};
        std::memcpy(box.node, kDriverLink.echo.data(), 6);
        nwclient::put_be16(box.socket, kBoxSocket);
        const int rounds = opts.smoke ? 1 : 1000, per_round = opts.smoke ? 1 : 10;
        auto [mine, other] = bench::two_processors();
        bench::pin(0, mine);
        long lost = 0;
        for (bool apart : {true, false}) {
            bench::pin(echo_pid, apart ? other : mine);
            std::vector<double> ours, base, scratch;
            // Warm both paths up, and the echo on its processor.
            bench::timed_exchanges(box, opts.smoke ? 1 : 200, &scratch, &lost);
            baseline(bare, opts.smoke ? 1 : 200, &scratch);
            lost = 0;
            for (int r = 0; r < rounds; ++r) {
                bench::timed_exchanges(box, per_round, &ours, &lost);
                baseline(bare, per_round, &base);
            }
            std::printf("client on cpu %d, echo on cpu %d\n", mine, apart ? other : mine);
            bench::spread("through lib/ipx on Ethernet", ours);
            bench::spread("bare packet socket", base);
            if (lost) std::printf("%ld exchanges without a reply\n", lost);
            bench::Stats s = bench::summarize(ours), b = bench::summarize(base);
            if (s.n == 0 || b.n == 0) {
                unmeasured_all("no replies over the veth pair");
                status = 1;
                break;
            }
            const char* where = apart ? "" : ", same processor";
            report(bench::format("Ethernet exchange round trip%s, median", where), s.median,
                   b.median);
            report(bench::format("Ethernet exchange round trip%s, p99", where), s.p99, b.p99);
        }
        if (status == 0) {
            bench::pin(echo_pid, other);
            const int counted = opts.smoke ? 1 : 200;
            std::vector<double> unused;
            double ours = bench::syscalls_per_run([&] { bench::exchange(box); }, counted);
            double plain = bench::syscalls_per_run([&] { baseline(bare, 1, &unused); }, counted);
            if (ours < 0 || plain < 0)
                bench::unmeasured("Ethernet: system calls per exchange", "<= 4",
                                  "strace did not attach (install strace)");
            else
                bench::figure("Ethernet: system calls per exchange", bench::format("%.2f", ours),
                              bench::format("%.2f (bare packet socket)", plain),
                              bench::ratio(ours / plain), "<= 4", bench::verdict(ours <= 4.0));
            cpu_while_waiting(opts);
        }
        IPXClose();
    }
    if (bare >= 0) close(bare);
    kill(echo_pid, SIGKILL);
    waitpid(echo_pid, nullptr, 0);
    return status;
}
