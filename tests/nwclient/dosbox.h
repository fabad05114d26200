// DOSBox's own IPX tunnelling server, started headless for a test and
// stopped by its process id.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nwtest {

// Finds an installed DOSBox and runs it as a background IPX server for as long as a DosboxServer
// object lives. The constructor picks a loopback UDP port, writes a config that starts the server
// on it in a temporary directory, then forks and executes the binary. Tests reach it through
// host_port(), and the destructor kills the process and removes the directory.
inline std::string find_dosbox() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/games"}) {
        std::string path = std::string(dir) + "/dosbox";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// A UDP port that nothing holds at the moment.
inline uint16_t free_udp_port() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, so the kernel picks an unused port, which getsockname then reads
    // back.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

class DosboxServer {
public:
    explicit DosboxServer(const std::string& binary) : port_(free_udp_port()) {
        char dir[] = "/tmp/nwclient-dosbox-XXXXXX";
        if (!mkdtemp(dir)) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        dir_ = dir;
        std::string conf = dir_ + "/dosbox.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the fork.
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
            // Reached only if execl fails; _exit skips the exit handlers and stdio buffers
            // inherited from the test process.
            _exit(127);
        }
    }
    ~DosboxServer() {
        // pid_ stays -1 when mkdtemp or fork failed, and kill(-1) would signal every process the
        // user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            // Reaping first means the server can no longer write to the directory being removed.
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

private:
    uint16_t port_;
    std::string dir_;
    pid_t pid_ = -1;
};

}  // namespace nwtest
