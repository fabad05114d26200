// The IPX driver's own state, beyond the calls of the NetWare C Interface:
// for tests and the fuzzers, which run many programs in one process.
#pragma once

#include <cstdint>

namespace nwclient {

// Packets lost since the driver started: each found its socket's hold full
// (hold.h). A packet for a socket that is not open is nobody's, and not
// counted.
uint64_t packets_lost();

// The interval marker's rate in ticks a second, as the driver took it from
// the settings (read once, when the driver first needed them).
double tick_hz();

// Opens the carrier now, as the program starts, and keeps what the open
// found for IPXInitialize to say: the packet socket of Ethernet must be
// open before the program gives its capabilities up (nwclient/start.h).
void open_driver_carrier();

// The driver as a new process finds it: stopped, its carrier closed, no
// socket open and nothing held, the settings to be read again, interrupts
// enabled. Blocks it still had are left as they are: their memory may be
// gone. Call it from the thread that started the driver.
void reset_driver();

}  // namespace nwclient
