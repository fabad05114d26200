// qnlist: every box of the bindery in its order with its rows. A box that
// cannot be reached costs its rows, never the scan.
#include <cstdio>

#include "ipx/access.h"
#include "qnlist.h"

int main() {
    if (program_start(Gate::tool) != 0) return 1;
    check_access();
    std::printf("Name                  :Port name             :Owner\n");
    std::printf("--------------------------------------------------------------------\n");
    return list_boxes();
}
