// The address text: network then node, two hex digits a byte, first byte
// first, as an IPXAddress holds them.
#include <cstring>

#include "qnping.h"
#include "nwclient/text.h"

// Stops at the first character that is not a digit, so a short text is
// never read past its end.
int hex_to_bytes(uint8_t* out, const char* text, int count) {
    return nwclient::hex_bytes(text, out, static_cast<std::size_t>(count)) ? 0 : -1;
}

int parse_address(IPXAddress* address, const char* text) {
    if (hex_to_bytes(address->network, text, 4) != 0) return -1;
    if (hex_to_bytes(address->node, text + 8, 6) != 0) return -1;
    uint16_t socket = IntSwap(VSP_SOCKET);
    static_assert(sizeof socket == sizeof address->socket);
    std::memcpy(address->socket, &socket, 2);
    return 0;
}
