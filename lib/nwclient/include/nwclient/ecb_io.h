// What an IPX driver does to an event control block when a packet moves,
// apart from where the packet comes from or goes to: the real driver and
// the fuzzers' stand-in both move packets through these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nwclient/codec.h"
#include "nwclient/nwipx.h"

namespace nwclient {

// The ECB holds two fragment descriptors; a larger count cannot be real.
inline constexpr uint16_t kMaxFragments = 2;

// Delivers a packet into a receive block: the header first, then the data,
// spread over the block's fragments in order. A block too small still gets
// what fits, so the header tells whose packet it lost: IPX_CC_OVERFLOW.
// Sets completionCode and immediateAddress (the packet's source node); the
// block stays in use, for the caller to hand back.
void scatter_packet(ECB& ecb, std::span<const uint8_t, kIpxHeaderSize> header,
                    std::span<const uint8_t> data);

// The packet of a send block, as it goes out. The header is fragment 0,
// stamped here as a driver stamps it (checksum 0xFFFF, length, transport
// control 0, our network, node and the block's socket); the data is the
// rest of fragment 0 and the fragments after it.
struct OutgoingPacket {
    std::array<uint8_t, kIpxHeaderSize + kIpxMaxData> bytes;
    std::size_t size = 0;
    NodeAddress destination;   // as the header names it
};

// Gathers and stamps; IPX_CC_FAILURE for a block that holds no header or
// whose data does not fit one packet (nothing is stamped then), else
// IPX_CC_OK.
uint8_t gather_packet(ECB& ecb, const std::array<uint8_t, 4>& network,
                      const std::array<uint8_t, 6>& node, OutgoingPacket& out);

// Hands a block back with its completion code: the code is stored before
// the in-use flag clears, which is what the owner waits on.
inline void hand_back(ECB& ecb, uint8_t code) {
    ecb.completionCode = code;
    ecb.inUseFlag.store(0, std::memory_order_release);
}

}  // namespace nwclient
