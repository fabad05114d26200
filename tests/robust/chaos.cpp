// The bad network: a tunnel server whose forwarding loses, delays,
// reorders and duplicates packets. Registrations are always answered at
// once, so that every run starts; the weather falls only on the packets
// that clients send each other.
#include "chaos.h"

#include <array>
#include <chrono>
#include <map>
#include <random>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nwclient/carrier.h"
#include "nwclient/udp.h"

namespace rt {

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    std::vector<uint8_t> datagram;
    sockaddr_in to;
};

}  // namespace

Chaos::Chaos(const Weather& weather) : weather_(weather) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // address_ still has port 0 here, so the kernel picks a free one and getsockname writes it
    // back. host_port() and serve() both read it, so the thread starts only after this.
    bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    socklen_t len = sizeof address_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len);
    // A large receive buffer: the weather, not the kernel, decides losses.
    int room = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
}

Chaos::~Chaos() { stop(); }

// A second call, such as the destructor's after an explicit stop, finds no joinable thread and
// returns. The join comes before the closes so that serve() never uses a closed descriptor.
void Chaos::stop() {
    if (!thread_.joinable()) return;
    char c = 1;
    if (write(wake_[1], &c, 1) != 1) {
    }
    thread_.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
    fd_ = wake_[0] = wake_[1] = -1;
}

std::string Chaos::host_port() const {
    return "127.0.0.1:" + std::to_string(ntohs(address_.sin_port));
}

void Chaos::set_weather(const Weather& weather) {
    std::lock_guard<std::mutex> lock(mutex_);
    weather_ = weather;
}

Counts Chaos::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

void Chaos::serve() {
    std::mt19937 random;
    uint32_t seeded = 0;
    std::uniform_real_distribution<double> chance(0, 1);
    // Ordered by departure time, so begin() is the next packet due; a multimap because two packets
    // may share one instant.
    std::multimap<Clock::time_point, Held> held;
    const std::array<uint8_t, 6> me = nwclient::udp_to_node(address_);
    const std::array<uint8_t, 6> zero{};

    for (;;) {
        int wait = -1;
        if (!held.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                held.begin()->first - Clock::now());
            // The cast drops fractions, so 2.7 ms left becomes 2 and the wait 3; without the extra
            // one, poll would wake early and spin.
            wait = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
        }
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(p, 2, wait);
        // Checked before due packets go out, so a stop discards whatever is still held.
        if (p[1].revents) return;

        for (auto now = Clock::now(); !held.empty() && held.begin()->first <= now;) {
            const Held& h = held.begin()->second;
            sendto(fd_, h.datagram.data(), h.datagram.size(), 0,
                   reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
            held.erase(held.begin());
        }

        // The socket does not block, so this reads until recvfrom fails on an empty queue, then
        // goes back to poll.
        for (;;) {
            uint8_t datagram[1024];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, datagram, sizeof datagram, 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            nwclient::Packet packet;
            if (!nwclient::parse_datagram({datagram, static_cast<std::size_t>(n)}, packet))
                continue;
            // A registration: the reply's destination is the node made from the sender's UDP
            // address. Forwarding turns such a node back into an address, so no list of clients is
            // kept.
            if (packet.destination.socket == 2 && packet.destination.node == zero) {
                nwclient::NodeAddress to{{}, nwclient::udp_to_node(from), 2};
                nwclient::NodeAddress server{{}, me, 2};
                uint8_t reply[nwclient::kIpxHeaderSize];
                nwclient::build_datagram(0, to, server, {}, reply);
                sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from),
                       sizeof from);
                std::lock_guard<std::mutex> lock(mutex_);
                ++counts_.registrations;
                continue;
            }
            if (packet.destination.node == me) continue;   // answers to our pings

            std::lock_guard<std::mutex> lock(mutex_);
            // Reseeds only when the seed changes, so new weather with the same seed continues the
            // random sequence.
            if (seeded != weather_.seed) random.seed(seeded = weather_.seed);
            std::uniform_int_distribution<int> delay(0, weather_.max_delay_ms);
            // chance yields values from 0 up to but not including 1, so a loss of 0 drops nothing
            // and a loss of 1 drops everything.
            if (chance(random) < weather_.loss) {
                ++counts_.lost;
                continue;
            }
            int copies = chance(random) < weather_.duplicate ? 2 : 1;
            if (copies == 2) ++counts_.duplicated;
            ++counts_.forwarded;
            Held h{{datagram, datagram + n}, nwclient::node_to_udp(packet.destination.node)};
            // Each copy draws its own delay, which is what lets packets overtake: one that drew 15
            // ms leaves after one that came 3 ms later and drew 2.
            for (int c = 0; c < copies; ++c)
                held.emplace(Clock::now() + std::chrono::milliseconds(delay(random)), h);
        }
    }
}

}  // namespace rt
