// One request and reply through lib/ipx, as every program makes them
// (ipx_send_request with its drop of what came before, the reply wait,
// IPXReceive), timed: the suite's side of the exchange benchmarks. Header
// only, for the benchmarks that link lib/ipx. The driver is started as
// the tools start it (start_as_tools).
#pragma once

#include <vector>

#include "benchkit.h"
#include "ipx/ipx.h"

namespace bench {

// The driver as qnping, qnstat, qnq and qnlist run it: blocks complete
// within its calls. 0 when it started.
inline int start_as_tools() {
    IPXCompleteWithinCalls();
    return IPXInitialize();
}

// One exchange of the network-settings read: true when its 126-byte reply
// came.
inline bool exchange(const IPXAddress& box) {
    static uint8_t request[IPX_BUFSIZE], reply[IPX_BUFSIZE];
    IPXAddress from;
    ipx_request(request, VSP_GET_NETWORK);
    return ipx_send_request(request, 3, &box) == 0 && ipx_wait(REPLY_LIMIT) == 0 &&
           IPXReceive(reply, IPX_BUFSIZE, &from) == 126;
}

// n exchanges of the network-settings read with the box, each timed into
// *times; one without its 126-byte reply counts in *lost.
inline void timed_exchanges(const IPXAddress& box, int n, std::vector<double>* times,
                            long* lost) {
    for (int i = 0; i < n; ++i) {
        double start = monotonic_now();
        if (!exchange(box)) {
            ++*lost;
            continue;
        }
        times->push_back(monotonic_now() - start);
    }
}

}  // namespace bench
