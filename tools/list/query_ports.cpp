// The port-list exchange with one box. The box answers the one request with
// a packet per port, the port's name and its owner's, and a packet whose
// first byte is 0; the rows are printed only once that packet has come.
#include <cstdio>
#include <cstring>

#include "ipx/access.h"
#include "ipx/ipx.h"
#include "qnlist.h"
#include "zezur/records.h"

namespace {

constexpr int kPorts = 4;
constexpr int kOwnerAt = 48;

// The ports of the current box. A box with more than four ports shows its
// first four; the others are read and passed over.
char port_names[kPorts][NAME_SIZE];
char owners[kPorts][NAME_SIZE];

// Waits for the next packet and takes it into rbuffer, zero-filled beyond
// its data. False when none came in time or the one that came was broken
// or empty: a port the driver could not deliver whole is no answer.
bool next_packet() {
    if (ipx_wait_unsigned(REPLY_LIMIT) != 0) return false;
    std::memset(rbuffer, 0, sizeof rbuffer);
    return IPXReceive(rbuffer, IPX_BUFSIZE, &tmpaddress) > 0;
}

}  // namespace

void print_row(const char* box, const char* port, const char* owner) {
    char b[NAME_SIZE + 1], p[NAME_SIZE + 1], o[NAME_SIZE + 1];
    field_text(b, box, NAME_SIZE);
    field_text(p, port, NAME_SIZE);
    field_text(o, owner, NAME_SIZE);
    std::printf("%-22s:%-22s:%-22s\n", b, p, o);
}

int query_ports(const char* box) {
    IPXAddress address;
    if (lookup_box(box, &address) != 0) return -1;
    if (IPXSocket(0) != 0) return -1;

    ipx_request(sbuffer, VSP_PORT_LIST);
    ipx_send_request(sbuffer, 3, &address);

    int count = 0;
    for (;;) {
        if (!next_packet()) {
            std::printf("no response from %s\n", BOX_KIND);
            IPXClose();
            return -1;
        }
        if (rbuffer[0] == 0) break;
        if (!zezur::printable(rbuffer[0])) {
            IPXClose();
            return -1;
        }
        if (count < kPorts) {
            std::memcpy(port_names[count], rbuffer, NAME_SIZE);
            if (rbuffer[kOwnerAt] == 0)
                std::snprintf(owners[count], NAME_SIZE, "%s", "--- NONE ---");
            else
                std::memcpy(owners[count], rbuffer + kOwnerAt, NAME_SIZE);
            ++count;
        }
    }
    IPXClose();

    for (int i = 0; i < count; ++i) print_row(box, port_names[i], owners[i]);
    return 0;
}
