// The shell over a bindery file.
#pragma once

#include <memory>
#include <string>

#include "shell_backend.h"

namespace nwclient::bindery {

// The shell over the bindery file at path, read now and at each reload; a
// file that cannot be read or is malformed is reported (its path, and the
// line and what is wrong) and means no shell: null when it is so at the
// start, a backend whose calls fail until a reload reads it after that.
std::unique_ptr<shell::Backend> file_backend(std::string path);

}  // namespace nwclient::bindery
