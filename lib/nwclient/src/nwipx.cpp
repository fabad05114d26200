// The IPX driver behind the NetWare C Interface calls.
//
// One Link carries every socket of the process. A receiver thread stands in
// for the network interrupt: it waits on the Link and on an eventfd that
// stops it, and delivers each packet to the oldest receive block posted on
// the packet's destination socket. A main line asleep in the marker waits
// on the Link too and takes a packet itself when it wakes first, as an
// interrupt would come in during the call: a reply then costs one wake-up,
// not two. The driver mutex is the "interrupts disabled" state: delivery,
// completion routines and every change to the socket table run with it
// held, and the main line takes it through disable_interrupts() to unlink
// what a completion routine queued.
//
// The programs wait by polling their queue and the interval marker, as on
// DOS. Here the marker does the waiting for them: polled again within the
// same tick with nothing completed since, it sleeps until the tick ends or
// a block completes, so a waiting program sleeps and still wakes the moment
// its reply is in. A program that made any other call since it last read
// the marker is not spinning (it took a packet and posted the block again)
// and is not put to sleep: the next packet of a reply may be queued already.
#include "nwclient/nwipx.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "nwclient/link.h"
#include "nwclient/settings.h"

namespace {

using nwclient::kIpxHeaderSize;
using nwclient::kIpxMaxData;
using Clock = std::chrono::steady_clock;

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

// The ECB holds two fragment descriptors; a larger count cannot be real.
constexpr uint16_t kMaxFragments = 2;

// No wait is ever planned further ahead than this; a caller that wakes
// early simply looks again.
constexpr double kLongestWait = 3600.0;

// How long the receiver leaves a packet to a main line that waits for it.
constexpr int kHeadStartMs = 1;

// How deep this thread is in "interrupts disabled": the receiver while it
// completes a block, or the main line between disable_interrupts() and
// enable_interrupts(). A completion routine may make IPX calls (it may post
// its block again); they find the lock already theirs.
thread_local int t_disabled = 0;

// Interrupts off for a scope, unless this thread has them off already.
class InterruptsOff {
public:
    explicit InterruptsOff(std::mutex& m) : m_(m) {
        if (t_disabled++ == 0) m_.lock();
    }
    ~InterruptsOff() {
        if (--t_disabled == 0) m_.unlock();
    }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    std::mutex& m_;
};

Clock::time_point after(Clock::time_point from, double seconds) {
    seconds = std::clamp(seconds, 0.0, kLongestWait);
    return from + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(seconds));
}

// ticks = start + floor(elapsed * hz), modulo 65536. Without a chosen
// start the count runs from the monotonic clock's own origin.
class Marker {
public:
    void set(double hz, std::optional<uint16_t> start) {
        hz_ = hz;
        if (start) {
            epoch_ = Clock::now();
            offset_ = *start;
        }
    }
    double hz() const { return hz_; }
    int64_t index(Clock::time_point t) const {
        double ticks = std::chrono::duration<double>(t - epoch_).count() * hz_;
        // floor, without the maths library for one call.
        auto whole = static_cast<int64_t>(ticks);
        return whole > ticks ? whole - 1 : whole;
    }
    uint16_t value(int64_t index) const {
        return static_cast<uint16_t>(static_cast<uint64_t>(index) + offset_);
    }
    // When tick n begins, or a little later.
    Clock::time_point begins(int64_t n, Clock::time_point now) const {
        double seconds = static_cast<double>(n) / hz_ -
                         std::chrono::duration<double>(now - epoch_).count();
        return after(now, seconds);
    }

private:
    double hz_ = 1193182.0 / 65536.0;
    Clock::time_point epoch_{};
    uint16_t offset_ = 0;
};

