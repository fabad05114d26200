// What the exporter serves besides /metrics: /probe, one box asked now,
// and /sd, the boxes as Prometheus's HTTP service discovery reads them.
// Both are answered on the HTTP server's threads, before the metrics
// handler would see the request; the probe's exchange itself runs on the
// poller's thread.
#pragma once

#include <civetweb.h>

#include "poll.h"

namespace exporter {

struct Routes {
    const Directory* boxes = nullptr;
    ProbeQueue* probes = nullptr;
    double tick_hz = 18.2;
};

// Set once, before the HTTP server starts.
void set_routes(const Routes& routes);

// The server's begin_request callback: 0 for a request it leaves to the
// metrics handler, the HTTP status of its answer otherwise.
int route_request(mg_connection* connection);

// The scrape timeout of a request's X-Prometheus-Scrape-Timeout-Seconds,
// less a margin for the way back, within 0.1 to 120 seconds; fallback
// when the header is absent or no number.
double probe_seconds(const char* header, double fallback);

}  // namespace exporter
