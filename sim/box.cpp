// The box's side of the management protocol. A request is a frame: the
// magic AB 1C, a function code, the function's parameters, of exactly the
// length the function has; anything else is ignored, as the box firmware
// ignores what it does not understand. The one exception is the one-byte
// page request AB, which asks for the next packet of a job list.
#include "box.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "nwclient/bytes.h"
#include "zezur/names.h"
#include "zezur/protocol.h"

namespace sim {

using namespace zezur;
using nwclient::get_be16;
using nwclient::put_be16;

namespace {

// Job-list transfers a box keeps track of at once; one more forgets the
// oldest, so that no stream of queue requests can grow it without bound.
constexpr size_t kMaxTransfers = 1024;

// A record as it goes on the wire: its first size bytes.
template <class Record>
Bytes wire_bytes(const Record& r, size_t size = sizeof(Record)) {
    Bytes b(size);
    std::memcpy(b.data(), &r, size);
    return b;
}

// Puts no terminator and clears nothing: the callers start from a zeroed record, so a short name
// is followed by zeros and one of N bytes or more fills the field to its end.
template <size_t N>
void put_name(char (&field)[N], const Name& n) {
    std::memcpy(field, n.data(), std::min(n.size(), N));
}

// A 48-byte name field of a request: its text up to the terminating zero;
// nothing when the field has no terminator (more than 47 characters).
std::optional<Name> get_name(std::span<const uint8_t> in, size_t at) {
    // The field must lie wholly within the request; write() relies on the exact length check in
    // handle() for that.
    auto field = in.subspan(at, VSP_NAME_SIZE);
    auto end = std::find(field.begin(), field.end(), 0);
    if (end == field.end()) return std::nullopt;
    return Name(field.begin(), end);
}

}  // namespace

// frame_ and search_auto_ are copies taken at the start, so that a later settings write changes
// config_ alone until a reset takes them again.
ModelBox::ModelBox(BoxConfig config, double tick_hz)
    : config_(std::move(config)),
      tick_hz_(tick_hz),
      frame_(config_.frame.value_or(frame_of_nw_packet(config_.settings.network.frame_type))),
      search_auto_((config_.settings.network.search_mode & zezur::ESEARCH_AUTO) != 0) {}

Clock::duration ModelBox::ticks(uint32_t n) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / tick_hz_));
}

// Goes from checks to effects: silence, the form of the frame, the faults that drop a request,
// then answer(), and last the faults that reshape the packets. A request dropped before answer()
// changes no setting and starts no transfer.
std::optional<Reply> ModelBox::handle(std::span<const uint8_t> request, const WireAddress& from,
                                 Clock::time_point now, bool* changed) {
    *changed = false;
    if (config_.silent || now < silent_until_) return std::nullopt;
    int function;
    if (request.size() == 1 && request[0] == VSP_PAGE_REQUEST) {
        function = kPageRequest;
    } else {
        if (request.size() < VSP_PARAMETERS_AT || get_be16(request.data()) != VSP_MAGIC)
            return std::nullopt;
        uint8_t code = request[VSP_CODE_AT];
        size_t want = vsp_request_length(code);
        if (want == 0 || request.size() != want) return std::nullopt;
        function = code;
    }
    // page_reply() uses the client's transfer without looking whether there is one, so this test
    // must stay ahead of it. Such a request is not counted either.
    if (function == kPageRequest && !transfers_.count(from)) return std::nullopt;

    const Misbehaviour* f = config_.fault(function);
    // Counts are kept per function even when the fault comes from the entry for all functions, and
    // a reset does not clear them. With ignore_first 2 the third request is the first one
    // answered; drop_every 3 drops the 3rd, 6th and 9th; answer_first 0 answers none.
    uint32_t n = ++counts_[function];
    if (f) {
        if (f->silent || n <= f->ignore_first || (f->drop_every && n % f->drop_every == 0) ||
            (f->answer_first && n > *f->answer_first))
            return std::nullopt;
    }
    auto reply = answer(function, request, from, now, changed);
    // An empty list of packets is how the reply methods say that nothing is sent.
    if (!reply || reply->packets.empty()) return std::nullopt;
    if (!f) return reply;

    reply->delay = f->delay;
    reply->gap = f->gap;
    reply->other_node = f->other_node;
    // A packet of 100 bytes with split 40 becomes pieces of 40, 40 and 20.
    if (f->split) {
        std::vector<Bytes> pieces;
        for (const Bytes& p : reply->packets)
            for (size_t at = 0; at < p.size() || (at == 0 && p.empty()); at += f->split)
                pieces.emplace_back(p.begin() + static_cast<long>(at),
                                    p.begin() + static_cast<long>(std::min(p.size(), at + f->split)));
        reply->packets = std::move(pieces);
    }
    // Comes after the split, so each piece gets this length: longer ones are cut, shorter ones
    // filled with zeros.
    if (f->length)
        for (Bytes& p : reply->packets) p.resize(*f->length);
    if (reply->packets.empty()) return std::nullopt;
    // A copy, since push_back may move the packets and leave a reference to the last one dangling.
    Bytes last = reply->packets.back();
    for (uint32_t i = 0; i < f->surplus; ++i) reply->packets.push_back(last);
    return reply;
}