class Driver {
public:
    Driver() = default;
    ~Driver() { stop(); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    int initialize();
    int open_socket(uint16_t* socket);
    void close_socket(uint16_t socket);
    void listen(ECB* ecb);
    void send(ECB* ecb);
    int cancel(ECB* ecb);
    int local_target(const uint8_t* destination, uint8_t* immediate, int* transport_time);
    void internetwork_address(uint8_t* out);
    void relinquish();
    uint16_t marker();
    std::mutex& lock() { return mu_; }

private:
    bool present() const { return present_.load(std::memory_order_acquire); }
    // A call of the main line other than the marker.
    void active() { activity_.fetch_add(1, std::memory_order_relaxed); }
    void read_settings_once();
    void run();
    bool drain();
    bool deliver(const nwclient::Packet& packet);
    void sleep_until(std::unique_lock<std::mutex>& hold, Clock::time_point until);
    uint8_t transmit(ECB* ecb);
    bool posted(const ECB* ecb, uint16_t* socket);
    void stop();

    std::once_flag settings_once_, init_once_;
    std::optional<nwclient::Settings> settings_;
    std::string settings_error_;
    int verdict_ = kNotInstalled;
    std::atomic<bool> present_{false};
    std::atomic<uint64_t> activity_{0};

    std::unique_ptr<nwclient::Link> link_;
    int stop_fd_ = -1;
    int completed_fd_ = -1;   // counts completions, for a main line in poll()
    std::atomic<bool> main_polls_{false};   // a main line waits on the Link
    bool stopping_ = false;                  // guarded by mu_
    std::thread receiver_;

    // Guarded by mu_.
    std::mutex mu_;
    std::condition_variable completed_;
    uint64_t completions_ = 0;
    nwclient::Packet packet_;
    std::map<uint16_t, std::deque<ECB*>> sockets_;   // host order
    uint16_t next_dynamic_ = kFirstDynamic;
    Marker marker_;
    bool marker_polled_ = false;
    int64_t marker_tick_ = 0;
    uint64_t marker_seen_ = 0;
    uint64_t marker_activity_ = 0;
    uint64_t relinquish_seen_ = 0;
};

Driver& driver() {
    static Driver d;
    return d;
}

void Driver::read_settings_once() {
    std::call_once(settings_once_, [this] {
        settings_ = nwclient::read_settings(&settings_error_);
        std::lock_guard<std::mutex> hold(mu_);
        if (settings_) marker_.set(settings_->tick_hz, settings_->tick_start);
    });
}

int Driver::initialize() {
    std::call_once(init_once_, [this] {
        read_settings_once();
        if (!settings_) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                         settings_error_.c_str());
            return;
        }
        // Neither an address that cannot be bound nor a silent server is
        // worth a word of ours: the program says there is no driver.
        std::string ignored;
        link_ = nwclient::Link::open(*settings_, 0, &ignored);
        if (!link_) return;
        stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        completed_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_fd_ < 0 || completed_fd_ < 0) {
            link_.reset();
            return;
        }
        receiver_ = std::thread([this] { run(); });
        verdict_ = 0;
        present_.store(true, std::memory_order_release);
    });
    return verdict_;
}

