// The event loop. Each box endpoint's UDP socket, a timerfd for held-back
// replies and a signalfd for SIGINT and SIGTERM share one epoll set; an
// idle emulator sleeps in epoll_wait and uses no processor.
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

#include "nwclient/bytes.h"
#include "nwclient/diag.h"
#include "nwclient/ncp_wire.h"
#include "nwclient/file.h"
#include "nwclient/rip.h"
#include "nwclient/text.h"
#include "routed.h"
#include "state.h"
#include "zezur/names.h"
#include "zezur/protocol.h"

namespace sim {

namespace {

using zezur::VSP_SOCKET;
constexpr uint64_t kTimerKey = ~0ull;
constexpr uint64_t kSignalKey = ~0ull - 1;
constexpr uint64_t kFileServerKey = ~0ull - 2;
// The file server's replies wait in the queue as a box's do, under this
// endpoint.
constexpr size_t kFileServerEndpoint = SIZE_MAX;
// A router's key is this plus its index; a box endpoint's is its index.
constexpr uint64_t kRouterKey = 1ull << 40;
// Datagrams taken from one endpoint before the others get their turn.
constexpr int kBurst = 64;
constexpr Node kBroadcastNode = std::to_array(zezur::BROADCAST_NODE);

WireAddress wire(const nwclient::NodeAddress& a) {
    WireAddress w{};
    std::copy(a.network.begin(), a.network.end(), w.begin());
    std::copy(a.node.begin(), a.node.end(), w.begin() + 4);
    nwclient::put_be16(&w[10], a.socket);
    return w;
}

// "a.b.c.d:port": where a node listens over UDP.
std::string udp_text(const Node& node) {
    sockaddr_in sa = nwclient::node_to_udp(node);
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
}

std::string wall_time() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t;
    gmtime_r(&ts.tv_sec, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000);
    return buf;
}

// The nodes the emulator makes up on Ethernet, locally administered
// addresses: 02:5A:00:00 and the box's place in the lab from 1 for a box,
// 02:5A:FF:00 and its place for a router, 02:5A:FE:00:00:01 for the file
// server. A box's second node has the third byte one higher than its
// first.
constexpr uint8_t kBoxNodes = 0x00, kServerNodes = 0xFE, kRouterNodes = 0xFF;
Node made_node(uint8_t kind, size_t index) {
    size_t n = index + 1;
    return {0x02, 0x5A, kind, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

}  // namespace

Server::Server(std::vector<BoxConfig> boxes, std::vector<RouterConfig> routers,
               std::optional<FileServerConfig> file_server, const nwclient::Settings& settings)
    : files_config_(std::move(file_server)), settings_(settings) {
    for (BoxConfig& b : boxes) boxes_.emplace_back(std::move(b), settings.tick_hz);
    for (RouterConfig& r : routers) {
        nwclient::FrameType frame = r.frame.value_or(settings.frame);
        routers_.push_back(Router{std::move(r), nullptr, frame});
    }
}

Clock::duration Server::ticks(uint32_t n) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(n / settings_.tick_hz));
}

