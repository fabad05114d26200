// The two exchanges of qnstat: the status query, of which it takes the first
// port record and one more packet that closes the reply, and the version
// query, whose answer it takes off the queue and does not use.
#include <cstring>

#include "ipx/ipx.h"
#include "ipx/print.h"
#include "qnstat.h"

PORT_STRUCT port;

namespace {

// Takes the queued packet into rbuffer, zero-filled beyond its data so that
// a short packet never shows bytes of an earlier one. The data length, or -1
// for a packet that the driver delivered broken.
int take_packet() {
    std::memset(rbuffer, 0, sizeof rbuffer);
    return IPXReceive(rbuffer, IPX_BUFSIZE, &tmpaddress);
}

}  // namespace

int stat_check(const IPXAddress* address) {
    ipx_request(sbuffer, VSP_STATUS);
    ipx_send_request(sbuffer, 3, address);

    if (ipx_wait(REPLY_LIMIT) != 0) return -2;
    // A record that did not arrive whole is no answer; the packet that
    // closes the reply is still waited for, as after a whole one.
    bool whole = take_packet() >= 0;
    if (whole) std::memcpy(&port, rbuffer, sizeof port);

    // The packet that closes the reply is not looked at; but when it is a
    // record after all (a box of two or more ports), the rest of the reply
    // is still on its way, and the version request must not take it.
    if (ipx_wait(CLOSE_LIMIT) != 0) return -2;
    take_packet();
    if (rbuffer[0] != 0) ipx_reply_unfinished();
    return whole ? 0 : -2;
}

void get_version(const IPXAddress* address) {
    ipx_request(sbuffer, VSP_VERSION);
    ipx_send_request(sbuffer, 3, address);

    if (ipx_wait(REPLY_LIMIT) != 0) {
        print_text({"get_version:no response from ", BOX_KIND, "\n"});
        return;
    }
    take_packet();
}