void Driver::stop() {
    // A program that ends with interrupts disabled would leave the
    // receiver waiting for the lock it is about to be joined with.
    // Nothing completes from here on: the blocks may be gone already.
    if (t_disabled) {
        stopping_ = true;
        t_disabled = 0;
        mu_.unlock();
    } else {
        std::lock_guard<std::mutex> hold(mu_);
        stopping_ = true;
    }
    if (receiver_.joinable()) {
        uint64_t one = 1;
        while (write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        receiver_.join();
    }
    for (int* fd : {&stop_fd_, &completed_fd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void Driver::run() {
    pollfd fds[2] = {{link_->fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        // A main line waiting on the Link woke with us: let it take the
        // packet itself, and step in only if it has not within a moment.
        if (main_polls_.load(std::memory_order_acquire)) {
            pollfd stop{stop_fd_, POLLIN, 0};
            if (poll(&stop, 1, kHeadStartMs) > 0) return;
        }
        drain();
    }
}

// Takes every packet waiting on the Link, in the order they came: the lock
// is held from the read to the delivery, whichever thread drains.
bool Driver::drain() {
    bool any = false;
    {
        InterruptsOff off(mu_);
        while (!stopping_ && link_->receive(packet_)) any = deliver(packet_) || any;
    }
    if (any) {
        completed_.notify_all();
        uint64_t one = 1;
        while (write(completed_fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    return any;
}

// The packet goes to the oldest block posted on its socket, header first,
// then the data, spread over the block's fragments in order. A block too
// small still gets what fits, so the header tells whose packet it lost.
// Called with interrupts disabled; true when a block completed.
bool Driver::deliver(const nwclient::Packet& packet) {
    auto it = sockets_.find(packet.destination.socket);
    if (it == sockets_.end() || it->second.empty()) return false;   // lost, as on the wire
    ECB* ecb = it->second.front();
    it->second.pop_front();

    uint8_t stream[kIpxHeaderSize + kIpxMaxData];
    std::memcpy(stream, packet.header.data(), kIpxHeaderSize);
    std::memcpy(stream + kIpxHeaderSize, packet.data.data(), packet.length);
    const std::size_t total = kIpxHeaderSize + packet.length;
    std::size_t done = 0;
    uint16_t fragments = std::min(ecb->fragmentCount, kMaxFragments);
    for (uint16_t i = 0; i < fragments && done < total; ++i) {
        const ECBFragment& f = ecb->fragmentDescriptor[i];
        if (!f.address) continue;
        std::size_t n = std::min<std::size_t>(f.size, total - done);
        std::memcpy(f.address, stream + done, n);
        done += n;
    }
    ecb->completionCode = done == total ? IPX_CC_OK : IPX_CC_OVERFLOW;
    std::memcpy(ecb->immediateAddress, packet.source.node.data(), 6);
    ecb->inUseFlag.store(0, std::memory_order_release);
    if (ecb->ESRAddress) ecb->ESRAddress(ecb);
    ++completions_;
    return true;
}

bool Driver::posted(const ECB* ecb, uint16_t* socket) {
    for (auto& [number, queue] : sockets_) {
        auto at = std::find(queue.begin(), queue.end(), ecb);
        if (at != queue.end()) {
            if (socket) *socket = number;
            return true;
        }
    }
    return false;
}

int Driver::open_socket(uint16_t* socket) {
    active();
    if (!socket || !present()) return kNotInstalled;
    InterruptsOff off(mu_);
    uint16_t number = ntohs(*socket);
    if (sockets_.size() >= kMaxSockets) return kSocketTableFull;
    if (number == 0) {
        for (int tries = kLastDynamic - kFirstDynamic + 1; tries > 0; --tries) {
            uint16_t candidate = next_dynamic_;
            next_dynamic_ = candidate == kLastDynamic ? kFirstDynamic : candidate + 1;
            if (!sockets_.contains(candidate)) {
                number = candidate;
                break;
            }
        }
        if (number == 0) return kSocketTableFull;
    } else if (sockets_.contains(number)) {
        return kSocketOpen;
    }
    sockets_[number];
    *socket = htons(number);
    return 0;
}

void Driver::close_socket(uint16_t socket) {
    active();
    InterruptsOff off(mu_);
    auto it = sockets_.find(ntohs(socket));
    if (it == sockets_.end()) return;
    for (ECB* ecb : it->second) {
        ecb->completionCode = IPX_CC_CANCELLED;
        ecb->inUseFlag.store(0, std::memory_order_release);
    }
    sockets_.erase(it);
}

void Driver::listen(ECB* ecb) {
    active();
    if (!ecb) return;
    InterruptsOff off(mu_);
    // Posted twice, a block would be filled twice; it is listening already.
    if (ecb->inUseFlag.load(std::memory_order_relaxed) && posted(ecb, nullptr)) return;
    auto it = sockets_.find(ntohs(ecb->socketNumber));
    if (it == sockets_.end()) {
        ecb->completionCode = IPX_CC_FAILURE;
        ecb->inUseFlag.store(0, std::memory_order_release);
        return;
    }
    ecb->inUseFlag.store(kListening, std::memory_order_relaxed);
    it->second.push_back(ecb);
}

// Sends the block's packet and says how it went. The header is fragment 0;
// the data is the rest of it and the fragments after.
uint8_t Driver::transmit(ECB* ecb) {
    if (!present()) return IPX_CC_FAILURE;
    uint16_t fragments = std::min(ecb->fragmentCount, kMaxFragments);
    if (fragments == 0) return IPX_CC_FAILURE;
    const ECBFragment& first = ecb->fragmentDescriptor[0];
    if (!first.address || first.size < kIpxHeaderSize) return IPX_CC_FAILURE;
    auto* header = static_cast<uint8_t*>(first.address);

    uint8_t data[kIpxMaxData];
    std::size_t length = 0;
    auto gather = [&](const uint8_t* from, std::size_t n) {
        if (n == 0) return true;
        if (!from || n > kIpxMaxData - length) return false;
        std::memcpy(data + length, from, n);
        length += n;
        return true;
    };
    if (!gather(header + kIpxHeaderSize, first.size - kIpxHeaderSize)) return IPX_CC_FAILURE;
    for (uint16_t i = 1; i < fragments; ++i) {
        const ECBFragment& f = ecb->fragmentDescriptor[i];
        if (!gather(static_cast<const uint8_t*>(f.address), f.size)) return IPX_CC_FAILURE;
    }

    nwclient::NodeAddress destination;
    std::memcpy(destination.network.data(), header + 6, 4);
    std::memcpy(destination.node.data(), header + 10, 6);
    destination.socket = static_cast<uint16_t>(header[16] << 8 | header[17]);

    // The header as it goes out.
    uint16_t size = static_cast<uint16_t>(kIpxHeaderSize + length);
    header[0] = header[1] = 0xFF;
    header[2] = static_cast<uint8_t>(size >> 8);
    header[3] = static_cast<uint8_t>(size);
    header[4] = 0;
    std::memcpy(header + 18, link_->network().data(), 4);
    std::memcpy(header + 22, link_->node().data(), 6);
    std::memcpy(header + 28, &ecb->socketNumber, 2);

    if (!link_->tunnelled() && !nwclient::node_routable(destination.node))
        return IPX_CC_UNDELIVERABLE;
    bool sent = link_->send(header[5], destination, ntohs(ecb->socketNumber),
                            {data, length});
    return sent ? IPX_CC_OK : IPX_CC_FAILURE;
}

void Driver::send(ECB* ecb) {
    active();
    if (!ecb) return;
    {
        // A block that listens is the driver's: it cannot be sent as well.
        InterruptsOff off(mu_);
        if (posted(ecb, nullptr)) return;
    }
    ecb->inUseFlag.store(kSending, std::memory_order_relaxed);
    uint8_t code = transmit(ecb);
    InterruptsOff off(mu_);
    ecb->completionCode = code;
    ecb->inUseFlag.store(0, std::memory_order_release);
    if (ecb->ESRAddress) ecb->ESRAddress(ecb);
}

int Driver::cancel(ECB* ecb) {
    active();
    if (!ecb) return kCannotCancel;
    InterruptsOff off(mu_);
    uint16_t socket = 0;
    if (!posted(ecb, &socket)) return kCannotCancel;
    auto& queue = sockets_[socket];
    queue.erase(std::find(queue.begin(), queue.end(), ecb));
    ecb->completionCode = IPX_CC_CANCELLED;
    ecb->inUseFlag.store(0, std::memory_order_release);
    return 0;
}

int Driver::local_target(const uint8_t* destination, uint8_t* immediate,
                         int* transport_time) {
    active();
    if (!destination || !immediate || !present()) return kNoPath;
    std::array<uint8_t, 6> node;
    std::memcpy(node.data(), destination + 4, 6);
    // Through a server every node is one hop away: the server knows the rest.
    if (!link_->tunnelled() && !nwclient::node_routable(node)) return kNoPath;
    std::memcpy(immediate, node.data(), 6);
    if (transport_time) *transport_time = 1;
    return 0;
}

void Driver::internetwork_address(uint8_t* out) {
    active();
    if (!out) return;
    if (!present()) {
        std::memset(out, 0, 10);
        return;
    }
    std::memcpy(out, link_->network().data(), 4);
    std::memcpy(out + 4, link_->node().data(), 6);
}

void Driver::relinquish() {
    active();
    read_settings_once();
    // With interrupts off nothing can complete: waiting would only stall.
    if (t_disabled) return;
    std::unique_lock<std::mutex> hold(mu_);
    if (completions_ == relinquish_seen_) {
        auto until = after(Clock::now(), 1.0 / marker_.hz());
        uint64_t seen = relinquish_seen_;
        completed_.wait_until(hold, until, [&] { return completions_ != seen; });
    }
    relinquish_seen_ = completions_;
}

// Sleeps until `until` or a completion, with hold released meanwhile.
void Driver::sleep_until(std::unique_lock<std::mutex>& hold, Clock::time_point until) {
    if (!present()) {
        completed_.wait_until(hold, until);
        return;
    }
    // Completions counted so far are in completions_, which the caller
    // has seen; one that comes after this read wakes the poll below.
    uint64_t count;
    while (read(completed_fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    main_polls_.store(true, std::memory_order_release);
    hold.unlock();
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
    if (left.count() > 0) {
        timespec wait{static_cast<time_t>(left.count() / 1000000000),
                      static_cast<long>(left.count() % 1000000000)};
        pollfd fds[2] = {{link_->fd(), POLLIN, 0}, {completed_fd_, POLLIN, 0}};
        // An error waiting on the Link (a refusal the server's host sent
        // back) is taken off it by draining too, or the poll would spin.
        if (ppoll(fds, 2, &wait, nullptr) > 0 && fds[0].revents) drain();
    }
    main_polls_.store(false, std::memory_order_release);
    hold.lock();
}

uint16_t Driver::marker() {
    read_settings_once();
    if (t_disabled) return marker_.value(marker_.index(Clock::now()));
    std::unique_lock<std::mutex> hold(mu_);
    Clock::time_point now = Clock::now();
    int64_t tick = marker_.index(now);
    uint64_t activity = activity_.load(std::memory_order_relaxed);
    if (marker_polled_ && tick == marker_tick_ && completions_ == marker_seen_ &&
        activity == marker_activity_) {
        Clock::time_point until = marker_.begins(tick + 1, now);
        while (tick == marker_tick_ && completions_ == marker_seen_) {
            sleep_until(hold, until);
            now = Clock::now();
            tick = marker_.index(now);
            // The boundary, rounded, may fall a hair short of the tick.
            if (now >= until) until = now + std::chrono::microseconds(1);
        }
    }
    marker_polled_ = true;
    marker_tick_ = tick;
    marker_seen_ = completions_;
    marker_activity_ = activity;
    return marker_.value(tick);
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

uint16_t IPXGetIntervalMarker() { return driver().marker(); }

void disable_interrupts() {
    if (t_disabled++ == 0) driver().lock().lock();
}

void enable_interrupts() {
    if (t_disabled == 0) return;
    if (--t_disabled == 0) driver().lock().unlock();
}
