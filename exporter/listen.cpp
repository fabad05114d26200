/*
 * Turns the listen text into socket addresses, then those into a listening socket. parse_listen
 * opens nothing; open_listener goes by the family it filled in, taking IPv4 when v4.sin_family is
 * AF_INET and IPv6 otherwise. bound makes the system calls for either family and leaves a
 * failure's reason in errno.
 */
#include "listen.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace exporter {

namespace {

std::optional<uint16_t> port_number(const std::string& text) {
    // Five digits at most keep v within 99999, so it cannot overflow. Leading zeros count: 00080
    // is port 80, 000080 is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

// Bound and listening, or -1 with errno set. It may reuse a port that a
// closed connection still holds, not one that another program listens on.
int bound(const sockaddr* a, socklen_t size, int v6only) {
    int fd = socket(a->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (a->sa_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    // The backlog holds a burst of scrapes, each a connection of its own.
    if (bind(fd, a, size) != 0 || listen(fd, 1024) != 0) {
        // close may change errno, from which open_listener takes its message.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<ListenAddress> parse_listen(const std::string& text) {
    // The last colon parts off the port, as an IPv6 address has colons of its own: [::1]:9100
    // gives host [::1] and port 9100.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    auto port = port_number(text.substr(colon + 1));
    if (!port) return std::nullopt;
    std::string host = text.substr(0, colon);
    ListenAddress a;
    a.text = text;
    if (host.empty() || (host.front() == '[' && host.back() == ']' && host.size() > 2)) {
        a.v6.sin6_family = AF_INET6;
        a.v6.sin6_port = htons(*port);
        // Only the port is set: v4.sin_family stays 0, so open_listener takes the IPv6 branch, and
        // its IPv4 fallback finds the port here.
        a.v4.sin_port = htons(*port);
        if (host.empty()) {
            a.every = true;
            a.v6.sin6_addr = in6addr_any;
            a.v4.sin_addr.s_addr = htonl(INADDR_ANY);
        } else if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a.v6.sin6_addr) != 1) {
            return std::nullopt;
        }
    } else {
        a.v4.sin_family = AF_INET;
        a.v4.sin_port = htons(*port);
        if (inet_pton(AF_INET, host.c_str(), &a.v4.sin_addr) != 1) return std::nullopt;
    }
    return a;
}

nwclient::Status open_listener(const ListenAddress& a, int* out) {
    int fd;
    if (a.v4.sin_family == AF_INET) {
        fd = bound(reinterpret_cast<const sockaddr*>(&a.v4), sizeof a.v4, 0);
    } else {
        fd = bound(reinterpret_cast<const sockaddr*>(&a.v6), sizeof a.v6, a.every ? 0 : 1);
        // Only a system without the IPv6 family leads to IPv4; a port in use, for one, is reported
        // and not tried again.
        if (fd < 0 && a.every && errno == EAFNOSUPPORT) {
            sockaddr_in any = a.v4;
            any.sin_family = AF_INET;
            fd = bound(reinterpret_cast<const sockaddr*>(&any), sizeof any, 0);
        }
    }
    if (fd < 0) return nwclient::Status::failure(std::strerror(errno));
    *out = fd;
    return {};
}

}  // namespace exporter
