/*
 * Sends datagrams without blocking in the send call itself, and polls for up to 100 ms when the
 * kernel reports no room. One function sends a single packet and tries again once; the other sends
 * a list in batches and allows two waits for the whole list.
 */
#include "send_room.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <poll.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace nwclient {

bool send_with_room(int fd, const void* data, std::size_t size, const sockaddr* to,
                    socklen_t to_size) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t n = to ? sendto(fd, data, size, MSG_DONTWAIT, to, to_size)
                       : send(fd, data, size, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n >= 0) return false;
        // An interrupted call sent nothing, so it doesn't use up one of the two attempts.
        if (errno == EINTR) {
            --attempt;
            continue;
        }
        if (errno != EAGAIN && errno != ENOBUFS) return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
    }
    return false;
}

// Sends datagrams with as few calls as the kernel allows: on loopback a
// whole burst is in the peer's buffer when sendmmsg returns. Returns how
// many went; waits briefly for room as send_with_room does.
std::size_t send_all_with_room(int fd, std::span<const std::span<const uint8_t>> datagrams,
                              const sockaddr* to, socklen_t to_size) {
    constexpr std::size_t kBatch = 64;
    std::size_t sent = 0;
    int waits = 0;
    while (sent < datagrams.size()) {
        // Rebuilt each round from the first unsent datagram: if 10 of 64 went, the next batch
        // starts at index 10.
        std::array<iovec, kBatch> iov{};
        std::array<mmsghdr, kBatch> msgs{};
        std::size_t n = std::min(kBatch, datagrams.size() - sent);
        for (std::size_t i = 0; i < n; ++i) {
            auto d = datagrams[sent + i];
            iov[i] = {const_cast<uint8_t*>(d.data()), d.size()};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = const_cast<sockaddr*>(to);
            msgs[i].msg_hdr.msg_namelen = to ? to_size : 0;
        }
        int rc = sendmmsg(fd, msgs.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
        if (rc > 0) {
            sent += static_cast<std::size_t>(rc);
            continue;
        }
        if (rc < 0 && errno == EINTR) continue;
        // The count is not reset by progress, so the third time the buffer is full ends the loop.
        if (rc < 0 && (errno == EAGAIN || errno == ENOBUFS) && waits++ < 2) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        break;
    }
    // Sending is in order, so this is also the index of the first datagram that did not go.
    return sent;
}

}  // namespace nwclient
