// qnlist: every box of the bindery in its order with its rows. A box that
// cannot be reached costs its rows, never the scan.

#include "ipx/access.h"
#include "ipx/print.h"
#include "qnlist.h"

int main() {
    if (program_start(Gate::tool) != 0) return 1;
    check_access();
    print_text("Name                  :Port name             :Owner\n");
    print_text("--------------------------------------------------------------------\n");
    return list_boxes();
}
