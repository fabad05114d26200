// The exit statuses that the command line's nwclient::Status carries, under
// the command line's own names; the status itself has the one name
// nwclient::Status.
#pragma once

#include "nwclient/status.h"

namespace cli {

using nwclient::kFailure;
using nwclient::kSuccess;
using nwclient::kUsage;

}  // namespace cli
