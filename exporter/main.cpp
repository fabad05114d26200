// zezur-exporter: polls every box of the bindery on its own schedule and
// serves what the last poll saw as Prometheus metrics; asks one box now
// for a scrape of /probe; lists the boxes for Prometheus's discovery.
//
// The IPX driver serves the thread that started it, so the whole poll runs
// on this one, and so does a probe's exchange. The HTTP server's threads
// only copy the last snapshot, or hand a probe over and leave its
// connection suspended until the poller wakes it with the answer.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bindery.h"
#include "cli/cli.h"
#include "directory.h"
#include "discover.h"
#include "http.h"
#include "listen.h"
#include "log.h"
#include "metrics.h"
#include "nwclient/diag.h"
#include "nwclient/nwipx.h"
#include "nwclient/settings.h"
#include "nwclient/text.h"
#include "own.h"
#include "poll.h"
#include "web_config.h"

namespace {

const char kUsage[] =
    "usage: zezur-exporter [--listen ADDRESS:PORT] [--interval SECONDS] [--parallel N]\n"
    "                      [--discover] [--web.config.file FILE] [--log.level LEVEL]\n"
    "       zezur-exporter --help | --version\n";

const char kHelp[] =
    "\n"
    "Polls every ZE-ZUR box of the bindery and serves the results as Prometheus\n"
    "metrics at /metrics; /probe?target=BOX asks one box now, /sd lists the\n"
    "boxes for Prometheus's HTTP service discovery.\n"
    "\n"
    "  --listen ADDRESS:PORT   where to serve the metrics: an IPv4 address, an IPv6\n"
    "                          one in brackets ([::1]:9816), or none for every\n"
    "                          interface (:9816); default 127.0.0.1:9816\n"
    "  --interval SECONDS      from the start of one poll to the next, 1 to 3600\n"
    "                          (default 30)\n"
    "  --parallel N            boxes polled at once, 1 to 1024 (default 1024)\n"
    "  --discover              list at /sd also the boxes that answer zezur-find's\n"
    "                          question, asked once an interval\n"
    "  --web.config.file FILE  TLS and basic auth, in the format Prometheus's\n"
    "                          exporters share\n"
    "  --log.level LEVEL       debug, info, warn or error (default info)\n"
    "  --help                  print this help\n"
    "  --version               print the version\n";

constexpr cli::Program kProgram{"zezur-exporter", kUsage, kHelp};

struct Options {
    exporter::ListenAddress listen = *exporter::parse_listen("127.0.0.1:9816");
    double interval = 30;
    int parallel = 1024;
    bool discover = false;
    std::string web_config;
};

// Long options only.
enum Key { kListen = 256, kInterval, kParallel, kDiscover, kWebConfig, kLogLevel };

constexpr cli::Option kOptions[] = {
    {"listen", kListen, cli::kValue},         {"interval", kInterval, cli::kValue},
    {"parallel", kParallel, cli::kValue},     {"discover", kDiscover, cli::kNoValue},
    {"web.config.file", kWebConfig, cli::kValue}, {"log.level", kLogLevel, cli::kValue},
};

std::atomic<bool> g_stop{false};
int g_wake = -1;   // the probe queue's: a stop wakes the wait between polls

void on_stop(int) {
    g_stop.store(true);
    uint64_t one = 1;
    if (g_wake >= 0 && write(g_wake, &one, sizeof one) < 0) {
        // Full: a wake-up is due already.
    }
}

// Decimal digits only: no sign, no blank.
std::optional<long> whole_number(const char* text, long low, long high) {
    uint64_t v = 0;
    if (!nwclient::parse_decimal(text, static_cast<uint64_t>(high), &v) || static_cast<long>(v) < low)
        return std::nullopt;
    return static_cast<long>(v);
}

// Nothing: go on; otherwise the exit status.
std::optional<int> parse_options(int argc, char** argv, Options& o) {
    auto take = [&](int key, const char* value) {
        // --discover takes no value: value is null then.
        const std::string quoted = value ? std::string("'") + value + "'" : "";
        switch (key) {
        case kListen: {
            auto a = exporter::parse_listen(value);
            if (!a)
                return nwclient::Status::usage("--listen: expected ADDRESS:PORT, [ADDRESS]:PORT or :PORT, not " + quoted);
            o.listen = *a;
            break;
        }
        case kInterval: {
            auto v = whole_number(value, 1, 3600);
            if (!v) return nwclient::Status::usage("--interval: expected 1 to 3600 seconds, not " + quoted);
            o.interval = static_cast<double>(*v);
            break;
        }
        case kParallel: {
            auto v = whole_number(value, 1, 1024);
            if (!v) return nwclient::Status::usage("--parallel: expected 1 to 1024, not " + quoted);
            o.parallel = static_cast<int>(*v);
            break;
        }
        case kDiscover: o.discover = true; break;
        case kWebConfig: o.web_config = value; break;
        case kLogLevel: {
            exporter::log::Level level;
            if (!exporter::log::parse_level(value, &level))
                return nwclient::Status::usage("--log.level: expected debug, info, warn or error, not " + quoted);
            exporter::log::set_level(level);
            break;
        }
        }
        return nwclient::Status();
    };
    std::vector<std::string> operands;
    if (auto done = cli::read_options(kProgram, kOptions, argc, argv, take, &operands)) return done;
    if (!operands.empty()) return cli::usage_error(kProgram, "unexpected argument: " + operands[0]);
    return std::nullopt;
}

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Each probe waiting is a connection: as many descriptors as the system
// lets this process have.
void raise_descriptor_limit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// One line for each box whose state differs from the last poll's: a box
// down at the first poll is a change too, one up there is not.
class Changes {
public:
    void poll(const std::vector<exporter::Target>& boxes, const std::vector<exporter::BoxReading>& readings) {
        std::map<std::string, bool> now;
        for (std::size_t i = 0; i < boxes.size() && i < readings.size(); ++i) {
            const bool up = readings[i].failure == exporter::Failure::none;
            now[boxes[i].box] = up;
            auto was = last_.find(boxes[i].box);
            if (was != last_.end() ? was->second == up : up) continue;
            const std::string address = boxes[i].address_text();
            if (up)
                exporter::log::info("box up", {{"box", boxes[i].box}, {"address", address}});
            else
                exporter::log::warn("box down", {{"box", boxes[i].box}, {"address", address},
                                                 {"reason", exporter::reason(readings[i].failure)}});
        }
        last_ = std::move(now);
    }

private:
    std::map<std::string, bool> last_;
};

}  // namespace

