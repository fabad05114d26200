// qnq: whether a box prints or idles, and the jobs it holds for port 0.
#pragma once

#include <cstdint>

#include "ipx/ipx.h"

// The port whose jobs are listed and that the queue request names.
extern uint16_t port_select;

void check_access();
int query_queue(const IPXAddress* address);
int print_jobs(int n, const uint8_t* packet, int rank);
