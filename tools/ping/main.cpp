// qnping [address]: one probe of the box at a network and node typed in
// hex, on the box socket.
#include <cstdlib>

#include "ipx/access.h"
#include "ipx/print.h"
#include "qnping.h"

namespace {

// The first 20 characters of the address, upper-cased (a to z only); the
// rest of a longer argument is never looked at.
void take_text(char* text, const char* typed) {
    int i = 0;
    for (; i < ADDRESS_TEXT && typed[i] != '\0'; ++i) {
        char c = typed[i];
        text[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
    }
    text[i] = '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (program_start(Gate::ping) != 0) return 1;
    if (access_gate(Gate::ping) != 0) return 1;

    char typed[ADDRESS_TEXT + 1];
    const char* source = typed;
    if (argc < 2)
        enter_address(typed);
    else
        source = argv[1];

    char text[ADDRESS_TEXT + 1];
    take_text(text, source);

    IPXAddress address;
    if (parse_address(&address, text) != 0) ping_usage();
    if (ping_box(&address) != 0) print_text({"\nSuch ", BOX_KIND, " does not exist\n"});
    return 0;
}