nwclient::Status Server::open() {
    // With the UDP port the lab gave, if any; on Ethernet there is none.
    auto cannot_listen = [&](const std::string& name, uint16_t port, const std::string& why) {
        std::string on = port && !settings_.interface ? " on port " + std::to_string(port) : "";
        return nwclient::Status::failure(name + ": cannot listen" + on + ": " + why);
    };
    epoll_ = Descriptor(epoll_create1(EPOLL_CLOEXEC));
    timer_ = Descriptor(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!epoll_ || !timer_)
        return nwclient::Status::failure(nwclient::os_error("epoll"));
    if (!routers_.empty() && !settings_.interface)
        return nwclient::Status::failure(
            "routers are played on Ethernet only, and IPX_INTERFACE is not set");
    for (size_t i = 0; i < routers_.size(); ++i) {
        Router& r = routers_[i];
        nwclient::Settings on = settings_;
        on.frame = r.frame;
        // A router keeps to one type, IPX_FRAME's when it names one.
        on.frame_auto = false;
        nwclient::CarrierOptions options;
        options.node = r.config.node.value_or(made_node(kRouterNodes, i));
        std::string name = "router to " + nwclient::hex_text(r.config.network.data(), 4);
        std::unique_ptr<nwclient::Carrier> link;
        if (nwclient::Status s = nwclient::open_carrier(on, options, &link); !s.ok())
            return cannot_listen(name, 0, s.message());
        r.link = captured(std::move(link), pcap_, r.frame);
        if (!watch(r.link->fd(), kRouterKey + i))
            return nwclient::Status::failure(nwclient::os_error(name + ": epoll"));
        if (!own_nodes_.insert(r.link->node()).second)
            return nwclient::Status::failure(name + ": its node is another router's");
    }
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const BoxConfig& box = boxes_[i].config();
        std::array<long, 2> ends{-1, -1};
        for (int second = 0; second < (box.needs_second_node() ? 2 : 1); ++second) {
            std::unique_ptr<nwclient::Carrier> link;
            if (nwclient::Status s = open_link(i, second != 0, &link); !s.ok())
                return cannot_listen(box.name, second ? 0 : box.udp_port, s.message());
            if (link->fd() >= 0 && !watch(link->fd(), endpoints_.size()))
                return nwclient::Status::failure(nwclient::os_error(box.name + ": epoll"));
            if (!own_nodes_.insert(link->node()).second)
                return nwclient::Status::failure(box.name + ": node " +
                                            nwclient::hex_text(link->node().data(), 6) +
                                            " is taken by another box or a router");
            ends[static_cast<size_t>(second)] = static_cast<long>(endpoints_.size());
            nwclient::FrameType frame =
                box.router >= 0 ? routers_[static_cast<size_t>(box.router)].frame : boxes_[i].frame();
            bool every = box.router < 0 && settings_.interface && boxes_[i].hears_every_frame();
            endpoints_.push_back(Endpoint{std::move(link), i, second != 0, frame, every});
        }
        box_endpoints_.push_back(ends);
    }
    if (files_config_) {
        const FileServerConfig& fs = *files_config_;
        nwclient::CarrierOptions options;
        options.udp_port = settings_.interface ? 0 : fs.udp_port;
        if (settings_.interface) options.node = fs.node.value_or(made_node(kServerNodes, 0));
        // On Ethernet in the lab's frame type, or else in IPX_FRAME's.
        nwclient::Settings on = settings_;
        if (fs.frame) {
            on.frame = *fs.frame;
            on.frame_auto = false;
        }
        std::unique_ptr<nwclient::Carrier> link;
        if (nwclient::Status s = nwclient::open_carrier(on, options, &link); !s.ok())
            return cannot_listen(fs.name, fs.udp_port, s.message());
        files_link_ = captured(std::move(link), pcap_, on.frame);
        if (!watch(files_link_->fd(), kFileServerKey))
            return nwclient::Status::failure(nwclient::os_error(fs.name + ": epoll"));
        if (!own_nodes_.insert(files_link_->node()).second)
            return nwclient::Status::failure(fs.name + ": node " +
                                        nwclient::hex_text(files_link_->node().data(), 6) +
                                        " is taken by a box or a router");
    }
    if (!watch(timer_.get(), kTimerKey))
        return nwclient::Status::failure(nwclient::os_error("epoll"));
    return {};
}

nwclient::Status Server::open_link(size_t box, bool second, std::unique_ptr<nwclient::Carrier>* out) {
    const BoxConfig& c = boxes_[box].config();
    nwclient::CarrierOptions options;
    std::unique_ptr<nwclient::Carrier> link;
    if (!settings_.interface) {
        options.udp_port = second ? 0 : c.udp_port;
        if (nwclient::Status s = nwclient::open_carrier(settings_, options, &link); !s.ok()) return s;
        *out = captured(std::move(link), pcap_, settings_.frame);
        return {};
    }
    Node node = c.node.value_or(made_node(kBoxNodes, box));
    if (second) ++node[2];
    if (c.router >= 0) {
        Router& r = routers_[static_cast<size_t>(c.router)];
        *out = std::make_unique<RoutedCarrier>(*r.link, r.config.network, node, r.config.hops);
        return {};
    }
    nwclient::Settings on = settings_;
    on.frame = boxes_[box].frame();
    on.frame_auto = boxes_[box].hears_every_frame();
    options.every_copy = on.frame_auto;
    options.node = node;
    if (nwclient::Status s = nwclient::open_carrier(on, options, &link); !s.ok()) return s;
    *out = captured(std::move(link), pcap_, on.frame);
    return {};
}

