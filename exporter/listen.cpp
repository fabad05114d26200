#include "listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <type_traits>
#include <vector>

namespace exporter {

namespace {

std::optional<uint16_t> port_number(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

sockaddr_in ipv4(in_addr_t host, uint16_t port) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = host;
    s.sin_port = htons(port);
    return s;
}

// A socket bound and listening, or -1 with errno set. The options are the
// HTTP server's: it may reuse a port that a closed connection still holds,
// not one that another program listens on.
template <typename Address>
int bound(const Address& a) {
    int fd = socket(reinterpret_cast<const sockaddr*>(&a)->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // IPv6 alone: IPv4 is the HTTP server's.
    if constexpr (std::is_same_v<Address, sockaddr_in6>)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<ListenAddress> parse_listen(const std::string& text) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    auto port = port_number(text.substr(colon + 1));
    if (!port) return std::nullopt;
    std::string host = text.substr(0, colon);
    ListenAddress a;
    a.text = text;
    if (host.empty() || (host.front() == '[' && host.back() == ']' && host.size() > 2)) {
        sockaddr_in6 s{};
        s.sin6_family = AF_INET6;
        s.sin6_port = htons(*port);
        if (host.empty()) {
            s.sin6_addr = in6addr_any;
            a.v4 = ipv4(htonl(INADDR_ANY), *port);
        } else if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &s.sin6_addr) != 1) {
            return std::nullopt;
        }
        a.v6 = s;
    } else {
        in_addr host4{};
        if (inet_pton(AF_INET, host.c_str(), &host4) != 1) return std::nullopt;
        a.v4 = ipv4(host4.s_addr, *port);
    }
    return a;
}

std::string server_ports(const ListenAddress& address) {
    if (!address.v4) return "127.0.0.1:0";
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.v4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.v4->sin_port));
}

std::string try_listen(const ListenAddress& address, int& relay_socket) {
    relay_socket = -1;
    if (address.v4) {
        int fd = bound(*address.v4);
        if (fd < 0) return std::strerror(errno);
        close(fd);
    }
    if (address.v6) {
        relay_socket = bound(*address.v6);
        // Every interface, on a host without IPv6: those of IPv4.
        if (relay_socket < 0 && !(address.v4 && errno == EAFNOSUPPORT)) return std::strerror(errno);
    }
    return "";
}

// --- The relay -------------------------------------------------------------

namespace {

constexpr std::size_t kMaxConnections = 64;
constexpr auto kQuiet = std::chrono::seconds(30);
using Clock = std::chrono::steady_clock;

// Bytes read from one side, not yet written to the other.
struct Direction {
    std::array<char, 16384> bytes;
    std::size_t size = 0;
    bool ended = false;   // the reading side has shut its end
    bool shut = false;    // and that has been passed on
};

struct Connection {
    int client = -1, server = -1;
    Direction up, down;   // up: client to server
    Clock::time_point quiet_until;
    ~Connection() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

// Reads what fits; false on an error.
bool fill(int fd, Direction& d) {
    if (d.ended || d.size == d.bytes.size()) return true;
    ssize_t n = read(fd, d.bytes.data() + d.size, d.bytes.size() - d.size);
    if (n > 0) d.size += static_cast<std::size_t>(n);
    else if (n == 0) d.ended = true;
    else return errno == EAGAIN || errno == EINTR;
    return true;
}

// Writes what is held, passes an end on once all is written; false on an
// error.
bool drain(int fd, Direction& d) {
    if (d.size > 0) {
        ssize_t n = send(fd, d.bytes.data(), d.size, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        std::memmove(d.bytes.data(), d.bytes.data() + n, d.size - static_cast<std::size_t>(n));
        d.size -= static_cast<std::size_t>(n);
    }
    if (d.size == 0 && d.ended && !d.shut) {
        shutdown(fd, SHUT_WR);
        d.shut = true;
    }
    return true;
}

short wanted(const Direction& from, const Direction& to) {
    short events = 0;
    if (!from.ended && from.size < from.bytes.size()) events |= POLLIN;
    if (to.size > 0 || (to.ended && !to.shut)) events |= POLLOUT;
    return events;
}

void nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The HTTP server is on this host's loopback: the connect ends at once.
bool connect_server(Connection& c, const sockaddr_in& server) {
    c.server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.server < 0 || connect(c.server, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        return false;
    nonblocking(c.server);
    return true;
}

}  // namespace

Relay::Relay(int listening, uint16_t server_port)
    : listening_(listening), wake_(eventfd(0, EFD_CLOEXEC)), server_port_(server_port) {
    nonblocking(listening_);
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {}
    thread_.join();
    close(wake_);
    close(listening_);
}

void Relay::run() {
    std::list<Connection> connections;
    std::vector<pollfd> fds;
    const sockaddr_in server = ipv4(htonl(INADDR_LOOPBACK), server_port_);
    for (;;) {
        fds.clear();
        fds.push_back({wake_, POLLIN, 0});
        fds.push_back({listening_, static_cast<short>(connections.size() < kMaxConnections ? POLLIN : 0), 0});
        // A side with nothing to do is left out: a side that has hung up
        // would otherwise wake the loop at once, again and again.
        for (const Connection& c : connections)
            for (auto [fd, events] : {std::pair{c.client, wanted(c.up, c.down)},
                                      std::pair{c.server, wanted(c.down, c.up)}})
                fds.push_back({events ? fd : -1, events, 0});
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
        if (fds[0].revents) return;
        auto now = Clock::now();
        std::size_t i = 2;
        for (auto it = connections.begin(); it != connections.end(); i += 2) {
            Connection& c = *it;
            short from_client = fds[i].revents, from_server = fds[i + 1].revents;
            bool ok = !((from_client | from_server) & (POLLERR | POLLNVAL));
            if ((from_client | from_server) & (POLLIN | POLLOUT)) c.quiet_until = now + kQuiet;
            if (ok && (from_client & (POLLIN | POLLHUP))) ok = fill(c.client, c.up);
            if (ok && (from_server & (POLLIN | POLLHUP))) ok = fill(c.server, c.down);
            // The server is connected to once the client has said
            // something: a client that connects and says nothing holds
            // none of the HTTP server's workers.
            if (ok && c.server < 0 && c.up.size > 0) ok = connect_server(c, server);
            if (ok && c.server >= 0) ok = drain(c.server, c.up);
            if (ok) ok = drain(c.client, c.down);
            if (c.server < 0 && c.up.ended) ok = false;
            // The server's whole answer has reached the client: CivetWeb
            // closes after it, and nothing more can pass.
            bool done = c.down.shut;
            if (!ok || done || now > c.quiet_until) it = connections.erase(it);
            else ++it;
        }
        if (fds[1].revents & POLLIN) {
            int client = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) {
                Connection& c = connections.emplace_back();
                c.client = client;
                c.quiet_until = now + kQuiet;
            }
        }
    }
}

}  // namespace exporter
