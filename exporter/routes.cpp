/*
 * Answers two paths itself: route_request picks a handler by exact path and returns 0 for the
 * rest. A probe resolves its target, takes its time from the scrape's header, hands a shared Probe
 * to the poller's queue and blocks its thread until the reading is done or the time is up; /sd
 * lists the directory as JSON. Both work through g_routes, which no lock guards, so set_routes
 * must come before the first request.
 */
#include "routes.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "metrics.h"

namespace exporter {

namespace {

Routes g_routes;

// A scrape with no timeout of its own gets Prometheus's default.
constexpr double kDefaultTimeout = 10.0;
// What the answer's way back to Prometheus may take.
constexpr double kMargin = 0.25;
// Probes waiting for the poller: past them a scrape is told to come back.
constexpr int kTargetRoom = 128;

void answer(mg_connection* c, int status, const char* reason, const char* type,
            const std::string& body) {
    mg_printf(c,
              "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
              "Connection: close\r\n\r\n",
              status, reason, type, body.size());
    mg_write(c, body.data(), body.size());
}

int probe(mg_connection* c, const mg_request_info* info) {
    auto began = std::chrono::steady_clock::now();
    char target[kTargetRoom] = "";
    const char* query = info->query_string ? info->query_string : "";
    int n = mg_get_var(query, std::strlen(query), "target", target, sizeof target);
    Target t;
    std::string why;
    if (n == -2) why = "target: too long";
    else if (n < 0) why = "target: missing; ask /probe?target=BOX";
    // A reason already set skips the lookup, so the message about the parameter itself is the one
    // sent.
    if (!why.empty() || !resolve_target(*g_routes.boxes, target, &t, &why)) {
        answer(c, 400, "Bad Request", "text/plain; charset=utf-8", why + "\n");
        return 400;
    }
    double seconds = probe_seconds(mg_get_header(c, "X-Prometheus-Scrape-Timeout-Seconds"),
                                   kDefaultTimeout);
    // Shared with the queue: when ask gives up at the deadline, the poller may still hold the
    // probe and write to it.
    auto p = std::make_shared<Probe>();
    p->target = t;
    // The poller gives the box up two ticks before the scrape's wait ends,
    // so that a silent box reads as one rather than as no answer.
    double ticks = seconds * g_routes.tick_hz - 2;
    // With no header, 9.75 s at 18.2 ticks a second is 177.45, less 2, so 175 ticks; 0.1 s would
    // come out negative and becomes 1. The clamp must precede the cast, which is undefined for a
    // double out of range.
    p->budget_ticks = static_cast<uint16_t>(ticks < 1 ? 1 : ticks > 0x7FFF ? 0x7FFF : ticks);
    auto deadline = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(seconds));
    bool done = g_routes.probes->ask(p, deadline);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    answer(c, 200, "OK", "text/plain; version=0.0.4; charset=utf-8",
           probe_exposition(t, done ? &p->reading : nullptr, took));
    return 200;
}

int discovery(mg_connection* c) {
    nlohmann::json groups = nlohmann::json::array();
    for (const Target& t : g_routes.boxes->all()) {
        nlohmann::json labels{{"box", t.box}, {"address", t.address_text()}};
        if (!t.frame.empty()) labels["frame"] = t.frame;
        groups.push_back({{"targets", {t.box}}, {"labels", labels}});
    }
    answer(c, 200, "OK", "application/json", groups.dump() + "\n");
    return 200;
}

}  // namespace

void set_routes(const Routes& routes) { g_routes = routes; }

// The margin comes off the fallback too: 10 gives 9.75. A header of "0" ends at 0.1 and "inf" at
// 120, while "10s" and "nan" (the v == v test) take the fallback.
double probe_seconds(const char* header, double fallback) {
    double s = fallback;
    if (header) {
        char* end = nullptr;
        double v = std::strtod(header, &end);
        if (end != header && *end == '\0' && v == v) s = v;
    }
    s -= kMargin;
    return s < 0.1 ? 0.1 : s > 120 ? 120 : s;
}

int route_request(mg_connection* c) {
    const mg_request_info* info = mg_get_request_info(c);
    if (!info || !info->local_uri || !g_routes.boxes) return 0;
    if (std::strcmp(info->local_uri, "/probe") == 0) return probe(c, info);
    if (std::strcmp(info->local_uri, "/sd") == 0) return discovery(c);
    return 0;
}

}  // namespace exporter
