// The box's side of the management protocol. A request is a frame: the
// magic AB 1C, a function code, the function's parameters, of exactly the
// length the function has; anything else is ignored, as the box firmware
// ignores what it does not understand. The one exception is the one-byte
// page request AB, which asks for the next packet of a job list.
#include "box.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr size_t kNameField = 48;
constexpr size_t kPortRecord = 111;
constexpr size_t kListRecord = 96;
constexpr size_t kNetworkRecord = 126;
constexpr size_t kPserverRecord = 482;
constexpr size_t kJobEntry = 47;
constexpr size_t kJobsPerPacket = 11;
// Job-list transfers a box keeps track of at once; one more forgets the
// oldest, so that no stream of queue requests can grow it without bound.
constexpr size_t kMaxTransfers = 1024;

// Request lengths by function code; 0: not a function of the box.
size_t request_length(uint8_t code) {
    switch (code) {
    case 0x00: case 0x01: case 0x02: case 0x10: case 0x30: case 0x39:
        return 3;
    case 0x03: case 0x12: case 0x14: case 0x1F: case 0x40: case 0x41: case 0x50: case 0x51:
        return 5;
    case 0x15: case 0x22:
        return 51;
    case 0x42:
        return 53;
    default:
        return 0;
    }
}

void put_name(Bytes& out, size_t at, const Name& n) {
    std::memcpy(out.data() + at, n.data(), std::min(n.size(), kNameField));
}

void put_be16(Bytes& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
}

uint16_t get_be16(std::span<const uint8_t> in, size_t at) {
    return static_cast<uint16_t>((in[at] << 8) | in[at + 1]);
}

// A 48-byte name field of a request: its text up to the terminating zero;
// nothing when the field has no terminator (more than 47 characters).
std::optional<Name> get_name(std::span<const uint8_t> in, size_t at) {
    auto field = in.subspan(at, kNameField);
    auto end = std::find(field.begin(), field.end(), 0);
    if (end == field.end()) return std::nullopt;
    return Name(field.begin(), end);
}

}  // namespace

Box::Box(BoxConfig config, double tick_hz) : config_(std::move(config)), tick_hz_(tick_hz) {}

Clock::duration Box::ticks(uint32_t n) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / tick_hz_));
}

std::optional<Reply> Box::handle(std::span<const uint8_t> request, const WireAddress& from,
                                 Clock::time_point now, bool* changed) {
    *changed = false;
    if (config_.silent || now < silent_until_) return std::nullopt;
    int function;
    if (request.size() == 1 && request[0] == 0xAB) {
        function = kPageRequest;
    } else {
        if (request.size() < 3 || request[0] != 0xAB || request[1] != 0x1C) return std::nullopt;
        size_t want = request_length(request[2]);
        if (want == 0 || request.size() != want) return std::nullopt;
        function = request[2];
    }
    if (function == kPageRequest && !transfers_.count(from)) return std::nullopt;

    const Fault* f = config_.fault(function);
    uint32_t n = ++counts_[function];
    if (f) {
        if (f->silent || n <= f->ignore_first || (f->drop_every && n % f->drop_every == 0) ||
            (f->answer_first && n > *f->answer_first))
            return std::nullopt;
    }
    auto reply = answer(function, request, from, now, changed);
    if (!reply || reply->packets.empty()) return std::nullopt;
    if (!f) return reply;

    reply->delay = f->delay;
    reply->gap = f->gap;
    reply->other_node = f->other_node;
    if (f->split) {
        std::vector<Bytes> pieces;
        for (const Bytes& p : reply->packets)
            for (size_t at = 0; at < p.size() || (at == 0 && p.empty()); at += f->split)
                pieces.emplace_back(p.begin() + static_cast<long>(at),
                                    p.begin() + static_cast<long>(std::min(p.size(), at + f->split)));
        reply->packets = std::move(pieces);
    }
    if (f->length)
        for (Bytes& p : reply->packets) p.resize(*f->length);
    if (reply->packets.empty()) return std::nullopt;
    Bytes last = reply->packets.back();
    for (uint32_t i = 0; i < f->surplus; ++i) reply->packets.push_back(last);
    return reply;
}

