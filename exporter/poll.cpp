// The poller: an event loop over many boxes on the one thread of the IPX
// driver. Each box in flight has a slot with the engine's exchange, which
// says whose packet is an answer and when a box has taken too long. The
// slots share a few stations (sockets with many receive blocks), so that
// a whole fleet can be in flight at once within the driver's sockets; a
// packet goes to the slot of the box it came from. A box's successive
// exchanges go out on different stations, so that what is left of one
// reply cannot pass for the next. The loop sleeps in IPXWaitUntil until
// the next tick or the next completion, so waiting on silent boxes costs
// no CPU and a reply is taken as soon as it completes.
#include "poll.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "bindery.h"
#include "discover.h"
#include "ipx/engine.h"
#include "ipx/ipx.h"
#include "nwclient/bytes.h"
#include "nwclient/nwipx.h"
#include "zezur/names.h"
#include "zezur/records.h"

namespace exporter {

namespace {

using namespace zezur;

// A box gets as long for each packet of a reply as the tools give it, and
// as long for the whole reply as the engine gives any.
constexpr uint16_t kReplyTicks = ::REPLY_LIMIT;

// Probes in flight at once, beside the poll's boxes: a thousand scrapes of
// silent boxes each wait out their own timeout side by side, and a probe
// of a box that answers still finds room.
constexpr std::size_t kProbeSlots = 1536;

// The stations: at least a few, so that a box's next exchange goes out on
// another socket than its last; one for each 64 boxes in flight, with
// blocks for the replies of four exchanges of each (each station serves
// every stage of some boxes) and the socket's hold beyond them. The poll
// and the probes each have stations of their own, the probes' opened at
// the first probe: an exporter that is never probed holds no blocks for
// them.
constexpr std::size_t kMinStations = 4;
constexpr std::size_t kBoxesPerStation = 64;
constexpr std::size_t kBlocksPerStation = 320;

enum class Stage { status, queue, list, network, done };

// network, node and socket, as the header carries them, and the station
// asked on: a box may be in two exchanges at once (a poll's and a
// probe's), each on a station of its own.
using Key = std::array<uint8_t, 13>;

struct KeyHash {
    std::size_t operator()(const Key& k) const {
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : k) h = (h ^ b) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

Key key_of(const IPXAddress& a, std::size_t station) {
    Key k;
    std::memcpy(k.data(), &a, 12);
    k[12] = static_cast<uint8_t>(station);
    return k;
}

Key source_key(const IPXHeader& h, std::size_t station) {
    return key_of(ipx::source_of(h), station);
}

struct Station {
    std::unique_ptr<ipx::ReceiveBlock[]> blocks;
    std::unique_ptr<ipx::Station> io;
    // The blocks in the order they were posted, which is the order the
    // driver fills them: the front is the next to complete.
    std::unique_ptr<uint16_t[]> order;
    std::size_t front = 0, count = 0;

    bool open() {
        blocks = std::make_unique<ipx::ReceiveBlock[]>(kBlocksPerStation);
        io = std::make_unique<ipx::Station>(std::span(blocks.get(), kBlocksPerStation));
        order = std::make_unique<uint16_t[]>(kBlocksPerStation);
        for (std::size_t i = 0; i < kBlocksPerStation; ++i) order[i] = static_cast<uint16_t>(i);
        front = 0;
        count = kBlocksPerStation;
        return io->open();
    }
    ipx::ReceiveBlock* completed() {
        if (count == 0) return nullptr;
        ipx::ReceiveBlock& b = blocks[order[front]];
        return io->has_completed(b) ? &b : nullptr;
    }
    // The front block read: posted again, at the back.
    void release() {
        uint16_t i = order[front];
        front = (front + 1) % kBlocksPerStation;
        io->release(blocks[i]);
        order[(front + count - 1) % kBlocksPerStation] = i;
    }
};

struct Slot {
    const Target* target = nullptr;
    BoxReading* reading = nullptr;
    Probe* probe = nullptr;        // the probe this slot serves, if any
    Stage stage = Stage::done;
    std::size_t station = 0;       // where the current exchange went out
    bool keyed = false;            // listed in the state's map
    bool broadcast = false;        // asked the broadcast node: any node may answer first
    uint16_t started = 0, budget = 0;   // budget 0: none beyond the exchanges'
    ipx::Exchange reply;
};

}  // namespace

// A run of the stations, opened together.
struct Range {
    std::size_t begin = 0, end = 0;
    bool open = false;
    std::size_t size() const { return end - begin; }
};

struct Fleet::State {
    std::vector<Station> stations;
    Range poll_range, probe_range;
    std::vector<Slot> slots;
    std::vector<std::size_t> free;           // the poll's slots at rest
    std::vector<std::size_t> free_probes;    // the probes' slots at rest
    std::size_t poll_slots = 0;              // the first slots are the poll's
    std::unordered_map<Key, std::size_t, KeyHash> asking;   // box -> slot
    std::vector<std::size_t> broadcasts;     // slots that asked a broadcast node
    std::size_t busy_targets = 0;            // slots serving the poll's targets
    std::deque<std::shared_ptr<Probe>> probes;   // taken, not yet in a slot
    std::vector<std::shared_ptr<Probe>> probing; // in a slot
    std::vector<Probe*> ended;               // of those, the ones whose slot is at rest
    std::size_t turn = 0;
    std::size_t finished = 0;                // exchanges of boxes ended, ever
    std::chrono::steady_clock::duration tick{};

