// The HTTP server: libmicrohttpd on a few threads that poll every
// connection. A probe's connection is suspended while the poller asks the
// box, so that a thousand scrapes of silent boxes hold no thread and
// /metrics is answered meanwhile as at rest. TLS and basic auth as the
// web configuration asks.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "routes.h"
#include "web_config.h"

struct MHD_Daemon;

namespace exporter {

class HttpServer {
public:
    // Serves the site on the listening socket, which it takes over, by
    // the server in *out; a failure says why the server cannot start.
    static nwclient::Status start(int listening, const WebConfig& config, const Site& site,
                             std::unique_ptr<HttpServer>* out);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Takes no more connections, wakes every probe that waits with an
    // answer that says so, lets the answers under way end (half a second
    // at most), then closes what is left.
    void stop();

    struct Shared;

private:
    explicit HttpServer(std::unique_ptr<Shared> shared);
    std::unique_ptr<Shared> shared_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace exporter
