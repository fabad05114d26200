// Files that a user names (the bindery, the emulator's lab and state,
// zezur-config's settings): read only when they are regular files, and
// only up to a size, so that a path to a device, a FIFO or a huge file
// stops the program with a reason instead of holding it or filling its
// memory; and replaced whole, so that a reader never sees half a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "nwclient/status.h"

namespace nwclient {

// Far more than any bindery, lab or state file of a real network.
inline constexpr std::size_t kFileCap = 16u << 20;

// Reads all of path into *text. A failure says "PATH: why", *text is left
// as it was, and *error_number is set to the errno of the failed call
// (EISDIR for a directory), or to 0 for a file that is no regular file or
// is larger than cap bytes. The open never waits: a FIFO without a writer
// is refused at once.
Status read_regular_file(const std::string& path, std::string* text,
                         int* error_number = nullptr, std::size_t cap = kFileCap);

// Replaces the file at path with text, so that the file is at every moment
// the old one or the new one, whole, also across a crash: a new file of a
// name of its own beside it, written, flushed to the disk, renamed over
// the old, and the folder flushed so that the rename holds. A path that is
// a symbolic link replaces the file the link names. The new file takes the
// old one's permissions, or mode when there was none. 0, or the errno of
// the step that failed: before the rename, the old file is then as it
// was and nothing is left beside it; a flush of the folder that fails
// leaves the new file in place, not yet sure to hold.
int replace_file(const std::string& path, std::string_view text, mode_t mode);

}  // namespace nwclient
