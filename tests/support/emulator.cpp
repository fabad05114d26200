#include "emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zt {

namespace {

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Emulator::Emulator(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& errfile, double start_seconds) {
    std::vector<std::string> args = argv, envs = env;
    auto argp = pointers(args);
    auto envp = pointers(envs);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errfile.empty() ? "/dev/null" : errfile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        error_ = "cannot start " + args[0] + ": " + std::strerror(rc);
        close(out[0]);
        return;
    }
    pid_ = pid;

    std::string text;
    double deadline = now_seconds() + start_seconds;
    while (!ready_) {
        double left = deadline - now_seconds();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char buf[65536];
        ssize_t got = read(out[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buf, static_cast<std::size_t>(got));
        std::size_t start = 0, end;
        while ((end = text.find('\n', start)) != std::string::npos) {
            std::string line = text.substr(start, end - start);
            start = end + 1;
            nwclient::ListeningLine l;
            if (line == "ready") ready_ = true;
            else if (nwclient::parse_listening_line(line, &l)) listening_.push_back(l);
        }
        text.erase(0, start);
    }
    close(out[0]);
    if (!ready_) error_ = "zezur-sim did not get ready";
}

Emulator::~Emulator() { stop(10); }

int Emulator::stop(double stop_seconds) {
    if (pid_ <= 0) return -1;
    pid_t pid = pid_;
    pid_ = -1;
    ::kill(pid, SIGTERM);
    double deadline = now_seconds() + stop_seconds;
    int st = 0;
    pid_t done;
    while ((done = waitpid(pid, &st, WNOHANG)) == 0 && now_seconds() < deadline) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -2;
    }
    return done == pid ? exit_status(st) : -1;
}

int Emulator::kill(int signal) {
    if (pid_ <= 0) return -1;
    pid_t pid = pid_;
    pid_ = -1;
    ::kill(pid, signal);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return exit_status(st);
}

}  // namespace zt