std::optional<Reply> Box::answer(int function, std::span<const uint8_t> request,
                                 const WireAddress& from, Clock::time_point now,
                                 bool* changed) {
    const Fault* f = config_.fault(function);
    Reply r;
    switch (function) {
    case 0x00:
        r.packets = list_packets(f);
        break;
    case 0x01:
        r.packets = status_packets(f);
        break;
    case 0x02: {
        Bytes v(6);
        v[0] = config_.version.bytes[0];
        v[1] = config_.version.bytes[1];
        put_be16(v, 2, config_.version.words[0]);
        put_be16(v, 4, config_.version.words[1]);
        r.packets.push_back(v);
        break;
    }
    case 0x03:
        return queue_reply(from);
    case kPageRequest:
        return page_reply(from);
    case 0x10: {
        uint8_t result = f && f->result ? *f->result : 0;
        if (result == 0) {
            // The box reboots once its answer is out, and hears nothing
            // until it is back.
            silent_until_ = now + ticks((f ? f->delay : 0) + config_.reboot_ticks);
            transfers_.clear();
        }
        r.packets.push_back({result});
        break;
    }
    case 0x30:
        r.packets.push_back(network_record());
        break;
    case 0x39:
        r.packets.push_back(pserver_record());
        break;
    default: {
        uint8_t result;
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
    if (f && (function == 0x00 || function == 0x01)) {
        if (f->no_close && !r.packets.empty()) r.packets.pop_back();
        if (f->packets && r.packets.size() > *f->packets) r.packets.resize(*f->packets);
    }
    return r;
}

// Applies a settings write; 0 when the box took the value, 1 when it is out
// of the box's range.
uint8_t Box::write(uint8_t code, std::span<const uint8_t> request) {
    NetworkRecord& net = config_.settings.network;
    PserverRecord& ps = config_.settings.pserver;
    if (request.size() == 5) {
        uint16_t v = get_be16(request, 3);
        switch (code) {
        case 0x12:
            if (v < 1 || v > 3) return 1;
            net.frame_type = static_cast<uint8_t>(v);
            return 0;
        case 0x14:
            if (v < 1 || v > 255) return 1;
            net.timeout = v;
            return 0;
        case 0x1F:
            if (v != 0 && v != 4) return 1;
            net.search_mode = static_cast<uint8_t>(v);
            return 0;
        case 0x40:
            if (v != 1 && v != 2) return 1;
            net.nw_mode = static_cast<uint8_t>((net.nw_mode & ~3) | v);
            return 0;
        case 0x41:
            if (v != 0 && v != 4) return 1;
            net.nw_mode = static_cast<uint8_t>((net.nw_mode & ~4) | v);
            return 0;
        case 0x50:
            if (v < 1) return 1;
            ps.polltime = v;
            return 0;
        case 0x51:
            if (v > 255) return 1;
            net.job_wait = v;
            return 0;
        }
        return 1;
    }
    if (code == 0x15 || code == 0x22) {
        auto n = get_name(request, 3);
        if (!n) return 1;
        if (code == 0x15) {
            net.machine_name = *n;
        } else {
            net.portname = *n;
            ps.portname = *n;
        }
        return 0;
    }
    if (code == 0x42) {
        uint16_t slot = get_be16(request, 3);
        auto n = get_name(request, 5);
        if (slot > 7 || !n) return 1;
        ps.fservers[slot] = *n;
        return 0;
    }
    return 1;
}

Bytes Box::network_record() const {
    const NetworkRecord& n = config_.settings.network;
    Bytes b(kNetworkRecord);
    std::copy(n.netmask.begin(), n.netmask.end(), b.begin());
    std::copy(n.gateway.begin(), n.gateway.end(), b.begin() + 4);
    b[20] = n.ftp_password;
    put_name(b, 21, n.machine_name);
    put_name(b, 69, n.portname);
    b[117] = n.search_mode;
    b[118] = n.frame_type;
    put_be16(b, 119, n.timeout);
    b[121] = n.nw_mode;
    put_be16(b, 122, n.job_wait);
    put_be16(b, 124, n.packet_num);
    return b;
}

Bytes Box::pserver_record() const {
    const PserverRecord& p = config_.settings.pserver;
    Bytes b(kPserverRecord);
    for (size_t i = 0; i < 8; ++i) put_name(b, kNameField * i, p.fservers[i]);
    put_be16(b, 384, p.polltime);
    put_name(b, 386, p.portname);
    put_name(b, 434, p.psname);
    return b;
}

std::vector<Bytes> Box::status_packets(const Fault* f) const {
    std::vector<Bytes> out;
    for (const PortRecord& port : config_.ports) {
        Bytes b(kPortRecord);
        put_name(b, 0, port.name);
        if (f && f->name_byte) b[0] = *f->name_byte;
        b[48] = port.number;
        put_name(b, 49, port.owner);
        std::copy(port.owner_address.begin(), port.owner_address.end(), b.begin() + 97);
        // The one value of the protocol that travels low byte first.
        b[109] = static_cast<uint8_t>(port.status);
        b[110] = static_cast<uint8_t>(port.status >> 8);
        out.push_back(std::move(b));
    }
    out.emplace_back(kPortRecord);
    return out;
}

std::vector<Bytes> Box::list_packets(const Fault* f) const {
    std::vector<Bytes> out;
    for (const PortRecord& port : config_.ports) {
        Bytes b(kListRecord);
        put_name(b, 0, port.name);
        if (f && f->name_byte) b[0] = *f->name_byte;
        put_name(b, 48, port.owner);
        out.push_back(std::move(b));
    }
    out.emplace_back(kListRecord);
    return out;
}

Bytes Box::queue_packet(uint8_t flag, size_t first, size_t count) const {
    Bytes b(2 + kJobEntry * count);
    b[0] = flag;
    b[1] = config_.queue.forced_port;
    for (size_t i = 0; i < count; ++i) {
        const Job& job = config_.queue.jobs[first + i];
        uint8_t* e = b.data() + 2 + kJobEntry * i;
        e[0] = job.flags;
        std::memcpy(e + 1, job.owner.data(), std::min<size_t>(job.owner.size(), 8));
        // The job size travels low byte first.
        for (int k = 0; k < 4; ++k) e[43 + k] = static_cast<uint8_t>(job.size >> (8 * k));
    }
    return b;
}

std::optional<Reply> Box::queue_reply(const WireAddress& from) {
    const auto& jobs = config_.queue.jobs;
    uint8_t flag = config_.queue.printing.value_or(jobs.empty() ? 0 : 1);
    size_t count = std::min(jobs.size(), kJobsPerPacket);
    Reply r;
    r.packets.push_back(queue_packet(flag, 0, count));
    transfers_.erase(from);
    if (flag != 0) {
        if (transfers_.size() >= kMaxTransfers) transfers_.erase(transfers_.begin());
        transfers_[from] = Transfer{count, 1};
    }
    const Fault* f = config_.fault(0x03);
    if (f && ((f->packets && *f->packets == 0) || (f->no_close && flag == 0)))
        r.packets.clear();
    return r;
}

std::optional<Reply> Box::page_reply(const WireAddress& from) {
    auto it = transfers_.find(from);
    Transfer& t = it->second;
    const auto& jobs = config_.queue.jobs;
    const Fault* f = config_.fault(0x03);
    if (f && f->packets && t.sent >= *f->packets) return Reply{};
    Reply r;
    if (t.next < jobs.size()) {
        size_t count = std::min(jobs.size() - t.next, kJobsPerPacket);
        r.packets.push_back(queue_packet(1, t.next, count));
        t.next += count;
        ++t.sent;
    } else {
        transfers_.erase(it);
        if (f && f->no_close) return Reply{};
        r.packets.push_back(queue_packet(0, 0, 0));
    }
    return r;
}

}  // namespace sim