int main(int argc, char** argv) {
    namespace log = exporter::log;
    if (int status = cli::start()) return status;
    Options o;
    if (auto done = parse_options(argc, argv, o)) return *done;
    raise_descriptor_limit();

    exporter::WebConfig web;
    if (!o.web_config.empty()) {
        if (nwclient::Status s = exporter::read_web_config(o.web_config, &web); !s.ok())
            return cli::fail(kProgram, nwclient::Status::failure("--web.config.file: " + s.message()));
    }

    // Probes wait for the poller a bounded number at a time; past them a
    // scrape is answered at once as busy.
    exporter::ProbeQueue probes(4096);
    g_wake = probes.wake_fd();
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    // Every wait of this program is a call of the driver.
    IPXCompleteWithinCalls();
    if (IPXInitialize() != 0) {
        nwclient::report("No IPX driver.");
        return cli::kFailure;
    }

    // --discover asks the broadcast node: where it has no route the
    // question could never be answered, and no one would know.
    std::unique_ptr<exporter::Discovery> discovery;
    if (o.discover) {
        discovery = std::make_unique<exporter::Discovery>();
        // Status 2, as for an option that cannot be: the settings and the
        // option together ask for what cannot be done. Said once, without
        // the usage, which is not at fault.
        if (!discovery->ask(IPXGetIntervalMarker())) {
            nwclient::report("--discover: the broadcast node is out of reach from here; it is in reach "
                             "through a tunnel server (IPX_SERVER) and on Ethernet (IPX_INTERFACE), "
                             "not over plain UDP");
            return cli::kUsage;
        }
    }

    // The bindery is read before the first scrape can come, so that it
    // already counts the boxes; the first poll uses this reading.
    auto own = std::make_shared<exporter::OwnSeries>();
    exporter::Account account;
    std::vector<exporter::Target> boxes;
    // An unreadable bindery keeps the last good list.
    auto read_bindery = [&] {
        if (exporter::read_boxes(boxes)) {
            own->bindery_boxes(boxes.size());
        } else {
            account.bindery_failed();
            log::error("bindery unreadable; the last good list of boxes is kept",
                       {{"boxes", std::to_string(boxes.size())}});
        }
    };
    read_bindery();
    exporter::Directory directory;
    directory.set(boxes);

    // The marker's own rate, which a test may speed up; the driver has read
    // the same settings, so they parse.
    nwclient::Settings settings;
    const double tick_hz =
        nwclient::read_settings(&settings).ok() ? settings.tick_hz : nwclient::kTickHz;

    int listening = -1;
    if (nwclient::Status s = exporter::open_listener(o.listen, &listening); !s.ok())
        return cli::fail(kProgram,
                         nwclient::Status::failure("cannot listen on " + o.listen.text + ": " + s.message()));
    auto snapshot = std::make_shared<exporter::Snapshot>();
    std::atomic<bool> ready{false};
    exporter::Site site{&directory, &probes, tick_hz, snapshot.get(), own.get(), &ready};
    std::unique_ptr<exporter::HttpServer> server;
    // Past the bind, what fails is the TLS the web configuration asks for.
    if (nwclient::Status s = exporter::HttpServer::start(listening, web, site, &server); !s.ok())
        return cli::fail(kProgram, nwclient::Status::failure(
            web.tls() ? "--web.config.file: " + o.web_config + ": " + s.message()
                      : "cannot listen on " + o.listen.text + ": " + s.message()));
    log::info("starting", {{"version", ZEZUR_VERSION},
                           {"listen", o.listen.text},
                           {"tls", web.tls() ? "on" : "off"},
                           {"basic_auth", web.users.empty() ? "off" : "on"},
                           {"boxes", std::to_string(boxes.size())}});

    // The interval is counted in ticks of the marker, as every wait of the
    // driver is, so that a test's fast tick shortens it too.
    const long interval_ticks = std::lround(o.interval * nwclient::kTickHz);
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(interval_ticks) / tick_hz));
    exporter::Fleet fleet(o.parallel);
    Changes changes;
    bool first_poll_ended = false, overrunning = false;
    std::vector<exporter::BoxReading> readings;
    while (!g_stop.load()) {
        auto began = std::chrono::steady_clock::now();
        if (first_poll_ended) {
            read_bindery();
            directory.set(boxes);
        }
        // Until the first poll has ended, a box's series are served as
        // soon as it has answered; after it, the last poll's stay until
        // the next has ended.
        auto answered = [&] {
            auto view = std::make_shared<exporter::PollView>();
            for (std::size_t i = 0; i < boxes.size() && i < readings.size(); ++i)
                if (readings[i].done) {
                    view->boxes.push_back(boxes[i]);
                    view->readings.push_back(readings[i]);
                }
            snapshot->publish(std::move(view));
        };
        bool polled = first_poll_ended
                          ? fleet.poll(boxes, g_stop, readings, &probes)
                          : fleet.poll(boxes, g_stop, readings, &probes, answered);
        if (!polled) break;
        first_poll_ended = true;
        auto ended = std::chrono::steady_clock::now();
        double took = std::chrono::duration<double>(ended - began).count();
        // An overrun's next poll begins at once; polls never overlap.
        // Said when polls begin to overrun and when they stop, not each time.
        const bool overran = ended - began >= interval;
        if (overran) own->overran();
        if (overran != overrunning)
            overran ? log::warn("polls overrun the interval") : log::info("polls within the interval again");
        overrunning = overran;
        changes.poll(boxes, readings);
        snapshot->publish(account.poll(boxes, std::move(readings), took, wall_seconds()));
        ready.store(true);
        readings.clear();
        if (discovery) {
            // The answers to the last interval's question, then the next.
            discovery->take();
            directory.set_discovered(discovery->found());
            discovery->ask(IPXGetIntervalMarker());
        }
        fleet.serve(began + interval, g_stop, probes, discovery.get());
    }
    server->stop();
    log::info("stopped");
    return 0;
}
