// The reset command. A box takes much longer to answer a reset than any
// other request: it reboots first, and may answer from another node.
#include <cstdio>
#include <cstring>

#include "console.h"

int16_t reset_routine() {
    sbuffer[2] = VSP_RESET;
    send_request(3);
    // On the screen before the wait: take_result flushes.
    std::fputs("Wait a moment...", stdout);
    int16_t result = take_result(RESET_LIMIT, "\nno response from %s\n", -1);
    // Whoever answered is the box from now on; its socket stays ours.
    if (result != -1) std::memcpy(&address, &tmpaddress, 10);
    return result;
}
