// The poller: an event loop over many boxes on the one thread of the IPX
// driver. Each box in flight has a slot: a station (its exchange's own
// socket, one receive block) and the engine's exchange, which says whose
// packet is an answer and when a box has taken too long. The loop sleeps
// in IPXWaitUntil until the next tick or the next completion, so waiting
// on silent boxes costs no CPU and a reply is taken as soon as it
// completes.
#include "poll.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "ipx/engine.h"
#include "nwclient/bytes.h"
#include "nwclient/nwbindery.h"
#include "nwclient/nwipx.h"
#include "nwclient/settings.h"
#include "zezur/records.h"
#include "nwclient/text.h"

namespace exporter {

namespace {

using namespace zezur;

// A box gets as long for each packet of a reply as the tools give it, and
// as long for the whole reply as the engine gives any.
constexpr uint16_t kReplyTicks = 180;

enum class Stage { status, queue, list, done };

struct Slot {
    const Target* target = nullptr;
    BoxReading* reading = nullptr;
    Stage stage = Stage::done;
    unsigned exchange = 0;   // counts the exchanges begun
    ipx::ReceiveBlock block[1];
    ipx::Station station{block};
    ipx::Exchange reply;
};

void finish(Slot& s, Failure f) {
    s.station.close();
    s.reading->failure = f;
    s.stage = Stage::done;
}

void request(Slot& s, std::span<const uint8_t> bytes, uint16_t now) {
    if (!s.station.send(s.target->address, bytes)) return finish(s, Failure::unreachable);
    s.reply.wait_from(now, kReplyTicks, ipx::Difference::absolute_signed);
}

// Opens the socket of the slot's next exchange and sends its request.
void begin(Slot& s, Stage stage, uint16_t now) {
    s.station.close();
    s.stage = stage;
    ++s.exchange;
    if (stage == Stage::done) return;
    if (!s.station.open()) return finish(s, Failure::unreachable);
    uint8_t bytes[5]{static_cast<uint8_t>(VSP_MAGIC >> 8), static_cast<uint8_t>(VSP_MAGIC)};
    std::size_t length = 3;
    switch (stage) {
    case Stage::status: bytes[VSP_CODE_AT] = VSP_STATUS; break;
    case Stage::list: bytes[VSP_CODE_AT] = VSP_PORT_LIST; break;
    default:
        // The job list of both ports: each job names its own port.
        bytes[VSP_CODE_AT] = VSP_QUEUE;
        nwclient::put_be16(bytes + VSP_PARAMETERS_AT, 0);
        length = 5;
        break;
    }
    s.reply.begin(s.target->address, ipx::From::box, now);
    request(s, {bytes, length}, now);
}

// A packet of a reply with one record a port: true for a record to keep;
// the closing one marks the reply read and begins the next exchange.
bool port_record(Slot& s, Record kind, bool* read, Stage next, uint16_t now) {
    switch (kind) {
    case Record::record: return true;
    case Record::closing:
        *read = true;
        begin(s, next, now);
        return false;
    case Record::malformed: finish(s, Failure::malformed); return false;
    }
    return false;
}

// One packet of the current exchange.
void take(Slot& s, std::span<const uint8_t> data, uint16_t now) {
    BoxReading& r = *s.reading;
    switch (s.stage) {
    case Stage::status: {
        PORT_STRUCT p;
        if (port_record(s, read_port_status(data, &p), &r.status_read, Stage::queue, now))
            r.ports.push_back({field_label(p.pname, sizeof p.pname), p.port_number, port_status(p)});
        return;
    }
    case Stage::queue: {
        if (data.size() < (s.reply.pages() == 0 ? 2u : 1u)) return finish(s, Failure::malformed);
        if (data[0] == 0) {
            r.queue_read = true;
            return begin(s, Stage::list, now);
        }
        for (std::size_t i = 0; i < job_count(data.size()); ++i) {
            r.jobs++;
            r.bytes += read_job(data, i).size;
        }
        if (!s.reply.page()) return finish(s, Failure::malformed);
        static constexpr uint8_t kPage[1]{VSP_PAGE_REQUEST};
        return request(s, kPage, now);
    }
    case Stage::list: {
        PORT_LIST_STRUCT p;
        if (port_record(s, read_port_list(data, &p), &r.list_read, Stage::done, now))
            r.owners.push_back(
                {field_label(p.pname, sizeof p.pname), field_label(p.owner, sizeof p.owner)});
        return;
    }
    case Stage::done: return;
    }
}

// Takes what has completed on the slot's socket.
void step(Slot& s, uint16_t now) {
    s.station.pump();
    while (s.stage != Stage::done) {
        ipx::Answer a = ipx::next_answer(s.station, s.reply);
        if (a.kind == ipx::Answer::Kind::none) break;
        if (a.kind == ipx::Answer::Kind::malformed) return finish(s, Failure::malformed);
        ipx::ReceiveBlock* b = a.block;
        std::memset(b->data + a.length, 0, sizeof b->data - a.length);
        unsigned exchange = s.exchange;
        // The next packet's wait starts now.
        s.reply.wait_from(now, kReplyTicks, ipx::Difference::absolute_signed);
        take(s, {b->data, a.length}, now);
        // A new exchange posted its own block; the same one goes on.
        if (s.exchange == exchange && s.stage != Stage::done) s.station.release(*b);
    }
    if (s.stage != Stage::done && s.reply.clock(now) != ipx::Clock::running)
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
    return nwclient::escaped_text({field, strnlen(field, size)});
}

bool read_boxes(std::vector<Target>& out) {
    if (ReloadBindery() != 0) return false;
    std::vector<Target> boxes;
    uint32_t id = 0xFFFFFFFF;
    char name[VSP_NAME_SIZE];
    while (ScanBinderyObject("*", OT_ZEZUR_BOX, &id, name, nullptr, nullptr, nullptr, nullptr) ==
           0) {
        uint8_t value[128];
        if (ReadPropertyValue(name, OT_ZEZUR_BOX, "NET_ADDRESS", 1, value, nullptr, nullptr) != 0)
            continue;
        Target t;
        // zezur-find writes any byte above 0x20 into a name: a byte of 0x80
        // or more is no UTF-8, and one label that is not makes Prometheus
        // drop the whole scrape.
        t.box = field_label(name, sizeof name);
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
    // The loop looks again at least once a tick, however quiet the boxes.
    static const auto tick = ipx::tick_period();
    uint16_t now = IPXGetIntervalMarker();
    while (next < targets.size() || busy > 0) {
        bool freed = false;
        if (stop.load()) {
            for (int i = 0; i < parallel; ++i) slots[i].station.close();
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
                begin(s, Stage::status, now);
            }
            if (s.target) step(s, now);
            if (s.target && s.stage == Stage::done) freed = true;
        }
        // A slot that just finished takes its next box at once; else the
        // driver sleeps until the next completion or the next tick.
        if (busy > 0 && !freed) IPXWaitUntil(std::chrono::steady_clock::now() + tick);
        now = IPXGetIntervalMarker();
    }
    // A send still in the driver's hands holds a slot's buffers: closing
    // waits for it.
    for (int i = 0; i < parallel; ++i) slots[i].station.close();
    return true;
}

}  // namespace exporter
