// The box management protocol of the ZE-ZUR: what goes to a box on its IPX
// socket and what it sends back, written once for every program that speaks
// it (the tools, the console, the emulator, the fuzzers, the benchmarks).
// Plain constants and packed records with their offsets checked at compile
// time; nothing here allocates, reads a clock or touches a socket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zezur {

// Every request begins with the magic, high byte first: AB 1C.
inline constexpr uint16_t VSP_MAGIC = 0xAB1C;
// A box serves requests on this socket (81 16 on the wire), and sends and
// takes IPX packets of this type.
inline constexpr uint16_t VSP_SOCKET = 0x8116;
inline constexpr uint8_t VSP_PACKET_TYPE = 4;
// The one-byte page request that asks for the next job-list packet.
inline constexpr uint8_t VSP_PAGE_REQUEST = 0xAB;
// The most data a box puts in one packet, and the most a program reads.
inline constexpr std::size_t VSP_MAX_PACKET = 534;
// Names: at most 47 characters and the terminating zero.
inline constexpr std::size_t VSP_NAME_SIZE = 48;
// The most printer ports a box has, and so the most records of a status or
// port-list reply before its closing one.
inline constexpr std::size_t VSP_MAX_PORTS = 64;
// The most packets of a job list: its first and the pages that follow.
inline constexpr std::size_t VSP_MAX_JOB_PAGES = 256;

// The request frame: magic at 0, function code at 2, parameters from 3 on
// (16-bit values high byte first, names as 48-byte fields).
inline constexpr std::size_t VSP_CODE_AT = 2;
inline constexpr std::size_t VSP_PARAMETERS_AT = 3;

// Function codes.
inline constexpr uint8_t VSP_PORT_LIST = 0x00;
inline constexpr uint8_t VSP_STATUS = 0x01;
inline constexpr uint8_t VSP_VERSION = 0x02;
inline constexpr uint8_t VSP_QUEUE = 0x03;
inline constexpr uint8_t VSP_RESET = 0x10;
inline constexpr uint8_t VSP_SET_PACKET = 0x12;
inline constexpr uint8_t VSP_SET_TIMEOUT = 0x14;
inline constexpr uint8_t VSP_SET_MNAME = 0x15;
inline constexpr uint8_t VSP_SET_SEARCH = 0x1F;
inline constexpr uint8_t VSP_SET_PORTNAME = 0x22;
inline constexpr uint8_t VSP_GET_NETWORK = 0x30;
inline constexpr uint8_t VSP_GET_PSERVER = 0x39;
inline constexpr uint8_t VSP_SET_MODE = 0x40;
inline constexpr uint8_t VSP_SET_MODE_CHANGE = 0x41;
inline constexpr uint8_t VSP_SET_FSERVER = 0x42;
inline constexpr uint8_t VSP_SET_POLLTIME = 0x50;
inline constexpr uint8_t VSP_SET_JOB_WAIT = 0x51;

// One function of the box: its code, the exact length of its request, and
// a short name (the one a lab file and a packet log use for it).
struct VspFunction {
    uint8_t code;
    uint8_t request_length;
    const char* name;
};

inline constexpr VspFunction VSP_FUNCTIONS[] = {
    {VSP_PORT_LIST, 3, "list"},
    {VSP_STATUS, 3, "status"},
    {VSP_VERSION, 3, "version"},
    {VSP_QUEUE, 5, "queue"},                  // 16-bit port
    {VSP_RESET, 3, "reset"},
    {VSP_SET_PACKET, 5, "nw_packet"},         // 16-bit frame type
    {VSP_SET_TIMEOUT, 5, "nw_timeout"},       // 16-bit timeout
    {VSP_SET_MNAME, 51, "machine_name"},      // 48-byte name
    {VSP_SET_SEARCH, 5, "nw_search_mode"},    // 16-bit search mode
    {VSP_SET_PORTNAME, 51, "portname"},       // 48-byte name
    {VSP_GET_NETWORK, 3, "network"},
    {VSP_GET_PSERVER, 3, "pserver"},
    {VSP_SET_MODE, 5, "nw_mode"},             // 16-bit mode
    {VSP_SET_MODE_CHANGE, 5, "nw_mode_change"},  // 16-bit flag
    {VSP_SET_FSERVER, 53, "login_fserver"},   // 16-bit slot, 48-byte name
    {VSP_SET_POLLTIME, 5, "polltime"},        // 16-bit polling time
    {VSP_SET_JOB_WAIT, 5, "nw_job_wait"},     // 16-bit job wait
};

// The function of a code; null for a code the box does not know.
constexpr const VspFunction* vsp_function(uint8_t code) {
    for (const VspFunction& f : VSP_FUNCTIONS)
        if (f.code == code) return &f;
    return nullptr;
}

// The request length of a function; 0 for a code the box does not know.
constexpr std::size_t vsp_request_length(uint8_t code) {
    for (const VspFunction& f : VSP_FUNCTIONS)
        if (f.code == code) return f.request_length;
    return 0;
}

// A request without parameters, as it goes to the box: AB 1C and the code.
struct VspRequest3 {
    uint8_t bytes[3];
};
constexpr VspRequest3 vsp_request3(uint8_t code) {
    return {{static_cast<uint8_t>(VSP_MAGIC >> 8), static_cast<uint8_t>(VSP_MAGIC), code}};
}

static_assert(vsp_request_length(VSP_QUEUE) == 5 && vsp_request_length(VSP_SET_FSERVER) == 53 &&
              vsp_request_length(0x04) == 0);

