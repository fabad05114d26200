// The shared network layer: the IPX endpoint of every program, the request
// frame, the function codes of the box protocol and the records the boxes
// send. Shaped as the programs were on DOS: free functions over a few static
// buffers, integer results, nothing allocated.
#pragma once

#include <cstdint>

#include "nwclient/nwipx.h"

// The box kind, named through %s in every message.
inline constexpr const char* BOX_KIND = "ZE-ZUR";

// Requests and replies fit one 534-byte buffer.
inline constexpr int IPX_BUFSIZE = 534;
// Names: at most 47 characters and the terminating zero.
inline constexpr int NAME_SIZE = 48;

// Every request begins with the magic, high byte first: AB 1C.
inline constexpr uint16_t VSP_MAGIC = 0xAB1C;
// A box serves requests on this socket (81 16 on the wire).
inline constexpr uint16_t VSP_SOCKET = 0x8116;
// The one-byte page request that asks for the next job-list packet.
inline constexpr uint8_t VSP_PAGE_REQUEST = 0xAB;

// Function codes of the box protocol.
inline constexpr uint8_t VSP_PORT_LIST = 0x00;       // 3 bytes
inline constexpr uint8_t VSP_STATUS = 0x01;          // 3 bytes
inline constexpr uint8_t VSP_VERSION = 0x02;         // 3 bytes
inline constexpr uint8_t VSP_QUEUE = 0x03;           // 5 bytes: port
inline constexpr uint8_t VSP_RESET = 0x10;           // 3 bytes
inline constexpr uint8_t VSP_SET_PACKET = 0x12;      // 5 bytes: frame type
inline constexpr uint8_t VSP_SET_TIMEOUT = 0x14;     // 5 bytes: timeout
inline constexpr uint8_t VSP_SET_MNAME = 0x15;       // 51 bytes: name
inline constexpr uint8_t VSP_SET_SEARCH = 0x1F;      // 5 bytes: search mode
inline constexpr uint8_t VSP_SET_PORTNAME = 0x22;    // 51 bytes: name
inline constexpr uint8_t VSP_GET_NETWORK = 0x30;     // 3 bytes
inline constexpr uint8_t VSP_GET_PSERVER = 0x39;     // 3 bytes
inline constexpr uint8_t VSP_SET_MODE = 0x40;        // 5 bytes: mode
inline constexpr uint8_t VSP_SET_MODE_CHANGE = 0x41; // 5 bytes: flag
inline constexpr uint8_t VSP_SET_FSERVER = 0x42;     // 53 bytes: slot, name
inline constexpr uint8_t VSP_SET_POLLTIME = 0x50;    // 5 bytes: polling time
inline constexpr uint8_t VSP_SET_JOB_WAIT = 0x51;    // 5 bytes: job wait

// Wait limits, in ticks.
inline constexpr uint16_t SEND_LIMIT = 100;      // send completion
inline constexpr uint16_t REPLY_LIMIT = 180;     // about 10 seconds
inline constexpr uint16_t RESET_LIMIT = 1080;    // about 59 seconds
inline constexpr uint16_t CLOSE_LIMIT = 36;      // qnstat's closing packet
inline constexpr uint16_t PING_LIMIT = 90;       // qnping

// An IPX address exactly as the driver and NET_ADDRESS hold it.
struct IPXAddress {
    uint8_t network[4];
    uint8_t node[6];
    uint8_t socket[2];
};
static_assert(sizeof(IPXAddress) == 12);

#pragma pack(push, 1)
// One port record of the status reply; pstatus comes low byte first.
struct PORT_STRUCT {
    char pname[48];
    uint8_t port_number;
    char psname[48];
    IPXAddress psaddress;
    uint8_t pstatus[2];
};
static_assert(sizeof(PORT_STRUCT) == 111);

// The network settings, the reply to 0x30; 16-bit values high byte first.
struct NETWORK_STRUCT {
    uint8_t netmask[4];
    uint8_t gateway[16];
    uint8_t ftp_password;
    char mname[48];
    char portname[48];
    uint8_t esearch;
    uint8_t etype;
    uint8_t timeout[2];
    uint8_t nw_mode;
    uint8_t job_wait_time[2];
    uint8_t nw_packet_num[2];
};
static_assert(sizeof(NETWORK_STRUCT) == 126);

// The print-server settings, the reply to 0x39.
struct PSERVER_STRUCT {
    char fserverp[8][48];
    uint8_t polltime[2];
    char portname[48];
    char psname[48];
};
static_assert(sizeof(PSERVER_STRUCT) == 482);
#pragma pack(pop)

// Reads a 16-bit value stored high byte first.
inline uint16_t get_be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
// Stores a 16-bit value high byte first.
inline void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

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
int16_t ipx_send_request(const void* data, uint16_t length, const IPXAddress* box);
// The same for the reset, whose answer is taken from whoever sends it: the
// box may come back from its reboot on another network or node.
int16_t ipx_send_reset(const void* data, uint16_t length, const IPXAddress* box);
// Drops everything that has come for the endpoint by now.
void ipx_discard();
// The exchange's own state as a new process finds it: no box asked yet, so
// a wait takes any packet. Called by ipx_reset.
void ipx_exchange_reset();
// 1 when the oldest queued packet is a reply from the box last asked, after
// dropping those ahead of it that are not; 0 when none is queued. Never
// waits.
int16_t ipx_reply_waiting();

// The reply wait: from the marker taken now, polls until a reply from the
// box asked is queued (0) or more than limit ticks have passed (-1), the
// elapsed ticks being the absolute signed 16-bit difference; packets from
// anyone else are dropped meanwhile. Output written so far is flushed first.
int ipx_wait(uint16_t limit);
// The same, the elapsed ticks being the unsigned 16-bit difference.
int ipx_wait_unsigned(uint16_t limit);

// Writes the magic at bytes 0 and 1 and the code at byte 2 of buf.
inline void ipx_request(uint8_t* buf, uint8_t code) {
    put_be16(buf, VSP_MAGIC);
    buf[2] = code;
}

// Copies a name field of size bytes into out (room size + 1), stopping at
// its first zero byte: a field without one yields all size bytes.
void field_text(char* out, const char* field, int size);
