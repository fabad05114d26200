// Reading what a file server answers. Every reader takes the reply's bytes
// as they came (header included) and checks each field against the length
// before it reads it: a reply shorter than its call's layout is malformed,
// never read past. Names come back only when they end within their
// 48-byte field; a name that fills it without a terminator is malformed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "nwclient/ncp_wire.h"

namespace nwclient::ncp {

struct ReplyHeader {
    PacketType type;
    uint8_t sequence;
    uint16_t connection;
    uint8_t completion;   // 0 for a 9999, which carries none that counts
    uint8_t status;
};

// The header of an NCP reply or busy packet; nothing for anything else
// (too short, another packet type).
std::optional<ReplyHeader> read_header(std::span<const uint8_t> reply);

// A 48-byte name field that ends within itself, copied with its
// terminator and zeros after it; false when no byte of it is 0.
bool read_name(std::span<const uint8_t> field, char out[kNameField]);

// The data of the replies, for a completion code of 0.
std::optional<uint16_t> read_buffer_size(std::span<const uint8_t> reply);
std::optional<std::array<uint8_t, kLoginKey>> read_login_key(std::span<const uint8_t> reply);

struct ObjectIdReply {
    uint32_t id;
    uint16_t type;
    char name[kNameField];
};
std::optional<ObjectIdReply> read_object_id(std::span<const uint8_t> reply);

struct ScanReply {
    uint32_t id;
    uint16_t type;
    char name[kNameField];
    uint8_t flags;
    uint8_t security;
    uint8_t has_properties;
};
std::optional<ScanReply> read_scan(std::span<const uint8_t> reply);

struct PropertyReply {
    std::array<uint8_t, kSegment> value;
    uint8_t more;
    uint8_t flags;
};
std::optional<PropertyReply> read_property(std::span<const uint8_t> reply);

struct AccessReply {
    uint8_t level;
    uint32_t id;
};
std::optional<AccessReply> read_access(std::span<const uint8_t> reply);

// SAP: the entries of a Nearest or General Service Response, each read as
// it is asked for. An entry whose name has no terminator is skipped.
struct ServiceEntry {
    uint16_t type;
    char name[kNameField];
    std::array<uint8_t, 12> address;   // network, node, socket
    uint16_t hops;
};
// The number of whole entries in a response's data (operation word
// included); 0 for a packet that is not a response.
size_t service_entries(std::span<const uint8_t> data);
std::optional<ServiceEntry> read_service_entry(std::span<const uint8_t> data, size_t index);

}  // namespace nwclient::ncp
