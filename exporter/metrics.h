// What a scrape sees: the readings of the last poll, kept whole by the
// poller and handed over under a mutex, so that the HTTP threads never
// wait for a box and never see half a poll. The readings stay plain until
// a scrape asks: its families are built then and dropped with the answer,
// as a fleet's series held between scrapes would cost several times the
// readings they show.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "reading.h"

namespace exporter {

// A poll's readings, one for each box, and the poller's account of it.
// Never changed once published: a scrape reads it without the lock.
struct PollView {
    std::vector<Target> boxes;
    std::vector<BoxReading> readings;
    // The poll has ended: its error counts, duration and end are shown.
    bool ended = false;
    struct Errors {
        std::string box, reason;
        double count = 0;
    };
    std::vector<Errors> errors;
    double duration_seconds = 0, end_seconds = 0;
};

class Snapshot : public prometheus::Collectable {
public:
    std::vector<prometheus::MetricFamily> Collect() const override;
    void publish(std::shared_ptr<const PollView> view);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const PollView> view_;
};

// The poller's own account, kept from poll to poll: the error counts.
class Account {
public:
    // The bindery could not be read this poll.
    void bindery_failed();
    // The view of an ended poll: its boxes and their readings (one each),
    // how long it took and when it ended. A box no longer listed loses its
    // error counts with its other series.
    std::shared_ptr<const PollView> poll(std::vector<Target> boxes,
                                         std::vector<BoxReading> readings,
                                         double duration_seconds, double end_seconds);

private:
    std::map<std::pair<std::string, std::string>, double> errors_;   // (box, reason)
};

// The series of boxes and their readings (one each), the families that
// have any.
std::vector<prometheus::MetricFamily> box_families(std::span<const Target> boxes,
                                                   std::span<const BoxReading> readings);

// What a probe of one box answers, whatever became of it: the box's
// series, whether it answered whole, why not, and how long it took.
std::string probe_exposition(const Target& box, const BoxReading& reading, double seconds);

}  // namespace exporter
