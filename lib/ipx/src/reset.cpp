// The network layer's globals as a new process finds them: the endpoint
// closed, no block in use or queued, the buffers zero. For a host that runs
// programs one after another in one process (the fuzzers).
#include <cstring>

#include "ipx/ipx.h"

void ipx_reset() {
    isocket = 0;
    iecbqueueh.store(nullptr);
    std::memset(&isHeader, 0, sizeof isHeader);
    std::memset(irHeaders, 0, sizeof irHeaders);
    std::memset(irBuffers, 0, sizeof irBuffers);
    for (ECB* ecb : {&isECB, &irECBs[0], &irECBs[1], &irECBs[2]}) {
        ecb->linkAddress = nullptr;
        ecb->ESRAddress = nullptr;
        ecb->inUseFlag.store(0);
        ecb->completionCode = 0;
        ecb->socketNumber = 0;
        std::memset(ecb->immediateAddress, 0, sizeof ecb->immediateAddress);
        ecb->fragmentCount = 0;
        std::memset(ecb->fragmentDescriptor, 0, sizeof ecb->fragmentDescriptor);
    }
    std::memset(sbuffer, 0, sizeof sbuffer);
    std::memset(rbuffer, 0, sizeof rbuffer);
    std::memset(&tmpaddress, 0, sizeof tmpaddress);
    ipx_exchange_reset();
}
