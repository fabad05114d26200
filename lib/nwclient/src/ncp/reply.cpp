#include "ncp/reply.h"

#include <cstring>

#include "nwclient/bytes.h"

namespace nwclient::ncp {
namespace {

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::optional<ReplyHeader> read_header(std::span<const uint8_t> reply) {
    if (reply.size() < kReplyHeader) return std::nullopt;
    const uint16_t type = get_be16(reply.data() + kOffType);
    if (type != static_cast<uint16_t>(PacketType::reply) && type != static_cast<uint16_t>(PacketType::busy))
        return std::nullopt;
    ReplyHeader h;
    h.type = static_cast<PacketType>(type);
    h.sequence = reply[kOffSequence];
    h.connection = static_cast<uint16_t>(reply[kOffConnLow] | reply[kOffConnHigh] << 8);
    h.completion = reply[kOffCompletion];
    h.status = reply[kOffStatus];
    return h;
}

bool read_name(std::span<const uint8_t> field, char out[kNameField]) {
    if (field.size() < kNameField) return false;
    const void* end = std::memchr(field.data(), 0, kNameField);
    if (!end) return false;
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - field.data());
    std::memcpy(out, field.data(), n);
    std::memset(out + n, 0, kNameField - n);
    return true;
}

std::optional<uint16_t> read_buffer_size(std::span<const uint8_t> reply) {
    if (reply.size() < kBufferReply) return std::nullopt;
    return get_be16(reply.data() + kReplyHeader);
}

std::optional<std::array<uint8_t, kLoginKey>> read_login_key(std::span<const uint8_t> reply) {
    if (reply.size() < kLoginKeyReply) return std::nullopt;
    std::array<uint8_t, kLoginKey> key;
    std::memcpy(key.data(), reply.data() + kReplyHeader, kLoginKey);
    return key;
}

std::optional<ObjectIdReply> read_object_id(std::span<const uint8_t> reply) {
    if (reply.size() < kObjectIdReply) return std::nullopt;
    ObjectIdReply r;
    r.id = be32(reply.data() + 8);
    r.type = get_be16(reply.data() + 12);
    if (!read_name(reply.subspan(14, kNameField), r.name)) return std::nullopt;
    return r;
}

std::optional<ScanReply> read_scan(std::span<const uint8_t> reply) {
    if (reply.size() < kScanReply) return std::nullopt;
    ScanReply r;
    r.id = be32(reply.data() + kOffScanId);
    r.type = get_be16(reply.data() + kOffScanType);
    if (!read_name(reply.subspan(kOffScanName, kNameField), r.name)) return std::nullopt;
    r.flags = reply[kOffScanFlags];
    r.security = reply[kOffScanSecurity];
    r.has_properties = reply[kOffScanHasProperties];
    return r;
}

std::optional<PropertyReply> read_property(std::span<const uint8_t> reply) {
    if (reply.size() < kPropertyReply) return std::nullopt;
    PropertyReply r;
    std::memcpy(r.value.data(), reply.data() + kOffPropertyValue, kSegment);
    r.more = reply[kOffPropertyMore];
    r.flags = reply[kOffPropertyFlags];
    return r;
}

std::optional<AccessReply> read_access(std::span<const uint8_t> reply) {
    if (reply.size() < kAccessReply) return std::nullopt;
    return AccessReply{reply[kReplyHeader], be32(reply.data() + kReplyHeader + 1)};
}

size_t service_entries(std::span<const uint8_t> data) {
    if (data.size() < 2) return 0;
    const uint16_t op = get_be16(data.data());
    if (op != sap::general_response && op != sap::nearest_response) return 0;
    const size_t n = (data.size() - 2) / sap::kEntrySize;
    return n < sap::kMaxEntries ? n : sap::kMaxEntries;
}

std::optional<ServiceEntry> read_service_entry(std::span<const uint8_t> data, size_t index) {
    if (index >= service_entries(data)) return std::nullopt;
    const auto e = data.subspan(2 + index * sap::kEntrySize, sap::kEntrySize);
    ServiceEntry r;
    r.type = get_be16(e.data() + sap::kOffEntryType);
    if (!read_name(e.subspan(sap::kOffEntryName, kNameField), r.name)) return std::nullopt;
    std::memcpy(r.address.data(), e.data() + sap::kOffEntryNetwork, 12);
    r.hops = get_be16(e.data() + sap::kOffEntryHops);
    return r;
}

}  // namespace nwclient::ncp
