// One datagram or frame out of a socket of a carrier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <sys/socket.h>

namespace nwclient {

// Sends size bytes to `to` (null: the connected peer), waiting briefly for
// room when the socket's buffer is full rather than losing the packet at
// once. True when the whole packet went.
bool send_with_room(int fd, const void* data, std::size_t size, const sockaddr* to,
                    socklen_t to_size);

// Sends several, in order, in as few calls as the kernel allows (on
// loopback a whole burst is in the peer's buffer when the call returns);
// returns how many went.
std::size_t send_all_with_room(int fd, std::span<const std::span<const uint8_t>> packets,
                               const sockaddr* to, socklen_t to_size);

}  // namespace nwclient
