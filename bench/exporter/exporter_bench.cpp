// zezur-exporter against one emulator playing 1000 answering boxes, at the
// real tick rate, with --parallel 16:
//
// - a poll (status, job list and port list of every box), as the exporter
//   itself reports it in zezur_poll_duration_seconds, against qnlist over
//   the same boxes, which asks each box once, one after the other;
// - the exporter's peak memory after its polls, against qnlist's;
// - zezur-config's dump of the same boxes (their two settings records),
//   against that poll: a dump should take about the slowest box's time, as
//   a poll does, not the sum of all;
// - the dump of 1000 boxes of which every tenth answers a second late,
//   against that second and the dump of the answering boxes: read one
//   after another the slow boxes alone would take 100 s;
// - its CPU between two polls, with nobody scraping it, against udp_once
//   waiting as long in poll(). The processor time comes from the
//   scheduler's own count of every thread (nanoseconds), since the tick
//   count of /proc/PID/stat is too coarse for 0.1% of a core.
//
// And the whole fleet in flight at once, at the exporter's defaults,
// against a bare poller in this process that sends the same four requests
// to every box with as many boxes in flight, in the same run:
//
// - 1000 and 5000 answering boxes: the ratio of the two polls;
// - 1000 boxes with 10% silent: the poll against one reply limit;
// - the exporter's peak memory per box, from 1000 boxes to 5000.
//
// And probes, the exporter's /probe, at its defaults, at the real tick rate,
// with 1000 silent boxes and one that answers in the bindery:
//
// - 1000 probes of silent boxes at once, each with a scrape timeout of
//   2 s, against one of them alone: each answered within its timeout, and
//   the wall time of the burst <= 1.1 of the one alone;
// - /metrics during the burst against an idle exporter: p99 <= 2 x;
// - the exporter's peak memory during the burst, per probe (reported).
//
// --smoke: ten boxes, one poll a second, a short idle window.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchkit.h"
#include "zezur/protocol.h"

namespace {

// A loopback TCP port that was free a moment ago.
int free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// The exporter's /metrics, read within a second; "" when it does not answer.
std::string scrape(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text;
    const char request[] = "GET /metrics HTTP/1.0\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == sizeof request - 1) {
        double until = bench::monotonic_now() + 1;
        char buf[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            int left = static_cast<int>((until - bench::monotonic_now()) * 1000);
            if (left <= 0 || poll(&p, 1, left) <= 0) break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return text;
}

// The value of an unlabelled series, -1 when the text has none.
double series(const std::string& text, const std::string& name) {
    std::size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + name.size() + 2);
}

// Boxes that answered the poll: the zezur_box_up series at 1.
long boxes_up(const std::string& text) {
    std::istringstream in(text);
    long n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("zezur_box_up{", 0) == 0 && line.size() > 2 &&
            line.compare(line.size() - 2, 2, " 1") == 0)
            ++n;
    return n;
}

// The clock of zezur_last_poll_timestamp_seconds.
double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Nanoseconds on a processor, all threads of the process together.
long long cpu_ns(int pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return -1;
    long long sum = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        long long ns = 0;
        if (in >> ns) sum += ns;
    }
    closedir(d);
    return sum;
}

