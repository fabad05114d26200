// The IPX calls of the NetWare C Interface, as the programs make them.
//
// Behind these calls sits our IPX driver, on one carrier (carrier.h) chosen
// by the settings (settings.h): IPX in Ethernet frames of the four frame
// types on the interface IPX_INTERFACE names, with routes to other networks
// asked for by RIP; or IPX carried one packet per UDP datagram, in direct
// mode or through a tunnelling server (IPX_SERVER).
// Receive blocks complete in a SIGIO handler on the thread that called
// IPXInitialize, which stands in for the interrupt of a DOS driver: the
// completion routine of an ECB runs there with "interrupts disabled", and
// the main line holds completions off through
// disable_interrupts()/enable_interrupts(). Make the calls from that thread
// only; the driver installs its own SIGIO handler. A program that waits
// only inside the driver's calls may do without the interrupt
// (IPXCompleteWithinCalls): its blocks then complete within those calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// The IPX packet header, 30 bytes. Multi-byte fields are kept exactly as on
// the wire, high byte first; build and read the 16-bit ones with IntSwap.
struct IPXHeader {
    uint16_t checksum;           // 0xFFFF: no checksum
    uint16_t length;             // 30 + data bytes
    uint8_t transportControl;
    uint8_t packetType;
    uint8_t destNetwork[4];
    uint8_t destNode[6];
    uint16_t destSocket;
    uint8_t sourceNetwork[4];
    uint8_t sourceNode[6];
    uint16_t sourceSocket;
};
static_assert(sizeof(IPXHeader) == 30, "the IPX header is 30 bytes");

struct ECBFragment {
    void* address;
    uint16_t size;
};

struct ECB;
using ESRRoutine = void (*)(ECB*);

// The event control block. The driver owns a posted block until it clears
// inUseFlag; completionCode and the fragments' contents are valid once the
// flag reads 0 (the driver stores them before it clears the flag).
struct ECB {
    ECB* linkAddress;                 // free for the owner once completed
    ESRRoutine ESRAddress;            // completion routine, or null
    std::atomic<uint8_t> inUseFlag;   // non-zero while the driver holds it
    uint8_t completionCode;           // 0: done; non-zero: failed
    uint16_t socketNumber;            // high byte first
    uint8_t immediateAddress[6];      // first hop of a send
    uint16_t fragmentCount;
    ECBFragment fragmentDescriptor[2];
};

// Completion codes the driver sets.
inline constexpr uint8_t IPX_CC_OK = 0x00;
inline constexpr uint8_t IPX_CC_CANCELLED = 0xFC;
inline constexpr uint8_t IPX_CC_OVERFLOW = 0xFD;      // packet larger than the block
inline constexpr uint8_t IPX_CC_UNDELIVERABLE = 0xFE;
inline constexpr uint8_t IPX_CC_FAILURE = 0xFF;

// 0 when an IPX driver is present. The first call starts the driver from the
// platform settings (nwclient/settings.h: IPX_SERVER, IPX_ADDRESS,
// IPX_NETWORK, IPX_TICK_HZ, IPX_TICK_START, IPX_INTERFACE, IPX_FRAME). A
// setting that does not parse, an address that cannot be bound, a tunnel
// server that does not answer, an interface that gives no carrier and
// capabilities that cannot be given up all leave the driver absent for the
// rest of the run; each is said once on standard error, in a line of its
// own before the program's own "No IPX driver." (a system call that fails
// as the driver sets up its interrupt does too, unsaid). Later calls
// repeat the verdict and say nothing.
int IPXInitialize();

// Opens a socket. *socket is high byte first; 0 asks for a dynamic socket,
// whose number is written back. Type 0 is short-lived. 0 on success.
int IPXOpenSocket(uint16_t* socket, uint8_t socketType);

// Closes the socket and cancels every receive posted on it (their blocks are
// completed with IPX_CC_CANCELLED and their completion routines are not run)
// and drops the packets it holds.
void IPXCloseSocket(uint16_t socket);

