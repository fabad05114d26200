/*
 * Turns timed samples into percentiles and tab-separated figure lines, runs child programs and
 * reads back their cost, and brings up an emulated lab whose boxes become UDP and IPX addresses.
 * Durations in here are seconds as doubles, converted to other units only when printed. The one
 * piece of state shared between calls is the launcher path: set it before run(), which then takes
 * its numbers from the launcher's report instead of from wait4. A Sim owns its temporary directory
 * and its emulator, so the boxes it lists answer only while it lives.
 */
#include "benchkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "nwclient/bytes.h"
#include "nwclient/codec.h"
#include "nwclient/text.h"
#include "nwclient/udp.h"
#include "emulator.h"

extern char** environ;

namespace bench {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double monotonic_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Takes its samples by value, so the sort leaves the caller's order alone. With no samples
// everything stays 0 and n tells the caller so.
Stats summarize(std::vector<double> samples) {
    Stats s;
    s.n = samples.size();
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    // Nearest rank: the smallest sample with at least the share q of all samples at or below it,
    // never a mean of two. Of 4 samples the median is rank ceil(2.0) = 2, index 1, the lower of
    // the middle two; of 3 samples p99 is rank ceil(2.97) = 3, the largest.
    auto at = [&](double q) {
        auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(s.n))) ;
        return samples[std::min(s.n - 1, i == 0 ? 0 : i - 1)];
    };
    s.median = at(0.5);
    s.p99 = at(0.99);
    s.min = samples.front();
    s.max = samples.back();
    return s;
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--smoke") {
            o.smoke = true;
        } else if (a == "--bin" && i + 1 < argc) {
            o.bin = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--smoke] [--bin DIR]\n", argv[0]);
            std::exit(2);
        }
    }
    if (o.bin.empty()) {
        // Beside the benchmark itself, where CMake puts every program.
        char self[4096];
        // readlink writes no terminator, so one byte is held back for the one added below.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            o.bin = self;
            // Cuts from the last slash on, leaving the directory without a trailing slash;
            // program() adds its own.
            o.bin.erase(o.bin.rfind('/'));
        }
    }
    return o;
}

