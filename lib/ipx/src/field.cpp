// Name fields of the box's records: zero-terminated within their size, and
// read as all size bytes when no zero byte comes.
#include <cstring>

#include "ipx/ipx.h"

void field_text(char* out, const char* field, int size) {
    if (size < 0) size = 0;
    std::size_t n = strnlen(field, static_cast<std::size_t>(size));
    std::memcpy(out, field, n);
    out[n] = '\0';
}
