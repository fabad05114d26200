// The reply wait: poll the queue and the interval marker until a reply from
// the box asked is in or the limit has passed; a packet from anyone else is
// dropped on the way and does not restart the wait. A round that finds
// nothing gives up the processor to the driver until a packet comes or a
// tick passes, so the loop costs no CPU.
#include <cstdio>
#include <cstdlib>

#include "ipx/ipx.h"

namespace {

// Whatever was printed before the wait (a prompt, "Searching for...")
// must show while the program waits.
void flush_output() {
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

int ipx_wait(uint16_t limit) {
    flush_output();
    if (ipx_reply_waiting()) return 0;
    uint16_t begin = IPXGetIntervalMarker();
    for (;;) {
        if (ipx_reply_waiting()) return 0;
        int elapsed = std::abs(static_cast<int16_t>(IPXGetIntervalMarker() - begin));
        if (elapsed > limit) return -1;
        IPXRelinquishControl();
    }
}

int ipx_wait_unsigned(uint16_t limit) {
    flush_output();
    if (ipx_reply_waiting()) return 0;
    uint16_t begin = IPXGetIntervalMarker();
    for (;;) {
        if (ipx_reply_waiting()) return 0;
        uint16_t elapsed = static_cast<uint16_t>(IPXGetIntervalMarker() - begin);
        if (elapsed > limit) return -1;
        IPXRelinquishControl();
    }
}
