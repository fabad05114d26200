// The bindery file of the NetWare shell, written for the boxes of a lab so
// that the programs find them.
#pragma once

#include <string>
#include <vector>

#include "cli/status.h"
#include "lab.h"

namespace sim {

// The login of the bindery file, "NAME LEVEL" (LEVEL in hex, as 33 or 11);
// empty for a workstation that is not logged in. False when it is not.
bool valid_login(const std::string& login);

// Writes the file: the login line, then one object line per entry, in order.
nwclient::Status write_bindery(const std::string& path, const std::string& login,
                          const std::vector<BinderyObject>& objects);

}  // namespace sim
