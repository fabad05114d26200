// The emulator's one thread: every box's endpoint in one epoll set, the
// replies that a fault holds back in a timer queue, so that no box ever
// waits for another.
#pragma once

#include <memory>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "box.h"
#include "cli/status.h"
#include "file_server.h"
#include "nwclient/carrier.h"
#include "nwclient/udp.h"
#include "owners.h"
#include "pcap.h"

namespace sim {

class Server {
public:
    Server(std::vector<BoxConfig> boxes, std::vector<RouterConfig> routers,
           std::optional<FileServerConfig> file_server, const nwclient::Settings& settings);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens every box's endpoints. A failure names the box.
    nwclient::Status open();
    // Keeps every settings change in this file before it is acknowledged.
    nwclient::Status keep_state(const std::string& path);
    // Logs every datagram received to this file.
    nwclient::Status log_to(const std::string& path);
    // Writes every packet taken and sent to this pcap file; before open().
    nwclient::Status capture_to(const std::string& path);

    size_t boxes() const { return boxes_.size(); }
    const BoxConfig& config(size_t box) const { return boxes_[box].config(); }
    // A box's IPX address, socket 0x8116; second: its second node, if any.
    bool address(size_t box, bool second, WireAddress* out) const;
    // Where a box's endpoint listens: the UDP address "a.b.c.d:port", or on
    // Ethernet the interface and frame type ("ipx0 ETHERNET_II"), and the
    // router's node for a box behind a router.
    std::string where(size_t box, bool second) const;

    // The file server, when the lab has one: its address (socket 0x0451),
    // where it listens, as a box's, and the start of its service with the
    // bindery it serves (the boxes and the lab's objects, in order), after
    // open().
    bool file_server_address(WireAddress* out) const;
    std::string file_server_where() const;
    void serve_files(const std::vector<BinderyObject>& objects);
    const FileServer* file_server() const { return files_.get(); }

    // Serves until SIGINT or SIGTERM (blocked by the caller beforehand).
    // Returns the exit status.
    int run();

private:
    struct Endpoint {
        std::unique_ptr<nwclient::Carrier> link;
        size_t box;
        bool second;
        nwclient::FrameType frame;   // on Ethernet, the type link speaks
        bool every_frame = false;    // ... or every type, the box searching
    };
    struct Router {
        RouterConfig config;
        std::unique_ptr<nwclient::Carrier> link;
        nwclient::FrameType frame;
    };
    struct Pending {
        Clock::time_point due;
        uint64_t seq;
        size_t endpoint;
        nwclient::NodeAddress to;
        std::shared_ptr<Reply> reply;
        size_t next;
        // On Ethernet, for a box that searches: the type the request came
        // in, which every packet of its reply goes in.
        std::optional<nwclient::FrameType> frame;
        bool operator>(const Pending& o) const {
            return due != o.due ? due > o.due : seq > o.seq;
        }
    };

    void receive(size_t endpoint);
    void receive_files();
    void advertise(bool down);
    nwclient::Carrier& link_of(size_t endpoint);
    void take(size_t endpoint, const nwclient::Packet& p);
    void route(size_t router);
    void answer_rip(Router& r, const nwclient::Packet& p);
    // The carrier of one of a box's nodes, in the frame type it speaks now.
    nwclient::Status open_link(size_t box, bool second, std::unique_ptr<nwclient::Carrier>* out);
    // After a reset a box may come up in another frame type.
    bool follow_frame(size_t box);
    void dispatch(size_t endpoint, const nwclient::NodeAddress& to, Reply reply,
                  Clock::time_point now, std::optional<nwclient::FrameType> frame = {});
    size_t send_burst(size_t endpoint, const nwclient::NodeAddress& to, const Reply& r,
                      size_t next, std::optional<nwclient::FrameType> frame);
    Clock::time_point next_due(const Reply& r, Clock::time_point due) const;
    void send_from(Pending& p);
    void fire_timers();
    bool arm_timer();
    // Adds a descriptor to the epoll set under key. False with errno set.
    bool watch(int fd, uint64_t key);
    bool save_state();
    std::vector<std::string> state_entries_;   // per box, kept current
    void log(const nwclient::Packet& p, const Endpoint& e);
    Clock::duration ticks(uint32_t n) const;

    std::vector<ModelBox> boxes_;
    std::optional<FileServerConfig> files_config_;
    std::unique_ptr<FileServer> files_;
    std::unique_ptr<nwclient::Carrier> files_link_;
    Clock::time_point next_advertisement_{};
    nwclient::Settings settings_;
    std::vector<Router> routers_;   // before the boxes, which send through them
    std::vector<Endpoint> endpoints_;
    std::vector<std::array<long, 2>> box_endpoints_;   // primary, second (-1: none)
    std::set<std::array<uint8_t, 6>> own_nodes_;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
    uint64_t seq_ = 0;
    bool broken_ = false;        // the timer could not be set: stop
    std::string state_path_;
    File log_;
    std::shared_ptr<PcapFile> pcap_;   // shared with the carriers it watches
    Descriptor epoll_;
    Descriptor timer_;
    Descriptor signals_;
};

}  // namespace sim
