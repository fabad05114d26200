// One answer line from standard input, never more than the buffer holds.
#include "ipx/line.h"

#include <cstdio>

int read_line(char* buf, std::size_t size) {
    std::fflush(stdout);
    if (size == 0) return -2;

    std::size_t n = 0;
    bool over = false;
    int c;
    while ((c = std::getc(stdin)) != EOF && c != '\n') {
        if (n + 1 < size)
            buf[n++] = static_cast<char>(c);
        else
            over = true;
    }
    buf[n] = '\0';
    if (over) return -2;
    if (c == EOF && n == 0) return -1;
    return static_cast<int>(n);
}
