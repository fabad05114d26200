// The least a program can do for what qnlist does over many boxes: ask each
// box of a list for its ports, at most WINDOW at once, on one UDP socket
// over poll(), and read each box's packets up to its closing one. The
// baseline of qnlist's parallel figure. Prints the number of boxes whose
// reply came whole; exit status 0 when every one did.
//
//   list_poller FILE WINDOW [WAIT_MS]     FILE: a line "UDP-PORT IPX-HEX" a box
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "benchkit.h"
#include "zezur/protocol.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    int window = std::atoi(argv[2]);
    int wait_ms = argc == 4 ? std::atoi(argv[3]) : 10000;
    std::vector<bench::LabBox> boxes;
    FILE* f = std::fopen(argv[1], "r");
    if (!f || window < 1) return 2;
    unsigned port;
    char hex[25];
    while (std::fscanf(f, "%u %24s", &port, hex) == 2) {
        bench::LabBox b;
        b.udp.sin_family = AF_INET;
        b.udp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        b.udp.sin_port = htons(static_cast<uint16_t>(port));
        for (int i = 0; i < 12; ++i) std::sscanf(hex + 2 * i, "%2hhx", &b.ipx[i]);
        boxes.push_back(b);
    }
    std::fclose(f);

    int fd = bench::udp_socket();
    if (fd < 0) return 1;
    // Which box a UDP port belongs to, and whether it is still being read.
    std::vector<int> by_port(65536, -1);
    for (std::size_t i = 0; i < boxes.size(); ++i)
        by_port[ntohs(boxes[i].udp.sin_port)] = static_cast<int>(i);
    std::vector<char> open(boxes.size(), 0);
    const uint8_t request[3] = {zezur::VSP_MAGIC >> 8, zezur::VSP_MAGIC & 0xFF,
                                zezur::VSP_PORT_LIST};
    std::size_t next = 0, whole = 0;
    int flying = 0;
    uint8_t packet[600];
    for (;;) {
        // As qnlist does, a few new requests between two reads.
        for (int sent = 0; sent < 16 && flying < window && next < boxes.size(); ++sent) {
            std::size_t n = bench::ipx_datagram(fd, boxes[next], request, sizeof request, packet);
            sendto(fd, packet, n, 0, reinterpret_cast<const sockaddr*>(&boxes[next].udp),
                   sizeof boxes[next].udp);
            open[next++] = 1;
            ++flying;
        }
        if (flying == 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1) break;
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, packet, sizeof packet, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            int i = by_port[ntohs(from.sin_port)];
            if (i < 0 || !open[i] || n <= 30) continue;
            if (packet[30] == 0) {
                open[i] = 0;
                --flying;
                ++whole;
            }
        }
    }
    std::printf("%zu\n", whole);
    return whole == boxes.size() ? 0 : 1;
}
