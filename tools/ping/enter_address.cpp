// The two prompts of an interactive run: network, then node. An empty
// answer, or the end of input, ends the run quietly.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipx/line.h"
#include "ipx/print.h"
#include "qnping.h"

namespace {

// Room for any answer short enough to judge; a longer one comes back as
// over-long and is refused like any other that is too long.
constexpr std::size_t kAnswerSize = 32;

// Reads one answer: its length, 0 ending the run, or -1 when it has more
// than max characters or one that is not a hex digit.
int answer(char* buf, int max) {
    int n = read_line(buf, kAnswerSize);
    if (n == 0 || n == -1) std::exit(0);
    if (n < 0 || n > max) return -1;
    for (int i = 0; i < n; ++i) {
        char c = buf[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) return -1;
    }
    return n;
}

// Writes digits at out, left-padded with '0' to width.
void pad(char* out, const char* digits, int n, int width) {
    std::memset(out, '0', static_cast<std::size_t>(width - n));
    std::memcpy(out + width - n, digits, static_cast<std::size_t>(n));
}

}  // namespace

void enter_address(char* text) {
    char buf[kAnswerSize];
    int n;
    for (;;) {
        print_text({"Type the ", BOX_KIND, "'s IPX Internetwork Address(max 8 chars):"});
        if ((n = answer(buf, 8)) > 0) break;
        std::fflush(stdout);
        std::fputs("Wrong format\n", stderr);
    }
    pad(text, buf, n, 8);

    // The prompt says 14, but a node is 12 digits.
    for (;;) {
        print_text({"Type the ", BOX_KIND, "'s IPX Node Address(max 14 chars):"});
        if ((n = answer(buf, 12)) > 0) break;
        std::fflush(stdout);
        std::fputs("Wrong format2\n", stderr);
    }
    pad(text + 8, buf, n, 12);
    text[ADDRESS_TEXT] = '\0';
}
