#include "file_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <sstream>

#include "nwclient/bytes.h"
#include "nwclient/carrier.h"
#include "nwclient/codec.h"
#include "nwclient/ncp_password.h"
#include "nwclient/ncp_wire.h"
#include "nwclient/text.h"
#include "nwclient/udp.h"

namespace zt {

namespace ncp = nwclient::ncp;
using Bytes = std::vector<uint8_t>;

struct FakeFileServer::Object {
    uint32_t id;
    std::string name;
    uint16_t type;
    bool has_address;
    std::array<uint8_t, 12> address;
};

namespace {

constexpr uint8_t kKey[8] = {0x3f, 0xb1, 0x7e, 0x62, 0xfc, 0x11, 0xf8, 0x6f};
constexpr uint32_t kFirstUserId = 0x05000026;

std::unique_ptr<nwclient::Carrier> open_link(const std::string& tunnel) {
    nwclient::Settings settings;
    if (!tunnel.empty()) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        const size_t colon = tunnel.rfind(':');
        inet_pton(AF_INET, tunnel.substr(0, colon).c_str(), &a.sin_addr);
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(tunnel.substr(colon + 1))));
        settings.server = a;
    }
    std::unique_ptr<nwclient::Carrier> link;
    nwclient::Status s = nwclient::open_carrier(settings, {}, &link);
    EXPECT_TRUE(link) << "fake file server: " << s.message();
    return link;
}

void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put_name(Bytes& b, const std::string& name, bool terminated = true) {
    std::string n = name.substr(0, 47);
    if (!terminated) n.resize(48, 'X');
    size_t at = b.size();
    b.resize(at + 48, 0);
    std::memcpy(b.data() + at, n.data(), n.size());
}

// A counted string of a request at p, within end; false when it runs past.
bool counted(const Bytes& r, size_t* at, std::string* out) {
    if (*at >= r.size()) return false;
    size_t n = r[*at];
    if (*at + 1 + n > r.size()) return false;
    out->assign(reinterpret_cast<const char*>(r.data() + *at + 1), n);
    *at += 1 + n;
    return true;
}

}  // namespace

FakeFileServer::FakeFileServer(ServerFault fault, const std::string& bindery, std::vector<ServerUser> users,
                               uint8_t login_cc, const std::string& tunnel, const std::string& name)
    : fault_(fault), users_(std::move(users)), login_cc_(login_cc), objects_(new std::vector<Object>),
      name_(name) {
    std::istringstream in(bindery);
    std::string line;
    uint32_t id = 0x100;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, name, type, address;
        words >> kind >> name >> type >> address;
        if (kind != "object") continue;
        Object o{id++, name, static_cast<uint16_t>(std::stoul(type, nullptr, 16)), false, {}};
        if (!address.empty()) o.has_address = nwclient::parse_ipx_address(address, &o.address);
        objects_->push_back(o);
    }
    link_ = open_link(tunnel);
    other_ = open_link(tunnel);
    // When a request came is the kernel's word, not this thread's: on a
    // loaded machine the thread may take a packet milliseconds late, and
    // a resend's wait measured from that would come out short.
    if (link_) link_->stamp_arrivals();
    if (link_ && other_) thread_ = std::thread([this] { serve(); });
}

FakeFileServer::~FakeFileServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    delete objects_;
}

std::string FakeFileServer::address() const {
    if (!link_) return "";
    return nwclient::hex_text(link_->network().data(), 4) + ":" + nwclient::hex_text(link_->node().data(), 6);
}

std::vector<Bytes> FakeFileServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::chrono::steady_clock::time_point> FakeFileServer::arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
}

std::vector<Bytes> FakeFileServer::conversation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return conversation_;
}

std::vector<std::string> FakeFileServer::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

namespace {

// When the kernel took the packet in, on the steady clock; now when it was
// not stamped.
std::chrono::steady_clock::time_point arrived(const nwclient::Packet& in) {
    const auto now = std::chrono::steady_clock::now();
    if (in.arrived == 0) return now;
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t age = int64_t{real.tv_sec} * 1000000000 + real.tv_nsec - in.arrived;
    return now - std::chrono::nanoseconds(std::max<int64_t>(age, 0));
}

}  // namespace

void FakeFileServer::serve() {
    while (!stop_) {
        pollfd p[2] = {{link_->fd(), POLLIN, 0}, {other_->fd(), POLLIN, 0}};
        if (poll(p, 2, 20) <= 0) continue;
        nwclient::Packet in;
        // The second link only keeps its tunnel registration fresh.
        while (other_->receive(in)) {
        }
        while (link_->receive(in)) {
            // Sized first and filled after: g++ 12 under ThreadSanitizer
            // sees an insert past the header's array where there is none.
            const std::size_t length = std::min(in.length, in.data.size());
            Bytes d(in.header.size() + length);
            std::copy(in.header.begin(), in.header.end(), d.begin());
            std::copy_n(in.data.begin(), length, d.begin() + static_cast<long>(in.header.size()));
            if (in.destination.socket == ncp::kSapSocket) {
                answer_sap(d);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(d);
                arrivals_.push_back(arrived(in));
                conversation_.push_back(d);
            }
            answer(d);
        }
    }
}

