// The four encapsulations differ only in what lies between the MAC header
// and the IPX packet, and whether the MAC header's last field is a type
// (Ethernet II) or the length of what follows (the 802.3 kinds).
#include "nwclient/frame.h"

#include <cctype>
#include <cstring>

#include "nwclient/bytes.h"

namespace nwclient {

namespace {

// The LLC header of 802.2: both service access points Novell's (E0), an
// unnumbered-information frame (03).
constexpr uint8_t kLlc[] = {0xE0, 0xE0, 0x03};
// SNAP: LLC AA AA 03, the zero OUI, then the Ethernet type.
constexpr uint8_t kSnap[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x81, 0x37};
// Above this, the 802.3 length field is an Ethernet type.
constexpr uint16_t kMaxLengthField = 1500;

struct Layout {
    const char* name;
    uint8_t nw_packet;
    std::span<const uint8_t> prefix;   // after the MAC header, before IPX
    bool length_field;                 // 802.3: the type field holds a length
};

const Layout& layout(FrameType type) {
    static const Layout layouts[] = {
        {"ETHERNET_II", 2, {}, false},
        {"ETHERNET_802.3", 1, {}, true},
        {"ETHERNET_802.2", 3, kLlc, true},
        {"ETHERNET_SNAP", 0, kSnap, true},
    };
    return layouts[static_cast<std::size_t>(type)];
}

}  // namespace

std::optional<FrameType> frame_type_named(std::string_view name) {
    for (FrameType t : kFrameTypes) {
        std::string_view known = layout(t).name;
        if (known.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(name[i])) == known[i];
        if (same) return t;
    }
    return std::nullopt;
}

const char* frame_type_name(FrameType type) { return layout(type).name; }

uint8_t frame_type_nw_packet(FrameType type) { return layout(type).nw_packet; }

std::size_t frame_overhead(FrameType type) { return layout(type).prefix.size(); }

std::size_t encode_frame(FrameType type, const std::array<uint8_t, 6>& destination,
                         const std::array<uint8_t, 6>& source,
                         std::span<const uint8_t> packet, uint8_t* out) {
    if (packet.size() < kIpxHeaderSize || packet.size() > kIpxHeaderSize + kIpxMaxData)
        return 0;
    const Layout& l = layout(type);
    std::memcpy(out, destination.data(), 6);
    std::memcpy(out + 6, source.data(), 6);
    put_be16(out + 12, l.length_field
                           ? static_cast<uint16_t>(l.prefix.size() + packet.size())
                           : kIpxEtherType);
    uint8_t* p = out + kMacHeaderSize;
    if (!l.prefix.empty()) std::memcpy(p, l.prefix.data(), l.prefix.size());
    p += l.prefix.size();
    std::memcpy(p, packet.data(), packet.size());
    std::size_t size = kMacHeaderSize + l.prefix.size() + packet.size();
    if (size < kMinFrameSize) {
        std::memset(out + size, 0, kMinFrameSize - size);
        size = kMinFrameSize;
    }
    return size;
}

bool decode_frame(FrameType type, std::span<const uint8_t> frame, Frame& out) {
    const Layout& l = layout(type);
    const std::size_t start = kMacHeaderSize + l.prefix.size();
    if (frame.size() < start + kIpxHeaderSize) return false;
    const uint8_t* f = frame.data();
    uint16_t field = get_be16(f + 12);
    // Where the frame's contents end, as far as it says itself.
    std::size_t end = frame.size();
    if (l.length_field) {
        if (field > kMaxLengthField || kMacHeaderSize + field > frame.size()) return false;
        end = kMacHeaderSize + field;
    } else if (field != kIpxEtherType) {
        return false;
    }
    if (!l.prefix.empty() && std::memcmp(f + kMacHeaderSize, l.prefix.data(), l.prefix.size()))
        return false;
    // Raw 802.3 has no LLC header: what tells IPX from 802.2 is the IPX
    // checksum field, always FF FF there.
    if (type == FrameType::ethernet_802_3 && get_be16(f + start) != 0xFFFF) return false;
    std::size_t length = get_be16(f + start + 2);
    if (length < kIpxHeaderSize || start + length > end) return false;
    std::memcpy(out.destination.data(), f, 6);
    std::memcpy(out.source.data(), f + 6, 6);
    out.packet = frame.subspan(start, length);
    return true;
}

std::optional<FrameType> decode_any_frame(std::span<const uint8_t> frame, Frame& out) {
    for (FrameType t : kFrameTypes)
        if (decode_frame(t, frame, out)) return t;
    return std::nullopt;
}

}  // namespace nwclient
