// Finding a box and the right to talk to it: the access gate, the name rule
// and the bindery lookup and scan.
#pragma once

#include <cstdint>

#include "ipx/ipx.h"

// Copies src into dest, upper-casing the letters a to z only.
void capitalize(char* dest, const char* src);

// Copies a typed name into a 48-byte name buffer through capitalize.
// 0, or -1 (dest empty) when the name has more than 47 characters.
int take_name(char* dest, const char* typed);

// The programs behind the access gate; each has its own messages and levels.
enum class Gate { console, tool, ping };

// The first call of the program's main: the platform's start-up
// (nwclient/start.h). 0 to go on; 1 when the privilege could not be given
// up, after the reason and the program's own no-driver message.
int program_start(Gate gate);

// Checks the IPX driver and (but for ping) the user's access level. 0 when
// the program may go on; otherwise prints the program's message and
// returns 1, the status the program then ends with.
int access_gate(Gate gate);

// Reads the NET_ADDRESS of the box named name (upper case, at most 47
// characters) into *addr. 0, or non-zero when there is no such box or it
// has no address.
int lookup_box(const char* name, IPXAddress* addr);

// One step of the scan over all boxes. *id is -1 (all bits set) to start.
// 0 with the next box's name in name (48 bytes); non-zero at the end.
int scan_box(uint32_t* id, char* name);
