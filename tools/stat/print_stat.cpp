// The listing: the box's address, its first port, the port's owner and the
// printer's condition as the port status bits tell it.
#include "ipx/ipx.h"
#include "ipx/print.h"
#include "qnstat.h"

namespace {

void print_address(const IPXAddress& a) {
    for (uint8_t b : a.network) print_hex_byte(b);
    print_text(":");
    for (uint8_t b : a.node) print_hex_byte(b);
    print_text(":");
    for (uint8_t b : a.socket) print_hex_byte(b);
}

// The condition lines, in the order they are tested.
struct Condition {
    uint16_t mask;
    const char* line;
};

using namespace zezur;

constexpr Condition kConditions[] = {
    {PSTATUS_FAULT, "\t\tPrinter Fault  \n"},
    {PSTATUS_ENGINE_ERROR, "\t\tEngine Error\n"},
    {PSTATUS_NOT_SELECTED, "\t\tPrinter Not Selected\n"},
    {PSTATUS_CONTROLLER_ERROR, "\t\tController Error\n"},
    {PSTATUS_TONER_EMPTY, "\t\tToner Empty\n"},
    {PSTATUS_COVER_OPEN, "\t\tCover Open\n"},
    {PSTATUS_TONER_LOW, "\t\tToner Low\n"},
    {PSTATUS_PAPER_EMPTY, "\t\tPrinter Paper Empty\n"},
    {PSTATUS_PAPER_JAM, "\t\tPrinter Jam\n"},
};

}  // namespace

void print_port_status(uint16_t status) {
    print_text("\n");
    bool any = false;
    for (const Condition& c : kConditions) {
        if (!(status & c.mask)) continue;
        // An empty cartridge says all that a low one would.
        if (c.mask == PSTATUS_TONER_LOW && (status & PSTATUS_TONER_EMPTY)) continue;
        print_text(c.line);
        any = true;
    }
    if (!any) {
        if (status & (PSTATUS_PRINTING | PSTATUS_ENFORCED))
            print_text("\t\tPrinter Ready and Printing     \n");
        else
            print_text("\t\tPrinter Ready     \n");
    }
    if (status & PSTATUS_ENFORCED) print_text("\t\tPrinting enforced     ");
}

void print_stat(const char* typed, const IPXAddress* address) {
    char text[NAME_SIZE + 1];

    print_text(typed);
    print_text("\n");
    print_text("\tInternet Address: ");
    print_address(*address);
    print_text("\n");

    field_text(text, port.pname, NAME_SIZE);
    print_text("\tport ");
    print_unsigned(port.port_number);
    print_text(": ");
    print_text(text);
    print_text("\n");

    IPXAddress owner_address{};
    if (port.psname[0] == '\0') {
        print_text("\tOwner: --- NONE ---(");
    } else {
        field_text(text, port.psname, NAME_SIZE);
        owner_address = port.psaddress;
        print_text("\tOwner: ");
        print_text(text);
        print_text("(");
    }
    print_address(owner_address);
    print_text(")\n");

    // pstatus is the one value of the protocol sent low byte first.
    uint16_t status = static_cast<uint16_t>(port.pstatus[0] | (port.pstatus[1] << 8));
    print_text("\tPort Status: ");
    print_port_status(status);
    print_text("\n");
}
