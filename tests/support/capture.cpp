#include "capture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zt {

Capture::Capture(const NetnsPair& net, int host) {
    net.in(host, [&] {
        // A socket belongs to the namespace it was created in, so it is opened inside in() and
        // keeps seeing that side afterwards.
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(if_nametoindex(NetnsPair::kInterface));
        if (fd_ >= 0) bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    });
}

Capture::~Capture() {
    if (fd_ >= 0) close(fd_);
}

void Capture::take() {
    uint8_t frame[2048];
    ssize_t n;
    // The socket does not block, so recv fails once the queue is empty and ends the loop. Bytes 12
    // and 13 are the EtherType; 86 DD is IPv6.
    while ((n = recv(fd_, frame, sizeof frame, 0)) > 0)
        if (!(n >= 14 && frame[12] == 0x86 && frame[13] == 0xDD))
            frames_.emplace_back(frame, frame + n);
}

void Capture::write(const std::string& path) const { write_pcap(path, frames_); }

void write_pcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(1);   // Ethernet
    uint32_t second = 0;
    for (const auto& f : frames) {
        put32(second++);
        put32(0);
        put32(static_cast<uint32_t>(f.size()));
        put32(static_cast<uint32_t>(f.size()));
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
}

bool have_tshark() { return std::system("tshark -v >/dev/null 2>&1") == 0; }

std::string tshark_fields(const std::string& pcap, const std::vector<std::string>& fields) {
    std::string command = "tshark -r " + pcap + " -T fields -E separator=,";
    for (const std::string& f : fields) command += " -e " + f;
    command += " 2>/dev/null";
    std::string out;
    // If the command cannot run, the result is an empty string, as for a file without frames.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace zt
