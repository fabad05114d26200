// When a packet reached the host, as the kernel stamps it on a carrier
// asked for stamps (Carrier::stamp_arrivals).
#pragma once

#include <cstdint>
#include <span>

#include <sys/socket.h>
#include <sys/types.h>

namespace nwclient {

// The clock of the kernel's arrival stamps (the real-time clock), in
// nanoseconds.
int64_t arrival_clock_now();

// One recvfrom that also reads the packet's arrival stamp: *arrived is 0
// when the packet carries none.
ssize_t receive_stamped(int fd, std::span<uint8_t> room, int flags, sockaddr* from,
                        socklen_t* from_size, int64_t* arrived);

}  // namespace nwclient