std::optional<Reply> ModelBox::answer(int function, std::span<const uint8_t> request,
                                 const WireAddress& from, Clock::time_point now,
                                 bool* changed) {
    const Misbehaviour* f = config_.fault(function);
    Reply r;
    switch (function) {
    case VSP_PORT_LIST:
        r.packets = list_packets(f);
        break;
    case VSP_STATUS:
        r.packets = status_packets(f);
        break;
    case VSP_VERSION: {
        VERSION_STRUCT v{};
        for (size_t i = 0; i < 2; ++i) {
            v.bytes[i] = config_.version.bytes[i];
            put_be16(v.words[i], config_.version.words[i]);
        }
        r.packets.push_back(wire_bytes(v));
        break;
    }
    case VSP_QUEUE:
        return queue_reply(from);
    case kPageRequest:
        return page_reply(from);
    case VSP_RESET: {
        // With a non-zero result the answer goes out, but the box neither falls silent nor takes
        // up its written frame type and search mode.
        uint8_t result = f && f->result ? *f->result : 0;
        if (result == 0) {
            // The box reboots once its answer is out, and hears nothing
            // until it is back.
            silent_until_ = now + ticks((f ? f->delay : 0) + config_.reboot_ticks);
            frame_ = config_.frame.value_or(frame_of_nw_packet(config_.settings.network.frame_type));
            search_auto_ = (config_.settings.network.search_mode & zezur::ESEARCH_AUTO) != 0;
            // Cleared together with ages_, as each transfer holds an iterator into that list.
            transfers_.clear();
            ages_.clear();
        }
        r.packets.push_back({result});
        break;
    }
    case VSP_GET_NETWORK:
        r.packets.push_back(network_record());
        break;
    case VSP_GET_PSERVER:
        r.packets.push_back(pserver_record());
        break;
    default: {
        uint8_t result;
        // A forced result skips write(), so even a forced 0 leaves the settings and *changed
        // alone.
        if (f && f->result) {
            result = *f->result;
        } else {
            result = write(static_cast<uint8_t>(function), request);
            *changed = result == 0;
        }
        r.packets.push_back({result});
        break;
    }
    }
    if (f && (function == VSP_PORT_LIST || function == VSP_STATUS)) {
        // The closing packet goes first, then the count is limited: 4 ports make 5 packets,
        // no_close leaves 4, and packets 2 leaves 2.
        if (f->no_close && !r.packets.empty()) r.packets.pop_back();
        if (f->packets && r.packets.size() > *f->packets) r.packets.resize(*f->packets);
    }
    return r;
}

