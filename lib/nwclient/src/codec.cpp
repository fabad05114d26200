/*
 * Turns the bytes of an IPX datagram into a Packet and fields back into bytes, with one pair of
 * helpers fixing the 12-byte address layout for both directions.
 */
#include "nwclient/codec.h"

#include <cstring>

#include "nwclient/bytes.h"

namespace nwclient {

namespace {

void put_address(uint8_t* p, const NodeAddress& a) {
    std::memcpy(p, a.network.data(), 4);
    std::memcpy(p + 4, a.node.data(), 6);
    put_be16(p + 10, a.socket);
}

NodeAddress get_address(const uint8_t* p) {
    NodeAddress a;
    std::memcpy(a.network.data(), p, 4);
    std::memcpy(a.node.data(), p + 4, 6);
    a.socket = get_be16(p + 10);
    return a;
}

}  // namespace

bool parse_datagram(std::span<const uint8_t> datagram, Packet& out) {
    if (datagram.size() < kIpxHeaderSize) return false;
    const uint8_t* p = datagram.data();
    // The length field counts the header too and must match exactly: 10 data bytes need 40, so a
    // padded or cut datagram is refused. The checks all precede the first write, leaving out
    // untouched on false.
    if (get_be16(p + 2) != datagram.size()) return false;
    std::size_t length = datagram.size() - kIpxHeaderSize;
    if (length > kIpxMaxData) return false;
    std::memcpy(out.header.data(), p, kIpxHeaderSize);
    out.packet_type = p[5];
    out.destination = get_address(p + 6);
    out.source = get_address(p + 18);
    std::memcpy(out.data.data(), p + kIpxHeaderSize, length);
    out.length = length;
    // Clears any earlier stamp, so a caller that has one must set it after parsing.
    out.arrived = 0;
    return true;
}

std::size_t build_datagram(uint8_t packet_type, const NodeAddress& destination,
                           const NodeAddress& source, std::span<const uint8_t> data,
                           uint8_t* out) {
    if (data.size() > kIpxMaxData) return 0;
    std::size_t size = kIpxHeaderSize + data.size();
    // All ones in the checksum field means that no checksum was computed.
    put_be16(out, 0xFFFF);
    put_be16(out + 2, static_cast<uint16_t>(size));
    out[4] = 0;
    out[5] = packet_type;
    put_address(out + 6, destination);
    put_address(out + 18, source);
    // An empty span may hold a null pointer, which memcpy must not be given.
    if (!data.empty()) std::memcpy(out + kIpxHeaderSize, data.data(), data.size());
    return size;
}

}  // namespace nwclient
