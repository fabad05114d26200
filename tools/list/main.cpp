// qnlist: visits every box of the bindery in its order and prints its rows.
// A box that cannot be reached costs its rows, never the scan.
#include <cstdint>
#include <cstdio>

#include "ipx/access.h"
#include "ipx/ipx.h"
#include "qnlist.h"

int main() {
    if (program_start(Gate::tool) != 0) return 1;
    check_access();
    std::printf("Name                  :Port name             :Owner\n");
    std::printf("--------------------------------------------------------------------\n");

    uint32_t id = 0xFFFFFFFF;
    char box[NAME_SIZE];
    while (scan_box(&id, box) == 0) {
        box[NAME_SIZE - 1] = '\0';
        query_ports(box);
    }
    return 0;
}