// Applies a settings write; 0 when the box took the value, 1 when it is out
// of the box's range.
uint8_t ModelBox::write(uint8_t code, std::span<const uint8_t> request) {
    NetworkRecord& net = config_.settings.network;
    PserverRecord& ps = config_.settings.pserver;
    const uint8_t* parameters = request.data() + VSP_PARAMETERS_AT;
    // The length tells the requests with one 16-bit value from those with a name. A code of this
    // length that the switch does not list gets 1.
    if (request.size() == VSP_PARAMETERS_AT + 2) {
        uint16_t v = get_be16(parameters);
        switch (code) {
        case VSP_SET_PACKET:
            if (v < 1 || v > 3) return 1;
            net.frame_type = static_cast<uint8_t>(v);
            // The lab's frame type held until the console chose one.
            config_.frame.reset();
            return 0;
        case VSP_SET_TIMEOUT:
            if (v < 1 || v > 255) return 1;
            net.timeout = v;
            return 0;
        case VSP_SET_SEARCH:
            if (v != 0 && v != 4) return 1;
            net.search_mode = static_cast<uint8_t>(v);
            return 0;
        case VSP_SET_MODE:
            if (v != 1 && v != 2) return 1;
            // Replaces the low two bits and keeps the rest: nw_mode 5 with v 2 becomes 6.
            net.nw_mode = static_cast<uint8_t>((net.nw_mode & ~3) | v);
            return 0;
        case VSP_SET_MODE_CHANGE:
            if (v != 0 && v != 4) return 1;
            net.nw_mode = static_cast<uint8_t>((net.nw_mode & ~4) | v);
            return 0;
        case VSP_SET_POLLTIME:
            if (v < 1) return 1;
            ps.polltime = v;
            return 0;
        case VSP_SET_JOB_WAIT:
            if (v > 255) return 1;
            net.job_wait = v;
            return 0;
        }
        return 1;
    }
    if (code == VSP_SET_MNAME || code == VSP_SET_PORTNAME) {
        auto n = get_name(request, VSP_PARAMETERS_AT);
        if (!n) return 1;
        if (code == VSP_SET_MNAME) {
            net.machine_name = *n;
        } else {
            net.portname = *n;
            ps.portname = *n;
            // The setting is the name of the box's first port: its status
            // and port-list replies bear the new name from now on.
            if (!config_.ports.empty()) config_.ports[0].name = *n;
        }
        return 0;
    }
    if (code == VSP_SET_FSERVER) {
        uint16_t slot = get_be16(parameters);
        auto n = get_name(request, VSP_PARAMETERS_AT + 2);
        // Both are checked before anything is stored; the slots run from 0 to 7.
        if (slot > 7 || !n) return 1;
        ps.fservers[slot] = *n;
        return 0;
    }
    return 1;
}

Bytes ModelBox::network_record() const {
    const NetworkRecord& n = config_.settings.network;
    NETWORK_STRUCT r{};
    std::copy(n.netmask.begin(), n.netmask.end(), r.netmask);
    std::copy(n.gateway.begin(), n.gateway.end(), r.gateway);
    r.ftp_password = n.ftp_password;
    put_name(r.mname, n.machine_name);
    put_name(r.portname, n.portname);
    r.esearch = n.search_mode;
    r.etype = n.frame_type;
    // Searching, the box runs in the frame type it was found in. SNAP has
    // no nw_packet value to report.
    if (search_auto_ && asked_in_) {
        // Over UDP there is no asked_in_, and the stored value is reported. Only the low two bits
        // are replaced: a frame_type of 3, asked in a type whose value is 2, is reported as 2.
        if (uint8_t v = nwclient::frame_type_nw_packet(*asked_in_))
            r.etype = static_cast<uint8_t>((n.frame_type & ~3u) | v);
    }
    put_be16(r.timeout, n.timeout);
    r.nw_mode = n.nw_mode;
    put_be16(r.job_wait_time, n.job_wait);
    put_be16(r.nw_packet_num, n.packet_num);
    return wire_bytes(r);
}

Bytes ModelBox::pserver_record() const {
    const PserverRecord& p = config_.settings.pserver;
    PSERVER_STRUCT r{};
    for (size_t i = 0; i < 8; ++i) put_name(r.fserverp[i], p.fservers[i]);
    put_be16(r.polltime, p.polltime);
    put_name(r.portname, p.portname);
    put_name(r.psname, p.psname);
    return wire_bytes(r);
}

std::vector<Bytes> ModelBox::status_packets(const Misbehaviour* f) const {
    std::vector<Bytes> out;
    for (const PortRecord& port : config_.ports) {
        PORT_STRUCT r{};
        put_name(r.pname, port.name);
        // Written over the name, so a name_byte of 0 makes a port's record look like the closing
        // one, which a reader knows by its zero first byte.
        if (f && f->name_byte) r.pname[0] = static_cast<char>(*f->name_byte);
        r.port_number = port.number;
        put_name(r.psname, port.owner);
        std::memcpy(&r.psaddress, port.owner_address.data(), sizeof r.psaddress);
        nwclient::put_le16(r.pstatus, port.status);
        out.push_back(wire_bytes(r));
    }
    out.push_back(wire_bytes(PORT_STRUCT{}));
    return out;
}

