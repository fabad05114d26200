/*
 * Builds two network namespaces and the veth link between them by running ip(8), and lets a test
 * run code inside either. The constructor stops at the first command that fails and leaves ok()
 * false, so tests check that before using the hosts. in() moves the calling thread alone and
 * brings it back afterwards.
 */
#include "netns.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace zt {

namespace {

bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The namespace file of this thread, to come back to.
class Here {
public:
    // A namespace belongs to a thread, hence thread-self: /proc/self would name the main thread's.
    Here() : fd_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {}
    ~Here() {
        if (fd_ >= 0) {
            setns(fd_, CLONE_NEWNET);
            close(fd_);
        }
    }
    Here(const Here&) = delete;
    Here& operator=(const Here&) = delete;

private:
    int fd_;
};

}  // namespace

std::string NetnsPair::unavailable() {
    if (geteuid() != 0) return "network namespaces need root";
    if (!shell("ip -V")) return "ip(8) is not installed";
    return "";
}

NetnsPair::NetnsPair() {
    static std::atomic<int> count{0};
    // Process id and counter keep names apart: the first pair of process 123 is zt123-0a and
    // zt123-0b.
    std::string stem = "zt" + std::to_string(getpid()) + "-" + std::to_string(count++);
    names_ = {stem + "a", stem + "b"};
    ok_ = shell("ip netns add " + names_[0]) && shell("ip netns add " + names_[1]) &&
          shell("ip link add " + std::string(kInterface) + " netns " + names_[0] +
                " address 02:00:00:00:00:0a type veth peer name " + kInterface + " netns " +
                names_[1] + " address 02:00:00:00:00:0b");
    for (int host = 0; host < 2 && ok_; ++host)
        ok_ = ip(host, std::string("link set ") + kInterface + " up") && ip(host, "link set lo up");
}

NetnsPair::~NetnsPair() {
    // The pair goes with the first namespace.
    for (const std::string& name : names_) shell("ip netns delete " + name);
}

// Must match the addresses the constructor gives the link's ends.
std::array<uint8_t, 6> NetnsPair::mac(int host) const {
    return {0x02, 0, 0, 0, 0, static_cast<uint8_t>(host == 0 ? 0x0a : 0x0b)};
}

bool NetnsPair::ip(int host, const std::string& args) const {
    return shell("ip -n " + names_[host] + " " + args);
}

void NetnsPair::in(int host, const std::function<void()>& body) const {
    // Declared before the switch, so its destructor restores the old namespace even when body
    // throws.
    Here back;
    int fd = open(("/run/netns/" + names_[host]).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int rc = setns(fd, CLONE_NEWNET);
    close(fd);
    if (rc == 0) body();
}

}  // namespace zt