// A box on the segment comes back from a reset in the frame type of its
// nw_packet: it hears the other types no more; or, searching, in all.
bool Server::follow_frame(size_t box) {
    if (!settings_.interface || boxes_[box].config().router >= 0) return true;
    for (long e : box_endpoints_[box]) {
        if (e < 0) continue;
        Endpoint& end = endpoints_[static_cast<size_t>(e)];
        if (end.frame == boxes_[box].frame() && end.every_frame == boxes_[box].hears_every_frame())
            continue;
        std::unique_ptr<nwclient::Carrier> link;
        if (nwclient::Status s = open_link(box, end.second, &link); !s.ok()) {
            nwclient::report(boxes_[box].config().name + ": cannot come back in " +
                             nwclient::frame_type_name(boxes_[box].frame()) + ": " + s.message());
            return false;
        }
        // Closing the old socket takes it out of the epoll set.
        end.link = std::move(link);
        end.frame = boxes_[box].frame();
        end.every_frame = boxes_[box].hears_every_frame();
        if (!watch(end.link->fd(), static_cast<uint64_t>(e))) {
            nwclient::report(nwclient::os_error(boxes_[box].config().name + ": epoll"));
            return false;
        }
    }
    return true;
}

bool Server::watch(int fd, uint64_t key) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    return epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool Server::address(size_t box, bool second, WireAddress* out) const {
    long e = box_endpoints_[box][second ? 1 : 0];
    if (e < 0) return false;
    const auto& link = *endpoints_[static_cast<size_t>(e)].link;
    WireAddress a{};
    std::copy(link.network().begin(), link.network().end(), a.begin());
    std::copy(link.node().begin(), link.node().end(), a.begin() + 4);
    nwclient::put_be16(&a[10], VSP_SOCKET);
    *out = a;
    return true;
}

std::string Server::where(size_t box, bool second) const {
    long e = box_endpoints_[box][second ? 1 : 0];
    if (e < 0) return "";
    const Endpoint& end = endpoints_[static_cast<size_t>(e)];
    if (settings_.interface) {
        std::string w = *settings_.interface + " " +
                        (end.every_frame ? "auto" : nwclient::frame_type_name(end.frame));
        long r = boxes_[box].config().router;
        if (r >= 0)
            w += " through router " +
                 nwclient::hex_text(routers_[static_cast<size_t>(r)].link->node().data(), 6);
        return w;
    }
    return udp_text(end.link->node());
}

bool Server::file_server_address(WireAddress* out) const {
    if (!files_link_) return false;
    WireAddress a{};
    std::copy(files_link_->network().begin(), files_link_->network().end(), a.begin());
    std::copy(files_link_->node().begin(), files_link_->node().end(), a.begin() + 4);
    nwclient::put_be16(&a[10], nwclient::ncp::kNcpSocket);
    *out = a;
    return true;
}

std::string Server::file_server_where() const {
    if (!files_link_) return "";
    if (settings_.interface) {
        const auto& frame = files_config_->frame;
        return *settings_.interface + " " +
               (frame ? nwclient::frame_type_name(*frame)
                      : settings_.frame_auto ? "auto" : nwclient::frame_type_name(settings_.frame));
    }
    return udp_text(files_link_->node());
}

void Server::serve_files(const std::vector<BinderyObject>& objects) {
    WireAddress own;
    if (!files_config_ || !file_server_address(&own)) return;
    files_ = std::make_unique<FileServer>(*files_config_, objects, own, settings_.tick_hz);
    // A server advertises itself as it comes up, then every interval;
    // where nothing is broadcast (UDP direct) it only answers queries.
    if (files_link_->reaches(kBroadcastNode)) {
        next_advertisement_ = Clock::now();
        arm_timer();
    }
}

