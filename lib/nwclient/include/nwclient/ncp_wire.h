// The NetWare Core Protocol over IPX, as far as a bindery-reading client and
// the file server it talks to need it, and the Service Advertising packets
// that find the server. Every multi-byte field of these calls travels high
// byte first. Offsets count from the first byte after the IPX header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nwclient::ncp {

// Sockets of the file server's end, high byte first on the wire.
inline constexpr uint16_t kNcpSocket = 0x0451;
inline constexpr uint16_t kSapSocket = 0x0452;
inline constexpr uint16_t kRipSocket = 0x0453;

// IPX packet types of the three.
inline constexpr uint8_t kIpxTypeNcp = 0x11;
inline constexpr uint8_t kIpxTypeSap = 0x04;
inline constexpr uint8_t kIpxTypeRip = 0x01;

// The NCP packet type, the first two bytes of every NCP packet.
enum class PacketType : uint16_t {
    create_connection = 0x1111,
    request = 0x2222,
    reply = 0x3333,
    destroy_connection = 0x5555,
    burst = 0x7777,
    busy = 0x9999,   // request still being processed: wait longer
};

// Request header: type, sequence, connection low, task, connection high,
// function. A subfunction call adds a length word (the bytes after it) and
// the subfunction byte.
inline constexpr size_t kOffType = 0;
inline constexpr size_t kOffSequence = 2;
inline constexpr size_t kOffConnLow = 3;
inline constexpr size_t kOffTask = 4;
inline constexpr size_t kOffConnHigh = 5;
inline constexpr size_t kOffFunction = 6;
inline constexpr size_t kOffSubLength = 7;
inline constexpr size_t kOffSubfunction = 9;
inline constexpr size_t kRequestHeader = 7;
inline constexpr size_t kSubRequestHeader = 10;

// Reply header: the same first six bytes, then completion code and
// connection status; the reply's data starts at 8.
inline constexpr size_t kOffCompletion = 6;
inline constexpr size_t kOffStatus = 7;
inline constexpr size_t kReplyHeader = 8;

// Connection status bits of a reply.
inline constexpr uint8_t kStatusBadConnection = 0x01;
inline constexpr uint8_t kStatusServerDown = 0x10;
inline constexpr uint8_t kStatusMessagePending = 0x40;

// The connection number a Create Service Connection carries before the
// server has given one.
inline constexpr uint16_t kNoConnection = 0xFFFF;

// Function numbers.
enum class Function : uint8_t {
    bindery = 0x17,            // 23: the bindery calls, by subfunction
    logout = 0x19,             // 25
    negotiate_buffer = 0x21,   // 33
};

// Subfunctions of function 23.
enum class Bindery : uint8_t {
    login_object = 0x14,       // 23/20, unencrypted password
    get_login_key = 0x17,      // 23/23
    keyed_login = 0x18,        // 23/24
    get_object_id = 0x35,      // 23/53
    scan_object = 0x37,        // 23/55
    read_property = 0x3D,      // 23/61
    access_level = 0x46,       // 23/70
};

// Sizes of the replies, header included.
inline constexpr size_t kBufferReply = 10;
inline constexpr size_t kLoginKeyReply = 16;
inline constexpr size_t kObjectIdReply = 62;
inline constexpr size_t kScanReply = 65;
inline constexpr size_t kPropertyReply = 138;
inline constexpr size_t kAccessReply = 13;

// Bindery names and values.
inline constexpr size_t kNameField = 48;        // NUL-padded object name
inline constexpr size_t kMaxObjectName = 47;
inline constexpr size_t kMaxPropertyName = 15;
inline constexpr size_t kSegment = 128;         // one property value segment
inline constexpr size_t kLoginKey = 8;
inline constexpr size_t kMaxPassword = 127;     // unencrypted login
inline constexpr uint32_t kNoObject = 0xFFFFFFFF;   // scan: start; access: not logged in

