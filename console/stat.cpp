// The status query at start-up: one request, then the box sends a packet
// per port and a closing packet whose record has an empty pname. At most
// four packets are taken; whatever the box sends beyond them is dropped by
// the next request.
#include <cassert>
#include <cstring>

#include "console.h"

PORT_STRUCT vsp[4];
char name[NAME_SIZE];

// The request is the status query whatever function says: the one caller
// passes the query's code, 1.
int16_t get_stat(const IPXAddress* address, [[maybe_unused]] int function) {
    assert(function == VSP_STATUS);
    ipx_request(sbuffer, VSP_STATUS);
    ipx_send_request(sbuffer, 3, address);

    int port_counter = 0;
    rbuffer[0] = 1;
    while (port_counter < 4 && rbuffer[0] != 0) {
        if (ipx_wait(REPLY_LIMIT) != 0) return -2;
        // A broken packet leaves rbuffer, and so this slot, as the last one.
        IPXReceive(rbuffer, IPX_BUFSIZE, &tmpaddress);
        std::memcpy(&vsp[port_counter], rbuffer, sizeof(PORT_STRUCT));
        ++port_counter;
    }
    // Four records and no closing packet: the rest of the reply is still
    // on its way, and the console's next request must not take it.
    if (rbuffer[0] != 0) ipx_reply_unfinished();

    // The last packet taken closes the reply, also when it was a fourth
    // record: it is stored but never compared.
    --port_counter;
    for (int i = 0; i < port_counter; ++i) {
        // A pname of 48 bytes without a zero is compared as 48 bytes.
        if (std::strncmp(vsp[i].pname, name, NAME_SIZE) == 0) return static_cast<int16_t>(i);
    }
    return -1;
}