// A field of /proc/PID/status in KiB ("VmHWM", "VmRSS"); -1 when missing.
long status_kib(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// zezur-exporter running until the destructor stops it by its id.
class Exporter {
public:
    Exporter(const std::string& path, const std::string& bindery, int port, int interval,
             int parallel = 16, const std::string& tick_hz = "") {
        std::vector<std::string> args{path, "--listen", "127.0.0.1:" + std::to_string(port),
                                      "--interval", std::to_string(interval),
                                      "--parallel", std::to_string(parallel)};
        std::vector<std::string> env{"NW_BINDERY=" + bindery};
        if (!tick_hz.empty()) env.push_back("IPX_TICK_HZ=" + tick_hz);
        if (const char* p = getenv("PATH")) env.push_back(std::string("PATH=") + p);
        std::vector<char*> argv, envp;
        for (auto& s : args) argv.push_back(s.data());
        for (auto& s : env) envp.push_back(s.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        // Its log: a line for each of a thousand silent boxes at the first poll.
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Exporter() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Exporter(const Exporter&) = delete;
    Exporter& operator=(const Exporter&) = delete;
    int pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// One poll's end as the metrics show it.
struct Poll {
    double ended = -1, took = -1;
    long up = 0;
};

// Scrapes every 20 ms until a poll that ended after `after` shows.
Poll next_poll(int port, double after, double limit) {
    Poll p;
    double until = bench::monotonic_now() + limit;
    while (bench::monotonic_now() < until) {
        std::string m = scrape(port);
        double ended = series(m, "zezur_last_poll_timestamp_seconds");
        if (ended > after) {
            p.ended = ended;
            p.took = series(m, "zezur_poll_duration_seconds");
            p.up = boxes_up(m);
            return p;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return p;
}

// The bare poller: one UDP socket, the exporter's four requests to each
// box (status, job list, port list, network settings), each reply read to
// its end, parallel boxes in flight. Seconds from the first request to the
// last reply; answered counts the boxes read whole.
double bare_poll(const std::vector<bench::LabBox>& boxes, std::size_t parallel, long* answered) {
    int fd = bench::udp_socket();
    int room = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    auto key = [](const sockaddr_in& a) {
        return (static_cast<uint64_t>(a.sin_addr.s_addr) << 16) | a.sin_port;
    };
    std::unordered_map<uint64_t, std::size_t> by_address;
    for (std::size_t i = 0; i < boxes.size(); ++i) by_address[key(boxes[i].udp)] = i;
    std::vector<int> stage(boxes.size(), 0);
    const uint8_t codes[4] = {zezur::VSP_STATUS, zezur::VSP_QUEUE, zezur::VSP_PORT_LIST,
                              zezur::VSP_GET_NETWORK};
    auto send = [&](std::size_t i, const uint8_t* data, std::size_t n) {
        uint8_t packet[64];
        std::size_t size = bench::ipx_datagram(fd, boxes[i], data, n, packet);
        sendto(fd, packet, size, 0, reinterpret_cast<const sockaddr*>(&boxes[i].udp),
               sizeof boxes[i].udp);
    };
    auto ask = [&](std::size_t i) {
        uint8_t r[5] = {static_cast<uint8_t>(zezur::VSP_MAGIC >> 8),
                        static_cast<uint8_t>(zezur::VSP_MAGIC), codes[stage[i]], 0, 0};
        send(i, r, codes[stage[i]] == zezur::VSP_QUEUE ? 5 : 3);
    };
    double began = bench::monotonic_now();
    std::size_t next = 0, done = 0;
    *answered = 0;
    for (; next < boxes.size() && next < parallel; ++next) ask(next);
    uint8_t buf[2048];
    while (done < boxes.size()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;   // a lost packet: the figure says so
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n;
        while ((n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                             &len)) > 30) {
            auto it = by_address.find(key(from));
            if (it == by_address.end()) continue;
            std::size_t i = it->second;
            const uint8_t* data = buf + 30;
            bool end = stage[i] == 3 || data[0] == 0;
            if (!end) {
                // A page of jobs: the next page is asked for.
                if (stage[i] == 1) {
                    const uint8_t page[1] = {zezur::VSP_PAGE_REQUEST};
                    send(i, page, 1);
                }
                continue;
            }
            if (++stage[i] < 4) {
                ask(i);
                continue;
            }
            ++done;
            ++*answered;
            if (next < boxes.size()) ask(next++);
        }
    }
    double took = bench::monotonic_now() - began;
    close(fd);
    return took;
}

// The exporter at its defaults over a lab: the median of its polls after
// the first, its peak memory, the boxes up at the last.
struct FleetRun {
    double median = -1;
    long hwm_kib = -1;
    long up = 0;
};

FleetRun fleet_run(const std::string& exporter, const bench::Sim& sim, int polls,
                   const std::string& tick_hz) {
    FleetRun r;
    int port = free_tcp_port();
    Exporter e(exporter, sim.bindery(), port, 1, 1024, tick_hz);
    if (e.pid() <= 0) return r;
    // The poll's state and its snapshot before any scrape: a scrape's
    // copies of the families are the HTTP server's, and its threads keep
    // their memory once touched.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    r.hwm_kib = status_kib(e.pid(), "VmHWM");
    Poll last = next_poll(port, 0, 60);
    std::vector<double> took;
    for (int i = 0; i < polls && last.ended > 0; ++i) {
        last = next_poll(port, last.ended, 60);
        if (last.ended > 0) took.push_back(last.took);
    }
    r.up = last.up;
    if (!took.empty()) r.median = bench::summarize(took).median;
    return r;
}

// A lab of n boxes, every tenth one from the first silent when silent.
std::string fleet_lab(int n, bool silent) {
    std::string lab = "{\"boxes\": [";
    for (int i = 0; i < n; ++i)
        lab += bench::format("%s{\"name\": \"PS-%06d\"%s}", i ? "," : "", i,
                             silent && i % 10 == 0 ? ", \"silent\": true" : "");
    return lab + "]}";
}

// The figures of the whole fleet in flight.
void fleet_figures(const bench::Options& opts, const std::string& sim_path,
                   const std::string& exporter) {
    const int polls = opts.smoke ? 1 : 3;
    const int sizes[2] = {opts.smoke ? 10 : 1000, opts.smoke ? 20 : 5000};
    const double targets[2] = {1.5, 1.25};
    long hwm[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
        int n = sizes[k];
        std::string name = bench::format("exporter: a poll of %d answering boxes, all in flight", n);
        std::string target = bench::format("<= %.2f x bare", targets[k]);
        bench::Sim sim(sim_path, fleet_lab(n, false));
        if (!sim.ok()) {
            bench::unmeasured(name, target, sim.error());
            continue;
        }
        FleetRun f = fleet_run(exporter, sim, polls, "");
        hwm[k] = f.hwm_kib;
        std::vector<double> bare;
        long answered = 0;
        for (int i = 0; i < polls + 1; ++i) {
            double t = bare_poll(sim.boxes(), 1024, &answered);
            if (i > 0 && answered == n) bare.push_back(t);   // the first warms up
        }
        if (f.median <= 0 || bare.empty()) {
            bench::unmeasured(name, target, f.median <= 0 ? "the exporter ended no poll" : "the bare poller lost replies");
            continue;
        }
        double b = bench::summarize(bare).median;
        bench::figure(name, bench::duration(f.median), bench::duration(b) + " (bare)",
                      bench::ratio(f.median / b), target,
                      f.up != n ? "MISSED (boxes not up)" : bench::verdict(f.median / b <= targets[k]));
    }
    if (hwm[0] > 0 && hwm[1] > 0) {
        double per_box = static_cast<double>(hwm[1] - hwm[0]) / (sizes[1] - sizes[0]);
        bench::figure("exporter: peak memory per box before a scrape, from the smaller fleet to the larger",
                      bench::format("%.2f KiB", per_box),
                      bench::format("%s at %d, %s at %d", bench::mib(hwm[0]).c_str(), sizes[0],
                                    bench::mib(hwm[1]).c_str(), sizes[1]),
                      "", "<= 8 KiB", bench::verdict(per_box <= 8));
    }
    // At 200 ticks a second a reply limit of 180 ticks is 0.9 s.
    const int n = sizes[0];
    std::string name = bench::format("exporter: a poll of %d boxes, 10%% silent", n);
    bench::Sim sim(sim_path, fleet_lab(n, true), "200");
    FleetRun f = sim.ok() ? fleet_run(exporter, sim, polls, "200") : FleetRun{};
    if (f.median <= 0) {
        bench::unmeasured(name, "<= 1.1 reply limits", sim.ok() ? "the exporter ended no poll" : sim.error());
        return;
    }
    bench::figure(name, bench::duration(f.median), "0.900 s (one reply limit)",
                  bench::ratio(f.median / 0.9), "<= 1.1 reply limits",
                  f.up != n - (n + 9) / 10 ? "MISSED (boxes not up)" : bench::verdict(f.median / 0.9 <= 1.1));
}

// GET path on a connection of its own, the request sent and the socket
// nonblocking; -1 when it cannot connect.
int ask(int port, const std::string& path, const std::string& headers = "") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string req = "GET " + path + " HTTP/1.0\r\n" + headers + "\r\n";
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        if (fd >= 0) close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Answers read on one thread, each until its connection ends: the seconds
// from start to each end, -1 for one that did not end within limit.
std::vector<double> gather(std::vector<int>& fds, std::vector<std::string>& got, double start, double limit) {
    std::vector<double> ended(fds.size(), -1);
    got.assign(fds.size(), "");
    std::vector<pollfd> p;
    std::vector<std::size_t> index;
    while (bench::monotonic_now() < start + limit) {
        p.clear();
        index.clear();
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i] >= 0) {
                p.push_back({fds[i], POLLIN, 0});
                index.push_back(i);
            }
        if (p.empty()) break;
        if (poll(p.data(), p.size(), 20) < 0 && errno != EINTR) break;
        for (std::size_t k = 0; k < p.size(); ++k) {
            if (!p[k].revents) continue;
            std::size_t i = index[k];
            char buf[8192];
            ssize_t n;
            while ((n = recv(fds[i], buf, sizeof buf, 0)) > 0) got[i].append(buf, static_cast<std::size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(fds[i]);
                fds[i] = -1;
                ended[i] = bench::monotonic_now() - start;
            }
        }
    }
    for (int& fd : fds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    return ended;
}

// Seconds each of n scrapes of /metrics took, one after another with a
// pause between, until n or the flag says stop.
std::vector<double> metrics_latencies(int port, int n, const std::atomic<bool>* stop = nullptr) {
    std::vector<double> took;
    for (int i = 0; i < n && !(stop && stop->load()); ++i) {
        double t0 = bench::monotonic_now();
        std::string m = scrape(port);
        if (m.find("zezur_bindery_boxes") != std::string::npos) took.push_back(bench::monotonic_now() - t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return took;
}

double p99(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(v.size())))];
}

// A probe's answer: whole, the box down, the probe failed for its timeout.
bool silent_answer(const std::string& got) {
    return got.rfind("HTTP/1.1 200 OK", 0) == 0 && got.find("zezur_probe_success 0\n") != std::string::npos &&
           got.find("} 0\n", got.find("zezur_box_up{")) != std::string::npos &&
           got.find("zezur_probe_failed{reason=\"timeout\"} 1\n") != std::string::npos;
}

// The figures of probes: 1000 of silent boxes at once against one alone,
// /metrics meanwhile against at rest, and the memory they take.
void probe_figures(const bench::Options& opts, const std::string& sim_path, const std::string& exporter) {
    const int silent = opts.smoke ? 10 : 1000;
    const double timeout = 2, margin = 0.25;
    const std::string headers = bench::format("X-Prometheus-Scrape-Timeout-Seconds: %.0f\r\n", timeout);
    const std::string burst = bench::format("exporter: %d probes of silent boxes at once, wall time against one alone", silent);
    const std::string latency = bench::format("exporter: /metrics p99 during %d probes of silent boxes, against at rest", silent);
    const std::string memory = bench::format("exporter: peak memory during %d probes of silent boxes, per probe", silent);
    std::string lab = "{\"boxes\": [";
    for (int i = 0; i < silent; ++i) lab += bench::format("{\"name\": \"PS-%06d\", \"silent\": true},", i);
    lab += "{\"name\": \"PS-ANSWERS\"}]}";
    bench::Sim sim(sim_path, lab);
    if (!sim.ok()) {
        bench::unmeasured(burst, "<= 1.10", sim.error());
        return;
    }
    int port = free_tcp_port();
    Exporter e(exporter, sim.bindery(), port, 3600, 1024);
    // The first poll waits a reply limit on the silent boxes; at rest after it.
    if (e.pid() <= 0 || next_poll(port, 0, 60).ended <= 0) {
        bench::unmeasured(burst, "<= 1.10", "the exporter ended no poll");
        return;
    }
    std::vector<double> rest = metrics_latencies(port, opts.smoke ? 20 : 400);
    // One probe alone, three times: the median.
    std::vector<double> alone;
    for (int i = 0; i < 3; ++i) {
        std::vector<int> fds{ask(port, "/probe?target=PS-000000", headers)};
        std::vector<std::string> got;
        double t0 = bench::monotonic_now();
        auto ended = gather(fds, got, t0, timeout + 5);
        if (ended[0] > 0 && silent_answer(got[0])) alone.push_back(ended[0]);
    }
    long hwm_before = status_kib(e.pid(), "VmHWM");
    std::vector<int> fds;
    double t0 = bench::monotonic_now();
    for (int i = 0; i < silent; ++i) fds.push_back(ask(port, bench::format("/probe?target=PS-%06d", i), headers));
    std::atomic<bool> done{false};
    std::vector<double> during;
    std::thread scraper([&] { during = metrics_latencies(port, 100000, &done); });
    std::vector<std::string> got;
    std::vector<double> ended = gather(fds, got, t0, timeout + 10);
    done.store(true);
    scraper.join();
    long hwm_after = status_kib(e.pid(), "VmHWM");
    int within = 0;
    double wall = 0;
    for (std::size_t i = 0; i < ended.size(); ++i) {
        if (ended[i] > 0 && ended[i] <= timeout && silent_answer(got[i])) ++within;
        wall = std::max(wall, ended[i] < 0 ? timeout + 10 : ended[i]);
    }
    if (alone.empty()) {
        bench::unmeasured(burst, "<= 1.10", "the probe alone was not answered as a timeout");
    } else {
        double one = bench::summarize(alone).median;
        bench::figure(burst, bench::duration(wall), bench::duration(one) + " (one alone)",
                      bench::ratio(wall / one), "<= 1.10",
                      within != silent ? bench::format("MISSED (%d of %d within %.0f s)", within, silent, timeout)
                                       : bench::verdict(wall / one <= 1.1));
        std::printf("exporter: %d of %d probes answered within their timeout of %.0f s (given up at %.2f s); "
                    "the one alone took %.3f s\n", within, silent, timeout, timeout - margin, one);
    }
    double r = p99(rest), d = p99(during);
    if (r <= 0 || d <= 0) {
        bench::unmeasured(latency, "<= 2.00", "no scrape of /metrics ended");
    } else {
        bench::figure(latency, bench::format("%.2f ms", d * 1000), bench::format("%.2f ms (at rest)", r * 1000),
                      bench::ratio(d / r), "<= 2.00", d > 0.05 ? "MISSED (over 50 ms)" : bench::verdict(d / r <= 2));
        std::printf("exporter: /metrics %zu scrapes at rest, p99 %.3f ms; %zu during the burst, p99 %.3f ms\n",
                    rest.size(), r * 1000, during.size(), d * 1000);
    }
    if (hwm_before > 0 && hwm_after > 0)
        bench::figure(memory, bench::format("%.2f KiB", static_cast<double>(hwm_after - hwm_before) / silent),
                      bench::format("%s before, %s at the peak", bench::mib(hwm_before).c_str(),
                                    bench::mib(hwm_after).c_str()),
                      "", "", "reported");
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    const char* poll_name = "exporter: one poll over 1000 boxes, --parallel 16 (median)";
    const char* memory_name = "exporter: peak memory after its polls";
    const char* idle_name = "exporter: CPU between polls (CPU s / wall s)";
    const char* dump_name = "config: a dump of the same boxes, against the poll (median)";
    std::string sim_path = bench::program(opts, "zezur-sim");
    std::string exporter = bench::program(opts, "zezur-exporter");
    std::string qnlist = bench::program(opts, "qnlist");
    std::string udp_once = bench::program(opts, "udp_once");
    std::string measure = bench::program(opts, "measure");
    std::string config = bench::program(opts, "zezur-config");
    if (sim_path.empty() || exporter.empty() || qnlist.empty() || udp_once.empty() ||
        measure.empty()) {
        bench::unmeasured(poll_name, "under 2 s", "a program or a helper not built");
        return 0;
    }
    fleet_figures(opts, sim_path, exporter);
    probe_figures(opts, sim_path, exporter);
    const int boxes = opts.smoke ? 10 : 1000;
    const int polls = opts.smoke ? 1 : 3;
    // From the start of one poll to the next, the exporter's default: room
    // for an idle window after a poll that misses its target too.
    const int interval = opts.smoke ? 1 : 30;
    bench::Sim sim(sim_path, bench::lab_of(boxes));
    if (!sim.ok() || static_cast<int>(sim.boxes().size()) != boxes) {
        bench::unmeasured(poll_name, "under 2 s", sim.ok() ? "the emulator lacks boxes" : sim.error());
        return 1;
    }

    int port = free_tcp_port();
    Exporter e(exporter, sim.bindery(), port, interval);
    if (e.pid() <= 0) {
        bench::unmeasured(poll_name, "under 2 s", "zezur-exporter did not start");
        return 1;
    }
    // The first poll warms the caches; the ones after it are measured, and
    // between each two the exporter is left alone for most of the gap.
    Poll last = next_poll(port, 0, 30);
    std::vector<double> took;
    double idle_cpu = 0, idle_wall = 0;
    int failures = 0;
    for (int i = 0; i < polls && last.ended > 0; ++i) {
        if (last.up != boxes) ++failures;
        // The next poll starts an interval after this one started; the
        // window closes a little before.
        double quiet = last.ended - last.took + interval - 0.3 - wall_now();
        if (quiet > 0.2) {
            long long c0 = cpu_ns(e.pid());
            double w0 = bench::monotonic_now();
            std::this_thread::sleep_for(std::chrono::duration<double>(quiet));
            long long c1 = cpu_ns(e.pid());
            idle_wall += bench::monotonic_now() - w0;
            idle_cpu += static_cast<double>(c1 - c0) / 1e9;
        }
        last = next_poll(port, last.ended, interval + 30);
        if (last.ended > 0) took.push_back(last.took);
    }
    long hwm = status_kib(e.pid(), "VmHWM"), rss = status_kib(e.pid(), "VmRSS");
    if (took.empty()) {
        bench::unmeasured(poll_name, "under 2 s", "the exporter ended no poll");
        return 1;
    }

    // qnlist over the same boxes, as many times, through the launcher that
    // alone gives a true peak memory.
    bench::use_launcher(measure);
    std::vector<double> list_walls;
    long list_kib = 0;
    for (int i = 0; i < polls; ++i) {
        bench::Run r = bench::run(qnlist, {}, {{"NW_BINDERY", sim.bindery()}});
        if (r.status != 0) continue;
        list_walls.push_back(r.wall);
        list_kib = std::max(list_kib, r.maxrss_kib);
    }
    bench::use_launcher("");

    // zezur-config's dump over the same boxes, as many times.
    std::vector<double> dump_walls;
    int dump_failures = 0;
    for (int i = 0; i < polls && !config.empty(); ++i) {
        bench::Run r = bench::run(config, {"dump"}, {{"NW_BINDERY", sim.bindery()}});
        if (r.status != 0) ++dump_failures;
        else dump_walls.push_back(r.wall);
    }

    bench::Stats s = bench::summarize(took);
    bench::Stats b = bench::summarize(list_walls);
    bench::Stats d = bench::summarize(dump_walls);
    bench::figure(poll_name, bench::duration(s.median),
                  b.n ? bench::duration(b.median) + " (qnlist)" : "(qnlist failed)",
                  b.n ? bench::ratio(s.median / b.median) : "", "under 2 s",
                  failures ? "MISSED (boxes not up)" : bench::verdict(s.median < 2));
    std::printf("exporter: %zu polls of %d boxes, min %.3f s median %.3f s max %.3f s; "
                "%d with boxes down\n",
                s.n, boxes, s.min, s.median, s.max, failures);
    if (d.n == 0) {
        bench::unmeasured(dump_name, "<= 1.5", config.empty() ? "zezur-config not built" : "no dump ended well");
    } else {
        double r = d.median / s.median;
        bench::figure(dump_name, bench::duration(d.median), bench::duration(s.median) + " (poll)",
                      bench::ratio(r), "<= 1.5",
                      dump_failures ? "MISSED (boxes not dumped)" : bench::verdict(r <= 1.5));
    }
    // The same dump over boxes of which a tenth are slow, on an emulator
    // of their own.
    {
        const char* slow_name = "config: a dump of 1000 boxes, every tenth 1 s late (median)";
        const int delay = 18;   // ticks of 18.2 Hz: about a second
        const double late = delay / 18.2065;
        bench::Sim slow(sim_path, bench::lab_of(boxes, 10, delay));
        std::vector<double> walls;
        int slow_failures = 0;
        for (int i = 0; i < polls && slow.ok() && !config.empty(); ++i) {
            bench::Run r = bench::run(config, {"dump"}, {{"NW_BINDERY", slow.bindery()}});
            if (r.status != 0) ++slow_failures;
            else walls.push_back(r.wall);
        }
        bench::Stats w = bench::summarize(walls);
        if (w.n == 0 || d.n == 0) {
            bench::unmeasured(slow_name, "<= 1.5", slow.ok() ? "no dump ended well" : slow.error());
        } else {
            double base = late + d.median;
            double r = w.median / base;
            bench::figure(slow_name, bench::duration(w.median),
                          bench::duration(base) + " (1 s + the dump above)", bench::ratio(r),
                          "<= 1.5",
                          slow_failures ? "MISSED (boxes not dumped)" : bench::verdict(r <= 1.5));
            std::printf("config: %d slow boxes read one after another: %.0f s\n", boxes / 10,
                        boxes / 10 * late);
        }
    }
    bench::figure(memory_name, bench::mib(hwm) + bench::format(" (now %s)", bench::mib(rss).c_str()),
                  list_kib ? bench::mib(list_kib) + " (qnlist)" : "(qnlist failed)",
                  list_kib ? bench::ratio(static_cast<double>(hwm) / static_cast<double>(list_kib)) : "",
                  "reported", "reported");

    if (idle_wall <= 0) {
        bench::unmeasured(idle_name, "< 0.001", "no quiet window between polls");
        return 0;
    }
    // udp_once waiting as long at a socket that never answers.
    int silent = bench::udp_socket();
    sockaddr_in at = bench::local_address(silent);
    bench::Run base = bench::run(udp_once,
                                 {"127.0.0.1", std::to_string(ntohs(at.sin_port)),
                                  std::to_string(static_cast<long>(idle_wall / polls * 1000))});
    close(silent);
    double share = idle_cpu / idle_wall;
    double base_share = base.wall > 0 ? base.cpu / base.wall : 0;
    bench::figure(idle_name,
                  bench::format("%.5f (%.4f s CPU in %.1f s)", share, idle_cpu, idle_wall),
                  bench::format("%.5f (udp_once)", base_share),
                  base_share > 0 ? bench::ratio(share / base_share) : "", "< 0.001",
                  bench::verdict(share < 0.001));
    return 0;
}
