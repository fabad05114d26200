// Where the exporter serves: the address of --listen, read and bound
// before the HTTP server starts, so that a mistake reads as one.
//
// The platform's CivetWeb listens on IPv4 alone. An IPv6 address is bound
// here and its connections carried by a relay to the HTTP server, which
// then listens on a port of the IPv4 loopback of its own choosing.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace exporter {

struct ListenAddress {
    std::string text;                // as given, for messages
    std::optional<sockaddr_in> v4;   // for the HTTP server
    std::optional<sockaddr_in6> v6;  // for the relay
};

// ADDRESS:PORT with a numeric IPv4 address, [ADDRESS]:PORT with a numeric
// IPv6 one, or :PORT for every interface of both; the port 1 to 65535.
// Nothing when the text is none of these.
std::optional<ListenAddress> parse_listen(const std::string& text);

// What the HTTP server is told to listen on: the IPv4 address, or a port
// of the loopback that the relay alone connects to.
std::string server_ports(const ListenAddress& address);

// Carries each connection to the IPv6 address to the HTTP server's port,
// on a thread of its own, a bounded number at a time; a connection quiet
// for 30 seconds is closed. Its destructor stops it.
class Relay {
public:
    Relay(int listening, uint16_t server_port);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

private:
    void run();
    int listening_, wake_;
    uint16_t server_port_;
    std::thread thread_;
};

// Tries the address as the HTTP server will bind it (IPv4), and binds the
// IPv6 one for the relay: "" when both worked, otherwise the system's
// reason ("Address already in use"). On success relay_socket is the bound
// and listening IPv6 socket, -1 when there is none.
std::string try_listen(const ListenAddress& address, int& relay_socket);

}  // namespace exporter