void Server::advertise(bool down) {
    if (!files_ || !files_link_->reaches(kBroadcastNode)) return;
    nwclient::NodeAddress all{files_link_->network(), kBroadcastNode, nwclient::ncp::kSapSocket};
    files_link_->send(nwclient::ncp::kIpxTypeSap, all, nwclient::ncp::kSapSocket,
                      files_->advertisement(down));
    next_advertisement_ = Clock::now() + ticks(files_->config().sap_ticks);
}

// NCP on socket 0x0451 and SAP queries on 0x0452, to the server's node or
// to every node; the rest is not the server's.
void Server::receive_files() {
    nwclient::Packet p;
    for (int i = 0; i < kBurst && files_link_->receive(p); ++i) {
        if (!files_ || own_nodes_.count(p.source.node)) continue;
        std::span<const uint8_t> data(p.data.data(), p.length);
        if (log_) {
            std::string line = wall_time() + " " + nwclient::format_ipx_address(wire(p.source)) +
                               " " + files_->config().name + " " + FileServer::log_text(data) +
                               "\n";
            std::fwrite(line.data(), 1, line.size(), log_.get());
            std::fflush(log_.get());
        }
        if (p.destination.socket == nwclient::ncp::kSapSocket) {
            if (auto answer = files_->sap(data))
                files_link_->send(nwclient::ncp::kIpxTypeSap, p.source, nwclient::ncp::kSapSocket,
                                  *answer);
            continue;
        }
        if (p.destination.socket != nwclient::ncp::kNcpSocket || p.destination.node == kBroadcastNode)
            continue;
        auto now = Clock::now();
        auto answer = files_->ncp(data, p.source, now);
        // A Login Object carries a password in clear: no copy of it stays
        // behind in the buffer the next packet may not fill.
        explicit_bzero(p.data.data(), p.length);
        if (!answer) continue;
        Reply r;
        r.packets.push_back(std::move(answer->packet));
        r.delay = answer->delay;
        r.packet_type = nwclient::ncp::kIpxTypeNcp;
        r.socket = nwclient::ncp::kNcpSocket;
        dispatch(kFileServerEndpoint, p.source, std::move(r), now);
    }
}

nwclient::Carrier& Server::link_of(size_t endpoint) {
    return endpoint == kFileServerEndpoint ? *files_link_ : *endpoints_[endpoint].link;
}

nwclient::Status Server::keep_state(const std::string& path) {
    state_path_ = path;
    for (const ModelBox& b : boxes_) state_entries_.push_back(state_entry(b.config()));
    if (!save_state())
        return nwclient::Status::failure(nwclient::os_error(path + ": cannot write the state file"));
    return {};
}

// Writes the settings of every box so that the file on disk is always
// either the old one or the new one. errno says why it failed.
bool Server::save_state() {
    if (state_path_.empty()) return true;
    // The state is no secret: a box's settings, as any station may read them.
    errno = nwclient::replace_file(state_path_, state_text(state_entries_), 0644);
    return errno == 0;
}

nwclient::Status Server::log_to(const std::string& path) {
    log_.reset(std::fopen(path.c_str(), "ae"));
    if (!log_) return nwclient::Status::failure(nwclient::os_error(path));
    return {};
}

nwclient::Status Server::capture_to(const std::string& path) {
    PcapFile::Link link = settings_.interface ? PcapFile::Link::ethernet : PcapFile::Link::raw_ip;
    return PcapFile::create(path, link, &pcap_);
}

void Server::log(const nwclient::Packet& p, const Endpoint& e) {
    if (!log_) return;
    static const char digits[] = "0123456789ABCDEF";
    std::string line = wall_time() + " " + nwclient::format_ipx_address(wire(p.source)) + " " +
                       boxes_[e.box].config().name + (e.second ? "/2" : "");
    for (size_t i = 0; i < p.length; ++i) {
        line += ' ';
        line += digits[p.data[i] >> 4];
        line += digits[p.data[i] & 15];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), log_.get());
    std::fflush(log_.get());
}

void Server::receive(size_t endpoint) {
    nwclient::Packet p;
    // The link may be replaced on the way, by a reset into another frame
    // type: it is looked up for every packet.
    for (int i = 0; i < kBurst && endpoints_[endpoint].link->receive(p); ++i) take(endpoint, p);
}

