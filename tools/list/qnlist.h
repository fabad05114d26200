// qnlist: every box of the bindery, one row per port, with the port's name
// and current owner.
#pragma once

void check_access();
// Asks every box of the bindery for its ports, many at once, and prints
// each box's rows (or its "no response" line) in the bindery's order as
// soon as it and every box before it are done. 0 once the scan has ended.
int list_boxes();
void print_row(const char* box, const char* port, const char* owner);