// Object types.
inline constexpr uint16_t kTypeUser = 0x0001;
inline constexpr uint16_t kTypeGroup = 0x0002;
inline constexpr uint16_t kTypeQueue = 0x0003;
inline constexpr uint16_t kTypeFileServer = 0x0004;
inline constexpr uint16_t kTypePrintServer = 0x0007;
inline constexpr uint16_t kTypeWild = 0xFFFF;

// Scan reply offsets (data at 8).
inline constexpr size_t kOffScanId = 8;
inline constexpr size_t kOffScanType = 12;
inline constexpr size_t kOffScanName = 14;
inline constexpr size_t kOffScanFlags = 62;
inline constexpr size_t kOffScanSecurity = 63;
inline constexpr size_t kOffScanHasProperties = 64;

// Read Property Value reply offsets.
inline constexpr size_t kOffPropertyValue = 8;
inline constexpr size_t kOffPropertyMore = 136;
inline constexpr size_t kOffPropertyFlags = 137;

// Completion codes of these calls (reply byte 6).
namespace cc {
inline constexpr uint8_t ok = 0x00;
inline constexpr uint8_t out_of_memory = 0x96;
inline constexpr uint8_t no_account_balance = 0xC1;
inline constexpr uint8_t credit_limit = 0xC2;
inline constexpr uint8_t intruder_lockout = 0xC5;
inline constexpr uint8_t unencrypted_refused = 0xD6;
inline constexpr uint8_t bad_account = 0xD7;
inline constexpr uint8_t too_many_connections = 0xD9;
inline constexpr uint8_t bad_login_time = 0xDA;
inline constexpr uint8_t station_restricted = 0xDB;
inline constexpr uint8_t account_disabled = 0xDC;
inline constexpr uint8_t password_expired = 0xDE;     // no grace logins left
inline constexpr uint8_t grace_login = 0xDF;          // expired, but logged in
inline constexpr uint8_t not_item_property = 0xE8;
inline constexpr uint8_t no_such_segment = 0xEC;
inline constexpr uint8_t invalid_name = 0xEF;
inline constexpr uint8_t wildcard_not_allowed = 0xF0;
inline constexpr uint8_t invalid_security = 0xF1;
inline constexpr uint8_t no_object_read = 0xF2;
inline constexpr uint8_t no_property_read = 0xF9;
inline constexpr uint8_t no_such_property = 0xFB;
inline constexpr uint8_t no_such_object = 0xFC;   // also: the scan has ended
inline constexpr uint8_t bindery_locked = 0xFE;
inline constexpr uint8_t failure = 0xFF;          // also: no such user or bad password
}  // namespace cc

// The watchdog: the server polls the client's NCP socket + 1 with
// [connection low]['?'], the client answers the same two bytes with 'Y'.
inline constexpr uint8_t kWatchdogPoll = '?';
inline constexpr uint8_t kWatchdogAnswer = 'Y';
inline constexpr uint8_t kMessageWaiting = '!';

// Service Advertising Protocol: an operation word, then for a query the
// server type, for a response entries of 64 bytes (at most 7 a packet).
namespace sap {
inline constexpr uint16_t general_query = 0x0001;
inline constexpr uint16_t general_response = 0x0002;
inline constexpr uint16_t nearest_query = 0x0003;
inline constexpr uint16_t nearest_response = 0x0004;
inline constexpr size_t kQuerySize = 4;
inline constexpr size_t kEntrySize = 64;
inline constexpr size_t kMaxEntries = 7;
inline constexpr size_t kOffEntryType = 0;
inline constexpr size_t kOffEntryName = 2;
inline constexpr size_t kOffEntryNetwork = 50;
inline constexpr size_t kOffEntryNode = 54;
inline constexpr size_t kOffEntrySocket = 60;
inline constexpr size_t kOffEntryHops = 62;
inline constexpr uint16_t kUnreachable = 16;   // hops of a service gone down
}  // namespace sap

}  // namespace nwclient::ncp
