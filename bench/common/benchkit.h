// What the benchmarks share: the clock and its statistics, the figure lines
// that bench/run gathers into its table, child processes measured with
// wait4, the emulator started on a generated lab, and bare UDP sockets for
// the baselines.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zt {
class Emulator;
}

namespace bench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);
// CLOCK_MONOTONIC in seconds: comparable across threads and processes.
double monotonic_now();

struct Stats {
    double median = 0, p99 = 0, min = 0, max = 0;
    std::size_t n = 0;
};
Stats summarize(std::vector<double> samples);
// Prints a line of percentiles of round trips, in microseconds, for the
// benchmark's own output.
void spread(const char* what, std::vector<double> samples);

// Runs a process (0: this one) on one processor only.
void pin(int pid, int cpu);
// Two processors this benchmark may use, the client's first; the same one
// twice on a machine that gives it only one. Where the two ends of a round
// trip run decides it more than anything they do: a wake-up on the
// sender's own processor costs about half of one on another.
std::pair<int, int> two_processors();

// The machine's wake-up cost between two processes pinned to cpu_a and
// cpu_b: half the median round trip of a byte through two pipes, each end
// asleep in read until the other writes. A round trip over UDP costs two
// of these and little else, so a ratio is read beside it: where wake-ups
// are slow, any fixed cost of the suite weighs less.
double wakeup_cost(int cpu_a, int cpu_b, int rounds);

// The system calls that this thread makes per run of `body`, counted by
// strace attached to it: the calls of `n` runs less those of none, over n,
// so that the attaching and detaching fall out. -1 when strace is not there
// or would not attach.
double syscalls_per_run(const std::function<void()>& body, int n);

// The command line every benchmark takes: --smoke runs one iteration of
// each measurement (the test suite's check that the benchmark still
// starts); --bin DIR is where the programs and zezur-sim were built.
struct Options {
    bool smoke = false;
    std::string bin;
};
Options parse_options(int argc, char** argv);
// Path of a built program in opts.bin; "" when it is not there.
std::string program(const Options& opts, const std::string& name);

// One row of the table of bench/run, on standard output:
//   FIGURE<TAB>figure<TAB>suite<TAB>baseline<TAB>ratio<TAB>target<TAB>verdict
// verdict: "met", "MISSED", or "reported" for a figure without a target.
void figure(const std::string& name, const std::string& suite, const std::string& baseline,
            const std::string& ratio, const std::string& target, const std::string& verdict);
// A row for a figure that could not be measured, with the reason.
void unmeasured(const std::string& name, const std::string& target, const std::string& why);
const char* verdict(bool met);

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "41.2 us", "3.10 ms", "1.20 s" as fits.
std::string duration(double seconds);
std::string ratio(double value);
std::string mib(long kib);

// A child program run to its end, measured by wait4.
struct Run {
    double wall = 0;       // seconds, fork to reap
    double cpu = 0;        // user + system seconds
    long maxrss_kib = 0;   // peak resident set
    int status = -1;       // exit status; 128 + signal when killed
    std::string out;       // standard output
};
using Env = std::map<std::string, std::string>;
// Runs path with args in a clean environment (PATH and HOME, then env),
// standard input /dev/null, standard error discarded.
Run run(const std::string& path, const std::vector<std::string>& args, const Env& env = {});
// From now on run() starts programs through the launcher "measure" at this
// path, which alone gives a true peak memory (see measure.cpp).
void use_launcher(const std::string& measure);

// A box of a running emulator.
struct LabBox {
    std::string name;
    sockaddr_in udp{};       // where it listens
    uint8_t ipx[12]{};       // network, node, socket as on the wire
    std::string hex20;       // network and node as qnping takes them
};

// zezur-sim on a lab file of our making, started as the tests start it
// (tests/support/emulator.h). The constructor returns once it printed
// "ready"; the destructor stops it (SIGTERM, by its process id).
class Sim {
public:
    // tick_hz: IPX_TICK_HZ for the emulator; login: the bindery's login
    // line. ok() is false when the emulator did not come up.
    Sim(const std::string& zezur_sim, const std::string& lab_json,
        const std::string& tick_hz = "18.2065", const std::string& login = "SUPERVISOR 33");
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;
    bool ok() const { return ok_; }
    const std::vector<LabBox>& boxes() const { return boxes_; }
    const std::string& bindery() const { return bindery_; }
    const std::string& error() const { return error_; }
    int pid() const;

private:
    std::string dir_, bindery_, error_;
    std::vector<LabBox> boxes_;
    std::unique_ptr<zt::Emulator> emulator_;
    bool ok_ = false;
};

// A lab of n boxes named PS-000001..., each with the emulator's defaults;
// with slow_every, every slow_every-th box answers its network-settings
// read delay_ticks late.
std::string lab_of(int n, int slow_every = 0, int delay_ticks = 0);

// A UDP socket bound to 127.0.0.1 on an ephemeral port; -1 on failure.
int udp_socket();
sockaddr_in local_address(int fd);

// The datagram of an IPX request to a box: the 30-byte header, from the
// UDP address of fd, then data. Returns its size.
std::size_t ipx_datagram(int fd, const LabBox& to, const uint8_t* data, std::size_t n,
                         uint8_t* out);

}  // namespace bench
