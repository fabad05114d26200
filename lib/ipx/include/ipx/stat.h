// The status query: function 0x01, answered with one PORT_STRUCT packet per
// port and a closing packet.
#pragma once

#include <cstdint>

#include "ipx/ipx.h"

// The console's records of the last status reply, and its upper-cased box
// name, against which get_stat compares the port names.
extern PORT_STRUCT vsp[4];
extern char name[NAME_SIZE];

// Sends the status query to address and collects up to four packets into
// vsp. The index (0 to 2) of the first record named name, -1 when none is,
// -2 when a packet did not come within 180 ticks.
int16_t get_stat(const IPXAddress* address, int function);
