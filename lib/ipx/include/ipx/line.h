// Reading one answer line from standard input.
#pragma once

#include <cstddef>

// Reads one line into buf (size bytes, the line break dropped, always
// terminated). Output written so far is flushed first. Returns the line's
// length; -1 at the end of input with nothing read; -2 when the line had
// more than size - 1 characters: buf then holds its first size - 1, and the
// rest of the line has been read and discarded.
int read_line(char* buf, std::size_t size);
