/*
 * Plays one IPX box over loopback UDP from a background thread. The constructor opens the sockets
 * and starts serve(), which picks the names and ports for its mode, polls for requests, has
 * answers() turn each into packet bodies and wraps every body in an IPX header. Modes that differ
 * in content act in script_of() and answers(), or in the trickle step of serve(); those that
 * differ in sender or addressee act in its send step. While the thread serves, the data it shares
 * with the test and changes is the atomic request counter and stop flag.
 */
#include "hostile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nwclient/bytes.h"
#include "nwclient/codec.h"
#include "nwclient/text.h"
#include "nwclient/udp.h"
#include "zezur/protocol.h"

namespace zt {

// Five bytes here are unprintable (ESC, BEL, CR, ESC, 0xFF) and kShownName holds one '?' for each,
// keeping the printable rest of a sequence, such as [2J. Change the two strings together.
const char* const HostileBox::kHostileName = "E\x1B]0;OWNED\x07V\r\x1B[2J\xFFL";
const char* const HostileBox::kShownName = "E?]0;OWNED?V??[2J?L";

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using nwclient::NodeAddress;
using nwclient::Packet;

// A box in direct mode answers from a number of forged nodes this large.
constexpr int kForgedNodes = 200;

// Binding to port 0 lets the kernel pick a free port, which getsockname() reads back, so boxes
// running side by side don't collide. On failure the test is marked failed and -1 returned.
int loopback_socket(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ADD_FAILURE() << "hostile box: no loopback socket";
        if (fd >= 0) close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (port) *port = ntohs(a.sin_port);
    return fd;
}

std::array<uint8_t, 6> loopback_node(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return nwclient::udp_to_node(a);
}

template <class T>
Bytes bytes_of(const T& record) {
    // The record's memory is sent as it stands, so T must be a plain struct laid out as on the
    // wire.
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}

// Cuts a long name to size - 1 bytes and leaves the last byte alone, so the field ends in a zero
// because callers pass a zeroed record.
void put_name(char* field, std::size_t size, const char* name) {
    std::strncpy(field, name, size - 1);
}

struct Port {
    const char* name;
    uint8_t number;
    const char* owner;
    uint16_t status;
};

// What the box says: its ports and names, by mode.
struct Script {
    const char* machine = "HOSTILE";
    Port ports[2] = {{"LASER", 0, "PSERV1", 0}, {"INKJET", 1, "", 0}};
    const char* job_owner = "ALICE";
};

Script script_of(Hostility how) {
    Script s;
    if (how == Hostility::hostile_names) {
        s.machine = HostileBox::kHostileName;
        s.ports[0] = {HostileBox::kHostileName, 0, HostileBox::kHostileName, 0};
        s.job_owner = "\x1B[2J\a\r\xFF";
    } else if (how == Hostility::twin_ports) {
        s.ports[0] = {"TWIN", 0, "PSERV1", 0};
        s.ports[1] = {"TWIN", 1, "PSERV2", zezur::PSTATUS_TONER_LOW};
    }
    return s;
}

Bytes status_record(const Port& p) {
    zezur::PORT_STRUCT r{};
    put_name(r.pname, sizeof r.pname, p.name);
    r.port_number = p.number;
    put_name(r.psname, sizeof r.psname, p.owner);
    nwclient::put_le16(r.pstatus, p.status);
    return bytes_of(r);
}

Bytes list_record(const Port& p) {
    zezur::PORT_LIST_STRUCT r{};
    put_name(r.pname, sizeof r.pname, p.name);
    put_name(r.owner, sizeof r.owner, p.owner);
    return bytes_of(r);
}

// A queue packet: the job flag and jobs entries, each of the owner.
Bytes queue_page(uint8_t flag, int jobs, const char* owner) {
    Bytes b{flag, zezur::VSP_NO_FORCED_PORT};
    for (int i = 0; i < jobs; ++i) {
        zezur::JOB_STRUCT j{};
        // Unlike put_name(), an owner as long as the field fills it completely, with no closing
        // zero.
        std::memcpy(j.owner, owner, std::min(std::strlen(owner), sizeof j.owner));
        j.size[0] = 100;
        Bytes e = bytes_of(j);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// The packets of the box's answer to one request.
std::vector<Bytes> answers(Hostility how, const Script& s, const Packet& p) {
    // A page request is one byte without the magic, so it must be matched before the length test
    // below, which drops anything under three bytes.
    if (p.length == 1 && p.data[0] == zezur::VSP_PAGE_REQUEST)
        return {how == Hostility::endless_pages
                    ? queue_page(1, static_cast<int>(zezur::VSP_JOBS_PER_PACKET), s.job_owner)
                    : queue_page(0, 0, "")};
    // Bytes 0 and 1 hold the magic, high byte first, and byte 2 the command. An empty list of
    // packets means the box stays silent.
    if (p.length < 3 || nwclient::get_be16(p.data.data()) != zezur::VSP_MAGIC) return {};
    switch (p.data[2]) {
    case zezur::VSP_STATUS:
        // A trickling box sends its records later, one at a time.
        if (how == Hostility::trickle) return {};
        return {status_record(s.ports[0]), status_record(s.ports[1]),
                Bytes(sizeof(zezur::PORT_STRUCT), 0)};
    case zezur::VSP_PORT_LIST:
        if (how == Hostility::trickle) return {};
        return {list_record(s.ports[0]), list_record(s.ports[1]),
                Bytes(sizeof(zezur::PORT_LIST_STRUCT), 0)};
    case zezur::VSP_QUEUE: return {queue_page(1, 2, s.job_owner)};
    case zezur::VSP_VERSION: return {Bytes(sizeof(zezur::VERSION_STRUCT), 1)};
    case zezur::VSP_GET_NETWORK: {
        zezur::NETWORK_STRUCT n{};
        put_name(n.mname, sizeof n.mname, s.machine);
        put_name(n.portname, sizeof n.portname, s.ports[0].name);
        n.etype = 2;
        n.nw_mode = 2;
        return {bytes_of(n)};
    }
    case zezur::VSP_GET_PSERVER: {
        zezur::PSERVER_STRUCT ps{};
        put_name(ps.portname, sizeof ps.portname, s.ports[0].name);
        return {bytes_of(ps)};
    }
    default: return {Bytes{0}};
    }
}

}  // namespace

// The thread starts last because serve() uses the sockets from its first moment, and forged_fds_
// must not grow while it runs.
HostileBox::HostileBox(Hostility how, double tick_hz) : how_(how), tick_hz_(tick_hz) {
    fd_ = loopback_socket(&port_);
    other_fd_ = loopback_socket(nullptr);
    if (how == Hostility::forged_nodes)
        for (int i = 0; i < kForgedNodes; ++i) forged_fds_.push_back(loopback_socket(nullptr));
    thread_ = std::thread([this] { serve(); });
}

// The flag is set before join(), which would otherwise wait forever. The sockets close after it,
// so the thread can't poll a descriptor that is gone or reused.
HostileBox::~HostileBox() {
    stop_ = true;
    thread_.join();
    for (int fd : forged_fds_) close(fd);
    close(other_fd_);
    close(fd_);
}

std::string HostileBox::address_text() const {
    char text[32];
    std::snprintf(text, sizeof text, "00000000:7f000001%04x:%04x", port_, zezur::VSP_SOCKET);
    return text;
}

std::string HostileBox::ping_address() const {
    char text[24];
    std::snprintf(text, sizeof text, "000000007f000001%04x", port_);
    return text;
}

std::string HostileBox::udp_range() const {
    return "127.0.0.1:" + std::to_string(port_) + "-" + std::to_string(port_);
}

Env HostileBox::env(const TempDir& dir, const std::string& name) const {
    std::string bindery = dir.write("bindery", "login SUPERVISOR 33\nobject " + name + " 8003 " +
                                                   address_text() + "\n");
    char hz[32];
    std::snprintf(hz, sizeof hz, "%g", tick_hz_);
    return {{"NW_BINDERY", bindery}, {"IPX_TICK_HZ", hz}};
}

void HostileBox::serve() {
    const Script script = script_of(how_);
    // 18.2 ticks as real time: 0.0182 s at 1000 ticks a second.
    const auto trickle_every = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(18.2 / tick_hz_));
    bool trickling = false;
    Packet asked;
    Clock::time_point next{};
    std::size_t trickled = 0;

    // Sends one packet of the answer to asked, in the mode's way.
    auto send = [&](const Bytes& data) {
        NodeAddress to = asked.source, from = asked.destination;
        if (how_ == Hostility::foreign_node) to.node = {127, 0, 0, 1, 0, 1};
        if (how_ == Hostility::broadcast_node) to.node.fill(0xFF);
        // The UDP destination comes from the asker's own node even when the header names another,
        // so a misaddressed reply still reaches the program's socket.
        sockaddr_in udp = nwclient::node_to_udp(asked.source.node);
        uint8_t datagram[nwclient::kIpxHeaderSize + zezur::VSP_MAX_PACKET];
        auto one = [&](int fd, const NodeAddress& source) {
            std::size_t n = nwclient::build_datagram(4, to, source, data, datagram);
            sendto(fd, datagram, n, 0, reinterpret_cast<sockaddr*>(&udp), sizeof udp);
        };
        if (how_ == Hostility::forged_nodes) {
            one(fd_, from);
            for (int fd : forged_fds_) {
                // Each forged reply leaves from the very socket its header names, so the header
                // and the UDP source agree.
                NodeAddress forged = from;
                forged.node = loopback_node(fd);
                one(fd, forged);
            }
            return;
        }
        one(how_ == Hostility::spoofed_source ? other_fd_ : fd_, from);
    };

    while (!stop_) {
        // Bounds how long an idle loop takes to notice stop_ or a trickle record that has come
        // due.
        int wait_ms = 5;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) > 0) {
            uint8_t datagram[2048];
            ssize_t n = recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT);
            Packet got;
            if (n > 0 && nwclient::parse_datagram({datagram, static_cast<std::size_t>(n)}, got)) {
                // Counted before the answer is sent, so a program holding its reply is already
                // included in requests().
                ++requests_;
                asked = got;
                trickling = how_ == Hostility::trickle && got.length >= 3 &&
                            (got.data[2] == zezur::VSP_STATUS ||
                             got.data[2] == zezur::VSP_PORT_LIST);
                next = Clock::now();
                trickled = 0;
                for (const Bytes& b : answers(how_, script, got)) send(b);
            }
        }
        if (trickling && Clock::now() >= next) {
            const Port& p = script.ports[trickled++ % 2];
            send(asked.data[2] == zezur::VSP_STATUS ? status_record(p) : list_record(p));
            // Stepping from the due time, not from now, keeps the average pace when a round runs
            // late.
            next += trickle_every;
        }
    }
}

}  // namespace zt