// An IPX address exactly as the driver and NET_ADDRESS hold it, every
// field high byte first.
struct IPXAddress {
    uint8_t network[4];
    uint8_t node[6];
    uint8_t socket[2];
};
static_assert(sizeof(IPXAddress) == 12);

#pragma pack(push, 1)

// One packet of the status reply (function 0x01) begins with this record;
// one whose pname is empty closes the reply.
struct PORT_STRUCT {
    char pname[48];
    uint8_t port_number;
    char psname[48];          // the port's owner; empty: none
    IPXAddress psaddress;     // the owner's address
    uint8_t pstatus[2];       // the one 16-bit value sent low byte first
};
static_assert(sizeof(PORT_STRUCT) == 111);
static_assert(offsetof(PORT_STRUCT, port_number) == 48 && offsetof(PORT_STRUCT, psname) == 49 &&
              offsetof(PORT_STRUCT, psaddress) == 97 && offsetof(PORT_STRUCT, pstatus) == 109);

// The bits of pstatus (bit 0 in its first byte), and what each says of the
// printer. Bits 2, 4, 7, 14 and 15 mean nothing.
enum PortStatus : uint16_t {
    PSTATUS_NOT_SELECTED = 1 << 0,
    PSTATUS_PAPER_EMPTY = 1 << 1,
    PSTATUS_FAULT = 1 << 3,
    PSTATUS_ENGINE_ERROR = 1 << 5,
    PSTATUS_CONTROLLER_ERROR = 1 << 6,
    PSTATUS_ENFORCED = 1 << 8,
    PSTATUS_TONER_EMPTY = 1 << 9,
    PSTATUS_COVER_OPEN = 1 << 10,
    PSTATUS_TONER_LOW = 1 << 11,
    PSTATUS_PRINTING = 1 << 12,    // no condition of its own: the port is busy
    PSTATUS_PAPER_JAM = 1 << 13,
};

// One packet of the port-list reply (function 0x00); one whose pname is
// empty closes the reply. A first byte of pname outside 0x20 to 0x7E is
// not a port.
struct PORT_LIST_STRUCT {
    char pname[48];
    char owner[48];           // empty: none
};
static_assert(sizeof(PORT_LIST_STRUCT) == 96);

// The network settings, the reply to 0x30; 16-bit values high byte first.
struct NETWORK_STRUCT {
    uint8_t netmask[4];
    uint8_t gateway[16];      // four addresses of 4 bytes
    uint8_t ftp_password;
    char mname[48];
    char portname[48];
    uint8_t esearch;          // bit 2: auto
    uint8_t etype;            // bits 0-1: 1 802.3, 2 Ethernet II, 3 802.2
    uint8_t timeout[2];
    uint8_t nw_mode;          // bits 0-1 the mode, bit 2 the mode-change flag
    uint8_t job_wait_time[2];
    uint8_t nw_packet_num[2];
};
static_assert(sizeof(NETWORK_STRUCT) == 126);
static_assert(offsetof(NETWORK_STRUCT, mname) == 21 && offsetof(NETWORK_STRUCT, esearch) == 117 &&
              offsetof(NETWORK_STRUCT, timeout) == 119 &&
              offsetof(NETWORK_STRUCT, job_wait_time) == 122 &&
              offsetof(NETWORK_STRUCT, nw_packet_num) == 124);

// The print-server settings, the reply to 0x39.
struct PSERVER_STRUCT {
    char fserverp[8][48];
    uint8_t polltime[2];
    char portname[48];
    char psname[48];
};
static_assert(sizeof(PSERVER_STRUCT) == 482);
static_assert(offsetof(PSERVER_STRUCT, polltime) == 384 &&
              offsetof(PSERVER_STRUCT, portname) == 386 && offsetof(PSERVER_STRUCT, psname) == 434);

// The version reply (function 0x02): two single-byte values, then two
// 16-bit values high byte first.
struct VERSION_STRUCT {
    uint8_t bytes[2];
    uint8_t words[2][2];
};
static_assert(sizeof(VERSION_STRUCT) == 6);

// One job of the queue reply, 47 bytes.
struct JOB_STRUCT {
    uint8_t flags;            // bit 0: the job's port
    char owner[8];            // padded with zeros; no terminator when full
    uint8_t reserved[34];
    uint8_t size[4];          // total bytes, low byte first
};
static_assert(sizeof(JOB_STRUCT) == 47);
static_assert(offsetof(JOB_STRUCT, owner) == 1 && offsetof(JOB_STRUCT, size) == 43);

// Job entries that fit one packet.
inline constexpr std::size_t VSP_JOBS_PER_PACKET = (VSP_MAX_PACKET - 2) / sizeof(JOB_STRUCT);
static_assert(VSP_JOBS_PER_PACKET == 11);

// A packet of the queue reply (function 0x03 and each page request): the
// job flag, the forced-printing port, then as many job entries as its
// length holds. A job flag of 0 in the first packet: no jobs; in a later
// one: the list has ended.
struct QUEUE_STRUCT {
    uint8_t job_flag;
    uint8_t forced_port;      // VSP_NO_FORCED_PORT, or bit 0: the full port
    JOB_STRUCT jobs[VSP_JOBS_PER_PACKET];
};
static_assert(offsetof(QUEUE_STRUCT, jobs) == 2);
inline constexpr uint8_t VSP_NO_FORCED_PORT = 0xFF;

#pragma pack(pop)

}  // namespace zezur
