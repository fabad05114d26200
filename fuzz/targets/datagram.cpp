// The IPX-over-UDP datagram parser: whatever arrives on the driver's UDP
// port. A datagram it takes must be rebuilt, field for field, by the
// encoder: the header it read is the header that was sent.
#include <cstdlib>
#include <cstring>

#include "nwclient/carrier.h"
#include "nwclient/udp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    nwclient::Packet packet;
    if (!nwclient::parse_datagram({data, size}, packet)) return 0;
    if (packet.length + nwclient::kIpxHeaderSize != size) std::abort();
    if (std::memcmp(packet.header.data(), data, nwclient::kIpxHeaderSize) != 0) std::abort();

    uint8_t again[nwclient::kIpxHeaderSize + nwclient::kIpxMaxData];
    std::size_t n = nwclient::build_datagram(packet.packet_type, packet.destination, packet.source,
                                             {packet.data.data(), packet.length}, again);
    // The encoder writes no checksum and transport control 0.
    if (n != size || std::memcmp(again + 2, data + 2, 2) != 0 ||
        std::memcmp(again + 5, data + 5, size - 5) != 0)
        std::abort();
    return 0;
}
