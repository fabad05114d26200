// IPX in Ethernet frames: the four frame types a NetWare client's NET.CFG
// names, and one encoder and one decoder for them. Pure functions over
// caller's buffers; the packet socket is the Ethernet carrier's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "nwclient/codec.h"

namespace nwclient {

enum class FrameType { ethernet_ii, ethernet_802_3, ethernet_802_2, ethernet_snap };

inline constexpr std::size_t kMacHeaderSize = 14;   // destination, source, type or length
inline constexpr std::size_t kMinFrameSize = 60;    // without the frame check sequence
// The largest IPX packet in the longest encapsulation (SNAP).
inline constexpr std::size_t kMaxFrameSize = kMacHeaderSize + 8 + kIpxHeaderSize + kIpxMaxData;

inline constexpr uint16_t kIpxEtherType = 0x8137;

// The frame type IPX_FRAME names, in any case: ETHERNET_II, ETHERNET_802.3,
// ETHERNET_802.2 or ETHERNET_SNAP.
std::optional<FrameType> frame_type_named(std::string_view name);
// Its name, upper case.
const char* frame_type_name(FrameType type);

inline constexpr FrameType kFrameTypes[] = {FrameType::ethernet_ii, FrameType::ethernet_802_3,
                                            FrameType::ethernet_802_2, FrameType::ethernet_snap};

// The nw_packet value that selects the type (1 802.3, 2 Ethernet II,
// 3 802.2); 0 for SNAP, which none selects.
uint8_t frame_type_nw_packet(FrameType type);

// Bytes between the MAC header and the IPX packet in a frame of this type.
std::size_t frame_overhead(FrameType type);

// Puts the IPX packet (header and data, as build_datagram writes it) in a
// frame of this type into out (kMaxFrameSize bytes), padded with zeros to
// 60 bytes, and returns the frame's size; 0 when the packet is not one.
std::size_t encode_frame(FrameType type, const std::array<uint8_t, 6>& destination,
                         const std::array<uint8_t, 6>& source,
                         std::span<const uint8_t> packet, uint8_t* out);

// A frame's addresses and the IPX packet it carries, up to where its IPX
// length field says the packet ends.
struct Frame {
    std::array<uint8_t, 6> destination{};
    std::array<uint8_t, 6> source{};
    std::span<const uint8_t> packet;
};

// Takes a frame of this type apart. False for a frame of another type, or
// one whose IPX length field is less than a header or reaches past the frame
// (in the 802.3 kinds, past the frame's own length field too, which must
// itself fit in the frame).
bool decode_frame(FrameType type, std::span<const uint8_t> frame, Frame& out);

// The same for a frame of any of the four types, which it says; none for a
// frame that is no IPX frame of any. The types exclude each other, by the
// type field and what follows the MAC header.
std::optional<FrameType> decode_any_frame(std::span<const uint8_t> frame, Frame& out);

}  // namespace nwclient
