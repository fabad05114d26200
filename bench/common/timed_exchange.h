// One request and reply through lib/ipx, as every program makes them
// (IPXSend, the reply wait, IPXReceive), timed: the suite's side of the
// exchange benchmarks. Header only, for the benchmarks that link lib/ipx.
#pragma once

#include <vector>

#include "benchkit.h"
#include "ipx/ipx.h"

namespace bench {

// n exchanges of the network-settings read with the box, each timed into
// *times; one without its 126-byte reply counts in *lost.
inline void timed_exchanges(const IPXAddress& box, int n, std::vector<double>* times,
                            long* lost) {
    uint8_t request[IPX_BUFSIZE], reply[IPX_BUFSIZE];
    IPXAddress from;
    for (int i = 0; i < n; ++i) {
        ipx_request(request, VSP_GET_NETWORK);
        double start = monotonic_now();
        IPXSend(request, 3, &box, SEND_LIMIT);
        if (ipx_wait(REPLY_LIMIT) != 0 || IPXReceive(reply, IPX_BUFSIZE, &from) != 126) {
            ++*lost;
            continue;
        }
        times->push_back(monotonic_now() - start);
    }
}

}  // namespace bench
