// resident PROGRAM [ARGS...]: runs PROGRAM and, once it has stopped at its
// exit, prints each of its mappings with the pages resident in it, and the
// total, which is the peak that wait4 reports for a program that frees
// nothing. What a peak is made of: the program's own segments, each
// library's, the heap, the stack.
//
// With RESIDENT_PAGES=1 in the environment it also lists, under each
// mapping, the file offsets (hex) of its resident pages, to be set against
// the library's symbols (nm -S). The kernel maps a file's pages 64 KiB at a
// time around each first touch, aligned in memory, so the same program's
// pages move from run to run with where the loader placed each file;
// `setarch -R resident ...` holds the places still, so that two programs
// can be compared page by page.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr unsigned long kPage = 4096;

bool present(int pagemap, unsigned long address) {
    uint64_t entry = 0;
    off_t at = static_cast<off_t>(address / kPage * sizeof entry);
    return pread(pagemap, &entry, sizeof entry, at) == sizeof entry && (entry >> 63) != 0;
}

// Lets the child run to its exit and stops it there; false if it ended
// some other way first.
bool run_to_exit(pid_t pid) {
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;   // at exec
    ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, 0, 0);
    for (;;) {
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) return true;
        int signal = WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, 0, signal == SIGTRAP ? 0 : signal);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    bool list = std::getenv("RESIDENT_PAGES") != nullptr;
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, 0, 0);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    if (!run_to_exit(pid)) {
        std::fprintf(stderr, "resident: %s ended before its exit could be stopped\n", argv[1]);
        return 1;
    }
    std::string proc = "/proc/" + std::to_string(pid);
    std::FILE* maps = std::fopen((proc + "/maps").c_str(), "r");
    int pagemap = open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || pagemap < 0) return 1;
    char line[4608];
    unsigned long total = 0;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from, to, offset;
        char perms[8], name[4096] = "";
        if (std::sscanf(line, "%lx-%lx %7s %lx %*s %*s %4095[^\n]", &from, &to, perms, &offset,
                        name) < 4)
            continue;
        unsigned long pages = 0;
        std::string offsets;
        for (unsigned long a = from; a < to; a += kPage) {
            if (!present(pagemap, a)) continue;
            ++pages;
            if (!list) continue;
            char at[24];
            std::snprintf(at, sizeof at, " %lx", a - from + offset);
            offsets += at;
        }
        total += pages;
        std::printf("%5lu of %5lu pages  %-4s %8lx  %s\n", pages, (to - from) / kPage, perms,
                    offset, name);
        if (list && pages) std::printf("      pages:%s\n", offsets.c_str());
    }
    std::printf("%5lu pages resident, %lu KiB\n", total, total * kPage / 1024);
    std::fclose(maps);
    close(pagemap);
    ptrace(PTRACE_CONT, pid, 0, 0);
    int status;
    waitpid(pid, &status, 0);
    return 0;
}
