// The nodes that tunnel servers assigned this user's programs, kept from
// one run to the next. A server such as DOSBox's has a fixed number of
// client slots and never frees one, but gives a slot back to a
// registration whose source node is the node it assigned there before; a
// program that registers with a remembered node therefore wears out no
// slot.
//
// The memory is one small file of fixed-width lines, one a node:
//   SSSSSSSS:PPPP NNNNNNNN:NNNNNNNNNNNN
// the server's IPv4 address and UDP port, then the network and node it
// assigned, in hex. A line is claimed with a lock on its bytes, held for as
// long as the program runs and released by the system when it ends, so
// that programs running at once never register with the same node. A line
// of zeros (or one that does not parse) is free for any server.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <netinet/in.h>

namespace nwclient {

// Where the memory lives: $XDG_RUNTIME_DIR/zezur-tools/tunnel-nodes, else
// $XDG_CACHE_HOME/zezur-tools/tunnel-nodes, else
// $HOME/.cache/zezur-tools/tunnel-nodes; empty when none of them is set.
std::string node_memory_path();

// One claimed line of the memory, for one server; released when destroyed.
// Without a usable file it claims nothing and remembers nothing, and the
// program registers as if no node had ever been assigned.
class NodeClaim {
public:
    explicit NodeClaim(const sockaddr_in& server);
    ~NodeClaim();
    NodeClaim(const NodeClaim&) = delete;
    NodeClaim& operator=(const NodeClaim&) = delete;

    // Whether the claimed line holds a node this server assigned before.
    bool remembered() const { return remembered_; }
    const std::array<uint8_t, 4>& network() const { return network_; }
    const std::array<uint8_t, 6>& node() const { return node_; }

    // With no remembered node claimed: claims one that a program which
    // has ended since left free, giving up the blank line. True when it did.
    bool take_freed();

    // Writes the node the server assigned in the claimed line.
    void keep(const std::array<uint8_t, 4>& network, const std::array<uint8_t, 6>& node);

private:
    bool scan(bool remembered_only);
    bool lock(std::size_t line, bool on);

    std::array<uint8_t, 4> server_ip_{};
    uint16_t server_port_ = 0;
    int fd_ = -1;
    bool claimed_ = false;
    std::size_t line_ = 0;
    bool remembered_ = false;
    std::array<uint8_t, 4> network_{};
    std::array<uint8_t, 6> node_{};
};

}  // namespace nwclient