// What reaches a router: RIP questions, and packets for the boxes behind
// it, by their node.
void Server::route(size_t router) {
    Router& r = routers_[router];
    nwclient::Packet p;
    for (int i = 0; i < kBurst && r.link->receive(p); ++i) {
        if (own_nodes_.count(p.source.node)) continue;
        if (p.destination.socket == nwclient::kRipSocket) {
            answer_rip(r, p);
            continue;
        }
        if (p.destination.network != r.config.network) continue;
        // A broadcast on the network behind goes to every box there.
        const bool everyone = p.destination.node == kBroadcastNode;
        for (size_t e = 0; e < endpoints_.size(); ++e) {
            if (boxes_[endpoints_[e].box].config().router == static_cast<long>(router) &&
                (everyone || endpoints_[e].link->node() == p.destination.node)) {
                take(e, p);
                if (!everyone) break;
            }
        }
    }
}

// A RIP request (operation 1, then entries of network, hops and ticks)
// that asks for the router's network, or for every network (FFFFFFFF), is
// answered with the way to it.
void Server::answer_rip(Router& r, const nwclient::Packet& p) {
    if (p.length < 2 || nwclient::get_be16(p.data.data()) != 1) return;
    const std::array<uint8_t, 4> all{0xFF, 0xFF, 0xFF, 0xFF};
    for (size_t at = 2; at + 8 <= p.length; at += 8) {
        std::array<uint8_t, 4> asked;
        std::memcpy(asked.data(), p.data.data() + at, 4);
        if (asked != r.config.network && asked != all) continue;
        uint8_t answer[10];
        nwclient::put_be16(answer, 2);
        std::memcpy(answer + 2, r.config.network.data(), 4);
        nwclient::put_be16(answer + 6, r.config.hops);
        nwclient::put_be16(answer + 8, r.config.ticks);
        r.link->send(nwclient::kRipPacketType, p.source, nwclient::kRipSocket, answer);
        return;
    }
}

void Server::take(size_t endpoint, const nwclient::Packet& p) {
    const size_t at = endpoints_[endpoint].box;
    log(p, endpoints_[endpoint]);
    // A packet that claims to come from one of our own boxes would have
    // them answer each other; the boxes take requests from clients only.
    if (p.destination.socket != VSP_SOCKET || own_nodes_.count(p.source.node)) return;
    // Of what is sent to every node a box answers the network-settings read
    // alone, the question that finds the boxes of a network, and once, on
    // its first node.
    if (p.destination.node == kBroadcastNode &&
        (endpoints_[endpoint].second || p.length < 3 ||
         p.data[zezur::VSP_CODE_AT] != zezur::VSP_GET_NETWORK))
        return;
    ModelBox& box = boxes_[at];
    const std::optional<nwclient::FrameType> asked_in = endpoints_[endpoint].link->frame_heard(p.source.node);
    box.asked_in(asked_in);
    std::optional<BoxSettings> before;
    if (!state_path_.empty()) before = box.config().settings;
    bool changed = false;
    auto now = Clock::now();
    auto reply = box.handle(std::span<const uint8_t>(p.data.data(), p.length), wire(p.source),
                            now, &changed);
    // A change the box acknowledges is on disk before the acknowledgement
    // leaves. One that cannot be kept is undone and not acknowledged.
    if (changed && before) {
        std::string entry = state_entry(box.config());
        std::swap(entry, state_entries_[at]);
        if (!save_state()) {
            nwclient::report(nwclient::os_error(state_path_ + ": cannot write the state file"));
            state_entries_[at] = std::move(entry);
            box.restore(*before);
            return;
        }
    }
    if (reply) dispatch(endpoint, p.source, std::move(*reply), now, asked_in);
    follow_frame(at);
}

