// qnping and the emulator both registered with DOSBox's IPX tunnelling
// server, started headless on a free UDP port of this host.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "harness.h"
#include "nwclient/link.h"
#include "ping.h"

extern char** environ;

namespace {

constexpr const char* kDosbox = "/usr/bin/dosbox";

uint16_t free_udp_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// True once the server answers a registration sent to it.
bool server_answers(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    nwclient::NodeAddress none;
    none.socket = 2;
    uint8_t datagram[nwclient::kIpxHeaderSize];
    std::size_t n = nwclient::build_datagram(0, none, none, {}, datagram);
    sendto(fd, datagram, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    bool answered = poll(&p, 1, 200) > 0;
    close(fd);
    return answered;
}

class Dosbox {
public:
    Dosbox() {
        port_ = free_udp_port();
        std::string conf = dir_.write(
            "dosbox.conf",
            "[ipx]\nipx=true\n[autoexec]\nipxnet startserver " + std::to_string(port_) + "\n");
        std::string home = "HOME=" + dir_.path();
        std::vector<std::string> envs{home, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                      "PATH=/usr/bin:/bin"};
        std::vector<std::string> args{kDosbox, "-conf", conf, "-noconsole"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string log = dir_.file("dosbox.log");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        int rc = posix_spawn(&pid_, kDosbox, &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        for (int tries = 0; tries < 100 && !ready_; ++tries) ready_ = server_answers(port_);
    }
    ~Dosbox() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    bool ready() const { return ready_; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return zt::slurp(dir_.file("dosbox.log")); }

private:
    zt::TempDir dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace

TEST(PingTunnel, ThroughDosboxServer) {
    if (access(kDosbox, X_OK) != 0) GTEST_SKIP() << "no " << kDosbox;
    Dosbox dosbox;
    ASSERT_TRUE(dosbox.ready()) << dosbox.log();

    // The lab hands IPX_SERVER of our own environment to the emulator and
    // to every program it runs.
    setenv("IPX_SERVER", dosbox.server().c_str(), 1);
    {
        zt::Lab lab(R"({"boxes": [{"name": "PS-FAR", "network": {"machine_name": "FAR-HOST"}},
                                  {"name": "PS-DEAF", "silent": true}]})",
                    "");
        zt::Result r = zt::run("qnping", {lab.ping_address("PS-FAR")}, lab.env());
        EXPECT_EQ(r.out, pt::exists("FAR-HOST"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);

        r = zt::run("qnping", {}, lab.env(),
                    lab.ping_address("PS-DEAF").substr(0, 8) + "\n" +
                        lab.ping_address("PS-DEAF").substr(8) + "\n");
        EXPECT_EQ(r.out, pt::kNetworkPrompt + pt::kNodePrompt + pt::kAbsent);
        EXPECT_EQ(r.status, 0);
    }
    unsetenv("IPX_SERVER");
}
