// The probe: the network-settings read, AB 1C 30, and one wait of 90
// ticks. Any packet from the node asked is the answer; of it only the
// machine name is read.
#include <cstddef>
#include <cstring>

#include "ipx/print.h"
#include "qnping.h"

namespace {

// mname of the NETWORK_STRUCT reply.
constexpr int kMnameOffset = offsetof(NETWORK_STRUCT, mname);

}  // namespace

int ping_box(const IPXAddress* address) {
    if (IPXSocket(0) != 0) return -1;

    ipx_request(sbuffer, VSP_GET_NETWORK);
    ipx_send_request(sbuffer, 3, address);
    print_text({"Searching for ", BOX_KIND, "..."});

    if (ipx_wait(PING_LIMIT) != 0) {
        IPXClose();
        return -1;
    }
    // A broken packet still says a box is there; rbuffer keeps its zeros.
    IPXReceive(rbuffer, IPX_BUFSIZE, &tmpaddress);

    char box_name[NAME_SIZE + 1];
    field_text(box_name, reinterpret_cast<const char*>(rbuffer + kMnameOffset), NAME_SIZE);
    IPXClose();
    print_text({"\n", box_name, " exists\n"});
    return 0;
}
