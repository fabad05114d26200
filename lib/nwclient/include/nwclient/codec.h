// The IPX packet on the wire: the 30-byte header, all multi-byte fields
// high byte first, then at most 546 data bytes. One encoder and one decoder,
// whatever carries the packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nwclient {

inline constexpr std::size_t kIpxHeaderSize = 30;
inline constexpr std::size_t kIpxMaxData = 546;

// A full IPX address; the socket in host order.
struct NodeAddress {
    std::array<uint8_t, 4> network{};
    std::array<uint8_t, 6> node{};
    uint16_t socket = 0;
    bool operator==(const NodeAddress&) const = default;
};

// One received IPX packet, header fields decoded.
struct Packet {
    uint8_t packet_type = 0;
    NodeAddress destination;
    NodeAddress source;
    std::array<uint8_t, kIpxHeaderSize> header{};   // as on the wire
    std::array<uint8_t, kIpxMaxData> data{};
    std::size_t length = 0;                           // data bytes
    // When the host took it in (arrival_clock_now's nanoseconds), as the
    // carrier's kernel stamped it; 0 when it was not stamped.
    int64_t arrived = 0;
};

// Decodes one datagram. False when it is not an IPX packet: shorter than 30
// bytes, a length field that disagrees with its size, or more than 546 data
// bytes.
bool parse_datagram(std::span<const uint8_t> datagram, Packet& out);

// Encodes header and data into out (at least 30 + data.size() bytes) and
// returns the datagram size. Checksum 0xFFFF, transport control 0.
std::size_t build_datagram(uint8_t packet_type, const NodeAddress& destination,
                           const NodeAddress& source,
                           std::span<const uint8_t> data, uint8_t* out);

}  // namespace nwclient
