// The reset command. A box takes much longer to answer a reset than any
// other request: it reboots first, and may answer from another node.
#include <cstdio>
#include <cstring>

#include "console.h"

int16_t reset_routine() {
    // Whoever answers the reset is the box: it may come back from its
    // reboot on another network or node.
    ipx_request(sbuffer, VSP_RESET);
    ipx_send_reset(sbuffer, 3, &address);
    // On the screen before the wait: take_result flushes.
    std::fputs("Wait a moment...", stdout);
    int16_t result = take_result(RESET_LIMIT, "\nno response from %s\n", -1);
    // Whoever answered is the box from now on; its socket stays ours.
    if (result != -1) std::memcpy(&address, &tmpaddress, 10);
    return result;
}
