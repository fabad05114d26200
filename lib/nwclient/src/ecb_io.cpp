/*
 * Moves IPX packets between contiguous buffers and an ECB's fragment list. Receiving scatters
 * header and data over the fragments; sending gathers the fragments into one buffer and completes
 * the header. Both look at no more than kMaxFragments descriptors, whatever the ECB claims.
 */
#include "nwclient/ecb_io.h"

#include <algorithm>
#include <cstring>

#include "nwclient/bytes.h"

namespace nwclient {

void scatter_packet(ECB& ecb, std::span<const uint8_t, kIpxHeaderSize> header,
                    std::span<const uint8_t> data) {
    // Header and data are one stream across the fragments: a fragment may
    // end inside the header or take the header's tail and the data's head.
    std::span<const uint8_t> parts[2] = {header, data};
    std::size_t part = 0, at = 0;
    uint16_t fragments = std::min(ecb.fragmentCount, kMaxFragments);
    for (uint16_t i = 0; i < fragments && part < 2; ++i) {
        const ECBFragment& f = ecb.fragmentDescriptor[i];
        if (!f.address) continue;
        auto* to = static_cast<uint8_t*>(f.address);
        std::size_t room = f.size;
        while (room > 0 && part < 2) {
            // With fragments of 20 and 100 bytes and 50 of data, the first takes 20 header bytes,
            // the second the other 10 and all the data.
            std::size_t n = std::min(room, parts[part].size() - at);
            if (n) std::memcpy(to, parts[part].data() + at, n);
            to += n;
            room -= n;
            at += n;
            if (at == parts[part].size()) {
                ++part;
                at = 0;
                // Without this, a header that exactly fills the last fragment would count as
                // overflow though no data is left.
                if (part == 1 && data.empty()) part = 2;
            }
        }
    }
    ecb.completionCode = part == 2 ? IPX_CC_OK : IPX_CC_OVERFLOW;
    std::memcpy(ecb.immediateAddress, header.data() + 22, 6);
}

uint8_t gather_packet(ECB& ecb, const std::array<uint8_t, 4>& network,
                      const std::array<uint8_t, 6>& node, OutgoingPacket& out) {
    uint16_t fragments = std::min(ecb.fragmentCount, kMaxFragments);
    if (fragments == 0) return IPX_CC_FAILURE;
    const ECBFragment& first = ecb.fragmentDescriptor[0];
    if (!first.address || first.size < kIpxHeaderSize) return IPX_CC_FAILURE;
    auto* header = static_cast<uint8_t*>(first.address);

    std::size_t size = kIpxHeaderSize;
    auto gather = [&](const uint8_t* from, std::size_t n) {
        if (n == 0) return true;
        // size starts past the header, whose place is filled last.
        if (!from || n > out.bytes.size() - size) return false;
        std::memcpy(out.bytes.data() + size, from, n);
        size += n;
        return true;
    };
    if (!gather(header + kIpxHeaderSize, first.size - kIpxHeaderSize)) return IPX_CC_FAILURE;
    for (uint16_t i = 1; i < fragments; ++i) {
        const ECBFragment& f = ecb.fragmentDescriptor[i];
        if (!gather(static_cast<const uint8_t*>(f.address), f.size)) return IPX_CC_FAILURE;
    }

    // The caller's header is changed only once all fragments have fitted; a failure leaves it as
    // it was.
    put_be16(header, 0xFFFF);
    put_be16(header + 2, static_cast<uint16_t>(size));
    header[4] = 0;
    std::memcpy(header + 18, network.data(), 4);
    std::memcpy(header + 22, node.data(), 6);
    // Copied without a swap: the ECB keeps its socket in network order, whereas destination.socket
    // below is converted.
    std::memcpy(header + 28, &ecb.socketNumber, 2);
    std::memcpy(out.bytes.data(), header, kIpxHeaderSize);
    out.size = size;
    std::memcpy(out.destination.network.data(), header + 6, 4);
    std::memcpy(out.destination.node.data(), header + 10, 6);
    out.destination.socket = get_be16(header + 16);
    return IPX_CC_OK;
}

}  // namespace nwclient
