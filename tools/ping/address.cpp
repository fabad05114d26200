// The address text: network then node, two hex digits a byte, first byte
// first, as an IPXAddress holds them.
#include <cstring>

#include "qnping.h"

namespace {

// The value of a hex digit, or -1 (the terminating zero too).
int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Stops at the first character that is not a digit, so a short text is
// never read past its end.
int hex_to_bytes(uint8_t* out, const char* text, int count) {
    for (int i = 0; i < count; ++i) {
        int high = digit(text[2 * i]);
        if (high < 0) return -1;
        int low = digit(text[2 * i + 1]);
        if (low < 0) return -1;
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return 0;
}

int parse_address(IPXAddress* address, const char* text) {
    if (hex_to_bytes(address->network, text, 4) != 0) return -1;
    if (hex_to_bytes(address->node, text + 8, 6) != 0) return -1;
    uint16_t socket = IntSwap(VSP_SOCKET);
    static_assert(sizeof socket == sizeof address->socket);
    std::memcpy(address->socket, &socket, 2);
    return 0;
}
