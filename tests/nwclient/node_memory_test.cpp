// The remembered nodes of the tunnel servers: a line for each node, claimed
// by one carrier at a time, kept from one run to the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "node_memory.h"

namespace {

using Node = std::array<uint8_t, 6>;
using Network = std::array<uint8_t, 4>;

// The port is given in host order and tells servers apart, since the address is the same loopback
// for all: 213 is the 00d5 seen in the file's lines.
sockaddr_in server(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

class NodeMemory : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/nwclient-nodes-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // Points the memory file into the fresh directory, so that a test neither reads nor
        // changes the nodes of the user running it.
        setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(dir_);
    }
    std::string file() const {
        std::ifstream in(nwclient::node_memory_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
};

TEST_F(NodeMemory, AtOnceNeverTheSameNodeInTurnTheSameAgain) {
    EXPECT_EQ(nwclient::node_memory_path(), dir_ + "/zezur-tools/tunnel-nodes");
    const Node a{127, 0, 0, 1, 0x10, 0x01}, b{127, 0, 0, 1, 0x10, 0x02};
    const Network net{0, 0, 0, 1};
    {
        // Both claims are alive at once, so each must hold a line of its own; the inner block ends
        // them, while the lines they kept stay in the file.
        nwclient::NodeClaim first(server(213)), second(server(213));
        EXPECT_FALSE(first.remembered());
        EXPECT_FALSE(second.remembered());
        first.keep(net, a);
        second.keep(net, b);
        // Both taken: a third finds none free, nor does it free one.
        nwclient::NodeClaim third(server(213));
        EXPECT_FALSE(third.remembered());
        EXPECT_FALSE(third.take_freed());
    }
    // A line is server address and port, then network and node, in hex. The third claim kept
    // nothing, so its line is still all zeros.
    EXPECT_EQ(file(), "7f000001:00d5 00000001:7f0000011001\n"
                      "7f000001:00d5 00000001:7f0000011002\n"
                      "00000000:0000 00000000:000000000000\n");
    // Held in an optional so that it can be ended before the others, by the reset below.
    std::optional<nwclient::NodeClaim> one(server(213));
    ASSERT_TRUE(one->remembered());
    EXPECT_EQ(one->node(), a);
    EXPECT_EQ(one->network(), net);
    nwclient::NodeClaim two(server(213));
    ASSERT_TRUE(two.remembered());
    EXPECT_EQ(two.node(), b);
    // Another server knows neither node.
    nwclient::NodeClaim other(server(214));
    EXPECT_FALSE(other.remembered());
    nwclient::NodeClaim waiting(server(213));
    EXPECT_FALSE(waiting.remembered());
    // Both remembered nodes are still held by the first two claims, so there is nothing to take
    // yet.
    EXPECT_FALSE(waiting.take_freed());
    // One that ends gives its node to one that waits.
    one.reset();
    ASSERT_TRUE(waiting.take_freed());
    EXPECT_EQ(waiting.node(), a);
}

TEST_F(NodeMemory, AFileOfGarbageIsBlankLines) {
    std::filesystem::create_directories(dir_ + "/zezur-tools");
    // A kept line is 36 characters with its newline, so 100 characters without one are not even a
    // whole number of lines.
    std::ofstream(nwclient::node_memory_path()) << std::string(100, 'x');
    nwclient::NodeClaim claim(server(213));
    EXPECT_FALSE(claim.remembered());
    claim.keep({}, {127, 0, 0, 1, 0, 1});
    // The first claim is still alive and holds the node it kept, so a second one for the same
    // server starts without a node.
    nwclient::NodeClaim again(server(213));
    EXPECT_FALSE(again.remembered());
}

TEST_F(NodeMemory, NoPlaceForTheFileRemembersNothing) {
    unsetenv("XDG_RUNTIME_DIR");
    // The cache directory named here is an ordinary file, so no directory or memory file can be
    // made beneath it.
    setenv("XDG_CACHE_HOME", (dir_ + "/file").c_str(), 1);
    std::ofstream(dir_ + "/file") << "not a directory";
    nwclient::NodeClaim claim(server(213));
    claim.keep({}, {127, 0, 0, 1, 0, 1});
    // The claim still has its node for as long as it lives, though nothing could be written; only
    // the next claim finds nothing.
    EXPECT_TRUE(claim.remembered());
    nwclient::NodeClaim again(server(213));
    EXPECT_FALSE(again.remembered());
    // TearDown clears only XDG_RUNTIME_DIR, so this variable has to be cleared here or it would
    // reach later tests.
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace
