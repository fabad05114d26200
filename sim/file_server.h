// The file server the emulator plays: a NetWare 3 bindery of users and of
// the lab's boxes, reached over NCP on socket 0x0451 and found by SAP on
// 0x0452. Like a box it has no socket and no clock of its own: the event
// loop hands it each packet with the time, and sends what it returns.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lab.h"
#include "nwclient/codec.h"

namespace sim {

class FileServer {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<uint8_t>;

    // objects: the bindery's objects other than the server and its users
    // (the boxes, then the lab's own), in the order a scan delivers them.
    // own: the server's address, socket 0x0451.
    FileServer(FileServerConfig config, const std::vector<BinderyObject>& objects,
               const WireAddress& own, double tick_hz);

    const FileServerConfig& config() const { return config_; }
    // The server's own bindery object: type 4, with its NET_ADDRESS.
    BinderyObject own_object() const;

    // The reply to an NCP packet from `from`, and the ticks it waits before
    // it leaves; nothing when the server stays silent (a fault, a packet
    // that is not a request).
    struct Answer {
        Bytes packet;
        uint32_t delay = 0;
    };
    std::optional<Answer> ncp(std::span<const uint8_t> request, const nwclient::NodeAddress& from,
                              Clock::time_point now);
    // The answer to a SAP query that asks for a file server; nothing for
    // anything else.
    std::optional<Bytes> sap(std::span<const uint8_t> query) const;
    // The General Service Response broadcast every sap_ticks; with `down`
    // the one that says the server goes away (16 hops: out of reach).
    Bytes advertisement(bool down = false) const;

    // A request as the log shows it: its bytes in hex, those of a password
    // or of a keyed login's answer as "--", so that no secret, and nothing
    // made from one, reaches the log.
    static std::string log_text(std::span<const uint8_t> request);

private:
    struct Object {
        std::string name;
        uint16_t type;
        uint32_t id;
        std::optional<WireAddress> address;
        uint8_t flags;       // 0 static, 1 dynamic
        uint8_t security;    // read nibble low, write nibble high
        long user = -1;      // index of the user in config_.users
    };
    struct Account {
        uint32_t bad_passwords = 0;
        bool locked = false;
        std::optional<uint32_t> grace;
    };
    struct Connection {
        nwclient::NodeAddress client;
        bool open = false;
        long user = -1;                          // logged in as; -1: not
        std::optional<std::array<uint8_t, 8>> key;   // login key not yet used
        std::optional<uint8_t> saved_seq;        // the last reply, kept for a resend
        Bytes saved;
        Clock::time_point ready{};               // ... which leaves at this time
        std::optional<uint8_t> busy_seq;         // a request answered with 9999
        uint32_t busy_count = 0;
        Clock::time_point heard{};               // its last request
    };

    Bytes reply(const std::span<const uint8_t> request, uint16_t connection, uint8_t cc) const;
    Bytes call(Connection& c, uint16_t number, std::span<const uint8_t> request);
    Bytes bindery_call(Connection& c, std::span<const uint8_t> request, Bytes out);
    // The end of a login whose password was right or not: lockout, the
    // account's state, and the completion code.
    uint8_t login(Connection& c, long user, bool right);
    long find(std::string_view name, uint16_t type) const;
    bool readable(const Connection& c, const Object& o) const;
    Bytes entry(uint16_t hops) const;
    Clock::duration ticks(uint32_t n) const;

    FileServerConfig config_;
    WireAddress own_;
    double tick_hz_;
    std::vector<Object> objects_;
    std::vector<Account> accounts_;      // per user
    std::vector<Connection> connections_;   // number n at n - 1
    uint64_t requests_ = 0;
};

}  // namespace sim
