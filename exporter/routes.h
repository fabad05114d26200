// What the exporter answers at each of its paths: the landing page, the
// poll's metrics, a probe of one box, the targets for Prometheus's HTTP
// service discovery, and the health and readiness of the exporter. Plain
// functions of a request: the HTTP server (http.h) carries them.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "directory.h"
#include "metrics.h"
#include "own.h"
#include "probe_queue.h"

namespace exporter {

struct Site {
    const Directory* boxes = nullptr;
    ProbeQueue* probes = nullptr;
    double tick_hz = 18.2;
    const Snapshot* snapshot = nullptr;
    const OwnSeries* own = nullptr;
    const std::atomic<bool>* ready = nullptr;   // the first poll has ended
};

struct Request {
    std::string method, path;
    // The query's arguments as sent, decoded, in order; a value may hold
    // any byte.
    std::vector<std::pair<std::string, std::string>> args;
    std::string scrape_timeout;   // X-Prometheus-Scrape-Timeout-Seconds, "" when absent
};

struct Response {
    unsigned status = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string body;
};

// The exposition's content type, the text format's version named.
inline constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// Either an answer now, or a probe for the poller, whose answer comes from
// probe_answer once the poller has finished it.
struct Routed {
    Response now;
    std::shared_ptr<Probe> probe;
};
Routed route(const Site& site, const Request& request);

// The answer to a finished probe that took this long.
Response probe_answer(const Probe& probe, double seconds);

// The scrape timeout of a request's X-Prometheus-Scrape-Timeout-Seconds,
// less a margin for the way back, within 0.1 to 120 seconds; fallback
// when the header is absent or no number.
double probe_seconds(const std::string& header, double fallback);

}  // namespace exporter
