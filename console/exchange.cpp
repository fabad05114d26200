// The console's exchange with its box: one request out of sbuffer, one
// reply into rbuffer, judged by its result byte. The setters differ only
// in what they say when the box stays silent and what they then return.
#include <cstdio>

#include "console.h"

IPXAddress address;

void send_request(uint16_t dlength) {
    put_be16(sbuffer, VSP_MAGIC);
    // A send that fails shows as a missing reply.
    ipx_send_request(sbuffer, dlength, &address);
}

int16_t take_result(uint16_t limit, const char* no_reply, int16_t silent) {
    if (ipx_wait(limit) != 0) {
        std::printf(no_reply, BOX_KIND);
        return silent;
    }
    // A packet that could not be received, or one without data, carries
    // no result byte: rbuffer would still hold the previous reply's, and
    // that must not pass for the box's consent.
    if (IPXReceive(rbuffer, IPX_BUFSIZE, &tmpaddress) <= 0) return 1;
    return rbuffer[0] == 0 ? 0 : 1;
}

int16_t box_exchange(uint16_t dlength, const char* no_reply, int16_t silent) {
    send_request(dlength);
    return take_result(REPLY_LIMIT, no_reply, silent);
}

int16_t ipx_send_receive(uint16_t dlength) {
    return box_exchange(dlength, "No response from %s\n", -1);
}
