// qnstat: the status of one box, found by its own name or by the name of
// its first port.
#pragma once

#include <cstdint>

#include "ipx/ipx.h"

// The first port record of the last status reply that stat_check took.
extern PORT_STRUCT port;

void check_access();
int stat_check(const IPXAddress* address);
void get_version(const IPXAddress* address);
void print_stat(const char* typed, const IPXAddress* address);
void print_port_status(uint16_t status);
