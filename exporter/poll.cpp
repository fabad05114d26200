// The poller: an event loop over many boxes on the one thread of the IPX
// driver. Each box in flight has a slot with one receive block posted on
// its exchange's own socket; the loop looks at the blocks' in-use flags and
// reads the interval marker, which sleeps until the next tick or the next
// completion whenever nothing moved, so waiting on silent boxes costs no
// CPU and a reply is taken as soon as it completes.
#include "poll.h"

#include <cstring>
#include <memory>

#include "bindery_file.h"
#include "nwclient/bytes.h"
#include "nwclient/nwbindery.h"
#include "nwclient/nwipx.h"

namespace exporter {

namespace {

using namespace zezur;

// A box gets as long for each packet of a reply as the tools give it.
constexpr uint16_t kReplyTicks = 180;
// A job list that never ends is no job list.
constexpr int kMaxPages = 1000;
// The port records of a box that are kept; further ones are read and
// passed over.
constexpr std::size_t kMaxPorts = 64;

bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

enum class Stage { status, queue, list, done };

struct Slot {
    const Target* target = nullptr;
    BoxReading* reading = nullptr;
    Stage stage = Stage::done;
    uint16_t socket = 0;   // high byte first; 0: none open
    uint8_t immediate[6]{};
    uint16_t since = 0;    // marker at the request or the last packet
    int pages = 0;
    unsigned exchange = 0;   // counts the exchanges begun
    bool send_due = false;

    IPXHeader send_header{};
    uint8_t request[5]{};
    uint16_t request_length = 0;
    ECB send_ecb{};

    IPXHeader recv_header{};
    uint8_t packet[VSP_MAX_PACKET]{};
    ECB recv_ecb{};
};

void close_exchange(Slot& s) {
    if (s.socket != 0) IPXCloseSocket(s.socket);
    s.socket = 0;
    s.send_due = false;
}

void finish(Slot& s, Failure f) {
    close_exchange(s);
    s.reading->failure = f;
    s.stage = Stage::done;
}

void post_receive(Slot& s) {
    s.recv_ecb.ESRAddress = nullptr;
    s.recv_ecb.socketNumber = s.socket;
    s.recv_ecb.fragmentCount = 2;
    s.recv_ecb.fragmentDescriptor[0] = {&s.recv_header, sizeof s.recv_header};
    s.recv_ecb.fragmentDescriptor[1] = {s.packet, sizeof s.packet};
    IPXListenForPacket(&s.recv_ecb);
}

// Sends the request of the slot once its send block is free.
void send_if_due(Slot& s) {
    if (!s.send_due || s.send_ecb.inUseFlag.load(std::memory_order_acquire)) return;
    s.send_due = false;
    const IPXAddress& a = s.target->address;
    s.send_header = IPXHeader{};
    s.send_header.packetType = VSP_PACKET_TYPE;
    std::memcpy(s.send_header.destNetwork, a.network, 4);
    std::memcpy(s.send_header.destNode, a.node, 6);
    std::memcpy(&s.send_header.destSocket, a.socket, 2);
    s.send_ecb.ESRAddress = nullptr;
    s.send_ecb.socketNumber = s.socket;
    std::memcpy(s.send_ecb.immediateAddress, s.immediate, 6);
    s.send_ecb.fragmentCount = 2;
    s.send_ecb.fragmentDescriptor[0] = {&s.send_header, sizeof s.send_header};
    s.send_ecb.fragmentDescriptor[1] = {s.request, s.request_length};
    IPXSendPacket(&s.send_ecb);
}

void request(Slot& s, const uint8_t* bytes, uint16_t length) {
    std::memcpy(s.request, bytes, length);
    s.request_length = length;
    s.send_due = true;
    send_if_due(s);
    s.since = IPXGetIntervalMarker();
}

// Opens the socket of the slot's next exchange and sends its request.
void begin(Slot& s, Stage stage) {
    close_exchange(s);
    s.stage = stage;
    ++s.exchange;
    if (stage == Stage::done) return;
    uint16_t socket = 0;
    if (IPXOpenSocket(&socket, 0) != 0) return finish(s, Failure::unreachable);
    s.socket = socket;
    post_receive(s);
    uint8_t bytes[5]{static_cast<uint8_t>(VSP_MAGIC >> 8), static_cast<uint8_t>(VSP_MAGIC)};
    uint16_t length = 3;
    switch (stage) {
    case Stage::status: bytes[VSP_CODE_AT] = VSP_STATUS; break;
    case Stage::list: bytes[VSP_CODE_AT] = VSP_PORT_LIST; break;
    default:
        // The job list of both ports: each job names its own port.
        bytes[VSP_CODE_AT] = VSP_QUEUE;
        nwclient::put_be16(bytes + VSP_PARAMETERS_AT, 0);
        length = 5;
        s.pages = 0;
        break;
    }
    request(s, bytes, length);
}

bool from_box(const Slot& s) {
    const IPXAddress& a = s.target->address;
    static constexpr uint8_t kThisNetwork[4]{};
    bool network = std::memcmp(s.recv_header.sourceNetwork, a.network, 4) == 0 ||
                   std::memcmp(s.recv_header.sourceNetwork, kThisNetwork, 4) == 0 ||
                   std::memcmp(a.network, kThisNetwork, 4) == 0;
    return network && std::memcmp(s.recv_header.sourceNode, a.node, 6) == 0;
}

void count_jobs(Slot& s, std::size_t n) {
    constexpr std::size_t kJobsAt = offsetof(QUEUE_STRUCT, jobs);
    for (std::size_t at = kJobsAt; at + sizeof(JOB_STRUCT) <= n; at += sizeof(JOB_STRUCT)) {
        s.reading->jobs++;
        s.reading->bytes += nwclient::get_le32(s.packet + at + offsetof(JOB_STRUCT, size));
    }
}

// One packet of the current exchange, n data bytes in s.packet.
void take(Slot& s, std::size_t n) {
    BoxReading& r = *s.reading;
    switch (s.stage) {
    case Stage::status: {
        if (n >= 1 && s.packet[0] == 0) {
            r.status_read = true;
            return begin(s, Stage::queue);
        }
        if (n < sizeof(PORT_STRUCT) || !printable(s.packet[0])) return finish(s, Failure::malformed);
        if (r.ports.size() < kMaxPorts) {
            PORT_STRUCT p;
            std::memcpy(&p, s.packet, sizeof p);
            r.ports.push_back({field_label(p.pname, sizeof p.pname), p.port_number,
                               nwclient::get_le16(p.pstatus)});
        }
        return;
    }
    case Stage::queue: {
        if (n < (s.pages == 0 ? 2u : 1u)) return finish(s, Failure::malformed);
        if (s.packet[0] == 0) {
            r.queue_read = true;
            return begin(s, Stage::list);
        }
        if (++s.pages > kMaxPages) return finish(s, Failure::malformed);
        count_jobs(s, n);
        static constexpr uint8_t kPage[1]{VSP_PAGE_REQUEST};
        return request(s, kPage, 1);
    }
    case Stage::list: {
        if (n >= 1 && s.packet[0] == 0) {
            r.list_read = true;
            return begin(s, Stage::done);
        }
        if (n < sizeof(PORT_LIST_STRUCT) || !printable(s.packet[0]))
            return finish(s, Failure::malformed);
        if (r.owners.size() < kMaxPorts) {
            PORT_LIST_STRUCT p;
            std::memcpy(&p, s.packet, sizeof p);
            r.owners.push_back(
                {field_label(p.pname, sizeof p.pname), field_label(p.owner, sizeof p.owner)});
        }
        return;
    }
    case Stage::done: return;
    }
}

// Takes what has completed on the slot's socket.
void step(Slot& s, uint16_t now) {
    send_if_due(s);
    while (s.stage != Stage::done && !s.recv_ecb.inUseFlag.load(std::memory_order_acquire)) {
        uint8_t code = s.recv_ecb.completionCode;
        std::size_t length = nwclient::get_be16(reinterpret_cast<const uint8_t*>(&s.recv_header.length));
        bool ours = code == IPX_CC_OK || code == IPX_CC_OVERFLOW ? from_box(s) : false;
        if (!ours) {
            post_receive(s);
            continue;
        }
        if (code == IPX_CC_OVERFLOW || length < sizeof(IPXHeader)) return finish(s, Failure::malformed);
        std::size_t n = length - sizeof(IPXHeader);
        if (n > sizeof s.packet) return finish(s, Failure::malformed);
        std::memset(s.packet + n, 0, sizeof s.packet - n);
        unsigned exchange = s.exchange;
        take(s, n);
        // A new exchange posted its own block; the same one goes on.
        if (s.exchange == exchange && s.stage != Stage::done) post_receive(s);
        // The wait for the next packet starts now. A new request has read
        // the marker already; a second read within the same tick, with no
        // call between, would sleep to the next tick.
        if (s.exchange == exchange) s.since = now;
        now = s.since;
    }
    // now may be older than a request sent since: signed, that is no wait.
    if (s.stage != Stage::done && static_cast<int16_t>(now - s.since) >= int16_t{kReplyTicks})
        finish(s, Failure::timeout);
}

}  // namespace

const char* reason(Failure f) {
    switch (f) {
    case Failure::timeout: return "timeout";
    case Failure::malformed: return "malformed";
    case Failure::unreachable: return "unreachable";
    case Failure::none: break;
    }
    return "";
}

std::string field_label(const char* field, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && field[i] != '\0'; ++i)
        out += printable(static_cast<uint8_t>(field[i])) ? field[i] : '?';
    return out;
}

