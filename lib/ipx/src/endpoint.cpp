// The program's one IPX endpoint: a dynamic socket with three receive
// blocks kept posted, one send block, and the queue that the completion
// routine fills at interrupt time and the main line empties.
//
// The queue is threaded through the blocks' own link fields, oldest first,
// with no tail pointer: it never holds more than three blocks, so the
// completion routine appends by walking from the head. The links are only
// touched with interrupts disabled; the head alone is also read without
// them, by IPXDatap and IPXReceive's wait, and is atomic for that.
#include <cassert>
#include <cstring>

#include "ipx/ipx.h"

uint16_t isocket;
IPXHeader isHeader;
ECB isECB;
ECB irECBs[3];
IPXHeader irHeaders[3];
uint8_t irBuffers[3][IPX_BUFSIZE];
std::atomic<ECB*> iecbqueueh{nullptr};

namespace {

constexpr uint8_t kPacketType = 4;
constexpr uint16_t kHeaderSize = sizeof(IPXHeader);

// The 12 destination bytes of isHeader: network, node, socket.
void header_destination(uint8_t* out) {
    std::memcpy(out, isHeader.destNetwork, 4);
    std::memcpy(out + 4, isHeader.destNode, 6);
    std::memcpy(out + 10, &isHeader.destSocket, 2);
}

}  // namespace

// Called while the endpoint is open, IPXSocket keeps it as it is and
// returns 0: its receive blocks are in the driver's hands, and preparing
// or posting them again would hand the driver a block it already holds.
int16_t IPXSocket(uint16_t socket) {
    if (isocket != 0) return 0;

    isocket = socket;
    if (IPXOpenSocket(&isocket, 0) != 0) {
        isocket = 0;
        return -1;
    }

    std::memset(&isHeader, 0, sizeof isHeader);
    isHeader.packetType = kPacketType;
    isECB.linkAddress = nullptr;
    isECB.ESRAddress = nullptr;
    isECB.socketNumber = isocket;
    isECB.fragmentCount = 2;
    isECB.fragmentDescriptor[0] = {&isHeader, kHeaderSize};
    isECB.fragmentDescriptor[1] = {nullptr, 0};

    // Nothing is posted yet, so no completion can race with this.
    iecbqueueh.store(nullptr);

    for (int i = 0; i < 3; ++i) {
        ECB& ecb = irECBs[i];
        ecb.linkAddress = nullptr;
        ecb.ESRAddress = ipx_receive_esr;
        ecb.socketNumber = isocket;
        ecb.fragmentCount = 2;
        ecb.fragmentDescriptor[0] = {&irHeaders[i], kHeaderSize};
        ecb.fragmentDescriptor[1] = {irBuffers[i], IPX_BUFSIZE};
        IPXListenForPacket(&ecb);
    }
    // Every request drops what came before it. A first drop here has the
    // driver ask for the arrival stamps by which it can do so without a
    // look at the socket (IPXDropArrived), so that the kernel is stamping
    // by the second request.
    IPXDropArrived(isocket);
    return 0;
}

int16_t IPXSend(const void* data, uint16_t length, const IPXAddress* dest,
                uint16_t limit) {
    // Sent before IPXSocket, the packet would leave from socket 0; sent from
    // a completion routine, the one send block would still be in use.
    assert(isocket != 0 && "IPXSend: the endpoint is not open");
    assert(isECB.inUseFlag.load(std::memory_order_relaxed) == 0 &&
           "IPXSend: the send block is in use");
    assert(data != nullptr && dest != nullptr);
    assert(length <= IPX_BUFSIZE && "IPXSend: a length past the request buffer");
    uint8_t held[12];
    header_destination(held);
    if (std::memcmp(held, dest, 12) != 0) {
        int transport_time;
        if (IPXGetLocalTarget(reinterpret_cast<const uint8_t*>(dest),
                              isECB.immediateAddress, &transport_time) != 0)
            return -1;
        std::memcpy(isHeader.destNetwork, dest->network, 4);
        std::memcpy(isHeader.destNode, dest->node, 6);
        std::memcpy(&isHeader.destSocket, dest->socket, 2);
    }

    // The driver only reads the data of a send.
    isECB.fragmentDescriptor[1] = {const_cast<void*>(data), length};
    IPXSendPacket(&isECB);
    uint16_t start = IPXGetIntervalMarker();

    bool limited = limit != 0 && limit != 0xFFFF;
    while (isECB.inUseFlag.load(std::memory_order_acquire) != 0) {
        IPXRelinquishControl();
        if (limited && static_cast<uint16_t>(IPXGetIntervalMarker() - start) > limit) {
            IPXCancelEvent(&isECB);
            return -1;
        }
    }
    return isECB.completionCode == IPX_CC_OK ? 0 : -1;
}

int16_t IPXDatap() {
    return iecbqueueh.load(std::memory_order_acquire) != nullptr ? 1 : 0;
}

int16_t IPXReceive(void* buf, uint16_t room, IPXAddress* sender) {
    // With no endpoint open nothing can come, and the wait would not end.
    assert((isocket != 0 || iecbqueueh.load() != nullptr) && "IPXReceive: the endpoint is not open");
    assert(buf != nullptr && sender != nullptr);
    while (iecbqueueh.load(std::memory_order_acquire) == nullptr)
        IPXRelinquishControl();

    disable_interrupts();
    ECB* ecb = iecbqueueh.load(std::memory_order_relaxed);
    iecbqueueh.store(ecb->linkAddress, std::memory_order_release);
    enable_interrupts();

    // Off the queue and not posted, the block is ours alone until it is
    // posted again below.
    const IPXHeader& header = *static_cast<const IPXHeader*>(ecb->fragmentDescriptor[0].address);
    *sender = ipx::source_of(header);

    int16_t result = -1;
    if (ecb->completionCode == IPX_CC_OK) {
        // A length field below the header's own size wraps to a length
        // that fits nowhere.
        uint16_t length = static_cast<uint16_t>(IntSwap(header.length) - kHeaderSize);
        if (length <= room && length <= ecb->fragmentDescriptor[1].size) {
            std::memcpy(buf, ecb->fragmentDescriptor[1].address, length);
            result = static_cast<int16_t>(length);
        }
    }
    IPXListenForPacket(ecb);
    return result;
}

// The queue is left as it is: packets still in it are dropped by the next
// IPXSocket.
void IPXClose() {
    if (isocket == 0) return;
    IPXCloseSocket(isocket);
    isocket = 0;
}

// Runs with interrupts disabled, on the driver's side.
void ipx_receive_esr(ECB* ecb) {
    ECB* head = iecbqueueh.load(std::memory_order_relaxed);
    if (head == nullptr) {
        ecb->linkAddress = nullptr;
        iecbqueueh.store(ecb, std::memory_order_release);
        return;
    }
    ECB* tail = head;
    while (tail->linkAddress != nullptr) tail = tail->linkAddress;
    ecb->linkAddress = nullptr;
    tail->linkAddress = ecb;
}