std::string program(const Options& opts, const std::string& name) {
    std::string path = opts.bin + "/" + name;
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

void figure(const std::string& name, const std::string& suite, const std::string& baseline,
            const std::string& ratio, const std::string& target, const std::string& verdict) {
    std::printf("FIGURE\t%s\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), suite.c_str(),
                baseline.c_str(), ratio.c_str(), target.c_str(), verdict.c_str());
    // Standard output into a pipe is buffered in full; the flush lets a reader see each row as
    // soon as it is measured.
    std::fflush(stdout);
}

void unmeasured(const std::string& name, const std::string& target, const std::string& why) {
    figure(name, "(" + why + ")", "", "", target, "not measured");
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// Text past 511 characters is cut off, not wrapped or reported.
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string duration(double s) {
    if (s < 1e-3) return format("%.1f us", s * 1e6);
    if (s < 1) return format("%.2f ms", s * 1e3);
    return format("%.2f s", s);
}

std::string ratio(double value) { return format("%.2f", value); }

std::string mib(long kib) { return format("%.2f MiB", static_cast<double>(kib) / 1024.0); }

namespace {

std::vector<std::string> clean_env(const Env& env) {
    std::vector<std::string> out;
    for (const char* keep : {"PATH", "HOME"})
        if (const char* v = getenv(keep)) out.push_back(std::string(keep) + "=" + v);
    for (auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// The pointers lead into the strings themselves, so the vector must outlive the result and stay
// unchanged until the spawn is done. The closing null is what exec expects at the end of argv and
// envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// A child killed by SIGKILL (9) gives 137, as a shell would report it.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Empty means that run() starts programs directly.
std::string launcher;

}  // namespace

void use_launcher(const std::string& measure) { launcher = measure; }

// Spawns the child with two pipes, reads its output to the end, reaps it, and only then reads the
// launcher's report. A pipe or spawn failure returns the default Run, whose status is -1.
Run run(const std::string& path, const std::vector<std::string>& args, const Env& env) {
    Run r;
    std::vector<std::string> argv_s{path};
    // The "3" names the descriptor on which the launcher reports; it must match the dup2 of res[1]
    // below.
    if (!launcher.empty()) argv_s = {launcher, "3", path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = clean_env(env);
    auto argv = pointers(argv_s);
    auto envp = pointers(env_s);

    int out[2], res[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies on 1 and 3 do
    // not carry the flag and survive.
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(res, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, res[1], 3);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    double start = monotonic_now();
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write ends, or the reads below would never see end of file.
    close(out[1]);
    close(res[1]);
    if (rc != 0) {
        close(out[0]);
        close(res[0]);
        return r;
    }
    char buf[4096];
    // Drained before the wait: a child with more output than the pipe holds would block in write
    // and never exit.
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    r.wall = monotonic_now() - start;
    auto sec = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    r.cpu = sec(ru.ru_utime) + sec(ru.ru_stime);
    r.maxrss_kib = ru.ru_maxrss;
    r.status = decode_status(status);
    // The report waits in the pipe after the launcher is gone. Without a launcher the text is read
    // but not used.
    std::string line;
    for (;;) {
        ssize_t n = read(res[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(res[0]);
    if (!launcher.empty()) {
        long long wall_ns = 0, cpu_us = 0;
        long rss = 0;
        int code = -1;
        // Here r.status is still the launcher's own exit status. If it failed, or its line lacks
        // the four numbers, the run counts as failed; otherwise the program's figures and exit
        // code replace those of the launcher.
        if (r.status != 0 ||
            std::sscanf(line.c_str(), "%lld %ld %lld %d", &wall_ns, &rss, &cpu_us, &code) != 4) {
            r.status = -1;
            return r;
        }
        r.wall = static_cast<double>(wall_ns) / 1e9;
        r.cpu = static_cast<double>(cpu_us) / 1e6;
        r.maxrss_kib = rss;
        r.status = code;
    }
    return r;
}

// Each early return leaves ok_ false with the reason in error_. The object is still constructed,
// so the destructor runs and clears up what was made.
Sim::Sim(const std::string& zezur_sim, const std::string& lab_json, const std::string& tick_hz,
         const std::string& login) {
    char tmpl[] = "/tmp/zezur-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = tmpl;
    std::string lab = dir_ + "/lab.json";
    bindery_ = dir_ + "/bindery";
    if (FILE* f = std::fopen(lab.c_str(), "w")) {
        std::fputs(lab_json.c_str(), f);
        std::fclose(f);
    }
    emulator_ = std::make_unique<zt::Emulator>(
        std::vector<std::string>{zezur_sim, "--bindery", bindery_, "--login", login, lab},
        clean_env({{"IPX_TICK_HZ", tick_hz}}), "", 30);
    if (!emulator_->ready()) {
        error_ = emulator_->error();
        return;
    }
    // A box's second node ("NAME/2") is none of the lab's boxes.
    for (const nwclient::ListeningLine& l : emulator_->listening()) {
        auto colon = l.where.rfind(':');
        if (l.name.find('/') != std::string::npos || colon == std::string::npos) continue;
        LabBox b;
        b.udp.sin_family = AF_INET;
        if (inet_pton(AF_INET, l.where.substr(0, colon).c_str(), &b.udp.sin_addr) != 1) continue;
        b.udp.sin_port = htons(static_cast<uint16_t>(std::atoi(l.where.c_str() + colon + 1)));
        b.name = l.name;
        std::memcpy(b.ipx, l.address.data(), 12);
        // Ten bytes, 4 of network and 6 of node, make the 20 digits; the socket in the last two
        // bytes is left out.
        b.hex20 = nwclient::hex_text(l.address.data(), 10);
        boxes_.push_back(b);
    }
    ok_ = true;
}

Sim::~Sim() {
    // The emulator goes first, so that it no longer uses the files when they are removed. rmdir
    // takes only an empty directory, hence both unlinks before it.
    emulator_.reset();
    if (!dir_.empty()) {
        unlink((dir_ + "/lab.json").c_str());
        unlink(bindery_.c_str());
        rmdir(dir_.c_str());
    }
}

int Sim::pid() const { return emulator_ ? emulator_->pid() : -1; }

// Boxes count from 1, so with n = 5 and slow_every = 2 the boxes 2 and 4 are delayed. A slow_every
// of 0 skips the modulo and delays none.
std::string lab_of(int n, int slow_every, int delay_ticks) {
    std::string lab = "{\"boxes\": [";
    for (int i = 1; i <= n; ++i) {
        std::string faults;
        if (slow_every > 0 && i % slow_every == 0)
            faults = format(", \"faults\": {\"network\": {\"delay\": %d}}", delay_ticks);
        lab += format("%s{\"name\": \"PS-%06d\"%s}", i > 1 ? ", " : "", i, faults.c_str());
    }
    return lab + "]}\n";
}

// Binding at once, with port 0, fixes the address before anything is sent; ipx_datagram() needs it
// for the source node.
int udp_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

sockaddr_in local_address(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

// The 12 bytes of to.ipx are network (0 to 3), node (4 to 9) and socket (10 and 11, high byte
// first). The caller's out must hold the header and n bytes of data.
std::size_t ipx_datagram(int fd, const LabBox& to, const uint8_t* data, std::size_t n,
                         uint8_t* out) {
    nwclient::NodeAddress destination;
    std::memcpy(destination.network.data(), to.ipx, 4);
    std::memcpy(destination.node.data(), to.ipx + 4, 6);
    destination.socket = nwclient::get_be16(to.ipx + 10);
    // A dynamic socket of ours.
    nwclient::NodeAddress source{{}, nwclient::udp_to_node(local_address(fd)), 0x4000};
    return nwclient::build_datagram(4, destination, source, {data, n}, out);
}

void spread(const char* what, std::vector<double> t) {
    std::sort(t.begin(), t.end());
    if (t.empty()) return;
    // Rank by truncation, unlike summarize(): p90 of 10 samples is index 9 here and index 8 there.
    // The min keeps a share near 1 inside the vector.
    auto q = [&](double f) {
        return t[std::min(t.size() - 1, static_cast<std::size_t>(f * static_cast<double>(t.size())))] * 1e6;
    };
    std::printf("%-28s n=%zu  p10 %.1f  p50 %.1f  p90 %.1f  p95 %.1f  p99 %.1f  p99.9 %.1f  max %.1f us\n",
                what, t.size(), q(0.1), q(0.5), q(0.9), q(0.95), q(0.99), q(0.999), t.back() * 1e6);
}

// The result is not checked: if the system refuses, the process stays on the processors it had.
void pin(int pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

std::pair<int, int> two_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    if (cpus.empty()) return {0, 0};
    return {cpus[0], cpus.size() > 1 ? cpus[1] : cpus[0]};
}

double wakeup_cost(int cpu_a, int cpu_b, int rounds) {
    int there[2], back[2];
    if (pipe(there) != 0) return 0;
    if (pipe(back) != 0) {
        close(there[0]), close(there[1]);
        return 0;
    }
    // The child echoes each byte until it reads 'q'. It leaves by _exit, so that output still
    // buffered in the parent's stdio is not written twice.
    pid_t child = fork();
    if (child == 0) {
        pin(0, cpu_b);
        char c;
        while (read(there[0], &c, 1) == 1 && c != 'q')
            if (write(back[1], &c, 1) != 1) break;
        _exit(0);
    }
    // Saved before pinning and put back at the end, so that later measurements keep the caller's
    // full set of processors.
    cpu_set_t before;
    sched_getaffinity(0, sizeof before, &before);
    pin(0, cpu_a);
    std::vector<double> trips;
    char c = 'x';
    // The first 50 trips warm up and are not kept. If the fork failed no trip is taken, and the
    // empty summary makes the result 0.
    for (int i = 0; i < rounds + 50 && child > 0; ++i) {
        double start = monotonic_now();
        if (write(there[1], &c, 1) != 1 || read(back[0], &c, 1) != 1) break;
        if (i >= 50) trips.push_back(monotonic_now() - start);
    }
    c = 'q';
    // The child holds its own copy of the pipe's write end, so closing ours would not end its
    // read; it needs the 'q'.
    if (child > 0 && write(there[1], &c, 1) == 1) waitpid(child, nullptr, 0);
    sched_setaffinity(0, sizeof before, &before);
    for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
    return summarize(trips).median / 2;
}

namespace {

// strace's count of the calls of this thread while body runs n times.
long strace_count(const std::function<void()>& body, int n) {
    char path[] = "/tmp/bench-syscalls-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    // The thread's id, not the process's: strace attaches to this thread, the one that runs body.
    std::string self = std::to_string(gettid());
    pid_t tracer = fork();
    if (tracer == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1), dup2(null, 2);
        execlp("strace", "strace", "-qq", "-c", "-U", "calls,name", "-o", path, "-p",
               self.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (tracer < 0) return -1;
    // Attached once the kernel names strace as this thread's tracer.
    std::string status = "/proc/self/task/" + self + "/status";
    bool attached = false;
    // Polls for up to 5000 sleeps of 1 ms, about five seconds, and stops early if strace has
    // already exited, as it does when it is not installed.
    for (int i = 0; i < 5000 && !attached; ++i) {
        std::FILE* f = std::fopen(status.c_str(), "r");
        char line[128];
        while (f && std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "TracerPid:", 10) == 0) attached = std::atoi(line + 10) != 0;
        if (f) std::fclose(f);
        if (!attached) usleep(1000);
        int gone = 0;
        if (waitpid(tracer, &gone, WNOHANG) == tracer) break;
    }
    long calls = -1;
    if (attached) {
        for (int i = 0; i < n; ++i) body();
        // On SIGINT strace detaches and writes its summary; waiting for its exit ensures that the
        // file is complete before it is read.
        kill(tracer, SIGINT);
        waitpid(tracer, nullptr, 0);
        std::FILE* f = std::fopen(path, "r");
        char line[256];
        while (f && std::fgets(line, sizeof line, f)) {
            long c = 0;
            char name[64];
            // The columns were asked for as calls, then name, so the row named "total" carries the
            // sum. Header and rule lines do not start with a number and fail the scan.
            if (std::sscanf(line, "%ld %63s", &c, name) == 2 && std::strcmp(name, "total") == 0)
                calls = c;
        }
        if (f) std::fclose(f);
    } else {
        kill(tracer, SIGKILL);
        waitpid(tracer, nullptr, 0);
    }
    unlink(path);
    return calls;
}

}  // namespace

double syscalls_per_run(const std::function<void()>& body, int n) {
    // Both counts include the same calls around the loop, such as the kill. With 12 for no runs
    // and 412 for 100 runs, the result is 4 per run.
    long none = strace_count(body, 0), some = strace_count(body, n);
    if (none < 0 || some < 0 || n <= 0) return -1;
    return static_cast<double>(some - none) / n;
}

}  // namespace bench
