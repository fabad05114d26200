// Not a call of the NetWare shell: what the shell on a file server has
// sent so far in this run, for the benchmarks that count round trips.
#pragma once

#include <cstdint>

namespace nwclient {

struct ShellTraffic {
    uint64_t requests = 0;   // NCP requests, each one round trip once answered
    uint64_t sends = 0;      // packets sent for them, resends included
};

ShellTraffic shell_traffic();

}  // namespace nwclient
