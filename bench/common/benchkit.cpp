#include "benchkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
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

Stats summarize(std::vector<double> samples) {
    Stats s;
    s.n = samples.size();
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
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
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            o.bin = self;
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
    std::fflush(stdout);
}

void unmeasured(const std::string& name, const std::string& target, const std::string& why) {
    figure(name, "(" + why + ")", "", "", target, "not measured");
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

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

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string launcher;

}  // namespace

void use_launcher(const std::string& measure) { launcher = measure; }

Run run(const std::string& path, const std::vector<std::string>& args, const Env& env) {
    Run r;
    std::vector<std::string> argv_s{path};
    if (!launcher.empty()) argv_s = {launcher, "3", path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = clean_env(env);
    auto argv = pointers(argv_s);
    auto envp = pointers(env_s);

    int out[2], res[2];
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
    close(out[1]);
    close(res[1]);
    if (rc != 0) {
        close(out[0]);
        close(res[0]);
        return r;
    }
    char buf[4096];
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

namespace {

// Parses "NAME listening on 127.0.0.1:PORT (NNNNNNNN:NNNNNNNNNNNN:SSSS)".
bool listening_line(const std::string& line, Box* box) {
    auto at = line.find(" listening on ");
    auto colon = line.find(':', at == std::string::npos ? 0 : at);
    auto open = line.rfind('(');
    if (at == std::string::npos || colon == std::string::npos || open == std::string::npos ||
        line.size() < open + 28)
        return false;
    box->name = line.substr(0, at);
    std::string host = line.substr(at + 14, colon - at - 14);
    box->udp.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &box->udp.sin_addr) != 1) return false;
    box->udp.sin_port = htons(static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1)));
    std::string hex = line.substr(open + 1, 8) + line.substr(open + 10, 12) +
                      line.substr(open + 23, 4);
    if (hex.size() != 24) return false;
    for (int i = 0; i < 12; ++i)
        box->ipx[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    box->hex20 = hex.substr(0, 20);
    return true;
}

}  // namespace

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
    std::vector<std::string> argv_s{zezur_sim, "--bindery", bindery_, "--login", login, lab};
    std::vector<std::string> env_s = clean_env({{"IPX_TICK_HZ", tick_hz}});
    auto argv = pointers(argv_s);
    auto envp = pointers(env_s);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        error_ = "cannot start " + zezur_sim;
        close(out[0]);
        return;
    }
    pid_ = pid;
    std::string text;
    double deadline = monotonic_now() + 30;
    while (text.find("ready\n") == std::string::npos && monotonic_now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buf[65536];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (text.find("ready\n") == std::string::npos) {
        error_ = "zezur-sim did not get ready";
        return;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        Box b;
        if (listening_line(line, &b) && b.name.find('/') == std::string::npos)
            boxes_.push_back(b);
    }
    ok_ = true;
}

Sim::~Sim() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!dir_.empty()) {
        unlink((dir_ + "/lab.json").c_str());
        unlink(bindery_.c_str());
        rmdir(dir_.c_str());
    }
}

std::string lab_of(int n) {
    std::string lab = "{\"boxes\": [";
    for (int i = 1; i <= n; ++i)
        lab += format("%s{\"name\": \"PS-%06d\"}", i > 1 ? ", " : "", i);
    return lab + "]}\n";
}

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

std::size_t ipx_datagram(int fd, const Box& to, const uint8_t* data, std::size_t n,
                         uint8_t* out) {
    sockaddr_in me = local_address(fd);
    std::size_t len = 30 + n;
    out[0] = 0xFF;
    out[1] = 0xFF;
    out[2] = static_cast<uint8_t>(len >> 8);
    out[3] = static_cast<uint8_t>(len);
    out[4] = 0;
    out[5] = 4;
    std::memcpy(out + 6, to.ipx, 12);
    std::memset(out + 18, 0, 4);
    std::memcpy(out + 22, &me.sin_addr, 4);
    std::memcpy(out + 26, &me.sin_port, 2);
    out[28] = 0x40;   // a dynamic socket of ours
    out[29] = 0x00;
    std::memcpy(out + 30, data, n);
    return len;
}

}  // namespace bench
