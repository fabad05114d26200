// DOSBox's own IPX tunnelling server, started headless for a test and
// stopped by its process id. DOSBox takes a while to start, longest on a
// busy machine (a full suite on every core has taken it past 30 seconds),
// so the constructor returns once the server answers a registration
// (ready()), or gives up after 90 seconds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "nwclient/carrier.h"
#include "nwclient/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nwtest {

inline std::string find_dosbox() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/games"}) {
        std::string path = std::string(dir) + "/dosbox";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// A socket of this type (SOCK_DGRAM, SOCK_STREAM) bound to a loopback port
// that the system picks, and that port.
inline int bound_loopback(int type, uint16_t& port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback port of this socket type that nothing holds at the moment.
inline uint16_t free_loopback_port(int type) {
    uint16_t port = 0;
    close(bound_loopback(type, port));
    return port;
}

inline uint16_t free_udp_port() { return free_loopback_port(SOCK_DGRAM); }

class DosboxServer {
public:
    explicit DosboxServer(const std::string& binary) : port_(server_port()) {
        char dir[] = "/tmp/nwclient-dosbox-XXXXXX";
        if (!mkdtemp(dir)) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        dir_ = dir;
        std::string conf = dir_ + "/dosbox.conf";
        std::ofstream(conf) << "[ipx]\nipx=true\n[autoexec]\nipxnet startserver " << port_
                            << "\n";
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            setenv("HOME", dir_.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            execl(binary.c_str(), "dosbox", "-conf", conf.c_str(), "-noconsole",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ready_ = answers();
    }
    ~DosboxServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    DosboxServer(const DosboxServer&) = delete;
    DosboxServer& operator=(const DosboxServer&) = delete;

    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }
    bool ready() const { return ready_; }

private:
    // A UDP port for the server, free now, below the kernel's ephemeral
    // range: DOSBox binds it only once it has started, seconds later on a
    // busy machine, and a port from that range could meanwhile be given to
    // any of the suite's programs and boxes, which the server's bind then
    // fails on.
    static uint16_t server_port() {
        static unsigned next = 22000 + static_cast<unsigned>(getpid()) % 9000;
        for (int tries = 0; tries < 9000; ++tries) {
            uint16_t port = static_cast<uint16_t>(22000 + next++ % 9000);
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (free) return port;
        }
        return free_udp_port();
    }

    // True when the server answers a registration within 90 seconds. One
    // socket asks once a second and hears every answer, however late: each
    // registration the server takes costs one of its 16 slots for good, so
    // a probe that gave up on a slow answer and asked again from a new
    // socket would fill the server on a loaded machine before it was ever
    // heard.
    bool answers() const {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port_);
        nwclient::NodeAddress none;
        none.socket = 2;
        uint8_t datagram[nwclient::kIpxHeaderSize];
        std::size_t n = nwclient::build_datagram(0, none, none, {}, datagram);
        bool answered = false;
        for (int second = 0; second < 90 && !answered; ++second) {
            sendto(fd, datagram, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            pollfd p{fd, POLLIN, 0};
            // A refusal (nothing listens yet) shows as an error on the
            // socket: take it off and wait out the second.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!answered && std::chrono::steady_clock::now() < until) {
                int rc = poll(&p, 1, 50);
                if (rc <= 0) continue;
                uint8_t reply[64];
                answered = recv(fd, reply, sizeof reply, MSG_DONTWAIT) >= 0;
                if (!answered) usleep(50000);
            }
        }
        close(fd);
        return answered;
    }

    uint16_t port_;
    std::string dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace nwtest
