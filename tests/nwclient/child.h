// The driver starts once a process and reads its settings once, so each
// driver case runs in a forked child with an environment of its own. The
// child's assertions are its own; it exits 1 when one failed, and the
// parent sees that, and the child's output, in the result.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nwtest {

struct ChildResult {
    std::string out, err;
    int status = -1;   // exit status; 128 + signal when killed
};

inline std::ostream& operator<<(std::ostream& os, const ChildResult& r) {
    return os << "status " << r.status << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

// Runs body in a child whose IPX_ settings are exactly env.
inline ChildResult in_child(const std::map<std::string, std::string>& env,
                            const std::function<void()>& body) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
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
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<std::string> drop;
        for (char** e = environ; *e; ++e) {
            std::string key(*e, std::strcspn(*e, "="));
            if (key.rfind("IPX_", 0) == 0) drop.push_back(key);
        }
        for (const auto& key : drop) unsetenv(key.c_str());
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        body();
        std::fflush(stdout);
        // exit, not _exit: the driver's shutdown at exit is part of the test.
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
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

// Runs body in a child and expects it to pass.
inline void expect_passes(const std::map<std::string, std::string>& env,
                          const std::function<void()>& body) {
    ChildResult r = in_child(env, body);
    EXPECT_EQ(r.status, 0) << r;
}

}  // namespace nwtest
