// The reply wait: poll the queue and the interval marker until a reply from
// the box asked is in or the limit has passed; a packet from anyone else is
// dropped on the way and does not restart the wait. The driver's marker
// sleeps when it is polled again within one tick, so the loop costs no CPU.
#include <cstdio>
#include <cstdlib>

#include "ipx/ipx.h"
#include "nwclient/frames_heard.h"

namespace {

// Whatever was printed before the wait (a prompt, "Searching for...")
// must show while the program waits.
void flush_output() {
    std::fflush(stdout);
    std::fflush(stderr);
}

// No answer: before the program says so, the driver says what it saw
// that explains it (IPX in another frame type).
int give_up() {
    nwclient::explain_silence();
    return -1;
}

}  // namespace

// A reply already queued ends the wait before the marker is read: a second
// read of the marker within one tick would sleep to the next tick.
int ipx_wait(uint16_t limit) {
    flush_output();
    if (ipx_reply_waiting()) return 0;
    uint16_t begin = IPXGetIntervalMarker();
    for (;;) {
        if (ipx_reply_waiting()) return 0;
        int elapsed = std::abs(static_cast<int16_t>(IPXGetIntervalMarker() - begin));
        if (elapsed > limit) return give_up();
    }
}

int ipx_wait_unsigned(uint16_t limit) {
    flush_output();
    if (ipx_reply_waiting()) return 0;
    uint16_t begin = IPXGetIntervalMarker();
    for (;;) {
        if (ipx_reply_waiting()) return 0;
        uint16_t elapsed = static_cast<uint16_t>(IPXGetIntervalMarker() - begin);
        if (elapsed > limit) return give_up();
    }
}
