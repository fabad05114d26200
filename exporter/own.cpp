/*
 * Builds the exporter's own metric families anew for each scrape from two atomics, so scrapes and
 * updates need no lock between them.
 */
#include "own.h"

namespace exporter {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

std::vector<MetricFamily> OwnSeries::Collect() const {
    std::vector<MetricFamily> out;
    MetricFamily build{"zezur_exporter_build_info", "The exporter's version; always 1.",
                       MetricType::Gauge, {}};
    ClientMetric b;
    // A sample's value is a number, so the version text goes in a label.
    b.label = {{"version", ZEZUR_VERSION}};
    b.gauge.value = 1;
    build.metric.push_back(std::move(b));
    out.push_back(std::move(build));

    // Loaded once, so the value tested is the value shown: 0 gives a series, -1 no family, which
    // keeps an unread bindery apart from an empty one.
    if (int64_t n = boxes_.load(); n >= 0) {
        MetricFamily boxes{"zezur_bindery_boxes",
                           "Boxes of the bindery with an address, which a poll asks.",
                           MetricType::Gauge, {}};
        ClientMetric m;
        m.gauge.value = static_cast<double>(n);
        boxes.metric.push_back(std::move(m));
        out.push_back(std::move(boxes));
    }

    // Present even at 0, so the first overrun shows as a rise to 1, not as a new series.
    MetricFamily overruns{"zezur_poll_overruns_total",
                          "Polls that took longer than the interval, after which the next "
                          "began at once.",
                          MetricType::Counter, {}};
    ClientMetric o;
    o.counter.value = static_cast<double>(overruns_.load());
    overruns.metric.push_back(std::move(o));
    out.push_back(std::move(overruns));
    return out;
}

}  // namespace exporter
