/*
 * Receives one packet together with the kernel's software arrival stamp, which comes as a control
 * message beside the data, and gives stamp and current time alike as real-time nanoseconds, so one
 * can be subtracted from the other.
 */
#include "arrival.h"

#include <cstring>
#include <ctime>

#include <sys/uio.h>

#include <linux/errqueue.h>

namespace nwclient {

int64_t arrival_clock_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

ssize_t receive_stamped(int fd, std::span<uint8_t> room, int flags, sockaddr* from,
                        socklen_t* from_size, int64_t* arrived) {
    iovec data{room.data(), room.size()};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(scm_timestamping))];
    msghdr m{};
    m.msg_name = from;
    // With a null from, from_size is neither read nor written, so it may be null too.
    m.msg_namelen = from ? *from_size : 0;
    m.msg_iov = &data;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &m, flags);
    *arrived = 0;
    if (n < 0) return n;
    if (from) *from_size = m.msg_namelen;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING ||
            c->cmsg_len < CMSG_LEN(sizeof(scm_timestamping)))
            continue;
        // Copied out because CMSG_DATA does not promise the struct's alignment; ts[0] is the
        // software stamp, and 2 s with 5 ns becomes 2000000005.
        scm_timestamping at;
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        *arrived = int64_t{at.ts[0].tv_sec} * 1000000000 + at.ts[0].tv_nsec;
    }
    return n;
}

}  // namespace nwclient
