// The lab file: the boxes an emulator plays, as read from JSON. Everything
// here is plain data; the behaviour lives in box.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/status.h"
#include "nwclient/frame.h"

namespace sim {

// An IPX address as the wire and NET_ADDRESS hold it: network, node, socket.
using WireAddress = std::array<uint8_t, 12>;
using Node = std::array<uint8_t, 6>;

// Names are raw bytes: at most 48 of them fill a 48-byte field, which then
// has no terminating zero (a lab may want that on purpose).
using Name = std::string;

struct PortRecord {
    Name name;
    uint8_t number = 0;
    Name owner;
    WireAddress owner_address{};
    uint16_t status = 0;
};

// The two settings records, field for field.
struct NetworkRecord {
    std::array<uint8_t, 4> netmask{0xFF, 0xFF, 0xFF, 0x00};
    std::array<uint8_t, 16> gateway{};
    uint8_t ftp_password = 0;
    Name machine_name;
    Name portname;
    uint8_t search_mode = 4;     // bit 2: auto
    uint8_t frame_type = 2;      // 1 802.3, 2 Ethernet II, 3 802.2
    uint16_t timeout = 30;
    uint8_t nw_mode = 2;         // bits 0-1 mode, bit 2 mode-change flag
    uint16_t job_wait = 5;
    uint16_t packet_num = 0;
};

struct PserverRecord {
    std::array<Name, 8> fservers;
    uint16_t polltime = 5;
    Name portname;
    Name psname;
};

// What a box keeps across a reboot, and the state file across a restart.
struct BoxSettings {
    NetworkRecord network;
    PserverRecord pserver;
};

struct Job {
    uint8_t flags = 0;           // bit 0: the job's port
    Name owner;                  // up to 8 bytes
    uint32_t size = 0;
};

struct Queue {
    std::optional<uint8_t> printing;   // byte 0 of the first packet
    uint8_t forced_port = 0xFF;        // byte 1 of every packet
    std::vector<Job> jobs;
};

struct Version {
    std::array<uint8_t, 2> bytes{1, 0};
    std::array<uint16_t, 2> words{1, 0};
};

// How one function misbehaves. All zero: it behaves.
struct Misbehaviour {
    bool silent = false;
    uint32_t delay = 0;          // ticks before the first packet
    uint32_t gap = 0;            // ticks between packets (0: back to back)
    std::optional<uint32_t> packets;   // send only the first k packets
    bool no_close = false;       // leave out the closing packet
    uint32_t surplus = 0;        // copies of the last packet sent after it
    std::optional<uint8_t> result;     // result byte of a write or reset
    std::optional<uint32_t> length;    // every packet cut or padded to this
    uint32_t split = 0;          // a record sent in packets of this size
    bool other_node = false;     // answered from the box's second node
    std::optional<uint8_t> name_byte;  // first byte of every port name
    uint32_t ignore_first = 0;   // the first n requests go unanswered
    uint32_t drop_every = 0;     // every k-th request goes unanswered
    std::optional<uint32_t> answer_first;   // only the first n are answered
};

// Where a box appears in the bindery file.
enum class Listing { address, noaddress, none };

// The keys of the faults: the function codes, and these two.
inline constexpr int kPageRequest = 0x100;
inline constexpr int kAllFunctions = 0x101;

struct BoxConfig {
    std::string name;            // bindery name
    uint16_t udp_port = 0;
    // On Ethernet: the box's node (none: made from its place in the lab),
    // the frame type it starts in instead of its nw_packet's, and the
    // router it sits behind (-1: on the emulator's own segment).
    std::optional<Node> node;
    std::optional<nwclient::FrameType> frame;
    long router = -1;
    Listing listing = Listing::address;
    std::vector<PortRecord> ports;
    BoxSettings settings;
    Version version;
    Queue queue;
    uint32_t reboot_ticks = 54;
    bool silent = false;
    std::map<int, Misbehaviour> faults;

    // The fault of one function: its own entry, else the "all" entry.
    const Misbehaviour* fault(int function) const;
    bool needs_second_node() const;
};

// A bindery object that is not a box of the lab.
struct BinderyObject {
    std::string name;
    uint16_t type = 0x8003;
    std::optional<WireAddress> address;
};

// A router the emulator plays on Ethernet: a node of the segment, in
// front of one network of its own on which its boxes sit.
struct RouterConfig {
    std::optional<Node> node;
    std::array<uint8_t, 4> network{};
    uint16_t hops = 1;
    uint16_t ticks = 2;
    std::optional<nwclient::FrameType> frame;   // none: IPX_FRAME's
    std::vector<std::string> boxes;
};

// The frame type a box of this nw_packet speaks: 1 and 0 IEEE 802.3,
// 2 Ethernet II, 3 IEEE 802.2 (any other value as 802.3, the firmware's
// fallback).
nwclient::FrameType frame_of_nw_packet(uint8_t nw_packet);

// The file server's object IDs: users below this (their own, as the lab
// gives them, since each password hash is made for one), every other
// object from it on, in the bindery's order.
inline constexpr uint32_t kFirstObjectId = 0x10000001;

// A user of the file server. The password is kept only as the NetWare
// hash for the user's object ID, never in clear; a user without one has no
// PASSWORD property and cannot log in.
struct UserConfig {
    std::string name;
    uint32_t id = 0;
    std::optional<std::array<uint8_t, 16>> password_hash;
    uint8_t level = 0x11;        // the access level of Get Bindery Access Level
    bool disabled = false;       // every login: account disabled
    // The password has expired: this many grace logins are left, each
    // still logging in; none left, a login is refused.
    std::optional<uint32_t> grace_logins;
};

// How the file server misbehaves, for the tests of a client.
struct ServerFaults {
    bool silent = false;         // NCP requests are logged, never answered
    uint32_t delay = 0;          // ticks before each reply leaves
    uint32_t busy = 0;           // the first n receipts of each request: 9999
    uint32_t drop_every = 0;     // every k-th request is lost unseen
    uint8_t status = 0;          // the connection status of every reply
};

// The file server the emulator plays beside the boxes: a bindery of users
// and of the lab's boxes and objects, on NCP (socket 0x0451) and SAP.
struct FileServerConfig {
    std::string name;
    uint16_t udp_port = 0;
    std::optional<Node> node;
    std::optional<nwclient::FrameType> frame;   // none: IPX_FRAME's
    std::vector<UserConfig> users;
    bool plain_login = false;    // Login Object with the password in clear
    uint32_t lockout = 7;        // bad passwords before an account locks (0: never)
    uint32_t sap_ticks = 1092;   // between SAP broadcasts: 60 s
    uint32_t max_connections = 100;
    ServerFaults faults;
};

struct LabConfig {
    std::vector<BoxConfig> boxes;
    std::vector<RouterConfig> routers;
    std::vector<BinderyObject> objects;
    std::optional<FileServerConfig> file_server;
};

// Reads a lab file into *lab. A failure says "FILE: PLACE: REASON".
nwclient::Status load_lab(const std::string& path, LabConfig* lab);

}  // namespace sim
