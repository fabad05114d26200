// What a scrape sees: the metrics of the last poll, built whole by the
// poller and handed over under a mutex, so that the HTTP threads never
// wait for a box and never see half a poll.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "poll.h"

namespace exporter {

class Snapshot : public prometheus::Collectable {
public:
    std::vector<prometheus::MetricFamily> Collect() const override;
    void publish(std::vector<prometheus::MetricFamily> families);

private:
    mutable std::mutex mutex_;
    std::vector<prometheus::MetricFamily> families_;
};

// The poller's own account, kept from poll to poll: the error counts.
class Account {
public:
    // The bindery could not be read this poll.
    void bindery_failed();
    // The families of a poll: its boxes and their readings (one each), how
    // long it took and when it ended. A box no longer listed loses its
    // error counts with its other series.
    std::vector<prometheus::MetricFamily> poll(std::span<const Target> boxes,
                                               std::span<const BoxReading> readings,
                                               double duration_seconds, double end_seconds);

private:
    std::map<std::pair<std::string, std::string>, double> errors_;   // (box, reason)
};

// The series of boxes and their readings (one each), the families that
// have any.
std::vector<prometheus::MetricFamily> box_families(std::span<const Target> boxes,
                                                   std::span<const BoxReading> readings);

// What a probe of one box answers: its series, whether it answered whole
// (answered false: it was given up before its end) and how long it took.
std::string probe_exposition(const Target& box, const BoxReading* reading, double seconds);

}  // namespace exporter
