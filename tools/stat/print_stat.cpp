// The listing: the box's address, its first port, the port's owner and the
// printer's condition as the port status bits tell it.
#include <cstdio>

#include "ipx/ipx.h"
#include "qnstat.h"

namespace {

void print_address(const IPXAddress& a) {
    for (uint8_t b : a.network) print_hex_byte(b);
    std::printf(":");
    for (uint8_t b : a.node) print_hex_byte(b);
    std::printf(":");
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

void print_hex_byte(uint8_t byte) {
    if (byte < 16) std::printf("0");
    std::printf("%x", byte);
}

void print_port_status(uint16_t status) {
    std::printf("\n");
    bool any = false;
    for (const Condition& c : kConditions) {
        if (!(status & c.mask)) continue;
        // An empty cartridge says all that a low one would.
        if (c.mask == PSTATUS_TONER_LOW && (status & PSTATUS_TONER_EMPTY)) continue;
        std::printf("%s", c.line);
        any = true;
    }
    if (!any) {
        if (status & (PSTATUS_PRINTING | PSTATUS_ENFORCED))
            std::printf("\t\tPrinter Ready and Printing     \n");
        else
            std::printf("\t\tPrinter Ready     \n");
    }
    if (status & PSTATUS_ENFORCED) std::printf("\t\tPrinting enforced     ");
}

void print_stat(const char* typed, const IPXAddress* address) {
    char text[NAME_SIZE + 1];

    std::printf("%s\n", typed);
    std::printf("\tInternet Address: ");
    print_address(*address);
    std::printf("\n");

    field_text(text, port.pname, NAME_SIZE);
    std::printf("\tport %d: %s\n", port.port_number, text);

    IPXAddress owner_address{};
    if (port.psname[0] == '\0') {
        std::printf("\tOwner: %s(", "--- NONE ---");
    } else {
        field_text(text, port.psname, NAME_SIZE);
        owner_address = port.psaddress;
        std::printf("\tOwner: %s(", text);
    }
    print_address(owner_address);
    std::printf(")\n");

    // pstatus is the one value of the protocol sent low byte first.
    uint16_t status = static_cast<uint16_t>(port.pstatus[0] | (port.pstatus[1] << 8));
    std::printf("\tPort Status: ");
    print_port_status(status);
    std::printf("\n");
}
