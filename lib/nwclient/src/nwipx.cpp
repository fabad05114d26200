// The IPX driver behind the NetWare C Interface calls.
//
// One carrier carries every socket of the process. Its socket raises SIGIO on
// the thread that started the driver, and the signal stands in for the
// network interrupt: the handler takes every packet waiting and delivers
// each to the oldest receive block posted on the packet's destination
// socket, running the block's completion routine there and then. The
// program thus needs no thread of its own for the network, and a reply
// interrupts whatever the main line is doing, as on DOS.
//
// A packet for a socket with no block posted waits in the socket's hold
// (hold.h) until the program posts one: a burst comes in microseconds,
// and the program wakes later. Only a packet that finds the hold full is
// lost, and counted (driver_state.h).
//
// "Interrupts disabled" is a depth count that the handler reads: a signal
// that comes while it is non-zero only marks the interrupt pending, and the
// main line takes the packets itself when it enables interrupts again.
// Nothing on the interrupt path allocates, locks or prints: the receive
// queues are threaded through the blocks' own link fields, in a fixed
// table of sockets, and each socket's hold took its room when the socket
// opened. The driver serves the one thread that started it, as a DOS
// driver served the one program.
//
// The programs wait by polling their queue and the interval marker, as on
// DOS, and give up the processor once a round in IPXRelinquishControl: the
// marker is a plain read of the clock, and the relinquish sleeps on the
// carrier until a packet comes or a tick has passed. While it sleeps the
// main line takes what comes itself, so the carrier's signal is switched
// off around the sleep: its delivery would only cost time.
//
// A program that waits only inside the driver's calls (the tools, the
// exporter, zezur-find: IPXCompleteWithinCalls) runs without the signal.
// Its packets wait in the kernel's buffer, in order, until the next call
// of the driver takes them; the relinquish is then one receive that
// sleeps in the kernel until the reply is in and takes it, as a plain UDP
// program waits, and returns with it. The kernel stamps each packet's
// arrival for such a program, so the drop of what came before a request
// (IPXDropArrived) can be a moment noted rather than a receive that finds
// nothing: an exchange then costs the send and that one receive.
//
// On Ethernet a network other than ours is reached through a router, which
// IPXGetLocalTarget asks for by RIP; it waits for the answers as the
// relinquish waits, asleep on the carrier, and whatever else comes meanwhile is
// delivered as ever.
#include "nwclient/nwipx.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "arrival.h"
#include "nwclient/caps.h"
#include "nwclient/carrier.h"
#include "nwclient/frames_heard.h"
#include "nwclient/diag.h"
#include "nwclient/driver_state.h"
#include "nwclient/ecb_io.h"
#include "nwclient/hold.h"
#include "nwclient/marker.h"
#include "nwclient/rip.h"
#include "nwclient/settings.h"

