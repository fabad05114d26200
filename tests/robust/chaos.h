// A tunnel server of our own that forwards IPX packets between its clients
// the way a bad network would: it loses some, holds others back for a
// while, so that they overtake each other, and sends some twice. The
// programs and zezur-sim both register with it (IPX_SERVER), so every
// request and every reply crosses it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <netinet/in.h>

namespace rt {

struct Weather {
    double loss = 0;        // chance that a packet is lost
    double duplicate = 0;   // chance that a packet that goes through goes twice
    int max_delay_ms = 0;   // each copy leaves 0 to max_delay_ms after it came
    uint32_t seed = 1;
};

struct Counts {
    long forwarded = 0, lost = 0, duplicated = 0, registrations = 0;
};

class Chaos {
public:
    explicit Chaos(const Weather& weather);
    ~Chaos();
    Chaos(const Chaos&) = delete;
    Chaos& operator=(const Chaos&) = delete;

    // Changes the weather from the next packet on.
    void set_weather(const Weather& weather);
    // "127.0.0.1:PORT", for IPX_SERVER.
    std::string host_port() const;
    // The server goes away: its socket is closed, and packets still held
    // back are never sent. Clients registered with it hear nothing more.
    void stop();
    Counts counts() const;

private:
    void serve();

    Weather weather_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    sockaddr_in address_{};
    mutable std::mutex mutex_;
    Counts counts_;
    std::thread thread_;
};

}  // namespace rt
