// The NetWare 3.x password hash and the keyed login's answer. The server
// keeps H for every object and never the password; the client proves it
// knows the password by answering the connection's login key with R, so
// neither the password nor H crosses the wire.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace nwclient::ncp {

// H: the 16-byte hash of an (upper-cased) password for an object ID. The
// object ID salts the hash high byte first, as it travels on the wire.
std::array<uint8_t, 16> hash_password(uint32_t object_id, std::span<const uint8_t> password);

// R: the keyed login's 8-byte answer to a login key for a hashed password.
std::array<uint8_t, 8> keyed_answer(std::span<const uint8_t, 8> key, std::span<const uint8_t, 16> hashed);

// The two building blocks, for the tests that check them against the
// published intermediate values.
std::array<uint8_t, 32> expand(std::span<const uint8_t> data);
std::array<uint8_t, 16> shuffle(std::span<const uint8_t, 4> salt, std::span<const uint8_t, 32> in);

}  // namespace nwclient::ncp
