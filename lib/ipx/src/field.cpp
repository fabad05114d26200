// Name fields of the box's records: zero-terminated within their size, and
// read as all size bytes when no zero byte comes. Every name the programs
// print comes through here, so that no byte of the box's choosing reaches
// the terminal as a control: an escape sequence could retitle the window,
// clear the screen or hide a line.
#include <cstring>

#include "ipx/ipx.h"
#include "zezur/records.h"

void field_text(char* out, const char* field, int size) {
    if (size < 0) size = 0;
    std::size_t n = strnlen(field, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        out[i] = zezur::printable(c) ? field[i] : '?';
    }
    out[n] = '\0';
}
