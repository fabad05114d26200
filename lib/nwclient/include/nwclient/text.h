// The text forms of IPX addresses, as the bindery file, the lab file, the
// emulator's "listening" lines and qnping's argument write them: two hex
// digits a byte, first byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zezur/names.h"

namespace nwclient {

// The value of a hex digit, either case; -1 for anything else.
using zezur::hex_digit;

// Decodes 2 * count hex digits of text into out. False at the first
// character that is not a digit, so a text shorter than that (a C string's
// terminating zero included) is never read past its end; out may then be
// partly written.
bool hex_bytes(const char* text, uint8_t* out, std::size_t count);

// The same over a view that must hold exactly 2 * count digits.
bool hex_bytes(std::string_view text, uint8_t* out, std::size_t count);

// Lower-case hex of the bytes, two digits each.
std::string hex_text(const uint8_t* bytes, std::size_t count);

// "NNNNNNNN:NNNNNNNNNNNN:SSSS" (8:12:4 digits, either case) into the 12
// bytes of an IPX address: network, node, socket high byte first.
bool parse_ipx_address(std::string_view text, std::array<uint8_t, 12>* address);

// The same form, lower case.
std::string format_ipx_address(const std::array<uint8_t, 12>& address);

// Text of a box's choosing, made safe to show: each byte below lowest or
// above 0x7E, and the backslash, written as \xNN (upper-case hex), the
// rest as it is. Two different texts never come out the same, and what
// comes out is printable ASCII.
std::string escaped_text(std::string_view text, unsigned char lowest = 0x20);

// One "listening" line of zezur-sim's standard output:
//   NAME listening on WHERE (NNNNNNNN:NNNNNNNNNNNN:SSSS)
// name is NAME, where what the box listens on (a UDP address, an
// interface), address the box's IPX address.
struct ListeningLine {
    std::string name;
    std::string where;
    std::array<uint8_t, 12> address{};
};
bool parse_listening_line(std::string_view line, ListeningLine* out);
std::string format_listening_line(const ListeningLine& line);

}  // namespace nwclient
