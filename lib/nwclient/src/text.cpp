/*
 * Turns bytes, IPX addresses and listening announcements into text and back. An address is 12
 * bytes, network, node, then socket, and both address functions share that layout, so the
 * listening-line pair rests on them. Parsers fill a local first, so a refused text leaves the
 * caller's output as it was.
 */
#include "nwclient/text.h"

#include <cstdio>

namespace nwclient {

std::string hex_text(const uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 15];
    }
    return s;
}

std::string escaped_text(std::string_view text, unsigned char lowest) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        // Unsigned, so that byte 0xE9 gives the digits E and 9 instead of a negative index.
        auto byte = static_cast<unsigned char>(c);
        // A backslash is escaped whatever lowest is, so a literal \x41 in the text cannot pass for
        // an escape.
        if (byte >= lowest && byte < 0x7F && c != '\\') {
            s += c;
        } else {
            s += "\\x";
            s += kDigits[byte >> 4];
            s += kDigits[byte & 15];
        }
    }
    return s;
}

bool parse_ipx_address(std::string_view text, std::array<uint8_t, 12>* address) {
    // 8 + 1 + 12 + 1 + 4 characters, which puts the colons at 8 and 21.
    if (text.size() != 26 || text[8] != ':' || text[21] != ':') return false;
    std::array<uint8_t, 12> a{};
    if (!hex_bytes(text.substr(0, 8), &a[0], 4) || !hex_bytes(text.substr(9, 12), &a[4], 6) ||
        !hex_bytes(text.substr(22, 4), &a[10], 2))
        return false;
    *address = a;
    return true;
}

std::string format_ipx_address(const std::array<uint8_t, 12>& a) {
    return hex_text(&a[0], 4) + ":" + hex_text(&a[4], 6) + ":" + hex_text(&a[10], 2);
}

bool parse_listening_line(std::string_view line, ListeningLine* out) {
    constexpr std::string_view kMiddle = " listening on ";
    // The first match ends the name; a later one stays in where.
    auto at = line.find(kMiddle);
    if (at == std::string_view::npos || line.size() < 29 || line.back() != ')') return false;
    std::size_t open = line.size() - 28;
    if (line[open] != '(' || line[open - 1] != ' ' || open < at + kMiddle.size()) return false;
    ListeningLine l;
    if (!parse_ipx_address(line.substr(open + 1, 26), &l.address)) return false;
    l.name = std::string(line.substr(0, at));
    l.where = std::string(line.substr(at + kMiddle.size(), open - 1 - (at + kMiddle.size())));
    *out = std::move(l);
    return true;
}

std::string format_listening_line(const ListeningLine& l) {
    return l.name + " listening on " + l.where + " (" + format_ipx_address(l.address) + ")";
}

}  // namespace nwclient
