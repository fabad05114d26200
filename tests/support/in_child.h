// The driver and the shell read their settings and the bindery file once a
// run, on the first call, so each case that depends on the environment runs
// in a fresh process: a forked child with the environment cleared of the
// platform settings and HOME, then given the case's own, its output
// captured apart.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zt {

struct ChildResult {
    std::string out, err;
    int status = -1;   // exit status; 128 + signal when killed
    bool operator==(const ChildResult&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ChildResult& r) {
    return os << "{status " << r.status << ", out \"" << r.out << "\", err \"" << r.err
              << "\"}";
}

// Runs body in a child whose environment holds only env besides what is not
// ours (IPX_*, NW_* and HOME are removed); the child exits with body's result.
inline ChildResult in_child(const std::map<std::string, std::string>& env,
                            const std::function<int()>& body) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    // Buffered output of ours must not reappear in the child's.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        std::vector<std::string> drop;
        for (char** e = environ; *e; ++e) {
            std::string var = *e;
            std::string key = var.substr(0, var.find('='));
            if (key.rfind("IPX_", 0) == 0 || key.rfind("NW_", 0) == 0 || key == "HOME")
                drop.push_back(key);
        }
        for (const auto& key : drop) unsetenv(key.c_str());
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::exit(body());
    }
    close(out[1]);
    close(err[1]);
    ChildResult r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace zt
