// The shell over a bindery file.
#pragma once

#include <memory>
#include <string>

#include "shell_backend.h"

namespace nwclient::bindery {

// The shell over the bindery file at path, read now and at each reload; a
// file that cannot be read or is malformed is reported (its path, and the
// line and what is wrong) and, until a reload reads it, means no shell.
std::unique_ptr<shell::Backend> file_backend(std::string path);

}  // namespace nwclient::bindery
