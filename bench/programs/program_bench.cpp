// Whole runs of qnping and qnstat against a local box of zezur-sim, at the
// real tick rate: wall time from start to exit and peak memory, as wait4
// reports them (through the launcher "measure"); against udp_once, the least program that sends one request
// and waits for the reply. The programs take turns, so that a noisy
// neighbour weighs on all alike.
//
// Then the CPU that a waiting program uses: qnping against an address where
// a socket is bound and nothing answers waits out its 90 ticks (about five
// seconds); its CPU time over its wall time, against udp_once waiting as
// long in poll().
#include <arpa/inet.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "benchkit.h"

namespace {

struct Program {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    bench::Env env;
    std::vector<double> walls;
    std::vector<double> peaks_kib;   // each run's own peak
    long maxrss_kib = 0;
    int failures = 0;
};

void once(Program& p) {
    bench::Run r = bench::run(p.path, p.args, p.env);
    if (r.status != 0) {
        ++p.failures;
        return;
    }
    p.walls.push_back(r.wall);
    p.peaks_kib.push_back(static_cast<double>(r.maxrss_kib));
    if (r.maxrss_kib > p.maxrss_kib) p.maxrss_kib = r.maxrss_kib;
}

constexpr long kMemoryLimitKib = 8 * 1024;

void cpu_while_waiting(const bench::Options& opts, const std::string& qnping,
                       const std::string& udp_once) {
    const char* name = "CPU while waiting: qnping at a silent address (CPU s / wall s)";
    int silent = bench::udp_socket();
    sockaddr_in at = bench::local_address(silent);
    char hex20[21];
    std::snprintf(hex20, sizeof hex20, "00000000%08x%04x", ntohl(at.sin_addr.s_addr),
                  ntohs(at.sin_port));
    // The smoke run only checks that it works: a fast marker, a short wait.
    bench::Env env;
    if (opts.smoke) env["IPX_TICK_HZ"] = "1000";
    bench::Run ping, base;
    std::thread t([&] { ping = bench::run(qnping, {hex20}, env); });
    base = bench::run(udp_once, {"127.0.0.1", std::to_string(ntohs(at.sin_port)),
                                 opts.smoke ? "100" : "5000"});
    t.join();
    close(silent);
    if (ping.status != 0 || ping.out.find("does not exist") == std::string::npos) {
        bench::unmeasured(name, "< 0.01", "qnping did not wait out its limit");
        return;
    }
    double s = ping.cpu / ping.wall, b = base.cpu / base.wall;
    bench::figure(name, bench::format("%.5f (%.3f s CPU in %.2f s)", s, ping.cpu, ping.wall),
                  bench::format("%.5f", b), bench::ratio(s / b), "< 0.01",
                  bench::verdict(s < 0.01));
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    std::string sim_path = bench::program(opts, "zezur-sim");
    std::string base_path = bench::program(opts, "udp_once");
    std::string measure = bench::program(opts, "measure");
    if (sim_path.empty() || base_path.empty() || measure.empty()) {
        bench::unmeasured("whole program", "ratio <= 1.5", "zezur-sim or the helpers not built");
        return 0;
    }
    bench::use_launcher(measure);
    bench::Sim sim(sim_path, bench::lab_of(1));
    if (!sim.ok() || sim.boxes().empty()) {
        bench::unmeasured("whole program", "ratio <= 1.5", sim.error());
        return 1;
    }
    const bench::LabBox& box = sim.boxes()[0];
    char host[32];
    inet_ntop(AF_INET, &box.udp.sin_addr, host, sizeof host);

    std::vector<Program> programs;
    programs.push_back({"udp_once", base_path,
                        {host, std::to_string(ntohs(box.udp.sin_port))}, {}, {}, {}, 0, 0});
    for (const char* name : {"qnping", "qnstat"}) {
        std::string path = bench::program(opts, name);
        if (path.empty()) {
            bench::unmeasured(bench::format("whole program: %s, wall time", name),
                              "ratio <= 1.5", bench::format("%s not built", name));
            continue;
        }
        Program p{name, path, {}, {}, {}, {}, 0, 0};
        if (std::string(name) == "qnping")
            p.args = {box.hex20};
        else
            p.args = {box.name}, p.env = {{"NW_BINDERY", sim.bindery()}};
        programs.push_back(p);
    }

    const int runs = opts.smoke ? 1 : 200;
    for (auto& p : programs) once(p);   // warm the page cache
    for (auto& p : programs) p.walls.clear(), p.peaks_kib.clear(), p.failures = 0, p.maxrss_kib = 0;
    for (int i = 0; i < runs; ++i)
        for (auto& p : programs) once(p);

    Program& base = programs[0];
    if (base.walls.empty()) {
        bench::unmeasured("whole program", "ratio <= 1.5", "udp_once got no reply");
        return 1;
    }
    bench::Stats b = bench::summarize(base.walls);
    int status = 0;
    for (std::size_t i = 1; i < programs.size(); ++i) {
        Program& p = programs[i];
        if (p.walls.empty()) {
            bench::unmeasured(bench::format("whole program: %s, wall time", p.name),
                              "ratio <= 1.5", "every run failed");
            status = 1;
            continue;
        }
        bench::Stats s = bench::summarize(p.walls);
        double r = s.median / b.median;
        bench::figure(bench::format("whole program: %s, wall time (median)", p.name),
                      bench::duration(s.median), bench::duration(b.median), bench::ratio(r),
                      "ratio <= 1.5", bench::verdict(r <= 1.5));
        // A run's peak moves by a tenth from run to run with where the
        // kernel maps file pages in, many at a time: the typical run's
        // peak, the median, is the ratio; the largest of all runs stays
        // under 8 MiB whatever the baseline.
        double pm = bench::summarize(p.peaks_kib).median, bm = bench::summarize(base.peaks_kib).median;
        double m = pm / bm;
        bool ratio_met = m <= 1.25, limit_met = p.maxrss_kib < kMemoryLimitKib;
        std::string v = ratio_met && limit_met ? "met"
                        : bench::format("MISSED (%s, %s)", ratio_met ? "ratio met" : "ratio missed",
                                        limit_met ? "under 8 MiB" : "over 8 MiB");
        bench::figure(bench::format("whole program: %s, peak memory (median run; largest %s)",
                                    p.name, bench::mib(p.maxrss_kib).c_str()),
                      bench::mib(static_cast<long>(pm)), bench::mib(static_cast<long>(bm)),
                      bench::ratio(m), "ratio <= 1.25; under 8 MiB", v);
        std::printf("%s: %zu runs, wall min %.3f ms median %.3f ms p99 %.3f ms, %d failed\n",
                    p.name, s.n, s.min * 1e3, s.median * 1e3, s.p99 * 1e3, p.failures);
    }
    std::printf("udp_once: %zu runs, wall min %.3f ms median %.3f ms p99 %.3f ms, %d failed\n",
                b.n, b.min * 1e3, b.median * 1e3, b.p99 * 1e3, base.failures);

    std::string qnping = bench::program(opts, "qnping");
    if (qnping.empty())
        bench::unmeasured("CPU while waiting: qnping at a silent address", "< 0.01",
                          "qnping not built");
    else
        cpu_while_waiting(opts, qnping, base_path);
    return status;
}
