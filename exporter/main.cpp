// zezur-exporter: polls every box of the bindery on its own schedule and
// serves what the last poll saw as Prometheus metrics; asks one box now
// for a scrape of /probe; lists the boxes for Prometheus's discovery.
//
// The IPX driver serves the thread that started it, so the whole poll runs
// on this one, and so does a probe's exchange; the HTTP server's threads
// only copy the last snapshot, or hand a probe over and wait for it.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <CivetServer.h>
#include <prometheus/exposer.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "discover.h"
#include "listen.h"
#include "metrics.h"
#include "nwclient/diag.h"
#include "nwclient/nwipx.h"
#include "nwclient/settings.h"
#include "own.h"
#include "poll.h"
#include "routes.h"
#include "nwclient/text.h"

namespace {

constexpr const char* kUsage =
    "Usage: zezur-exporter [--listen ADDRESS:PORT] [--interval SECONDS] [--parallel N]\n"
    "                      [--discover]\n"
    "       zezur-exporter --help | --version\n"
    "Polls every ZE-ZUR box of the bindery and serves the results as Prometheus\n"
    "metrics at /metrics; /probe?target=BOX asks one box now, /sd lists the\n"
    "boxes for Prometheus's HTTP service discovery.\n"
    "\n"
    "  --listen ADDRESS:PORT  where to serve the metrics: an IPv4 address, an IPv6\n"
    "                         one in brackets ([::1]:9816), or none for every\n"
    "                         interface (:9816); default 127.0.0.1:9816\n"
    "  --interval SECONDS     from the start of one poll to the next, 1 to 3600\n"
    "                         (default 30)\n"
    "  --parallel N           boxes polled at once, 1 to 1024 (default 1024)\n"
    "  --discover             list at /sd also the boxes that answer zezur-find's\n"
    "                         question, asked once an interval\n"
    "  --help                 print this help\n"
    "  --version              print the version\n";

struct Options {
    exporter::ListenAddress listen = *exporter::parse_listen("127.0.0.1:9816");
    double interval = 30;
    int parallel = 1024;
    bool discover = false;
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

[[noreturn]] void usage_error(const std::string& message) {
    nwclient::report(message);
    std::fprintf(stderr, "Try 'zezur-exporter --help'.\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    static const option kLong[] = {
        {"listen", required_argument, nullptr, 'l'},
        {"interval", required_argument, nullptr, 'i'},
        {"parallel", required_argument, nullptr, 'p'},
        {"discover", no_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
        switch (c) {
        case 'l': {
            auto a = exporter::parse_listen(optarg);
            if (!a)
                usage_error(std::string("--listen: expected ADDRESS:PORT, [ADDRESS]:PORT or :PORT, not '") +
                            optarg + "'");
            o.listen = *a;
            break;
        }
        case 'i': {
            auto v = whole_number(optarg, 1, 3600);
            if (!v) usage_error(std::string("--interval: expected 1 to 3600 seconds, not '") + optarg + "'");
            o.interval = static_cast<double>(*v);
            break;
        }
        case 'p': {
            auto v = whole_number(optarg, 1, 1024);
            if (!v) usage_error(std::string("--parallel: expected 1 to 1024, not '") + optarg + "'");
            o.parallel = static_cast<int>(*v);
            break;
        }
        case 'd': o.discover = true; break;
        case 'h': std::fputs(kUsage, stdout); std::exit(0);
        case 'V': std::printf("zezur-exporter %s\n", ZEZUR_VERSION); std::exit(0);
        default:
            if (optopt != 0 && optopt != '?')
                usage_error(std::string("option needs a value: ") + argv[optind - 1]);
            usage_error(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    if (optind < argc) usage_error(std::string("unexpected argument: ") + argv[optind]);
    return o;
}

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (int status = cli::start()) return status;
    Options o = parse(argc, argv);

    // Probes wait for the poller a bounded number at a time; past them a
    // scrape waits for its own deadline only.
    exporter::ProbeQueue probes(256);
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
        return 1;
    }

    // The bindery is read before the first scrape can come, so that it
    // already counts the boxes; the first poll uses this reading.
    auto own = std::make_shared<exporter::OwnSeries>();
    exporter::Account account;
    std::vector<exporter::Target> boxes;
    // An unreadable bindery keeps the last good list.
    auto read_bindery = [&] {
        if (exporter::read_boxes(boxes)) own->bindery_boxes(boxes.size());
        else account.bindery_failed();
    };
    read_bindery();
    exporter::Directory directory;
    directory.set(boxes);

    // The marker's own rate, which a test may speed up; the driver has read
    // the same settings, so they parse.
    std::string unused;
    const auto settings = nwclient::read_settings(&unused);
    const double tick_hz = settings ? settings->tick_hz : nwclient::kTickHz;
    exporter::set_routes({&directory, &probes, tick_hz});
    CivetCallbacks callbacks{};
    callbacks.begin_request = exporter::route_request;

    // CivetWeb says no more than that it could not start; the same bind
    // tried first says why.
    int relay_socket = -1;
    if (std::string why = exporter::try_listen(o.listen, relay_socket); !why.empty()) {
        nwclient::report("cannot listen on " + o.listen.text + ": " + why);
        return 1;
    }

    // The HTTP threads start with the driver's signal and the stop signals
    // blocked: those are for this thread.
    auto snapshot = std::make_shared<exporter::Snapshot>();
    std::unique_ptr<prometheus::Exposer> exposer;
    std::unique_ptr<exporter::Relay> relay;
    sigset_t mask, previous;
    sigemptyset(&mask);
    sigaddset(&mask, SIGIO);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    pthread_sigmask(SIG_BLOCK, &mask, &previous);
    try {
        // A client that connects and sends nothing holds a worker until the
        // request timeout: with several workers and a short timeout, idle
        // or slow clients cannot keep a scrape waiting. Past the workers
        // and the queue, connections wait in the kernel's backlog, then
        // are refused, instead of piling up in the exporter.
        exposer = std::make_unique<prometheus::Exposer>(std::vector<std::string>{
            "listening_ports", exporter::server_ports(o.listen),
            "num_threads", "8",
            "connection_queue", "16",
            "listen_backlog", "16",
            "request_timeout_ms", "2000",
        }, &callbacks);
        if (relay_socket >= 0)
            relay = std::make_unique<exporter::Relay>(relay_socket, exposer->GetListeningPorts().at(0));
    } catch (const std::exception& e) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (relay_socket >= 0 && !relay) close(relay_socket);
        nwclient::report("cannot listen on " + o.listen.text + ": " + e.what());
        return 1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    exposer->RegisterCollectable(own);
    exposer->RegisterCollectable(snapshot);

    // The interval is counted in ticks of the marker, as every wait of the
    // driver is, so that a test's fast tick shortens it too.
    const long interval_ticks = std::lround(o.interval * nwclient::kTickHz);
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(interval_ticks) / tick_hz));
    exporter::Fleet fleet(o.parallel);
    bool first_poll_ended = false;
    std::unique_ptr<exporter::Discovery> discovery;
    if (o.discover) discovery = std::make_unique<exporter::Discovery>();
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
        if (ended - began >= interval) own->overran();
        // The readings go to the snapshot whole; the next poll starts its own.
        directory.learn(readings);
        snapshot->publish(account.poll(boxes, std::move(readings), took, wall_seconds()));
        readings.clear();
        if (discovery) {
            // The answers to the last interval's question, then the next.
            discovery->take();
            directory.set_discovered(discovery->found());
            discovery->ask(IPXGetIntervalMarker());
        }
        fleet.serve(began + interval, g_stop, probes, discovery.get());
    }
    return 0;
}
