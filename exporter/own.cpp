/*
 * Builds the exporter's own metric families afresh for each scrape: its version, two figures the
 * poller reports, and the state of the process as the system gives it. Collect needs no lock,
 * because the poller's figures are atomics and the start time is set once in the constructor.
 */
#include "own.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace exporter {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

namespace {

// Appends a family with one unlabelled sample. The value must go into the field that matches the
// type, as the serializer reads that one.
void single(std::vector<MetricFamily>& out, const char* name, const char* help, MetricType type,
            double value) {
    MetricFamily f{name, help, type, {}};
    ClientMetric m;
    if (type == MetricType::Counter) m.counter.value = value;
    else m.gauge.value = value;
    f.metric.push_back(std::move(m));
    out.push_back(std::move(f));
}

// Counts the entries of /proc/self/fd, skipping "." and "..". With 0, 1 and 2 open, the listing
// also has the descriptor opendir holds: 4 entries, so 3. Returns -1 when the directory cannot be
// opened.
int open_fds() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;   // less the directory's own descriptor
}

}  // namespace

OwnSeries::OwnSeries()
    : started_(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                   .count()) {}

// Each source stands alone: one that cannot be read leaves out its own series and the rest are
// still served.
std::vector<MetricFamily> process_families(double start_seconds) {
    std::vector<MetricFamily> out;
    // /proc/self/stat: the fields after the command's closing parenthesis,
    // the third of them field 3 of proc(5).
    char stat[1024] = "";
    if (FILE* f = std::fopen("/proc/self/stat", "re")) {
        // One byte is kept back for the terminator, which strrchr and sscanf rely on.
        std::size_t n = std::fread(stat, 1, sizeof stat - 1, f);
        stat[n] = '\0';
        std::fclose(f);
    }
    // The command name may itself hold blanks and parentheses, so the last ")" is the one that
    // ends it. Two characters on is field 3.
    const char* rest = std::strrchr(stat, ')');
    unsigned long utime = 0, stime = 0, vsize = 0;
    long rss = 0;
    // Starred fields are skipped and not counted, so 4 means that all the wanted ones were read:
    // fields 14 and 15 (CPU time), 23 (virtual size) and 24 (resident pages).
    if (rest &&
        std::sscanf(rest + 2,
                    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %*d %*d %*d %*d %*d %*d "
                    "%*u %lu %ld",
                    &utime, &stime, &vsize, &rss) == 4) {
        // CPU times come in clock ticks: at 100 a second, 250 user and 50 system ticks make 3
        // seconds.
        const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
        single(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
               MetricType::Counter, static_cast<double>(utime + stime) / hz);
        single(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.",
               MetricType::Gauge, static_cast<double>(vsize));
        single(out, "process_resident_memory_bytes", "Resident memory size in bytes.",
               MetricType::Gauge, static_cast<double>(rss) * static_cast<double>(sysconf(_SC_PAGESIZE)));
    }
    if (int fds = open_fds(); fds >= 0)
        single(out, "process_open_fds", "Number of open file descriptors.", MetricType::Gauge, fds);
    rlimit limit{};
    // The soft limit is the one reported, as it is the one in force.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        single(out, "process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
               static_cast<double>(limit.rlim_cur));
    single(out, "process_start_time_seconds",
           "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
           start_seconds);
    return out;
}

std::vector<MetricFamily> OwnSeries::Collect() const {
    std::vector<MetricFamily> out;
    MetricFamily build{"zezur_exporter_build_info", "The exporter's version; always 1.",
                       MetricType::Gauge, {}};
    ClientMetric b;
    b.label = {{"version", ZEZUR_VERSION}};
    b.gauge.value = 1;
    build.metric.push_back(std::move(b));
    out.push_back(std::move(build));

    single(out, "zezur_bindery_boxes",
           "Boxes of the bindery with an address, which a poll asks, from its last good "
           "reading; 0 before one.",
           MetricType::Gauge, static_cast<double>(boxes_.load()));
    single(out, "zezur_poll_overruns_total",
           "Polls that took longer than the interval, after which the next began at once.",
           MetricType::Counter, static_cast<double>(overruns_.load()));
    // The loop keeps the returned vector alive, so its families can be moved out instead of
    // copied.
    for (auto& f : process_families(started_)) out.push_back(std::move(f));
    return out;
}

}  // namespace exporter
