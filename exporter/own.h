// The exporter's own series: what it is, how many boxes the bindery gave
// it, how often a poll overran its interval. They are served from the
// first scrape on, before any poll has ended.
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
    std::vector<prometheus::MetricFamily> Collect() const override;
    // The boxes of the bindery the polls ask, from its last good reading.
    void bindery_boxes(std::size_t n) { boxes_.store(static_cast<int64_t>(n)); }
    // A poll took longer than the interval: the next began late.
    void overran() { overruns_.fetch_add(1); }

private:
    std::atomic<int64_t> boxes_{-1};   // -1: not read yet
    std::atomic<uint64_t> overruns_{0};
};

}  // namespace exporter