bool read_boxes(std::vector<Target>& out) {
    nwclient::bindery::reset_shell();
    if (!nwclient::bindery::shell()) return false;
    std::vector<Target> boxes;
    uint32_t id = 0xFFFFFFFF;
    char name[VSP_NAME_SIZE];
    while (ScanBinderyObject("*", OT_ZEZUR_BOX, &id, name, nullptr, nullptr, nullptr, nullptr) ==
           0) {
        uint8_t value[128];
        if (ReadPropertyValue(name, OT_ZEZUR_BOX, "NET_ADDRESS", 1, value, nullptr, nullptr) != 0)
            continue;
        Target t;
        t.box.assign(name, strnlen(name, sizeof name));
        std::memcpy(&t.address, value, sizeof t.address);
        boxes.push_back(std::move(t));
    }
    out = std::move(boxes);
    return true;
}

bool poll_boxes(std::span<const Target> targets, int parallel, const std::atomic<bool>& stop,
                std::vector<BoxReading>& out) {
    out.assign(targets.size(), BoxReading{});
    auto slots = std::make_unique<Slot[]>(static_cast<std::size_t>(parallel));
    std::size_t next = 0;
    int busy = 0;
    uint16_t now = IPXGetIntervalMarker();
    while (next < targets.size() || busy > 0) {
        bool freed = false;
        if (stop.load()) {
            for (int i = 0; i < parallel; ++i) close_exchange(slots[i]);
            return false;
        }
        for (int i = 0; i < parallel; ++i) {
            Slot& s = slots[i];
            if (s.stage == Stage::done && s.target) {
                s.target = nullptr;
                --busy;
            }
            if (!s.target && next < targets.size()) {
                s.target = &targets[next];
                s.reading = &out[next];
                ++next;
                ++busy;
                int hops = 0;
                const IPXAddress& a = s.target->address;
                if (IPXGetLocalTarget(reinterpret_cast<const uint8_t*>(&a), s.immediate, &hops) != 0)
                    finish(s, Failure::unreachable);
                else
                    begin(s, Stage::status);
            }
            if (s.target) step(s, now);
            if (s.target && s.stage == Stage::done) freed = true;
        }
        // A slot that just finished takes its next box at once; else the
        // driver sleeps until the next completion or the next tick.
        if (!freed) IPXRelinquishControl();
        now = IPXGetIntervalMarker();
    }
    // A send still in the driver's hands holds a slot's buffers.
    for (int i = 0; i < parallel; ++i)
        while (slots[i].send_ecb.inUseFlag.load(std::memory_order_acquire)) IPXRelinquishControl();
    return true;
}

}  // namespace exporter
