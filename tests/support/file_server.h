// A file server of the tests' own, for the shell's cases: NCP on IPX in
// UDP, on a loopback port of its own (a server reached at NETWORK:NODE in
// direct mode) or through a tunnelling server, where it answers SAP's
// queries for its name too. It answers the shell's calls from a bindery
// file's objects and a table of users, in the one way it is told to
// misbehave:
//
//   none              as a server would
//   decoys            each reply first sent wrongly, saying otherwise (a
//                     wrong sequence, a wrong connection, from another
//                     UDP port, from another IPX socket), then rightly
//   short_replies     every reply after the login cut to its header
//   busy_forever      every request after Create answered with 9999
//   scan_loop         every scan answered with the first box again
//   unterminated_name the scan's names fill their 48 bytes, no terminator
//   control_names     the scan's names hold an ESC
//   short_net_address NET_ADDRESS answered with 5 value bytes
//   odd_codes         every call after Create refused with code 0x77
//   silent            no answer to anything
//   going_down        replies after the login carry connection status 0x10
//   no_login_key      Get Login Key refused (0xFB); Login Object served
//   endless_scan      every scan answered with an object of a new ID
//   drop_first        the first copy of every request not heard
//   forgets           the connection cleared whenever a scan has ended, as
//                     a server clears one it has not heard from for long
//
// It keeps every datagram it receives, so that a test can look for a
// password on the wire.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nwclient {
class Carrier;
}

namespace zt {

enum class ServerFault {
    none,
    decoys,
    short_replies,
    busy_forever,
    scan_loop,
    unterminated_name,
    control_names,
    short_net_address,
    odd_codes,
    silent,
    going_down,
    no_login_key,
    endless_scan,
    drop_first,
    forgets,
};

struct ServerUser {
    std::string name;       // upper case, as the bindery holds it
    std::string password;   // upper case
    uint8_t level;          // its access level once logged in
};

class FakeFileServer {
public:
    // bindery: the text of a bindery file; its object lines are the
    // server's objects (the login line is not read). login_cc: the code the
    // keyed login answers when the password is right (0xDF: a grace
    // login, which logs in).
    // tunnel: "host:port" of a tunnelling server, "" for direct mode.
    FakeFileServer(ServerFault fault, const std::string& bindery, std::vector<ServerUser> users,
                   uint8_t login_cc = 0, const std::string& tunnel = "", const std::string& name = "FS-TEST");
    ~FakeFileServer();
    FakeFileServer(const FakeFileServer&) = delete;
    FakeFileServer& operator=(const FakeFileServer&) = delete;

    // NW_SERVER's form: "00000000:7f000001PPPP".
    std::string address() const;
    bool ok() const { return link_ != nullptr; }
    // Every datagram received, whole, oldest first.
    std::vector<std::vector<uint8_t>> received() const;
    // Every IPX packet of the NCP conversation, both ways, in order.
    std::vector<std::vector<uint8_t>> conversation() const;
    // When each datagram received came.
    std::vector<std::chrono::steady_clock::time_point> arrivals() const;
    // NCP requests received (not counting resends): by function/subfunction
    // as "23/55"; Create and Destroy as "1111" and "5555".
    std::vector<std::string> calls() const;

private:
    struct Object;
    void serve();
    void answer(const std::vector<uint8_t>& datagram);
    void answer_sap(const std::vector<uint8_t>& datagram);

    ServerFault fault_;
    std::vector<ServerUser> users_;
    uint8_t login_cc_;
    std::vector<Object>* objects_;
    std::string name_;
    std::unique_ptr<nwclient::Carrier> link_, other_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> received_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    std::vector<std::vector<uint8_t>> conversation_;
    std::vector<uint8_t> first_copy_;
    std::vector<std::string> calls_;
    std::thread thread_;
    // Per connection (one is enough for the shell).
    uint16_t connection_ = 0;
    int logged_in_ = -1;   // index into users_
    uint8_t last_sequence_ = 0xFF;
    std::vector<uint8_t> last_reply_;
    uint32_t endless_id_ = 0x1000;
    bool cleared_ = false;
};

}  // namespace zt
