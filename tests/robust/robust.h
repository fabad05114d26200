// What the robustness suites share: counts that the CI keeps small and the
// long runs of scripts/robust raise, and many runs of a program at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace rt {

// A count from the environment (ROBUST_RUNS, ...), or fallback.
inline int count(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    int n = std::atoi(v);
    return n > 0 ? n : fallback;
}

struct Timed {
    zt::Result result;
    double ms = 0;   // wall time of the run
};

// Runs job(i) for i in [0, n) on `workers` threads at once, and returns the
// results in the order of i.
inline std::vector<Timed> run_many(int n, int workers, const std::function<zt::Result(int)>& job) {
    std::vector<Timed> out(static_cast<std::size_t>(n));
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (int i; (i = next++) < n;) {
                auto start = std::chrono::steady_clock::now();
                zt::Result r = job(i);
                auto ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start).count();
                out[static_cast<std::size_t>(i)] = {std::move(r), ms};
            }
        });
    for (auto& t : threads) t.join();
    return out;
}

// Shows a result in a failure message.
inline std::string show(const zt::Result& r) {
    return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "\n--- stderr\n" +
           r.err + "\n---";
}

}  // namespace rt