void FakeFileServer::answer_sap(const Bytes& datagram) {
    nwclient::Packet in;
    if (!nwclient::parse_datagram(datagram, in) || in.length < 4) return;
    const uint16_t op = nwclient::get_be16(in.data.data());
    const uint16_t type = nwclient::get_be16(in.data.data() + 2);
    if ((op != ncp::sap::nearest_query && op != ncp::sap::general_query) || (type != 4 && type != 0xFFFF)) return;
    if (fault_ == ServerFault::silent) return;
    Bytes b;
    put16(b, op == ncp::sap::nearest_query ? ncp::sap::nearest_response : ncp::sap::general_response);
    put16(b, 4);
    put_name(b, name_);
    b.insert(b.end(), link_->network().begin(), link_->network().end());
    b.insert(b.end(), link_->node().begin(), link_->node().end());
    put16(b, ncp::kNcpSocket);
    put16(b, 1);
    link_->send(ncp::kIpxTypeSap, in.source, ncp::kSapSocket, b);
}

void FakeFileServer::answer(const Bytes& datagram) {
    nwclient::Packet in;
    if (!nwclient::parse_datagram(datagram, in) || in.destination.socket != ncp::kNcpSocket) return;
    const Bytes r(in.data.begin(), in.data.begin() + static_cast<long>(in.length));
    if (r.size() < 7) return;
    const uint16_t type = nwclient::get_be16(r.data());
    const uint8_t seq = r[2];
    if (fault_ == ServerFault::silent) return;
    if (fault_ == ServerFault::drop_first && r != first_copy_) {
        first_copy_ = r;
        return;
    }

    // From this server's address; or, from the second link, from another
    // address, or forged to name this server's.
    enum class From { server, other, forged };
    auto send_from = [&](From from, uint16_t source_socket, const Bytes& data) {
        nwclient::Carrier& by = from == From::server ? *link_ : *other_;
        nwclient::NodeAddress me{by.network(), by.node(), source_socket};
        if (from == From::forged) me = {link_->network(), link_->node(), source_socket};
        uint8_t out[1500];
        size_t n = nwclient::build_datagram(ncp::kIpxTypeNcp, in.source, me, data, out);
        by.send_packet({out, n}, in.source.node);
        if (from == From::server) {
            std::lock_guard<std::mutex> lock(mutex_);
            conversation_.emplace_back(out, out + n);
        }
    };
    auto header = [&](uint16_t t, uint8_t s, uint16_t conn, uint8_t cc, uint8_t status) {
        Bytes b;
        put16(b, t);
        b.push_back(s);
        b.push_back(static_cast<uint8_t>(conn));
        b.push_back(r[4]);
        b.push_back(static_cast<uint8_t>(conn >> 8));
        b.push_back(cc);
        b.push_back(status);
        return b;
    };

    std::string call;
    if (type == 0x1111) call = "1111";
    else if (type == 0x5555) call = "5555";
    else if (r[6] == 0x17 && r.size() >= 10) call = "23/" + std::to_string(r[9]);
    else call = std::to_string(r[6]);

    // A duplicate gets the saved reply, as a server keeps one.
    if (type != 0x1111 && seq == last_sequence_ && !last_reply_.empty()) {
        send_from(From::server, ncp::kNcpSocket, last_reply_);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    if (type == 0x1111) {
        connection_ = 7;
        logged_in_ = -1;
        Bytes b = header(0x3333, seq, connection_, 0, 0);
        last_sequence_ = seq;
        last_reply_.clear();
        send_from(From::server, ncp::kNcpSocket, b);
        return;
    }
    const uint16_t conn = static_cast<uint16_t>(r[3] | r[5] << 8);
    if (cleared_) {
        connection_ = 0;
        cleared_ = false;
        last_reply_.clear();
    }
    // A connection it does not know is answered as one it has cleared.
    if (conn != connection_) {
        send_from(From::server, ncp::kNcpSocket, header(0x3333, seq, conn, 0xFF, 0x01));
        return;
    }

    const bool after_login = call != "33" && call != "23/23" && call != "23/53" && call != "23/24" && call != "23/20";
    uint8_t cc = 0;
    uint8_t status = 0;
    Bytes data;
    if (fault_ == ServerFault::busy_forever) {
        send_from(From::server, ncp::kNcpSocket, header(0x9999, seq, conn, 0, 0));
        return;
    }
    if (fault_ == ServerFault::going_down && after_login) status = 0x10;

    if (call == "33") {
        put16(data, 512);
    } else if (call == "23/23") {
        if (fault_ == ServerFault::no_login_key) cc = 0xFB;
        else data.assign(kKey, kKey + 8);
    } else if (call == "23/53" || call == "23/24" || call == "23/20") {
        size_t at = call == "23/24" ? 18 : 10;
        std::string name;
        at += 2;
        if (!counted(r, &at, &name)) cc = 0xFF;
        int user = -1;
        for (size_t i = 0; i < users_.size(); ++i)
            if (users_[i].name == name) user = static_cast<int>(i);
        const uint32_t id = kFirstUserId + static_cast<uint32_t>(user);
        if (user < 0) {
            cc = 0xFC;
        } else if (call == "23/53") {
            put32(data, id);
            put16(data, 1);
            put_name(data, name);
        } else if (call == "23/24") {
            const auto& u = users_[user];
            auto h = ncp::hash_password(id, {reinterpret_cast<const uint8_t*>(u.password.data()), u.password.size()});
            auto want = ncp::keyed_answer(std::span<const uint8_t, 8>(kKey, 8), h);
            if (r.size() < 18 || !std::equal(want.begin(), want.end(), r.begin() + 10)) cc = 0xFF;
            else cc = login_cc_;
        } else {
            std::string password;
            if (!counted(r, &at, &password) || password != users_[user].password) cc = 0xFF;
            else cc = login_cc_;
        }
        if ((call == "23/24" || call == "23/20") && (cc == 0 || cc == 0xDF)) logged_in_ = user;
    } else if (call == "23/70") {
        if (logged_in_ < 0) {
            data.push_back(0);
            put32(data, 0xFFFFFFFF);
        } else {
            data.push_back(users_[logged_in_].level);
            put32(data, kFirstUserId + static_cast<uint32_t>(logged_in_));
        }
    } else if (call == "23/55" && r.size() >= 16) {
        const uint32_t last = static_cast<uint32_t>(r[10]) << 24 | r[11] << 16 | r[12] << 8 | r[13];
        const uint16_t want = nwclient::get_be16(r.data() + 14);
        const Object* next = nullptr;
        for (const Object& o : *objects_)
            if ((last == 0xFFFFFFFF || o.id > last) && (want == 0xFFFF || o.type == want) && logged_in_ >= 0) {
                next = &o;
                break;
            }
        if (fault_ == ServerFault::scan_loop && !objects_->empty()) next = &objects_->front();
        Object endless{};
        if (fault_ == ServerFault::endless_scan) {
            endless = {endless_id_++, "ENDLESS", want, false, {}};
            next = &endless;
        }
        if (!next) {
            cc = 0xFC;
            cleared_ = fault_ == ServerFault::forgets;
        } else {
            put32(data, next->id);
            put16(data, next->type);
            put_name(data, fault_ == ServerFault::control_names ? "\x1B[2J" + next->name : next->name,
                     fault_ != ServerFault::unterminated_name);
            data.push_back(0);
            data.push_back(0x31);
            data.push_back(next->has_address ? 0xFF : 0);
        }
    } else if (call == "23/61") {
        size_t at = 12;
        std::string name, property;
        const uint16_t want = r.size() >= 12 ? nwclient::get_be16(r.data() + 10) : 0;
        bool ok = counted(r, &at, &name) && at < r.size();
        const uint8_t segment = ok ? r[at++] : 0;
        ok = ok && counted(r, &at, &property);
        const Object* o = nullptr;
        for (const Object& x : *objects_)
            if (x.name == name && x.type == want) o = &x;
        if (!ok || !o || logged_in_ < 0) cc = 0xFC;
        else if (property != "NET_ADDRESS" || !o->has_address) cc = 0xFB;
        else if (segment != 1) cc = 0xEC;
        else {
            data.assign(o->address.begin(), o->address.end());
            data.resize(fault_ == ServerFault::short_net_address ? 5 : 128, 0);
            if (fault_ != ServerFault::short_net_address) {
                data.push_back(0);
                data.push_back(0x01);
            }
        }
    } else if (call == "25") {
        logged_in_ = -1;
    } else if (type == 0x5555) {
        connection_ = 0;
    } else {
        cc = 0xFB;
    }
    if (fault_ == ServerFault::odd_codes) {
        cc = 0x77;
        data.clear();
    }
    if (fault_ == ServerFault::short_replies && after_login) data.clear();

    Bytes reply = header(0x3333, seq, conn, cc, status);
    reply.insert(reply.end(), data.begin(), data.end());
    if (fault_ == ServerFault::decoys) {
        // Each decoy refuses what the reply grants, so that a shell that
        // took one would show it.
        Bytes wrong = header(0x3333, static_cast<uint8_t>(seq + 1), conn, 0xFF, 0);
        send_from(From::server, ncp::kNcpSocket, wrong);
        wrong = header(0x3333, seq, static_cast<uint16_t>(conn + 1), 0xFF, 0);
        send_from(From::server, ncp::kNcpSocket, wrong);
        wrong = header(0x3333, seq, conn, 0xFF, 0);
        send_from(From::other, ncp::kNcpSocket, wrong);
        if (other_->medium() == nwclient::Medium::udp_direct) send_from(From::forged, ncp::kNcpSocket, wrong);
        send_from(From::server, 0x4444, wrong);
        wrong = header(0x2222, seq, conn, 0xFF, 0);
        send_from(From::server, ncp::kNcpSocket, wrong);
    }
    last_sequence_ = seq;
    last_reply_ = reply;
    send_from(From::server, ncp::kNcpSocket, reply);
}

}  // namespace zt