std::vector<Bytes> ModelBox::list_packets(const Misbehaviour* f) const {
    std::vector<Bytes> out;
    for (const PortRecord& port : config_.ports) {
        PORT_LIST_STRUCT r{};
        put_name(r.pname, port.name);
        if (f && f->name_byte) r.pname[0] = static_cast<char>(*f->name_byte);
        put_name(r.owner, port.owner);
        out.push_back(wire_bytes(r));
    }
    out.push_back(wire_bytes(PORT_LIST_STRUCT{}));
    return out;
}

// first + count must stay within the jobs, and count within VSP_JOBS_PER_PACKET. The packet ends
// after the last entry filled, so count 0 sends the header alone.
Bytes ModelBox::queue_packet(uint8_t flag, size_t first, size_t count) const {
    QUEUE_STRUCT q{};
    q.job_flag = flag;
    q.forced_port = config_.queue.forced_port;
    for (size_t i = 0; i < count; ++i) {
        const Job& job = config_.queue.jobs[first + i];
        JOB_STRUCT& e = q.jobs[i];
        e.flags = job.flags;
        put_name(e.owner, job.owner);
        nwclient::put_le32(e.size, job.size);
    }
    return wire_bytes(q, offsetof(QUEUE_STRUCT, jobs) + sizeof(JOB_STRUCT) * count);
}

std::optional<Reply> ModelBox::queue_reply(const WireAddress& from) {
    const auto& jobs = config_.queue.jobs;
    // A configured printing value goes before the flag derived from the jobs: 0 for an empty
    // queue, 1 otherwise. Flag 0 starts no transfer.
    uint8_t flag = config_.queue.printing.value_or(jobs.empty() ? 0 : 1);
    size_t count = std::min(jobs.size(), VSP_JOBS_PER_PACKET);
    Reply r;
    r.packets.push_back(queue_packet(flag, 0, count));
    // A repeated queue request starts over. The old transfer goes before the limit is tested, so
    // that a client already counted pushes no other one out, and ages_ never holds a client twice.
    if (auto it = transfers_.find(from); it != transfers_.end()) forget(it);
    if (flag != 0) {
        if (transfers_.size() >= kMaxTransfers) forget(transfers_.find(ages_.front()));
        ages_.push_back(from);
        // sent starts at 1 for the packet just made. List iterators stay valid while other clients
        // come and go, so age can be kept.
        transfers_[from] = Transfer{count, 1, std::prev(ages_.end())};
    }
    const Misbehaviour* f = config_.fault(VSP_QUEUE);
    if (f && ((f->packets && *f->packets == 0) || (f->no_close && flag == 0)))
        r.packets.clear();
    return r;
}

void ModelBox::forget(std::map<WireAddress, Transfer>::iterator it) {
    // The list entry goes first, as its iterator is stored in the map node that the next line
    // destroys.
    ages_.erase(it->second.age);
    transfers_.erase(it);
}

// If a packet held 10 jobs, 25 jobs would go out as 10 in the queue reply, then 10 and 5 from
// here, then a packet without jobs and with flag 0.
std::optional<Reply> ModelBox::page_reply(const WireAddress& from) {
    auto it = transfers_.find(from);
    Transfer& t = it->second;
    const auto& jobs = config_.queue.jobs;
    const Misbehaviour* f = config_.fault(VSP_QUEUE);
    // packets limits the whole transfer, its first packet included. The transfer stays, so later
    // page requests are met with silence too.
    if (f && f->packets && t.sent >= *f->packets) return Reply{};
    Reply r;
    if (t.next < jobs.size()) {
        size_t count = std::min(jobs.size() - t.next, VSP_JOBS_PER_PACKET);
        r.packets.push_back(queue_packet(1, t.next, count));
        t.next += count;
        ++t.sent;
    } else {
        // Ends the transfer even when no_close keeps the closing packet back. t must not be used
        // from here on.
        forget(it);
        if (f && f->no_close) return Reply{};
        r.packets.push_back(queue_packet(0, 0, 0));
    }
    return r;
}

}  // namespace sim
