// Running a built program as a test sees it: a clean environment, standard
// input from a string, standard output and error captured apart.
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace zt {

std::string binary(const std::string& name) {
    return std::string(ZEZUR_BIN_DIR) + "/" + name;
}

namespace {

// The monotonic clock does not jump when the system time is set, so a deadline made from it holds.
double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

bool ours(const std::string& var) {
    return var.rfind("IPX_", 0) == 0 || var.rfind("NW_", 0) == 0;
}

}  // namespace

// Starts the program with three pipes, serves them all from one poll loop until both outputs are
// closed, and only then collects the exit status. When the pipes or the start fail, the test is
// marked failed and an empty Result comes back.
Result run(const std::string& program, const std::vector<std::string>& args,
           const Env& env, const std::string& input, double timeout) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        std::string key = var.substr(0, var.find('='));
        // Inherited variables that env sets are left out here, so no name appears twice in the
        // child's environment.
        if (!ours(key) && !env.count(key)) envs.push_back(var);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);

    std::vector<std::string> argv_s{program.find('/') == std::string::npos
                                        ? binary(program) : program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These pointers lead into argv_s and envs, which must not change until the program has been
    // started.
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; only the copies made as 0, 1
    // and 2 survive. Otherwise the child would hold the write end of its own input and never see
    // it end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop the child's ends, or its reads would never reach the end of the
    // output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Result r;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
        close(in[1]); close(out[0]); close(err[0]);
        return r;
    }
    // A program may exit without reading its input. With the signal ignored, the write fails with
    // an error instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    // A blocking write of a large input could hang both sides, with the child stuck on a full
    // output pipe that nobody reads.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    if (input.empty()) { close(in[1]); in[1] = -1; }
    double deadline = now_seconds() + timeout;
    bool killed = false;
    while (out[0] >= 0 || err[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        // An index of -1 means that this pipe is closed and not in this turn's poll set.
        int io = -1, oo = -1, eo = -1;
        if (in[1] >= 0) { io = n; fds[n++] = {in[1], POLLOUT, 0}; }
        if (out[0] >= 0) { oo = n; fds[n++] = {out[0], POLLIN, 0}; }
        if (err[0] >= 0) { eo = n; fds[n++] = {err[0], POLLIN, 0}; }
        double left = deadline - now_seconds();
        if (left <= 0) {
            // The kill and the failure happen once; later turns only extend the wait by 5 seconds
            // to drain what is left in the pipes.
            if (!killed) {
                kill(pid, SIGKILL);
                killed = true;
                ADD_FAILURE() << argv_s[0] << " did not end within " << timeout << " s";
            }
            deadline = now_seconds() + 5;
            left = 5;
        }
        // The extra millisecond makes up for rounding down: with 0.0004 s left, the timeout is 1
        // and not 0, which would spin.
        poll(fds, n, static_cast<int>(left * 1000) + 1);
        if (io >= 0 && (fds[io].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in[1], input.data() + sent, input.size() - sent);
            if (w > 0) sent += static_cast<size_t>(w);
            // When the child has closed its input, the rest counts as sent, so that the pipe is
            // closed and no longer polled.
            if (w < 0 && errno != EAGAIN) sent = input.size();
            if (sent == input.size()) { close(in[1]); in[1] = -1; }
        }
        char buf[65536];
        for (auto [idx, fd, dst] : {std::tuple{oo, &out[0], &r.out}, std::tuple{eo, &err[0], &r.err}}) {
            // A hangup has to lead to a read too, since only a read of 0 bytes closes the pipe and
            // lets the loop end.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(*fd, buf, sizeof buf);
            if (got > 0) dst->append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) { close(*fd); *fd = -1; }
        }
    }
    if (in[1] >= 0) close(in[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A death by signal is told as a shell does: SIGKILL, 9, gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zezur-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the path is taken from it afterwards.
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // With the error code, a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

// Written whole, then put in place: a program that reads the file while
// a test rewrites it (the exporter rereads its bindery at every poll) sees
// the old text or the new, never an empty or half-written one.
std::string TempDir::write(const std::string& name, const std::string& text) const {
    std::string p = file(name);
    std::string fresh = p + ".new";
    // The unnamed stream is closed at the end of this statement, so the whole text is written out
    // before the rename.
    std::ofstream(fresh, std::ios::binary) << text;
    std::rename(fresh.c_str(), p.c_str());
    return p;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

OwnLoopback::OwnLoopback() {
    if (const char* v = std::getenv("IPX_ADDRESS")) {
        had_ = true;
        before_ = v;
    }
    unsigned pid = static_cast<unsigned>(getpid());
    std::string address = "127." + std::to_string(1 + pid % 250) + "." +
                          std::to_string(pid / 250 % 250) + ".1";
    setenv("IPX_ADDRESS", address.c_str(), 1);
}

OwnLoopback::~OwnLoopback() {
    if (had_) setenv("IPX_ADDRESS", before_.c_str(), 1);
    else unsetenv("IPX_ADDRESS");
}

}  // namespace zt