namespace {

using Clock = nwclient::Marker::Clock;

// Results of the calls, as an IPX driver gives them.
constexpr int kNotInstalled = 0xF0;
constexpr int kSocketTableFull = 0xFE;
constexpr int kSocketOpen = 0xFF;
constexpr int kNoPath = 0xFA;
constexpr int kCannotCancel = 0xF9;

// In-use values of a posted block.
constexpr uint8_t kSending = 0xFF;
constexpr uint8_t kListening = 0xFE;

// The dynamic sockets of NetWare.
constexpr uint16_t kFirstDynamic = 0x4000;
constexpr uint16_t kLastDynamic = 0x7FFF;
constexpr std::size_t kMaxSockets = 150;

// The kernel times a receive's wait in its own timer ticks, of up to
// 10 ms: a relinquish leaves its wait to the receive only with a marker
// tick well above that, and only within this much of a tick's start, so
// that the wait ends within the next tick's first part.
constexpr double kShortestReceiveTick = 0.040;
constexpr auto kReceiveSlack = std::chrono::milliseconds(15);

// However busy the wire, a wait for quiet ends after this.
constexpr auto kLongestQuiet = std::chrono::seconds(1);

// How deep the driver's thread is in "interrupts disabled": the interrupt
// while it completes blocks, or the main line in a call of the driver or
// between disable_interrupts() and enable_interrupts(). A completion
// routine may make IPX calls (it may post its block again); they find
// interrupts off already. Only that thread and its signal handler touch
// these, so plain lock-free atomics order them.
std::atomic<int> g_disabled{0};
// A signal came while interrupts were off: its packets are still waiting.
std::atomic<bool> g_pending{false};

class Driver {
public:
    Driver() = default;
    ~Driver() { stop(); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    int initialize();
    void open_early();
    int open_socket(uint16_t* socket);
    void close_socket(uint16_t socket);
    void listen(ECB* ecb);
    void send(ECB* ecb);
    int cancel(ECB* ecb);
    int local_target(const uint8_t* destination, uint8_t* immediate, int* transport_time);
    void internetwork_address(uint8_t* out);
    void relinquish();
    void wait_until(Clock::time_point deadline);
    void poll();
    void drop_arrived(uint16_t number);
    void quiet(std::chrono::microseconds quiet);
    uint16_t marker();
    // The signal handler's way in.
    void interrupt();
    // Interrupts back on: the packets of a signal that came meanwhile are
    // taken now.
    void enable();
    uint64_t lost();
    double tick_hz() {
        read_settings_once();
        return marker_.hz();
    }
    // As a process starts: stopped, every socket closed, settings unread.
    void reset();
    std::optional<nwclient::FrameType> frame_heard(const uint8_t* network_and_node);
    unsigned frame_types_heard(const uint8_t* network_and_node);
    void explain_silence();
    // Before initialize: complete blocks only within the driver's calls.
    void within_calls() {
        if (!initialized_) within_calls_ = true;
    }

private:
    // A socket of the table and the blocks posted on it, oldest first,
    // threaded through their link fields. The open ones are the first
    // open_ entries, so a search looks at those alone.
    struct Socket {
        uint16_t number = 0;   // host order
        ECB* head = nullptr;
        ECB* tail = nullptr;
        // Not empty only while no block is posted.
        nwclient::Hold hold;
        // What reached the host before this moment (arrival_clock_now) is
        // dropped as it is taken: 0 for none.
        int64_t drop_before = 0;
    };

    bool present() const { return present_; }
    void read_settings_once();
    void open_carrier_once();
    void drain();
    void take(const nwclient::Packet& packet);
    bool deliver(const nwclient::Packet& packet);
    static bool came_before_drop(Socket& socket, const nwclient::Packet& packet);
    void complete(ECB* ecb, std::span<const uint8_t, nwclient::kIpxHeaderSize> header,
                  std::span<const uint8_t> data);
    bool route_answer(const nwclient::Packet& packet);
    int route(const std::array<uint8_t, 4>& network, uint8_t* immediate, int* transport_time);
    void sleep_until(Clock::time_point until);
    void signals(bool on);
    uint8_t transmit(ECB* ecb);
    Socket* find(uint16_t number);
    Socket* posted(const ECB* ecb);
    static void unlink(Socket& socket, ECB* ecb);
    static void cancel_all(Socket& socket);
    int start_within_calls();
    void stop();

    bool settings_read_ = false, initialized_ = false;
    std::optional<nwclient::Settings> settings_;
    std::string settings_error_;
    bool carrier_tried_ = false;
    std::string carrier_error_;
    int verdict_ = kNotInstalled;
    bool present_ = false;
    bool stopping_ = false;
    bool handler_set_ = false;
    int flags_ = 0;   // the carrier's file status flags, O_ASYNC apart
    pid_t owner_ = 0;   // the thread the carrier signals
    struct sigaction previous_ {};

    std::unique_ptr<nwclient::Carrier> carrier_;
    // Touched with interrupts off.
    uint64_t completions_ = 0;
    uint64_t arrivals_ = 0;   // packets taken off the carrier, for any socket
    uint64_t lost_ = 0;
    nwclient::Packet packet_;
    Socket sockets_[kMaxSockets];
    std::size_t open_ = 0;
    uint16_t next_dynamic_ = kFirstDynamic;
    nwclient::Marker marker_;
    uint64_t relinquish_seen_ = 0;
    // Blocks complete only within the driver's calls: no signal is raised.
    bool within_calls_ = false;
    // ... and IPXRelinquishControl waits for a packet in the carrier's
    // receive itself, which the kernel times in its own coarse ticks.
    bool receive_waits_ = false;
    // A packet went out since the last relinquish: its answer may be due.
    bool sent_ = false;
    // Routes to other networks, and the question to the routers while one
    // is asked.
    nwclient::RouteTable routes_;
    std::optional<nwclient::RouteQuery> query_;
    std::array<uint8_t, 4> query_network_{};
    bool silence_explained_ = false;
    // A packet came with the kernel's arrival stamp: the kernel has stamped
    // every packet since, for as long as the carrier is open.
    bool stamped_ = false;
    bool stamps_asked_ = false;
    bool link_node(const uint8_t* network_and_node, std::array<uint8_t, 6>* node);
};

// Interrupts off for a scope; nested scopes leave them off until the last
// one ends.
class InterruptsOff {
public:
    InterruptsOff() { g_disabled.fetch_add(1); }
    ~InterruptsOff();
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;
};

// The signal handler's way to the driver: set just before the handler is
// installed and cleared once the driver stops, so that the handler never
// reaches a driver that is not running. The handler interrupts the very
// thread that sets it, so an atomic keeps the store from being reordered
// or torn past it.
std::atomic<Driver*> g_driver{nullptr};

Driver& driver() {
    static Driver d;
    return d;
}

InterruptsOff::~InterruptsOff() {
    if (g_disabled.fetch_sub(1) == 1 && g_pending.load()) driver().enable();
}

void on_sigio(int) {
    int saved = errno;
    if (Driver* d = g_driver.load()) d->interrupt();
    errno = saved;
}

void Driver::read_settings_once() {
    if (settings_read_) return;
    settings_read_ = true;
    nwclient::Settings read;
    if (nwclient::Status status = nwclient::read_settings(&read); status.ok())
        settings_ = read;
    else
        settings_error_ = status.message();
    if (settings_) marker_.set(settings_->tick_hz, settings_->tick_start, Clock::now());
}

void Driver::open_carrier_once() {
    if (carrier_tried_) return;
    carrier_tried_ = true;
    if (nwclient::Status s = nwclient::open_carrier(*settings_, {}, &carrier_); !s.ok())
        carrier_error_ = s.message();
}

void Driver::open_early() {
    read_settings_once();
    if (settings_) open_carrier_once();
}

int Driver::initialize() {
    if (initialized_) return verdict_;
    initialized_ = true;
    read_settings_once();
    if (!settings_) {
        nwclient::report(settings_error_);
        return verdict_;
    }
    // The program says only that there is no driver; the line before it
    // says why: the address that cannot be bound, the server that did not
    // answer, the interface and what it lacks.
    open_carrier_once();
    if (!carrier_) {
        nwclient::report(carrier_error_);
        return verdict_;
    }
    // A program granted CAP_NET_RAW needs it to open a packet socket and
    // for nothing after; over UDP it needs none at all. The program's
    // start-up gave them up already; a caller that skipped it still must
    // not run on with them.
    if (int error = nwclient::drop_capabilities()) {
        nwclient::report(nwclient::os_error("the capabilities cannot be given up", error));
        carrier_.reset();
        return verdict_;
    }
    if (within_calls_) return start_within_calls();

    // The signal goes to this thread alone, whatever others the process
    // runs: it is the one whose "interrupts" the depth count describes.
    struct sigaction action {};
    action.sa_handler = on_sigio;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    owner_ = gettid();
    f_owner_ex owner{F_OWNER_TID, owner_};
    int fd = carrier_->fd();
    int flags = fcntl(fd, F_GETFL);
    g_driver = this;
    if (flags < 0 || sigaction(SIGIO, &action, &previous_) != 0) {
        g_driver = nullptr;
        carrier_.reset();
        return verdict_;
    }
    handler_set_ = true;
    // A mask inherited from whoever started the program must not hold the
    // interrupt back: the signal is the driver's now.
    sigset_t sigio;
    sigemptyset(&sigio);
    sigaddset(&sigio, SIGIO);
    pthread_sigmask(SIG_UNBLOCK, &sigio, nullptr);
    flags_ = flags & ~O_ASYNC;
    if (fcntl(fd, F_SETOWN_EX, &owner) != 0 || fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
        stop();
        return verdict_;
    }
    verdict_ = 0;
    present_ = true;
    // A datagram that came before the signal was set up raised none.
    InterruptsOff off;
    drain();
    return verdict_;
}

// A program that waits only inside the driver's calls needs no interrupt:
// whatever comes waits in the kernel's buffer for the next call, which
// takes it in order. Without the signal a wait is a plain sleep on the
// carrier, with no owner to take away and give back around it.
int Driver::start_within_calls() {
    double tick = 1.0 / marker_.hz();
    receive_waits_ = tick >= kShortestReceiveTick &&
                     carrier_->let_receives_wait(std::chrono::duration<double>(tick));
    verdict_ = 0;
    present_ = true;
    return verdict_;
}

void Driver::stop() {
    // Nothing completes from here on: the blocks may be gone already. A
    // program may end with interrupts disabled; that no longer matters.
    stopping_ = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (carrier_ && handler_set_) fcntl(carrier_->fd(), F_SETFL, flags_);
    // Any signal raised before that has been handled by now: it is taken
    // on the way out of the call that cleared the flag.
    if (handler_set_) sigaction(SIGIO, &previous_, nullptr);
    handler_set_ = false;
    g_driver = nullptr;
    present_ = false;
    receive_waits_ = false;
    carrier_.reset();
}

uint64_t Driver::lost() {
    InterruptsOff off;
    return lost_;
}

void Driver::reset() {
    stop();
    for (std::size_t i = 0; i < open_; ++i) sockets_[i] = Socket{};
    open_ = 0;
    stopping_ = false;
    settings_read_ = initialized_ = false;
    settings_.reset();
    settings_error_.clear();
    carrier_tried_ = false;
    carrier_error_.clear();
    verdict_ = kNotInstalled;
    flags_ = 0;
    owner_ = 0;
    completions_ = lost_ = arrivals_ = 0;
    next_dynamic_ = kFirstDynamic;
    // The routes were this run's: a new process asks the routers again.
    routes_ = nwclient::RouteTable{};
    marker_ = nwclient::Marker{};
    relinquish_seen_ = 0;
    silence_explained_ = false;
    within_calls_ = receive_waits_ = sent_ = stamped_ = stamps_asked_ = false;
    g_disabled.store(0);
    g_pending.store(false);
}

void Driver::interrupt() {
    if (stopping_ || !carrier_) return;
    if (g_disabled.load() != 0) {
        g_pending.store(true);
        return;
    }
    InterruptsOff off;
    drain();
}

void Driver::enable() {
    // Taken with interrupts off, so that a signal meanwhile only marks
    // itself pending; a packet that came after the drain's last look
    // raised that signal, and the loop takes it.
    while (g_disabled.load() == 0 && g_pending.load()) {
        g_disabled.fetch_add(1);
        drain();
        g_disabled.fetch_sub(1);
    }
}

// A socket with no owner raises no signal; changing the owner is cheaper
// than changing O_ASYNC, which adds and removes the socket's signal entry.
void Driver::signals(bool on) {
    f_owner_ex owner{F_OWNER_TID, on ? owner_ : 0};
    fcntl(carrier_->fd(), F_SETOWN_EX, &owner);
}

// Takes every packet waiting on the carrier, in the order they came. Called
// with interrupts off.
void Driver::drain() {
    assert(g_disabled.load() > 0);
    g_pending.store(false);
    if (stopping_ || !carrier_) return;
    while (carrier_->receive(packet_)) take(packet_);
}

// One packet off the carrier, to a router's question or a socket. Called
// with interrupts off.
void Driver::take(const nwclient::Packet& packet) {
    ++arrivals_;
    if (packet.arrived != 0) stamped_ = true;
    if (!route_answer(packet)) deliver(packet);
}

Driver::Socket* Driver::find(uint16_t number) {
    if (number == 0) return nullptr;
    for (std::size_t i = 0; i < open_; ++i)
        if (sockets_[i].number == number) return &sockets_[i];
    return nullptr;
}

Driver::Socket* Driver::posted(const ECB* ecb) {
    for (std::size_t i = 0; i < open_; ++i)
        for (ECB* e = sockets_[i].head; e; e = e->linkAddress)
            if (e == ecb) return &sockets_[i];
    return nullptr;
}

// Called with interrupts off.
void Driver::unlink(Socket& socket, ECB* ecb) {
    assert(g_disabled.load() > 0);
    ECB* before = nullptr;
    for (ECB* e = socket.head; e; before = e, e = e->linkAddress) {
        if (e != ecb) continue;
        (before ? before->linkAddress : socket.head) = e->linkAddress;
        if (socket.tail == e) socket.tail = before;
        e->linkAddress = nullptr;
        return;
    }
}

// Every block posted on the socket back to its owner, cancelled, and what
// the socket held dropped. Called with interrupts off.
void Driver::cancel_all(Socket& socket) {
    assert(g_disabled.load() > 0);
    for (ECB* ecb = socket.head; ecb;) {
        ECB* next = ecb->linkAddress;
        ecb->linkAddress = nullptr;
        nwclient::hand_back(*ecb, IPX_CC_CANCELLED);
        ecb = next;
    }
    socket.head = socket.tail = nullptr;
    socket.hold.clear();
}

// Fills a block taken off its socket's queue and completes it, its
// completion routine last. Called with interrupts off.
void Driver::complete(ECB* ecb, std::span<const uint8_t, nwclient::kIpxHeaderSize> header,
                      std::span<const uint8_t> data) {
    assert(g_disabled.load() > 0);
    nwclient::scatter_packet(*ecb, header, data);
    ecb->inUseFlag.store(0, std::memory_order_release);
    ++completions_;
    if (ecb->ESRAddress) ecb->ESRAddress(ecb);
}

// The packet goes to the oldest block posted on its socket; with none
// posted, into the socket's hold. Called with interrupts off; true when a
// block completed.
bool Driver::deliver(const nwclient::Packet& packet) {
    assert(g_disabled.load() > 0);
    Socket* socket = find(packet.destination.socket);
    if (!socket) return false;   // for nobody here, as on the wire
    if (came_before_drop(*socket, packet)) return false;
    std::span<const uint8_t> data{packet.data.data(), packet.length};
    if (!socket->head) {
        if (!socket->hold.put(packet.header, data)) ++lost_;
        return false;
    }
    // A block is posted only while the hold is empty: posting takes from it.
    assert(socket->hold.empty());
    ECB* ecb = socket->head;
    unlink(*socket, ecb);
    complete(ecb, packet.header, data);
    return true;
}

// Whether the packet reached the host before the socket's last drop, by the
// kernel's stamp. A drop is marked only once a stamped packet has come, so
// a packet without a stamp reached the host before the kernel began to
// stamp, and so before the drop. A clock set back since the drop would make
// a fresh reply look older than it, so then the drop's moment no longer
// counts.
bool Driver::came_before_drop(Socket& socket, const nwclient::Packet& packet) {
    if (socket.drop_before == 0 || packet.arrived >= socket.drop_before) return false;
    if (nwclient::arrival_clock_now() >= socket.drop_before) return true;
    socket.drop_before = 0;
    return false;
}

// A router's answer to the question being asked, taken for it; true when
// the packet was one.
bool Driver::route_answer(const nwclient::Packet& packet) {
    if (!query_ || packet.destination.socket != nwclient::kRipSocket) return false;
    uint16_t hops = 0, ticks = 0;
    if (nwclient::rip_answer({packet.data.data(), packet.length}, query_network_, &hops,
                             &ticks))
        query_->answer(packet.source.node, hops, ticks, Clock::now());
    return true;
}

int Driver::open_socket(uint16_t* socket) {
    if (!socket || !present()) return kNotInstalled;
    // The hold's room, taken here on the main line rather than by the
    // interrupt, and only for a socket that opens: the table's closed
    // entries have none.
    nwclient::Hold hold = nwclient::Hold::with_room();
    InterruptsOff off;
    uint16_t number = ntohs(*socket);
    if (open_ >= kMaxSockets) return kSocketTableFull;
    if (number == 0) {
        for (int tries = kLastDynamic - kFirstDynamic + 1; tries > 0; --tries) {
            uint16_t candidate = next_dynamic_;
            next_dynamic_ = candidate == kLastDynamic ? kFirstDynamic : candidate + 1;
            if (!find(candidate)) {
                number = candidate;
                break;
            }
        }
        if (number == 0) return kSocketTableFull;
    } else if (find(number)) {
        return kSocketOpen;
    }
    sockets_[open_++] = Socket{number, nullptr, nullptr, std::move(hold)};
    *socket = htons(number);
    return 0;
}

void Driver::close_socket(uint16_t socket) {
    InterruptsOff off;
    Socket* s = find(ntohs(socket));
    if (!s) return;
    cancel_all(*s);
    // The open sockets stay at the front of the table; the closed one's
    // hold goes with it.
    std::swap(*s, sockets_[--open_]);
    sockets_[open_] = Socket{};
}

void Driver::listen(ECB* ecb) {
    if (!ecb) return;
    // A block has two fragment descriptors; a count past them would have
    // the driver read beyond the block.
    assert(ecb->fragmentCount <= nwclient::kMaxFragments && "a receive block's fragment count");
    InterruptsOff off;
    // Posted twice, a block would be filled twice; it is listening already.
    if (ecb->inUseFlag.load(std::memory_order_relaxed) && posted(ecb)) return;
    Socket* s = find(ntohs(ecb->socketNumber));
    if (!s) {
        nwclient::hand_back(*ecb, IPX_CC_FAILURE);
        return;
    }
    ecb->inUseFlag.store(kListening, std::memory_order_relaxed);
    ecb->linkAddress = nullptr;
    if (!s->hold.empty()) {
        // The oldest packet held completes the block at once. Its routine
        // may post the block again, which takes the next one; nothing is
        // put meanwhile, with interrupts off.
        assert(!s->head);
        nwclient::Hold::Held held = s->hold.take();
        complete(ecb, held.header, held.data);
        return;
    }
    (s->tail ? s->tail->linkAddress : s->head) = ecb;
    s->tail = ecb;
}

// Sends the block's packet and says how it went.
uint8_t Driver::transmit(ECB* ecb) {
    if (!present()) return IPX_CC_FAILURE;
    nwclient::OutgoingPacket packet;
    uint8_t code = nwclient::gather_packet(*ecb, carrier_->network(), carrier_->node(), packet);
    if (code != IPX_CC_OK) return code;
    if (!carrier_->reaches(packet.destination.node)) return IPX_CC_UNDELIVERABLE;
    // What came in other frame types counts from the question on.
    carrier_->forget_other_frames();
    // Over UDP a node is its own first hop. On Ethernet the frame goes to
    // the first hop the program was given: the node itself, or the router
    // towards its network.
    std::array<uint8_t, 6> hop = packet.destination.node;
    if (carrier_->medium() == nwclient::Medium::ethernet)
        std::memcpy(hop.data(), ecb->immediateAddress, 6);
    return carrier_->send_packet({packet.bytes.data(), packet.size}, hop) ? IPX_CC_OK
                                                                          : IPX_CC_FAILURE;
}

void Driver::send(ECB* ecb) {
    if (!ecb) return;
    assert(ecb->fragmentCount <= nwclient::kMaxFragments && "a send block's fragment count");
    {
        // A block that listens is the driver's: it cannot be sent as well.
        // Only a block in use can be one; the walk of every posted block
        // is left to those, since a poller keeps thousands posted.
        InterruptsOff off;
        if (ecb->inUseFlag.load(std::memory_order_relaxed) != 0 && posted(ecb)) return;
    }
    ecb->inUseFlag.store(kSending, std::memory_order_relaxed);
    uint8_t code = transmit(ecb);
    InterruptsOff off;
    sent_ = true;
    ecb->completionCode = code;
    ecb->inUseFlag.store(0, std::memory_order_release);
    if (ecb->ESRAddress) ecb->ESRAddress(ecb);
}

int Driver::cancel(ECB* ecb) {
    if (!ecb) return kCannotCancel;
    InterruptsOff off;
    Socket* s = posted(ecb);
    if (!s) return kCannotCancel;
    unlink(*s, ecb);
    nwclient::hand_back(*ecb, IPX_CC_CANCELLED);
    return 0;
}

int Driver::local_target(const uint8_t* destination, uint8_t* immediate,
                         int* transport_time) {
    if (!destination || !immediate || !present()) return kNoPath;
    std::array<uint8_t, 4> network;
    std::memcpy(network.data(), destination, 4);
    if (carrier_->medium() == nwclient::Medium::ethernet &&
        network != std::array<uint8_t, 4>{} && network != carrier_->network())
        return route(network, immediate, transport_time);
    std::array<uint8_t, 6> node;
    std::memcpy(node.data(), destination + 4, 6);
    // Through a server every node is one hop away: the server knows the rest.
    if (!carrier_->reaches(node)) return kNoPath;
    std::memcpy(immediate, node.data(), 6);
    if (transport_time) *transport_time = 1;
    return 0;
}

// The router towards another network: the one kept from an earlier call,
// or the best that answers a RIP request now.
int Driver::route(const std::array<uint8_t, 4>& network, uint8_t* immediate,
                  int* transport_time) {
    const nwclient::Route* known = routes_.find(network);
    if (!known) {
        InterruptsOff off;
        uint8_t request[nwclient::kRipRequestSize];
        std::size_t size = nwclient::build_rip_request(network, request);
        nwclient::NodeAddress routers{carrier_->network(), {}, nwclient::kRipSocket};
        routers.node.fill(0xFF);
        query_network_ = network;
        query_.emplace(Clock::now());
        if (carrier_->send(nwclient::kRipPacketType, routers, nwclient::kRipSocket,
                           {request, size})) {
            while (!query_->settled(Clock::now())) sleep_until(query_->deadline());
        }
        std::optional<nwclient::Route> found = query_->route();
        query_.reset();
        if (!found) return kNoPath;
        routes_.keep(network, *found);
        known = routes_.find(network);
    }
    std::memcpy(immediate, known->router.data(), 6);
    if (transport_time) *transport_time = known->ticks;
    return 0;
}

// A node of our network is heard itself; one behind a router, through it.
bool Driver::link_node(const uint8_t* network_and_node, std::array<uint8_t, 6>* node) {
    if (!network_and_node || !present() || carrier_->medium() != nwclient::Medium::ethernet)
        return false;
    std::array<uint8_t, 4> network;
    std::memcpy(network.data(), network_and_node, 4);
    std::memcpy(node->data(), network_and_node + 4, 6);
    if (network == std::array<uint8_t, 4>{} || network == carrier_->network()) return true;
    const nwclient::Route* known = routes_.find(network);
    if (!known) return false;
    *node = known->router;
    return true;
}

std::optional<nwclient::FrameType> Driver::frame_heard(const uint8_t* network_and_node) {
    std::array<uint8_t, 6> node;
    if (!link_node(network_and_node, &node)) return std::nullopt;
    return carrier_->frame_heard(node);
}

unsigned Driver::frame_types_heard(const uint8_t* network_and_node) {
    std::array<uint8_t, 6> node;
    if (!link_node(network_and_node, &node)) return 0;
    return carrier_->frame_types_heard(node);
}

// Once a run: the first wait that explains nothing more says it all.
void Driver::explain_silence() {
    if (silence_explained_ || !present() || settings_->frame_auto) return;
    std::optional<nwclient::FrameType> other = carrier_->other_frame_seen();
    if (!other) return;
    silence_explained_ = true;
    const std::string seen = nwclient::frame_type_name(*other);
    nwclient::report("IPX packets were seen on " + seen + ", not on " +
                     nwclient::frame_type_name(settings_->frame) + "; set IPX_FRAME=" + seen +
                     " or auto");
}

void Driver::internetwork_address(uint8_t* out) {
    if (!out) return;
    if (!present()) {
        std::memset(out, 0, 10);
        return;
    }
    std::memcpy(out, carrier_->network().data(), 4);
    std::memcpy(out + 4, carrier_->node().data(), 6);
}

// The one place where the programs' waits give up the processor: their
// loops poll the queue and the marker as on DOS, and call this once a round.
void Driver::relinquish() {
    read_settings_once();
    // With interrupts off nothing can complete: waiting would only stall.
    if (g_disabled.load() != 0) return;
    InterruptsOff off;
    if (completions_ == relinquish_seen_) {
        // To the end of this tick, so that a loop that reads the marker
        // after each round sees a tick change as it happens.
        Clock::time_point now = Clock::now();
        int64_t tick = marker_.index(now);
        Clock::time_point until = marker_.begins(tick + 1, now);
        // The wait for a reply: one receive that sleeps until the packet is
        // in, the same call a plain UDP program makes. It lasts a whole
        // tick at most, so it is taken just after a send, when the reply
        // is due, or near the start of a tick; else the poll waits to the
        // tick's end and the next round starts at the start of one.
        // Anything else that comes (a packet for a socket with no block
        // posted, a router's answer) goes through the poll too.
        bool due = sent_ || marker_.into(now) < kReceiveSlack;
        if (receive_waits_ && due && carrier_->receive_waiting(packet_)) take(packet_);
        if (receive_waits_ && due) until = Clock::now();
        while (completions_ == relinquish_seen_ && Clock::now() < until) sleep_until(until);
    }
    sent_ = false;
    relinquish_seen_ = completions_;
}

// The engine's one wait: as relinquish, to a deadline of the caller's.
void Driver::wait_until(Clock::time_point deadline) {
    read_settings_once();
    if (g_disabled.load() != 0) return;
    InterruptsOff off;
    while (completions_ == relinquish_seen_ && Clock::now() < deadline) sleep_until(deadline);
    relinquish_seen_ = completions_;
}

// Sleeps until `until` or until a packet comes, and takes what came. Called
// with interrupts off: a signal meanwhile only ends the sleep early.
void Driver::sleep_until(Clock::time_point until) {
    assert(g_disabled.load() > 0);
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    timespec wait{static_cast<time_t>(left.count() / 1000000000),
                  static_cast<long>(left.count() % 1000000000)};
    if (!present()) {
        ppoll(nullptr, 0, &wait, nullptr);
        return;
    }
    // Asleep on the carrier, the main line takes what comes itself: the
    // signal would only cost its delivery, so the carrier raises none
    // meanwhile. It raises them again before the drain's first look, so
    // that a packet coming after the last look is not left unannounced.
    // An error waiting on the carrier (a refusal the server's host sent back)
    // is taken off it by draining too, or the poll would spin.
    pollfd link{carrier_->fd(), POLLIN, 0};
    if (!handler_set_) {
        ppoll(&link, 1, &wait, nullptr);
        drain();
        return;
    }
    signals(false);
    ppoll(&link, 1, &wait, nullptr);
    signals(true);
    drain();
}

void Driver::poll() {
    if (!present() || g_disabled.load() != 0) return;
    InterruptsOff off;
    drain();
}

// What has reached the host for the socket by now goes nowhere. With stamped
// packets that is decided as each is taken; else they are taken now, into
// the socket's blocks and hold, for the caller to drop.
void Driver::drop_arrived(uint16_t number) {
    if (!present() || g_disabled.load() != 0) return;
    InterruptsOff off;
    // Stamps are asked for by the first drop, not at the start: the kernel
    // stamps every host's packet while any socket wants stamps, which a
    // program that never drops this way (the exporter, a daemon) should
    // not impose. The kernel begins to stamp some time after it is asked.
    if (within_calls_ && !stamps_asked_) {
        stamps_asked_ = true;
        carrier_->stamp_arrivals();
    }
    Socket* s = find(ntohs(number));
    if (!s || !stamped_) {
        drain();
        return;
    }
    s->drop_before = nwclient::arrival_clock_now();
}

void Driver::quiet(std::chrono::microseconds quiet) {
    if (!present() || g_disabled.load() != 0) return;
    InterruptsOff off;
    drain();
    Clock::time_point now = Clock::now();
    const Clock::time_point latest = now + kLongestQuiet;
    Clock::time_point until = now + quiet;
    while (now < until && now < latest) {
        uint64_t before = arrivals_;
        sleep_until(std::min(until, latest));
        now = Clock::now();
        if (arrivals_ != before) until = now + quiet;
    }
}

// A plain read of the clock: the waiting is IPXRelinquishControl's.
uint16_t Driver::marker() {
    read_settings_once();
    return marker_.value(marker_.index(Clock::now()));
}

}  // namespace

int IPXInitialize() { return driver().initialize(); }

int IPXOpenSocket(uint16_t* socket, uint8_t /*socketType*/) {
    // Every socket is short-lived: the process's end closes them all.
    return driver().open_socket(socket);
}

void IPXCloseSocket(uint16_t socket) { driver().close_socket(socket); }

void IPXListenForPacket(ECB* ecb) { driver().listen(ecb); }

void IPXSendPacket(ECB* ecb) { driver().send(ecb); }

int IPXCancelEvent(ECB* ecb) { return driver().cancel(ecb); }

int IPXGetLocalTarget(const uint8_t* destination, uint8_t* immediateAddress,
                      int* transportTime) {
    return driver().local_target(destination, immediateAddress, transportTime);
}

void IPXGetInternetworkAddress(uint8_t* networkAndNode) {
    driver().internetwork_address(networkAndNode);
}

void IPXRelinquishControl() { driver().relinquish(); }

void IPXCompleteWithinCalls() { driver().within_calls(); }

void IPXWaitUntil(std::chrono::steady_clock::time_point deadline) {
    driver().wait_until(deadline);
}

void IPXPoll() { driver().poll(); }

void IPXDropArrived(uint16_t socket) { driver().drop_arrived(socket); }

void IPXQuiet(unsigned microseconds) { driver().quiet(std::chrono::microseconds(microseconds)); }

uint16_t IPXGetIntervalMarker() { return driver().marker(); }

uint64_t nwclient::packets_lost() { return driver().lost(); }

double nwclient::tick_hz() { return driver().tick_hz(); }

void nwclient::reset_driver() { driver().reset(); }

void nwclient::open_driver_carrier() { driver().open_early(); }

std::optional<nwclient::FrameType> nwclient::frame_heard(const uint8_t* network_and_node) {
    return driver().frame_heard(network_and_node);
}

unsigned nwclient::frame_types_heard(const uint8_t* network_and_node) {
    return driver().frame_types_heard(network_and_node);
}

void nwclient::explain_silence() { driver().explain_silence(); }

void disable_interrupts() { g_disabled.fetch_add(1); }

void enable_interrupts() {
    if (g_disabled.load() == 0) return;
    if (g_disabled.fetch_sub(1) == 1 && g_pending.load()) driver().enable();
}
