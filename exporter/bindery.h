// The boxes of the bindery, read through the NetWare shell from whichever
// backend it has (the bindery file or a file server), and the text of a
// name field as a label.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reading.h"

namespace exporter {

// Has the shell read the bindery anew (ReloadBindery) and lists its boxes
// that have an address. False, with out untouched, when it cannot be read.
bool read_boxes(std::vector<Target>& out);

// The text of a name field: up to its zero byte, within its size; a byte
// outside printable ASCII, and the backslash, written as \xNN as
// zezur-find shows them, so that every label is valid UTF-8 and two
// names stay two labels.
std::string field_label(const char* field, std::size_t size);

}  // namespace exporter
