// The status with a message that the libraries give back (nwclient::Status),
// under the command line's own name, with the exit statuses it carries.
#pragma once

#include "nwclient/status.h"

namespace cli {

using nwclient::kFailure;
using nwclient::kSuccess;
using nwclient::kUsage;
using nwclient::Status;

}  // namespace cli
