// The shared network layer: the IPX endpoint of every program and the
// request frame, over the box protocol of zezur/protocol.h. Shaped as the
// programs were on DOS: free functions over a few static buffers, integer
// results, nothing allocated.
#pragma once

#include <cstdint>

#include "ipx/engine.h"
#include "nwclient/bytes.h"
#include "nwclient/nwipx.h"
#include "zezur/protocol.h"

// The box kind, named through %s in every message.
inline constexpr const char* BOX_KIND = "ZE-ZUR";

// Requests and replies fit one 534-byte buffer.
inline constexpr int IPX_BUFSIZE = static_cast<int>(zezur::VSP_MAX_PACKET);
// Names: at most 47 characters and the terminating zero.
inline constexpr int NAME_SIZE = static_cast<int>(zezur::VSP_NAME_SIZE);

// The box protocol, under the names the programs have always used.
using zezur::VSP_MAGIC;
using zezur::VSP_SOCKET;
using zezur::VSP_PAGE_REQUEST;
using zezur::VSP_PORT_LIST;
using zezur::VSP_STATUS;
using zezur::VSP_VERSION;
using zezur::VSP_QUEUE;
using zezur::VSP_RESET;
using zezur::VSP_SET_PACKET;
using zezur::VSP_SET_TIMEOUT;
using zezur::VSP_SET_MNAME;
using zezur::VSP_SET_SEARCH;
using zezur::VSP_SET_PORTNAME;
using zezur::VSP_GET_NETWORK;
using zezur::VSP_GET_PSERVER;
using zezur::VSP_SET_MODE;
using zezur::VSP_SET_MODE_CHANGE;
using zezur::VSP_SET_FSERVER;
using zezur::VSP_SET_POLLTIME;
using zezur::VSP_SET_JOB_WAIT;
using zezur::IPXAddress;
using zezur::PORT_STRUCT;
using zezur::NETWORK_STRUCT;
using zezur::PSERVER_STRUCT;

// Wait limits, in ticks.
inline constexpr uint16_t SEND_LIMIT = 100;      // send completion
inline constexpr uint16_t REPLY_LIMIT = 180;     // about 10 seconds
inline constexpr uint16_t RESET_LIMIT = 1080;    // about 59 seconds
inline constexpr uint16_t CLOSE_LIMIT = 36;      // qnstat's closing packet
inline constexpr uint16_t PING_LIMIT = 90;       // qnping
// A box's burst is over once nothing came for this long, in microseconds:
// on a 10 Mbit/s LAN the packets of a reply come a fraction of that apart.
inline constexpr unsigned QUIET_US = 3000;

using nwclient::get_be16;
using nwclient::put_be16;

// Each program's request and reply buffers, and the scratch address that
// receives the source of every reply.
extern uint8_t sbuffer[IPX_BUFSIZE];
extern uint8_t rbuffer[IPX_BUFSIZE];
extern IPXAddress tmpaddress;

// The endpoint (module ipx).
extern uint16_t isocket;                 // high byte first; 0 when closed
extern IPXHeader isHeader;
extern ECB isECB;
extern ECB irECBs[3];
extern IPXHeader irHeaders[3];
extern uint8_t irBuffers[3][IPX_BUFSIZE];
extern std::atomic<ECB*> iecbqueueh;

// Every global above as a new process finds it: the endpoint closed, the
// buffers zero. The driver's own state is not touched.
void ipx_reset();

// Opens the endpoint on socket (0: dynamic) and posts the three receive
// blocks. 0, or -1 when the driver refused the socket.
int16_t IPXSocket(uint16_t socket);
// Sends length bytes of data to dest; limit in ticks (0 or 0xFFFF: none).
// 0 when the packet went out, -1 otherwise.
int16_t IPXSend(const void* data, uint16_t length, const IPXAddress* dest,
                uint16_t limit);
// 1 when a received packet is queued. Never waits.
int16_t IPXDatap();
// Takes the oldest queued packet: its data into buf (room bytes at most)
// and its source into sender, and posts its block again. With nothing
// queued it waits, without limit, until a packet comes: call it once
// IPXDatap or a wait has said one is there. The data length, or -1 for a
// packet that completed with an error or does not fit.
int16_t IPXReceive(void* buf, uint16_t room, IPXAddress* sender);
void IPXClose();
void ipx_receive_esr(ECB* ecb);

// Sends a request of length bytes to box, within the send limit: 0 when it
// went out, -1 otherwise. Everything that came for the endpoint before it
// (queued, held by the driver, still in the socket) is dropped first, since
// no packet that came before a request can be its answer; from then on the
// waits take a reply only from box's node on box's network (either network
// may be 0, this network) and drop any other packet.
// A request to the box whose reply was left unfinished
// (ipx_reply_unfinished), or one that finds a burst coming in as it drops
// what came before, first waits until the box has been quiet for QUIET_US,
// dropping what comes.
int16_t ipx_send_request(const void* data, uint16_t length, const IPXAddress* box);
// The same for a request that asks for the next packet of a reply read
// whole so far (qnq's page request): it drops what came before it, and does
// not wait.
int16_t ipx_send_next(const void* data, uint16_t length, const IPXAddress* box);
// The same for the reset, whose answer is taken from whoever sends it: the
// box may come back from its reboot on another network or node.
int16_t ipx_send_reset(const void* data, uint16_t length, const IPXAddress* box);
// Says that the reader of the last reply stopped before its end (a record
// with byte 0 non-zero was the last one taken): the rest may still come.
void ipx_reply_unfinished();
// The exchange's own state as a new process finds it: no box asked yet, so
// a wait takes any packet. Called by ipx_reset.
void ipx_exchange_reset();
// 1 when the oldest queued packet is a reply from the box last asked, after
// dropping those ahead of it that are not; 0 when none is queued. Never
// waits.
int16_t ipx_reply_waiting();

// The reply wait: from the marker taken now, polls until a reply from the
// box asked is queued (0) or more than limit ticks have passed (-1), the
// elapsed ticks counted by rule; packets from anyone else are dropped
// meanwhile, and the processor is given up once a round while nothing is
// queued. A reply past its most records, or one whose request was sent
// longer ago than the whole reply may take (ipx/engine.h), is no answer
// either (-1). Output written so far is flushed first.
int ipx_wait(uint16_t limit, ipx::Difference rule);
// The elapsed ticks as the absolute signed 16-bit difference.
inline int ipx_wait(uint16_t limit) { return ipx_wait(limit, ipx::Difference::absolute_signed); }
// The elapsed ticks as the unsigned 16-bit difference.
inline int ipx_wait_unsigned(uint16_t limit) { return ipx_wait(limit, ipx::Difference::unsigned16); }

// Writes the magic at bytes 0 and 1 and the code at byte 2 of buf.
inline void ipx_request(uint8_t* buf, uint8_t code) {
    put_be16(buf, VSP_MAGIC);
    buf[zezur::VSP_CODE_AT] = code;
}

// Copies a name field of size bytes into out (room size + 1), stopping at
// its first zero byte: a field without one yields all size bytes. A byte
// outside 0x20 to 0x7E is copied as '?'.
void field_text(char* out, const char* field, int size);
