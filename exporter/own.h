// The exporter's own series: what it is, how many boxes the bindery gave
// it, how often a poll overran its interval, and the process_* series of
// Prometheus's client libraries. They are served from the first scrape on,
// before any poll has ended.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace exporter {

class OwnSeries : public prometheus::Collectable {
public:
    OwnSeries();
    std::vector<prometheus::MetricFamily> Collect() const override;
    // The boxes of the bindery the polls ask, from its last good reading;
    // 0 until one.
    void bindery_boxes(std::size_t n) { boxes_.store(static_cast<int64_t>(n)); }
    // A poll took longer than the interval: the next began late.
    void overran() { overruns_.fetch_add(1); }

private:
    std::atomic<int64_t> boxes_{0};
    std::atomic<uint64_t> overruns_{0};
    double started_;   // seconds since the epoch
};

// process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds and
// process_start_time_seconds of this process, from /proc.
std::vector<prometheus::MetricFamily> process_families(double start_seconds);

}  // namespace exporter