// Posts a receive block on ecb->socketNumber. On completion the driver sets
// completionCode, clears inUseFlag and calls ESRAddress (if any) with
// interrupts disabled. The driver links its posted blocks through
// linkAddress. A block posted on a socket that is not open completes at
// once with IPX_CC_FAILURE.
//
// A packet that comes while no block is posted on its socket is held, up to
// 64 a socket in arrival order; a block posted while the socket holds one
// completes with the oldest at once, its completion routine run before
// this call returns. Only a packet that finds the hold full is lost.
void IPXListenForPacket(ECB* ecb);

// Sends fragment 0 (the IPX header) and the following fragments as one
// packet to the node in immediateAddress. The driver fills in checksum,
// length, transport control and the source fields of the header.
void IPXSendPacket(ECB* ecb);

// Frees a block that is in use: 0 when it was cancelled, non-zero when it
// was not in use.
int IPXCancelEvent(ECB* ecb);

// First hop towards a 12-byte destination (network, node, socket). 0 with
// the node written to immediateAddress; non-zero when there is no route.
int IPXGetLocalTarget(const uint8_t* destination, uint8_t* immediateAddress,
                      int* transportTime);

// This workstation's network (4 bytes) and node (6 bytes), as the packets
// it sends carry them. Valid once IPXInitialize has returned 0.
void IPXGetInternetworkAddress(uint8_t* networkAndNode);

// Lets the driver work: returns after a completion or within one tick. A
// block that completed since the last IPXRelinquishControl or
// IPXWaitUntil returns it at once. The one place where a loop shaped as
// on DOS (poll IPXDatap or a block's inUseFlag, read the marker) gives up
// the processor: call it once a round in which nothing was waiting.
void IPXRelinquishControl();

// Not a call of the NetWare C Interface: says, before IPXInitialize, that
// this program waits only inside the driver's calls (IPXRelinquishControl,
// IPXWaitUntil, IPXQuiet, IPXReceive's wait) and never for a completion
// in a call of its own (a read of the terminal). The driver then raises
// no interrupt: what comes waits in the carrier until the next call of the
// driver, which takes it in order, and a wait for a reply is a plain sleep
// in the carrier's receive. Called after IPXInitialize, it does nothing.
void IPXCompleteWithinCalls();

// Not a call of the NetWare C Interface: the wait of a caller that drives
// many exchanges at once. Sleeps until a block completes or `deadline`
// passes, whichever is first; a block that completed since the last
// IPXRelinquishControl or IPXWaitUntil ends it at once, so that a
// completion between the caller's last look and this call is not slept
// through.
void IPXWaitUntil(std::chrono::steady_clock::time_point deadline);

// Not a call of the NetWare C Interface: takes every packet that has reached
// the carrier by now, completing blocks as the interrupt would, and returns
// at once. An exchange calls it before it discards what came before its
// request, so that a packet still in the kernel's buffer counts as come.
// Does nothing while interrupts are disabled.
void IPXPoll();

// Not a call of the NetWare C Interface: a packet for this socket (high byte
// first) that has reached the host by now completes no block and is never
// held; it is dropped as the driver takes it. An exchange calls it to
// discard what came before its request. In a program that completes
// within calls the first call asks the carrier to stamp each packet's
// arrival, and once stamped packets come it makes no call of the kernel;
// until then, and in any other program, it takes what has come, as
// IPXPoll, and the caller drops it. Blocks completed and packets held before the call are
// the caller's to drop. Does nothing while interrupts are disabled.
void IPXDropArrived(uint16_t socket);

// Not a call of the NetWare C Interface either: takes what comes, as the
// interrupt would, until nothing has reached the carrier for `microseconds`
// (or a second has passed, however busy the wire), sleeping meanwhile. A
// box sends the packets of a reply back to back, so a gap that long means
// its burst is over. Does nothing while interrupts are disabled.
void IPXQuiet(unsigned microseconds);

// The 16-bit tick counter, about 18.2 ticks a second, wrapping. A plain
// read of the clock: it never waits, and never takes a packet. A loop
// that polls it gives up the processor through IPXRelinquishControl.
uint16_t IPXGetIntervalMarker();

// The value with its two bytes exchanged.
inline uint16_t IntSwap(uint16_t value) {
    return static_cast<uint16_t>((value << 8) | (value >> 8));
}

// "Interrupts" of the driver: while disabled, no completion routine runs.
// Pairs must not nest and no IPX call may be made in between.
void disable_interrupts();
void enable_interrupts();
