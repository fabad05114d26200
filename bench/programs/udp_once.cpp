// The least a program can do for what qnping does: send one request to a
// box and wait for its reply. The baseline of the whole-program figures.
//
//   udp_once IPV4 PORT [WAIT_MS]      default: 5000, qnping's 90 ticks
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zezur/protocol.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    int wait_ms = argc == 4 ? std::atoi(argv[3]) : 5000;
    sockaddr_in box{};
    box.sin_family = AF_INET;
    box.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &box.sin_addr) != 1) return 2;

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof me;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0)
        return 1;

    // An IPX packet, as the box takes it: the header, then AB 1C 30.
    uint8_t p[33] = {0xFF, 0xFF, 0, 33, 0, zezur::VSP_PACKET_TYPE};
    std::memcpy(p + 10, &box.sin_addr, 4);
    std::memcpy(p + 14, &box.sin_port, 2);
    p[16] = zezur::VSP_SOCKET >> 8;
    p[17] = zezur::VSP_SOCKET & 0xFF;
    std::memcpy(p + 22, &me.sin_addr, 4);
    std::memcpy(p + 26, &me.sin_port, 2);
    p[28] = 0x40;
    std::memcpy(p + 30, zezur::vsp_request3(zezur::VSP_GET_NETWORK).bytes, 3);
    sendto(fd, p, sizeof p, 0, reinterpret_cast<sockaddr*>(&box), sizeof box);

    pollfd w{fd, POLLIN, 0};
    uint8_t reply[576];
    if (poll(&w, 1, wait_ms) != 1 || recv(fd, reply, sizeof reply, 0) <= 0) return 1;
    return 0;
}
