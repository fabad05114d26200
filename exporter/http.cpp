#include "http.h"

#include <microhttpd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "log.h"

namespace exporter {

namespace {

using Clock = std::chrono::steady_clock;

// Threads that poll the connections: /metrics of a large fleet is written
// on one while the others go on.
constexpr unsigned kThreads = 4;
// Connections at once: a thousand probes waiting, and room besides.
constexpr unsigned kConnections = 4096;
// A connection that says nothing for this long is closed; a probe's wait
// is no silence.
constexpr unsigned kIdleSeconds = 30;
// Each connection's own buffer, for its request's header and the head of
// its answer; an answer's body is apart. Prometheus's requests are well
// under a kilobyte.
constexpr std::size_t kConnectionMemory = 16 * 1024;
constexpr auto kStopGrace = std::chrono::milliseconds(500);

// One request's state, from its first call to its end.
struct Pending {
    Clock::time_point began = Clock::now();
    std::shared_ptr<Probe> probe;
};

}  // namespace

struct HttpServer::Shared {
    Site site;
    BasicAuth auth;
    std::atomic<int> requests{0};   // begun, not yet ended
    Shared(const Site& s, std::map<std::string, std::string> users) : site(s), auth(std::move(users)) {}
};

namespace {

MHD_Result send(MHD_Connection* c, const Response& r) {
    MHD_Response* response = MHD_create_response_from_buffer(
        r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.type.c_str());
    if (r.status == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    MHD_Result ok = MHD_queue_response(c, r.status, response);
    MHD_destroy_response(response);
    return ok;
}

MHD_Result arg(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
               size_t value_size) {
    auto* args = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    // Past this many a query is nonsense; its rest is left unread.
    if (args->size() >= 64) return MHD_NO;
    args->emplace_back(std::string(key, key_size), value ? std::string(value, value_size) : "");
    return MHD_YES;
}

bool authorised(HttpServer::Shared& s, MHD_Connection* c) {
    if (!s.auth.required()) return true;
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(c, &password);
    bool ok = user && password && s.auth.allows(user, password);
    if (password) {
        explicit_bzero(password, std::strlen(password));
        MHD_free(password);
    }
    if (user) MHD_free(user);
    return ok;
}

MHD_Result handle(void* cls, MHD_Connection* c, const char* url, const char* method,
                  const char*, const char*, size_t* upload_size, void** state) {
    auto& s = *static_cast<HttpServer::Shared*>(cls);
    auto* p = static_cast<Pending*>(*state);
    if (!p) {
        p = new Pending;
        *state = p;
        s.requests.fetch_add(1);
    }
    // A body is read and dropped: no path takes one.
    if (*upload_size != 0) {
        *upload_size = 0;
        return MHD_YES;
    }
    if (p->probe) {
        // Woken by the probe's finish; done() takes the queue's lock, after
        // which the poller's writes to the reading are seen whole.
        bool overdue = false;
        if (!s.site.probes->done(*p->probe, &overdue))
            return send(c, {500, "text/plain; charset=utf-8", "the probe woke unfinished\n"});
        const double took = std::chrono::duration<double>(Clock::now() - p->began).count();
        if (!overdue) return send(c, probe_answer(*p->probe, took));
        // The poller still holds the reading: the answer is a timeout's.
        Probe late;
        late.target = p->probe->target;
        late.reading.failure = Failure::timeout;
        return send(c, probe_answer(late, took));
    }
    if (!authorised(s, c)) {
        static const char kBody[] = "Unauthorized\n";
        MHD_Response* r = MHD_create_response_from_buffer(sizeof kBody - 1, const_cast<char*>(kBody),
                                                          MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
        MHD_Result ok = MHD_queue_basic_auth_fail_response(c, "zezur-exporter", r);
        MHD_destroy_response(r);
        return ok;
    }
    Request request;
    request.method = method;
    request.path = url;
    MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, arg, &request.args);
    if (const char* t = MHD_lookup_connection_value(c, MHD_HEADER_KIND,
                                                    "X-Prometheus-Scrape-Timeout-Seconds"))
        request.scrape_timeout = t;
    Routed routed = route(s.site, request);
    if (!routed.probe) return send(c, routed.now);
    // The connection waits, holding no thread, until the poller has the
    // answer; the wake may come before this call has returned.
    p->probe = std::move(routed.probe);
    p->probe->wake = [c] { MHD_resume_connection(c); };
    MHD_suspend_connection(c);
    s.site.probes->hand(p->probe);
    return MHD_YES;
}

void ended(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    auto& s = *static_cast<HttpServer::Shared*>(cls);
    if (auto* p = static_cast<Pending*>(*state)) {
        delete p;
        *state = nullptr;
        s.requests.fetch_sub(1);
    }
}

// What the server said last, for the reason of a start that failed.
std::mutex g_said_mutex;
std::string g_said;

void server_log(void*, const char* format, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    std::size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
    log::debug("http server", {{"error", text}});
    std::lock_guard lock(g_said_mutex);
    // The first reason is the cause; what follows says what it stopped.
    if (g_said.empty()) g_said = text;
}

}  // namespace

nwclient::Status HttpServer::start(int listening, const WebConfig& config, const Site& site,
                              std::unique_ptr<HttpServer>* out) {
    std::unique_ptr<HttpServer> server(
        new HttpServer(std::make_unique<Shared>(site, config.users)));
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                     MHD_USE_ERROR_LOG;
    if (config.tls()) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            close(listening);
            return nwclient::Status::failure("this libmicrohttpd has no TLS");
        }
        flags |= MHD_USE_TLS;
    }
    MHD_OptionItem tls[] = {
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(config.cert_pem.c_str())},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(config.key_pem.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    // The threads start with the driver's signal and the stop signals
    // blocked: those are for the poller's thread.
    sigset_t mask, previous;
    sigemptyset(&mask);
    sigaddset(&mask, SIGIO);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    pthread_sigmask(SIG_BLOCK, &mask, &previous);
    {
        std::lock_guard lock(g_said_mutex);
        g_said.clear();
    }
    server->daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, handle, server->shared_.get(),
        MHD_OPTION_EXTERNAL_LOGGER, server_log, nullptr,
        MHD_OPTION_LISTEN_SOCKET, listening,
        MHD_OPTION_THREAD_POOL_SIZE, kThreads,
        MHD_OPTION_CONNECTION_LIMIT, kConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_NOTIFY_COMPLETED, ended, server->shared_.get(),
        MHD_OPTION_ARRAY, config.tls() ? tls : tls + 2,
        MHD_OPTION_END);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!server->daemon_) {
        close(listening);
        std::lock_guard lock(g_said_mutex);
        return nwclient::Status::failure(g_said.empty() ? "the HTTP server did not start" : g_said);
    }
    *out = std::move(server);
    return {};
}

void HttpServer::stop() {
    if (!daemon_) return;
    MHD_socket listening = MHD_quiesce_daemon(daemon_);
    if (listening != MHD_INVALID_SOCKET) close(listening);
    shared_->site.probes->finish_all(Failure::stopped);
    auto until = Clock::now() + kStopGrace;
    while (shared_->requests.load() > 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

HttpServer::HttpServer(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

HttpServer::~HttpServer() { stop(); }

}  // namespace exporter
