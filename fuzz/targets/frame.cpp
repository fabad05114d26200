// The Ethernet frame decoder: whatever a packet socket hands the Ethernet
// carrier, in each of the four frame types (the first byte chooses). A
// frame it takes holds the IPX packet it points to, whole; put in a frame
// again, the packet comes back byte for byte.
#include <cstdlib>
#include <cstring>

#include "nwclient/bytes.h"
#include "nwclient/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    auto type = static_cast<nwclient::FrameType>(data[0] & 3);
    std::span<const uint8_t> frame{data + 1, size - 1};
    nwclient::Frame f;
    if (!nwclient::decode_frame(type, frame, f)) return 0;

    const std::size_t start = nwclient::kMacHeaderSize + nwclient::frame_overhead(type);
    if (f.packet.data() != frame.data() + start) std::abort();
    if (start + f.packet.size() > frame.size()) std::abort();
    if (f.packet.size() < nwclient::kIpxHeaderSize ||
        nwclient::get_be16(f.packet.data() + 2) != f.packet.size())
        std::abort();
    nwclient::Packet packet;
    if (!nwclient::parse_datagram(f.packet, packet)) return 0;

    uint8_t again[nwclient::kMaxFrameSize];
    std::size_t n = nwclient::encode_frame(type, f.destination, f.source, f.packet, again);
    if (n < nwclient::kMinFrameSize || n > nwclient::kMaxFrameSize) std::abort();
    nwclient::Frame back;
    if (!nwclient::decode_frame(type, {again, n}, back)) std::abort();
    if (back.destination != f.destination || back.source != f.source ||
        back.packet.size() != f.packet.size() ||
        std::memcmp(back.packet.data(), f.packet.data(), f.packet.size()) != 0)
        std::abort();
    return 0;
}
