/*
 * Turns box readings into Prometheus metric families, for the regular scrape and for a single
 * probe. After a poll, Account adds its failures to running totals and packs them with the
 * readings into a view; Snapshot holds the latest view, and Collect builds families from it on
 * request. The same box_families serves Collect and probe_exposition, so a box has the same series
 * in both answers. Account takes no lock, so its calls must stay on one thread; Snapshot guards
 * its pointer itself.
 */
#include "metrics.h"

#include <prometheus/text_serializer.h>

#include <set>

#include "zezur/names.h"

namespace exporter {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// The family starts without samples; callers leave out those that are still empty at the end.
MetricFamily family(const char* name, const char* help, MetricType type) {
    return MetricFamily{name, help, type, {}};
}

void gauge(MetricFamily& f, std::vector<ClientMetric::Label> labels, double value) {
    ClientMetric m;
    m.label = std::move(labels);
    m.gauge.value = value;
    f.metric.push_back(std::move(m));
}

}  // namespace

std::vector<MetricFamily> Snapshot::Collect() const {
    std::shared_ptr<const PollView> view;
    {
        // The lock covers just the pointer's copy. That copy keeps the view alive while families
        // are built from it, even if publish replaces it meanwhile.
        std::lock_guard lock(mutex_);
        view = view_;
    }
    if (!view) return {};
    std::vector<MetricFamily> out = box_families(view->boxes, view->readings);
    // A view published during the first poll has box series but no totals or times yet; going on
    // would show a duration of 0 and an end at the epoch.
    if (!view->ended) return out;
    auto errors = family("zezur_poll_errors_total",
                         "Polls of a box that failed, by reason; box empty for the bindery.",
                         MetricType::Counter);
    for (const PollView::Errors& e : view->errors) {
        ClientMetric m;
        m.label = {{"box", e.box}, {"reason", e.reason}};
        m.counter.value = e.count;
        errors.metric.push_back(std::move(m));
    }
    auto duration = family("zezur_poll_duration_seconds", "How long the last poll took.",
                           MetricType::Gauge);
    gauge(duration, {}, view->duration_seconds);
    auto last = family("zezur_last_poll_timestamp_seconds", "When the last poll ended.",
                       MetricType::Gauge);
    gauge(last, {}, view->end_seconds);
    for (MetricFamily* f : {&errors, &duration, &last})
        if (!f->metric.empty()) out.push_back(std::move(*f));
    return out;
}

// The last view is freed outside the lock: a scrape waits for no free.
void Snapshot::publish(std::shared_ptr<const PollView> view) {
    {
        std::lock_guard lock(mutex_);
        // The swap leaves the old view in the parameter, which outlives the locked block. A scrape
        // still holding that view keeps it until it is done.
        view_.swap(view);
    }
}

// An empty box name marks the bindery's own entry, which poll() spares when it drops unlisted
// boxes. The new total shows with the next ended poll.
void Account::bindery_failed() { errors_[{"", "bindery"}] += 1; }

