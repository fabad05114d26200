// Files that a user names (the bindery, the emulator's lab and state): read
// only when they are regular files, and only up to a size, so that a path
// to a device, a FIFO or a huge file stops the program with a reason
// instead of holding it or filling its memory.
#pragma once

#include <cstddef>
#include <string>

namespace nwclient {

// Far more than any bindery, lab or state file of a real network.
inline constexpr std::size_t kFileCap = 16u << 20;

// Reads all of path into text. On failure, false, with *error set to
// "PATH: why" and *error_number to the errno of the failed call (EISDIR
// for a directory), or to 0 for a file that is no regular file or is
// larger than cap bytes. The open never waits: a FIFO without a writer is
// refused at once.
bool read_regular_file(const std::string& path, std::string* text, std::string* error,
                       int* error_number = nullptr, std::size_t cap = kFileCap);

}  // namespace nwclient
