// qnping: asks whether a ZE-ZUR box answers at a typed IPX address.
#pragma once

#include <cstdint>

#include "ipx/ipx.h"

// The address text: 8 hex digits of network, 12 of node, and a zero.
inline constexpr int ADDRESS_TEXT = 20;

[[noreturn]] void ping_usage();
void enter_address(char* text);
int hex_to_bytes(uint8_t* out, const char* text, int count);
int parse_address(IPXAddress* address, const char* text);
int ping_box(const IPXAddress* address);
