// Cost of the bindery calls against the size of the bindery: one lookup by
// name (ReadPropertyValue) and one step of the "*" scan (ScanBinderyObject),
// for 10 and 100,000 objects. The shell reads its file once a run, so each
// size is measured in a process of its own.
//
//   bindery_bench [OBJECTS...]      default: 10 100000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "nwclient/nwbindery.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every tenth object is a file server, the rest are boxes, so that the scan
// for boxes has objects of another type to pass over.
std::string write_bindery(long objects, std::vector<std::string>* boxes) {
    char path[] = "/tmp/bindery-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    std::FILE* f = fdopen(fd, "w");
    std::fprintf(f, "login SUPERVISOR 33\n");
    for (long i = 0; i < objects; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "PS-%08ld", i);
        if (i % 10 == 9) {
            std::fprintf(f, "object %s 0004\n", name);
        } else {
            std::fprintf(f, "object %s 8003 00000000:7f000001%04lx:8116\n", name, i & 0xFFFF);
            boxes->push_back(name);
        }
    }
    std::fclose(f);
    return path;
}

int measure(long objects) {
    std::vector<std::string> boxes;
    std::string path = write_bindery(objects, &boxes);
    setenv("NW_BINDERY", path.c_str(), 1);

    uint8_t level;
    uint32_t id;
    auto start = Clock::now();
    GetBinderyAccessLevel(&level, &id);
    double load = since(start);
    unlink(path.c_str());

    // Lookups of one name again and again: the work of the call itself.
    constexpr long kLookups = 2000000;
    uint8_t value[128], more, flags;
    long misses = 0;
    const std::string& last = boxes.back();
    start = Clock::now();
    for (long i = 0; i < kLookups; ++i)
        misses += ReadPropertyValue(last.c_str(), OT_ZEZUR_BOX, "NET_ADDRESS", 1, value, &more,
                                    &flags) != 0;
    double lookup = since(start) / kLookups;

    // Lookups spread over all the boxes, as cold as the caches make them.
    start = Clock::now();
    for (long i = 0; i < kLookups; ++i) {
        const std::string& name = boxes[static_cast<std::size_t>(i * 7919) % boxes.size()];
        misses += ReadPropertyValue(name.c_str(), OT_ZEZUR_BOX, "NET_ADDRESS", 1, value, &more,
                                    &flags) != 0;
    }
    double spread = since(start) / kLookups;

    // Whole scans, repeated until about two million steps have been taken.
    long scans = 0, steps = 0;
    char name[48];
    start = Clock::now();
    while (steps < 2000000) {
        uint32_t scan_id = 0xFFFFFFFF;
        while (ScanBinderyObject("*", OT_ZEZUR_BOX, &scan_id, name, nullptr, nullptr, nullptr,
                                 nullptr) == 0)
            ++steps;
        ++steps;   // the call that ends the scan
        ++scans;
    }
    double scan = since(start);

    std::printf("%9ld %10.2f %11.1f %11.1f %11.1f %14.1f%s\n", objects, load * 1e3,
                lookup * 1e9, spread * 1e9, scan / steps * 1e9, scan / scans * 1e6,
                misses ? "  (lookups failed!)" : "");
    return misses ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {10, 100000};

    std::printf("%9s %10s %11s %11s %11s %14s\n", "objects", "load ms", "lookup ns",
                "spread ns", "step ns", "full scan us");
    std::fflush(stdout);
    int failed = 0;
    for (long n : sizes) {
        pid_t pid = fork();
        if (pid == 0) std::exit(measure(n));
        int status = 0;
        waitpid(pid, &status, 0);
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    return failed;
}
