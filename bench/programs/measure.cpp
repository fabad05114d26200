// measure FD PROGRAM [ARGS...]: runs PROGRAM and writes to descriptor FD
// "WALL_NS MAXRSS_KIB CPU_US STATUS" as wait4 reports them.
//
// The kernel counts a child's peak memory from before its exec, so a
// child forked by a big benchmark would report the benchmark's size. This
// launcher is small; the program it forks inherits only its few pages.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    int fd = std::atoi(argv[1]);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        close(fd);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    long long wall = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    long long cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec +
                    ru.ru_stime.tv_usec;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char line[128];
    int n = std::snprintf(line, sizeof line, "%lld %ld %lld %d\n", wall, ru.ru_maxrss, cpu, code);
    if (write(fd, line, static_cast<size_t>(n)) != n) return 2;
    return 0;
}