void Server::dispatch(size_t endpoint, const nwclient::NodeAddress& to, Reply reply,
                      Clock::time_point now, std::optional<nwclient::FrameType> frame) {
    size_t from = endpoint;
    if (reply.other_node && endpoint != kFileServerEndpoint) {
        const Endpoint& e = endpoints_[endpoint];
        long other = box_endpoints_[e.box][e.second ? 0 : 1];
        if (other >= 0) from = static_cast<size_t>(other);
    }
    size_t next = 0;
    if (reply.delay == 0) {
        // Most replies go out at once and whole, and need no place in the
        // queue.
        next = send_burst(from, to, reply, 0, frame);
        if (next >= reply.packets.size()) return;
    }
    Clock::time_point due = reply.delay == 0 ? next_due(reply, now) : now + ticks(reply.delay);
    pending_.push(
        Pending{due, seq_++, from, to, std::make_shared<Reply>(std::move(reply)), next, frame});
    arm_timer();
}

// Sends the packets of a reply from next on that go together, and returns
// the index of the first one left. A box sends a reply back to back, as a
// box on a LAN does; only a lab's gap spaces it out.
size_t Server::send_burst(size_t endpoint, const nwclient::NodeAddress& to, const Reply& r,
                          size_t next, std::optional<nwclient::FrameType> frame) {
    auto& link = link_of(endpoint);
    if (frame) link.answer_in(to.node, *frame);
    size_t end = r.gap == 0 ? r.packets.size() : next + 1;
    std::vector<std::span<const uint8_t>> burst(r.packets.begin() + static_cast<long>(next),
                                                r.packets.begin() + static_cast<long>(end));
    // A packet the medium would not take is lost, as on the wire; the
    // rest of the burst goes on.
    for (size_t done = 0; done < burst.size();) {
        size_t sent = link.send_all(r.packet_type, to, r.socket, std::span(burst).subspan(done));
        done += std::max<size_t>(sent, 1);
    }
    return end;
}

// When the rest of a reply is due, after a burst that was due at `due`.
Clock::time_point Server::next_due(const Reply& r, Clock::time_point due) const {
    return due + ticks(r.gap);
}

void Server::send_from(Pending& p) {
    p.next = send_burst(p.endpoint, p.to, *p.reply, p.next, p.frame);
    p.due = next_due(*p.reply, p.due);
}

void Server::fire_timers() {
    uint64_t expirations;
    while (::read(timer_.get(), &expirations, sizeof expirations) > 0) {
    }
    auto now = Clock::now();
    while (!pending_.empty() && pending_.top().due <= now) {
        Pending p = pending_.top();
        pending_.pop();
        send_from(p);
        if (p.next < p.reply->packets.size()) {
            p.seq = seq_++;
            pending_.push(std::move(p));
        }
    }
    if (files_ && next_advertisement_ != Clock::time_point{} && next_advertisement_ <= now)
        advertise(false);
    arm_timer();
}

bool Server::arm_timer() {
    itimerspec when{};
    std::optional<Clock::time_point> due;
    if (!pending_.empty()) due = pending_.top().due;
    if (files_ && next_advertisement_ != Clock::time_point{})
        due = due ? std::min(*due, next_advertisement_) : next_advertisement_;
    if (due) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch())
                      .count();
        if (ns <= 0) ns = 1;
        when.it_value.tv_sec = ns / 1000000000;
        when.it_value.tv_nsec = ns % 1000000000;
    }
    if (timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &when, nullptr) == 0) return true;
    // A timer that cannot be set would hold the replies back for ever: the
    // loop stops rather than serve boxes that never answer.
    if (!broken_) nwclient::report(nwclient::os_error("timerfd_settime"));
    broken_ = true;
    return false;
}

int Server::run() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    signals_ = Descriptor(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals_) {
        nwclient::report(nwclient::os_error("signalfd"));
        return 1;
    }
    if (!watch(signals_.get(), kSignalKey)) {
        nwclient::report(nwclient::os_error("epoll"));
        return 1;
    }

    epoll_event events[64];
    for (;;) {
        int n = epoll_wait(epoll_.get(), events, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            nwclient::report(nwclient::os_error("epoll_wait"));
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            uint64_t key = events[i].data.u64;
            if (key == kSignalKey) {
                // The file server says it goes, so that no one waits for it.
                advertise(true);
                return 0;
            }
            if (key == kTimerKey) fire_timers();
            else if (key == kFileServerKey) receive_files();
            else if (key >= kRouterKey) route(static_cast<size_t>(key - kRouterKey));
            else receive(static_cast<size_t>(key));
        }
        if (broken_) return 1;
    }
}

}  // namespace sim
