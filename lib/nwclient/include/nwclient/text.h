// The text forms of IPX addresses, as the bindery file, the lab file, the
// emulator's "listening" lines and qnping's argument write them: two hex
// digits a byte, first byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nwclient {

// The digits that the programs' hex and decimal texts are read with: the
// bindery file, the settings, the lab file, the command lines.

// The value of a hex digit, either case; -1 for anything else.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of a decimal digit; -1 for anything else.
constexpr int decimal_digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

// Decimal digits only, one at least, their value at most max: false
// otherwise, *out untouched. A value past max is refused before the digit
// that would take it there is added, so a long text never wraps to one
// that passes, whatever max is.
constexpr bool parse_decimal(std::string_view text, uint64_t max, uint64_t* out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        int d = decimal_digit(c);
        if (d < 0) return false;
        auto digit = static_cast<uint64_t>(d);
        if (digit > max || value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// The same in hex, with no prefix.
constexpr bool parse_hex(std::string_view text, uint64_t max, uint64_t* out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        int d = hex_digit(c);
        if (d < 0 || value > (max >> 4)) return false;
        value = value * 16 + static_cast<uint64_t>(d);
        if (value > max) return false;
    }
    *out = value;
    return true;
}

// Exactly 2 * count hex digits of text into out, first byte first. False at
// the first character that is not a digit, out then partly written.
constexpr bool hex_bytes(std::string_view text, uint8_t* out, std::size_t count) {
    if (text.size() != 2 * count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// The same over a C string, which stops at its terminating zero: a text
// shorter than 2 * count digits is never read past its end.
constexpr bool hex_bytes(const char* text, uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        int high = hex_digit(text[2 * i]);
        if (high < 0) return false;
        int low = hex_digit(text[2 * i + 1]);
        if (low < 0) return false;
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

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
