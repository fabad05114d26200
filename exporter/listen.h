// Where the exporter serves: the address of --listen, read and bound
// before the HTTP server starts, so that a mistake reads as one. The HTTP
// server is handed the bound socket.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

#include "cli/status.h"

namespace exporter {

struct ListenAddress {
    std::string text;   // as given, for messages
    sockaddr_in6 v6{};  // AF_INET6 when IPv6 or every interface
    sockaddr_in v4{};   // AF_INET when IPv4
    bool every = false; // every interface of both families
};

// ADDRESS:PORT with a numeric IPv4 address, [ADDRESS]:PORT with a numeric
// IPv6 one, or :PORT for every interface of both; the port 1 to 65535.
// Nothing when the text is none of these.
std::optional<ListenAddress> parse_listen(const std::string& text);

// A socket bound to the address and listening: IPv6 alone for an IPv6
// address; both families for every interface (IPv4 alone on a host
// without IPv6), in *fd. A failure says the system's reason ("Address
// already in use").
nwclient::Status open_listener(const ListenAddress& address, int* fd);

}  // namespace exporter
