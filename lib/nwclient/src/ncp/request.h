// The requests of the calls the shell makes, one encoder each. An encoder
// writes the function and its data from byte 6 of `out` and returns the
// request's whole size; the transport stamps bytes 0..5 (type, sequence,
// connection, task) as it sends. 0: a name or password too long to send.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "nwclient/ncp_wire.h"

namespace nwclient::ncp {

// Room for the largest request, the unencrypted login.
inline constexpr size_t kMaxRequest = kSubRequestHeader + 2 + 1 + kMaxObjectName + 1 + kMaxPassword;
using RequestBuffer = std::array<uint8_t, kMaxRequest>;

size_t encode_bare(RequestBuffer& out);   // Create/Destroy Service Connection: function 0
size_t encode_negotiate_buffer(RequestBuffer& out, uint16_t proposed);
size_t encode_logout(RequestBuffer& out);
size_t encode_get_login_key(RequestBuffer& out);
size_t encode_access_level(RequestBuffer& out);
size_t encode_get_object_id(RequestBuffer& out, uint16_t type, std::string_view name);
size_t encode_keyed_login(RequestBuffer& out, std::span<const uint8_t, 8> answer, uint16_t type,
                          std::string_view name);
size_t encode_login_object(RequestBuffer& out, uint16_t type, std::string_view name,
                           std::span<const uint8_t> password);
size_t encode_scan_object(RequestBuffer& out, uint32_t last_seen, uint16_t type, std::string_view pattern);
size_t encode_read_property(RequestBuffer& out, uint16_t type, std::string_view object, uint8_t segment,
                            std::string_view property);

}  // namespace nwclient::ncp