// Boxes and readings are matched by index. Each part of a reading is shown only if its flag says
// it was read to the end: a box that times out during its job list has zezur_box_up 0 and its port
// statuses, but no job count, as the jobs added up so far would pass for the whole list.
std::vector<MetricFamily> box_families(std::span<const Target> boxes,
                                       std::span<const BoxReading> readings) {
    auto up = family("zezur_box_up", "1 when the box answered the last poll whole.",
                     MetricType::Gauge);
    auto box_info = family("zezur_box_info",
                           "The box's network settings: its machine name, frame type and mode.",
                           MetricType::Gauge);
    auto status = family("zezur_port_status", "A bit of the port's status, 1 when set.",
                         MetricType::Gauge);
    auto info = family("zezur_port_info", "A port of the box and the print server using it.",
                       MetricType::Gauge);
    auto jobs = family("zezur_queue_jobs", "Jobs in the box's job list.", MetricType::Gauge);
    auto bytes = family("zezur_queue_bytes", "Bytes of the jobs in the box's job list.",
                        MetricType::Gauge);
    for (std::size_t i = 0; i < boxes.size() && i < readings.size(); ++i) {
        const std::string& box = boxes[i].box;
        const BoxReading& r = readings[i];
        gauge(up, {{"box", box}}, r.failure == Failure::none ? 1 : 0);
        if (r.network_read) {
            gauge(box_info,
                  {{"box", box},
                   {"address", boxes[i].address_text()},
                   {"machine_name", r.machine_name},
                   {"frame", r.frame},
                   {"mode", r.mode}},
                  1);
        }
        // Two ports may share a name: the port's number keeps their
        // series apart, where Prometheus would keep only the first.
        if (r.status_read)
            for (const PortReading& p : r.ports)
                for (const zezur::Condition& c : zezur::CONDITIONS)
                    gauge(status,
                          {{"box", box},
                           {"port", p.name},
                           {"port_number", std::to_string(p.number)},
                           {"condition", c.name}},
                          (p.status & c.mask) ? 1 : 0);
        // The port list names no numbers; it lists the ports in the order
        // the status reply does, so the nth record is the nth port there.
        if (r.list_read)
            for (std::size_t k = 0; k < r.owners.size(); ++k) {
                const OwnerReading& o = r.owners[k];
                // With status records numbered 4 and 5, the second owner gets 5. An owner beyond
                // the status records falls back to its own index.
                std::size_t number = k < r.ports.size() ? r.ports[k].number : k;
                gauge(info,
                      {{"box", box},
                       {"port", o.port},
                       {"port_number", std::to_string(number)},
                       {"owner", o.owner}},
                      1);
            }
        if (r.queue_read) {
            gauge(jobs, {{"box", box}}, r.jobs);
            gauge(bytes, {{"box", box}}, static_cast<double>(r.bytes));
        }
    }
    std::vector<MetricFamily> out;
    for (MetricFamily* f : {&up, &box_info, &status, &info, &jobs, &bytes})
        if (!f->metric.empty()) out.push_back(std::move(*f));
    return out;
}

std::shared_ptr<const PollView> Account::poll(std::vector<Target> boxes,
                                              std::vector<BoxReading> readings,
                                              double duration_seconds, double end_seconds) {
    // The set must be complete before the loop over the totals below, which drops every named box
    // missing from it.
    std::set<std::string> listed;
    for (std::size_t i = 0; i < boxes.size() && i < readings.size(); ++i) {
        listed.insert(boxes[i].box);
        // Totals are kept per box and reason, and a good poll does not reset them: two timeouts
        // and one malformed reply give timeout 2 and malformed 1.
        if (readings[i].failure != Failure::none)
            errors_[{boxes[i].box, reason(readings[i].failure)}] += 1;
    }
    auto view = std::make_shared<PollView>();
    for (auto it = errors_.begin(); it != errors_.end();) {
        const auto& [box, why] = it->first;
        if (!box.empty() && !listed.count(box)) {
            // Erasing ends the life of the key that box and why refer to, so neither may be used
            // after it. The iterator returned is already the next entry, hence no increment. A box
            // listed again later counts from zero.
            it = errors_.erase(it);
            continue;
        }
        view->errors.push_back({box, why, it->second});
        ++it;
    }
    // Moved only now, since the loop above still reads both.
    view->boxes = std::move(boxes);
    view->readings = std::move(readings);
    view->ended = true;
    view->duration_seconds = duration_seconds;
    view->end_seconds = end_seconds;
    return view;
}

// The one box and its reading are passed as spans of length 1, without copying them.
std::string probe_exposition(const Target& box, const BoxReading& reading, double seconds) {
    std::vector<MetricFamily> out = box_families({&box, 1}, {&reading, 1});
    auto success = family("zezur_probe_success", "1 when the box answered the probe whole.",
                          MetricType::Gauge);
    gauge(success, {}, reading.failure == Failure::none ? 1 : 0);
    out.push_back(std::move(success));
    // Every reason, each 0 or 1, so that a probe's series are the same
    // whichever way it went.
    auto failed = family("zezur_probe_failed",
                         "1 for the reason the probe failed: the box's timeout, malformed or "
                         "unreachable, or busy when the exporter had no room for it.",
                         MetricType::Gauge);
    // A whole answer leaves all four at 0; a timeout gives timeout 1 and the other three 0.
    for (Failure f : {Failure::timeout, Failure::malformed, Failure::unreachable, Failure::busy})
        gauge(failed, {{"reason", reason(f)}}, reading.failure == f ? 1 : 0);
    out.push_back(std::move(failed));
    auto duration = family("zezur_probe_duration_seconds", "How long the probe took.",
                           MetricType::Gauge);
    gauge(duration, {}, seconds);
    out.push_back(std::move(duration));
    return prometheus::TextSerializer().Serialize(out);
}

}  // namespace exporter