    bool ensure_open(Range& r);
    const Range& range_of(const Slot& s) const { return s.probe ? probe_range : poll_range; }
    void close_all();
    void finish(Slot& s, Failure f);
    void request(Slot& s, std::span<const uint8_t> bytes, uint16_t now);
    void begin(Slot& s, Stage stage, uint16_t now);
    bool port_record(Slot& s, Record kind, bool* read, Stage next, uint16_t now);
    void take(Slot& s, std::span<const uint8_t> data, uint16_t now);
    Slot* owner(std::size_t station, const IPXHeader& h);
    bool drain(uint16_t now);
    void clocks(uint16_t now);
    void start(std::size_t i, const Target* t, BoxReading* r, Probe* p, uint16_t now);
    bool room_for(const IPXAddress& a, const Range& r) const;
    void move_on(Slot& s);
    void start_probes(ProbeQueue* queue, uint16_t now);
    void settle_probes(ProbeQueue* queue);
    void wait();
};

bool Fleet::State::ensure_open(Range& r) {
    if (r.open) return true;
    for (std::size_t k = r.begin; k < r.end; ++k)
        if (!stations[k].open()) {
            for (std::size_t j = r.begin; j <= k; ++j) stations[j].io->close();
            return false;
        }
    r.open = true;
    return true;
}

void Fleet::State::close_all() {
    for (Station& st : stations)
        if (st.io) st.io->close();
    poll_range.open = probe_range.open = false;
}

void Fleet::State::finish(Slot& s, Failure f) {
    s.reading->failure = f;
    s.reading->done = true;
    ++finished;
    s.stage = Stage::done;
    if (s.keyed) asking.erase(key_of(s.target->address, s.station));
    s.keyed = false;
    if (s.broadcast) std::erase(broadcasts, static_cast<std::size_t>(&s - slots.data()));
    s.broadcast = false;
    if (s.probe) ended.push_back(s.probe);
    else --busy_targets;
    s.probe = nullptr;
    s.target = nullptr;
    auto i = static_cast<std::size_t>(&s - slots.data());
    (i < poll_slots ? free : free_probes).push_back(i);
}

void Fleet::State::request(Slot& s, std::span<const uint8_t> bytes, uint16_t now) {
    if (!stations[s.station].io->send(s.target->address, bytes))
        return finish(s, Failure::unreachable);
    s.reply.wait_from(now, kReplyTicks, ipx::Difference::absolute_signed);
}

// Sends the request of the slot's next exchange, on the next station.
void Fleet::State::begin(Slot& s, Stage stage, uint16_t now) {
    s.stage = stage;
    if (stage == Stage::done) return finish(s, Failure::none);
    move_on(s);
    uint8_t code = stage == Stage::status ? VSP_STATUS
                   : stage == Stage::list ? VSP_PORT_LIST
                   : stage == Stage::network ? VSP_GET_NETWORK
                                             : VSP_QUEUE;
    uint8_t bytes[5];
    std::memcpy(bytes, vsp_request3(code).bytes, 3);
    std::size_t length = 3;
    if (code == VSP_QUEUE) {
        // The job list of both ports: each job names its own port.
        nwclient::put_be16(bytes + VSP_PARAMETERS_AT, 0);
        length = 5;
    }
    s.reply.begin(s.target->address, ipx::From::box, now);
    request(s, {bytes, length}, now);
}

// A packet of a reply with one record a port: true for a record to keep;
// the closing one marks the reply read and begins the next exchange.
bool Fleet::State::port_record(Slot& s, Record kind, bool* read, Stage next, uint16_t now) {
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
void Fleet::State::take(Slot& s, std::span<const uint8_t> data, uint16_t now) {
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
        if (port_record(s, read_port_list(data, &p), &r.list_read, Stage::network, now))
            r.owners.push_back(
                {field_label(p.pname, sizeof p.pname), field_label(p.owner, sizeof p.owner)});
        return;
    }
    case Stage::network: {
        NETWORK_STRUCT n;
        if (!read_network(data, &n)) return finish(s, Failure::malformed);
        r.network_read = true;
        r.machine_name = field_label(n.mname, sizeof n.mname);
        r.frame = frame_name(n.etype);
        const char* mode = mode_name(n.nw_mode);
        r.mode = mode ? mode : "";
        return begin(s, Stage::done, now);
    }
    case Stage::done: return;
    }
}

// The slot whose box sent this packet to the station it asked on.
Slot* Fleet::State::owner(std::size_t station, const IPXHeader& h) {
    if (auto it = asking.find(source_key(h, station)); it != asking.end()) return &slots[it->second];
    for (std::size_t i : broadcasts)
        if (slots[i].station == station && slots[i].reply.accept(h)) return &slots[i];
    return nullptr;
}

// Takes what has completed on every station; true when anything had.
bool Fleet::State::drain(uint16_t now) {
    bool any = false;
    for (std::size_t k = 0; k < stations.size(); ++k) {
        Station& st = stations[k];
        if (!st.io || !st.io->is_open()) continue;
        while (ipx::ReceiveBlock* b = st.completed()) {
            any = true;
            Slot* s = owner(k, b->header);
            ipx::Verdict v = s ? s->reply.offer(b->header) : ipx::Verdict::drop;
            if (v != ipx::Verdict::drop) {
                int n = ipx::received_length(*b);
                if (v == ipx::Verdict::malformed || n < 0) {
                    finish(*s, Failure::malformed);
                } else {
                    std::memset(b->data + n, 0, sizeof b->data - static_cast<std::size_t>(n));
                    // The next packet's wait starts now.
                    s->reply.wait_from(now, kReplyTicks, ipx::Difference::absolute_signed);
                    take(*s, {b->data, static_cast<std::size_t>(n)}, now);
                }
            }
            st.release();
        }
    }
    return any;
}

void Fleet::State::clocks(uint16_t now) {
    for (Slot& s : slots) {
        if (s.stage == Stage::done) continue;
        if (s.reply.clock(now) != ipx::Clock::running ||
            (s.budget && ipx::past_limit(s.started, now, s.budget, ipx::Difference::unsigned16)))
            finish(s, Failure::timeout);
    }
}

// Whether a station is free for one more exchange with the box.
bool Fleet::State::room_for(const IPXAddress& a, const Range& r) const {
    for (std::size_t k = r.begin; k < r.end; ++k)
        if (!asking.count(key_of(a, k))) return true;
    return false;
}

// The next exchange goes out on the next station free for its box, so that
// what is left of the last reply finds no one; the same one when every
// other is busy with the box.
void Fleet::State::move_on(Slot& s) {
    if (s.keyed) asking.erase(key_of(s.target->address, s.station));
    s.keyed = false;
    const Range& r = range_of(s);
    for (std::size_t d = 1; d <= r.size(); ++d) {
        std::size_t k = r.begin + (s.station - r.begin + d) % r.size();
        if (!asking.count(key_of(s.target->address, k))) {
            s.station = k;
            break;
        }
    }
    if (!s.broadcast)
        s.keyed = asking.emplace(key_of(s.target->address, s.station), &s - slots.data()).second;
}

void Fleet::State::start(std::size_t i, const Target* t, BoxReading* r, Probe* p, uint16_t now) {
    Slot& s = slots[i];
    s.target = t;
    s.reading = r;
    s.probe = p;
    s.started = now;
    s.budget = p ? p->budget_ticks : 0;
    s.station = range_of(s).begin + turn++ % range_of(s).size();
    s.broadcast = is_broadcast_node(t->address.node);
    if (s.broadcast) broadcasts.push_back(i);
    s.keyed = false;
    if (!p) ++busy_targets;
    begin(s, Stage::status, now);
}

// A box is asked one exchange at a time on each station: a probe of a box
// in flight on all of them, or a second bindery entry of one address,
// waits its turn. A probe that waits past its scrape's deadline is
// answered as a timeout, so that its scrape still gets the box's series.
void Fleet::State::start_probes(ProbeQueue* queue, uint16_t now) {
    if (queue && queue->pending()) queue->take(probes);
    if (!probes.empty() && !ensure_open(probe_range)) {
        // No socket for them: each is told so now, not at its deadline.
        for (auto& p : probes) {
            p->reading.failure = Failure::unreachable;
            if (queue) queue->finish(*p);
        }
        probes.clear();
        return;
    }
    const auto clock = std::chrono::steady_clock::now();
    for (std::size_t n = probes.size(); n > 0; --n) {
        std::shared_ptr<Probe> p = std::move(probes.front());
        probes.pop_front();
        if (clock >= p->deadline) {
            p->reading.failure = Failure::timeout;
            if (queue) queue->finish(*p);
            continue;
        }
        if (free_probes.empty() || !room_for(p->target.address, probe_range)) {
            probes.push_back(std::move(p));
            continue;
        }
        std::size_t i = free_probes.back();
        free_probes.pop_back();
        probing.push_back(p);
        start(i, &p->target, &p->reading, p.get(), now);
    }
}

// Hands back the probes whose slots are at rest.
void Fleet::State::settle_probes(ProbeQueue* queue) {
    for (Probe* p : ended) {
        if (queue) queue->finish(*p);
        std::erase_if(probing, [&](const std::shared_ptr<Probe>& q) { return q.get() == p; });
    }
    ended.clear();
}

void Fleet::State::wait() { IPXWaitUntil(std::chrono::steady_clock::now() + tick); }

Fleet::Fleet(int parallel) : state_(std::make_unique<State>()) {
    std::size_t n = parallel < 1 ? 1 : static_cast<std::size_t>(parallel);
    std::size_t poll = std::max(kMinStations, (n + kBoxesPerStation - 1) / kBoxesPerStation);
    std::size_t probe = std::max(kMinStations, (kProbeSlots + kBoxesPerStation - 1) / kBoxesPerStation);
    state_->stations.resize(poll + probe);
    state_->poll_range = {0, poll};
    state_->probe_range = {poll, poll + probe};
    state_->slots.resize(n + kProbeSlots);
    state_->poll_slots = n;
    for (std::size_t i = n; i > 0; --i) state_->free.push_back(i - 1);
    for (std::size_t i = n + kProbeSlots; i > n; --i) state_->free_probes.push_back(i - 1);
    state_->tick = ipx::tick_period();
}

// A send still in the driver's hands holds a station's buffers: closing
// waits for it.
Fleet::~Fleet() { state_->close_all(); }

bool Fleet::poll(std::span<const Target> targets, const std::atomic<bool>& stop,
                 std::vector<BoxReading>& out, ProbeQueue* probes,
                 const std::function<void()>& answered) {
    State& st = *state_;
    out.assign(targets.size(), BoxReading{});
    if (!st.ensure_open(st.poll_range)) {
        for (BoxReading& r : out) r.failure = Failure::unreachable;
        return true;
    }
    std::size_t next = 0;
    std::deque<std::size_t> held;   // targets whose address is in flight already
    uint16_t now = IPXGetIntervalMarker(), seen = now;
    std::size_t told = st.finished;
    while (next < targets.size() || !held.empty() || st.busy_targets > 0) {
        if (stop.load()) {
            st.close_all();
            return false;
        }
        st.start_probes(probes, now);
        // A target whose address is in flight already waits its turn.
        auto start_or_hold = [&](std::size_t t) {
            if (!st.room_for(targets[t].address, st.poll_range)) {
                held.push_back(t);
                return;
            }
            std::size_t i = st.free.back();
            st.free.pop_back();
            st.start(i, &targets[t], &out[t], nullptr, now);
        };
        for (std::size_t n = held.size(); n > 0 && !st.free.empty(); --n) {
            std::size_t t = held.front();
            held.pop_front();
            start_or_hold(t);
        }
        // Boxes join a station's worth at a time, what came meanwhile read
        // in between, so that no station's blocks fill while the requests
        // of a whole fleet go out.
        for (std::size_t joined = 0;
             next < targets.size() && !st.free.empty() && joined < kBoxesPerStation; ++joined)
            start_or_hold(next++);
        bool any = st.drain(now);
        if (now != seen) {
            st.clocks(now);
            seen = now;
            if (answered && st.finished != told) {
                told = st.finished;
                answered();
            }
        }
        st.settle_probes(probes);
        // No wait while boxes are still to join and there is room for them.
        bool joining = next < targets.size() && !st.free.empty();
        if (!any && !joining && (st.busy_targets > 0 || !held.empty())) st.wait();
        now = IPXGetIntervalMarker();
    }
    return true;
}

void Fleet::serve(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop,
                  ProbeQueue& probes, Discovery* discovery) {
    State& st = *state_;
    while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
        bool listening = discovery && discovery->listening(IPXGetIntervalMarker());
        if (listening) discovery->take();
        bool busy = !st.probing.empty() || !st.probes.empty();
        if (!busy && listening) {
            st.wait();
            continue;
        }
        if (!busy) {
            // Nothing in flight: sleep until a probe comes or it is time.
            probes.wait(deadline);
            if (!probes.pending()) continue;
        }
        uint16_t now = IPXGetIntervalMarker();
        st.start_probes(&probes, now);
        bool any = st.drain(now);
        st.clocks(now);
        st.settle_probes(&probes);
        if (!any && !st.probing.empty()) st.wait();
    }
}

}  // namespace exporter
