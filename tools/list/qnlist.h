// qnlist: every box of the bindery, one row per port, with the port's name
// and current owner.
#pragma once

void check_access();
int query_ports(const char* box);
void print_row(const char* box, const char* port, const char* owner);
