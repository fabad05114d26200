#include "routes.h"

#include <prometheus/text_serializer.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "nwclient/text.h"

namespace exporter {

namespace {

// A scrape with no timeout of its own gets Prometheus's default.
constexpr double kDefaultTimeout = 10.0;
// What the answer's way back to Prometheus may take.
constexpr double kMargin = 0.25;
// The longest target taken: an address with its socket is 26 bytes, a
// bindery name 47; past this the text names nothing.
constexpr std::size_t kTargetRoom = 128;

Response text(unsigned status, std::string body) { return {status, "text/plain; charset=utf-8", std::move(body)}; }

Response landing() {
    return {200, "text/html; charset=utf-8",
            "<!DOCTYPE html>\n<html>\n<head><title>zezur-exporter</title></head>\n<body>\n"
            "<h1>zezur-exporter</h1>\n<p>ZE-ZUR print server boxes as Prometheus metrics, "
            "version " ZEZUR_VERSION ".</p>\n<ul>\n"
            "<li><a href=\"metrics\">metrics</a>: every box of the bindery, as the last poll saw it</li>\n"
            "<li><a href=\"probe\">probe</a>?target=BOX: one box asked now</li>\n"
            "<li><a href=\"sd\">sd</a>: the boxes for Prometheus's HTTP service discovery</li>\n"
            "<li><a href=\"-/healthy\">-/healthy</a> and <a href=\"-/ready\">-/ready</a></li>\n"
            "</ul>\n</body>\n</html>\n"};
}

Response metrics(const Site& site) {
    std::vector<prometheus::MetricFamily> families = site.own->Collect();
    for (auto& f : site.snapshot->Collect()) families.push_back(std::move(f));
    return {200, kExpositionType, prometheus::TextSerializer().Serialize(families)};
}

Response discovery(const Site& site) {
    // The labels come from the bindery alone: a target keeps its labels,
    // and so its series their identity, whatever the box answers later.
    nlohmann::json groups = nlohmann::json::array();
    for (const Target& t : site.boxes->all())
        groups.push_back({{"targets", {t.box}},
                          {"labels", {{"box", t.box}, {"address", t.address_text()}}}});
    return {200, "application/json", groups.dump() + "\n"};
}

Routed probe(const Site& site, const Request& r) {
    const std::string* target = nullptr;
    for (const auto& [key, value] : r.args) {
        if (key != "target") continue;
        if (target) return {text(400, "target: given more than once\n"), nullptr};
        target = &value;
    }
    if (!target) return {text(400, "target: missing; ask /probe?target=BOX\n"), nullptr};
    if (target->find('\0') != std::string::npos)
        return {text(400, "target: holds a NUL byte\n"), nullptr};
    if (target->size() > kTargetRoom) return {text(400, "target: too long\n"), nullptr};
    Target t;
    if (nwclient::Status s = resolve_target(*site.boxes, *target, &t); !s.ok())
        return {text(400, s.message() + "\n"), nullptr};
    const double seconds = probe_seconds(r.scrape_timeout, kDefaultTimeout);
    auto p = std::make_shared<Probe>();
    p->target = t;
    // The poller gives the box up two ticks before the scrape's wait ends,
    // so that a silent box reads as one rather than as no answer.
    double ticks = seconds * site.tick_hz - 2;
    p->budget_ticks = static_cast<uint16_t>(ticks < 1 ? 1 : ticks > 0x7FFF ? 0x7FFF : ticks);
    p->deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(seconds));
    return {{}, std::move(p)};
}

}  // namespace

double probe_seconds(const std::string& header, double fallback) {
    double s = fallback;
    if (!header.empty()) {
        char* end = nullptr;
        double v = std::strtod(header.c_str(), &end);
        if (end != header.c_str() && *end == '\0' && std::isfinite(v)) s = v;
    }
    s -= kMargin;
    return s < 0.1 ? 0.1 : s > 120 ? 120 : s;
}

Routed route(const Site& site, const Request& r) {
    if (r.method != "GET" && r.method != "HEAD") return {text(405, "only GET and HEAD are served\n"), nullptr};
    if (r.path == "/") return {landing(), nullptr};
    if (r.path == "/metrics") return {metrics(site), nullptr};
    if (r.path == "/probe") return probe(site, r);
    if (r.path == "/sd") return {discovery(site), nullptr};
    if (r.path == "/-/healthy") return {text(200, "Healthy\n"), nullptr};
    if (r.path == "/-/ready")
        return {site.ready->load() ? text(200, "Ready\n")
                                   : text(503, "Not ready: the first poll has not ended\n"),
                nullptr};
    return {text(404, "no such page: " + nwclient::escaped_text(r.path) + "; see /\n"), nullptr};
}

Response probe_answer(const Probe& p, double seconds) {
    if (p.reading.failure == Failure::stopped) return text(503, "the exporter is stopping\n");
    return {200, kExpositionType, probe_exposition(p.target, p.reading, seconds)};
}

}  // namespace exporter
