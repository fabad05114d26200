// The endpoint against a scripted box: sizes of what it accepts, a burst
// longer than its three blocks, what a request drops and whose answer a
// wait takes, the marker's wrap during a wait, and when a send looks up
// its first hop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "box.h"
#include "nwclient/driver_state.h"

using ipxtest::ScriptedBox;
using ipxtest::Bytes;
using ipxtest::bytes_of;
using ipxtest::kEnv;
using ipxtest::numbered;
using nwtest::expect_passes;

namespace {

int posted_blocks() {
    int n = 0;
    for (const ECB& ecb : irECBs) n += ecb.inUseFlag.load() != 0;
    return n;
}

int queued_blocks() {
    disable_interrupts();
    int n = 0;
    for (ECB* e = iecbqueueh.load(); e != nullptr; e = e->linkAddress) ++n;
    enable_interrupts();
    return n;
}

// A socket beside the endpoint's. The box sends to it last: once its block
// completes, the driver has dealt with every packet the box sent before.
class Fence {
public:
    Fence() {
        EXPECT_EQ(IPXOpenSocket(&socket_, 0), 0);
        ecb_.socketNumber = socket_;
        ecb_.fragmentCount = 2;
        ecb_.fragmentDescriptor[0] = {&header_, 30};
        ecb_.fragmentDescriptor[1] = {data_, sizeof data_};
        IPXListenForPacket(&ecb_);
    }
    ~Fence() { IPXCloseSocket(socket_); }
    void pass(ScriptedBox& box) {
        nwclient::NodeAddress at = ipxtest::endpoint();
        at.socket = IntSwap(socket_);
        box.send_to(at, Bytes{1});
        for (int i = 0; i < 20000 && ecb_.inUseFlag.load() != 0; ++i) IPXRelinquishControl();
        ASSERT_EQ(ecb_.inUseFlag.load(), 0) << "the fence packet never came";
    }

private:
    uint16_t socket_ = 0;
    ECB ecb_{};
    IPXHeader header_{};
    uint8_t data_[16];
};

int16_t receive(Bytes& into) {
    into.assign(IPX_BUFSIZE, 0xEE);
    return IPXReceive(into.data(), IPX_BUFSIZE, &tmpaddress);
}

// The suite runs once more with the driver completing within its calls.
void open_endpoint() {
    if (std::getenv("ENDPOINT_WITHIN_CALLS")) IPXCompleteWithinCalls();
    ASSERT_EQ(IPXInitialize(), 0);
    ASSERT_EQ(IPXSocket(0), 0);
}

}  // namespace

TEST(Endpoint, NothingQueuedBeforeTheFirstSocket) {
    expect_passes(kEnv, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        EXPECT_EQ(IPXDatap(), 0);
    });
}

TEST(Endpoint, OpensADynamicSocketWithThreeBlocksPosted) {
    expect_passes(kEnv, [] {
        open_endpoint();
        EXPECT_NE(isocket, 0);
        EXPECT_EQ(isHeader.packetType, 4);
        uint8_t zero[12]{};
        EXPECT_EQ(std::memcmp(isHeader.destNetwork, zero, 4), 0);
        EXPECT_EQ(std::memcmp(isHeader.destNode, zero, 6), 0);
        EXPECT_EQ(isHeader.destSocket, 0);
        EXPECT_EQ(posted_blocks(), 3);
        EXPECT_EQ(IPXDatap(), 0);

        // Opened again while open, it keeps the socket and its blocks.
        uint16_t socket = isocket;
        EXPECT_EQ(IPXSocket(0), 0);
        EXPECT_EQ(isocket, socket);
        EXPECT_EQ(posted_blocks(), 3);
        ScriptedBox box;
        box.send(Bytes{7});
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        Bytes got;
        EXPECT_EQ(receive(got), 1);
        EXPECT_EQ(got[0], 7);
        EXPECT_EQ(IPXDatap(), 0);
        EXPECT_EQ(posted_blocks(), 3);
    });
}

TEST(Endpoint, RefusedSocketLeavesNothingPosted) {
    expect_passes({{"IPX_ADDRESS", "192.0.2.1"}}, [] {
        EXPECT_NE(IPXInitialize(), 0);
        EXPECT_EQ(IPXSocket(0), -1);
        EXPECT_EQ(isocket, 0);
        EXPECT_EQ(posted_blocks(), 0);
        EXPECT_EQ(IPXDatap(), 0);
    });
}

TEST(Endpoint, AcceptsWhatFitsAndKeepsItsBlocks) {
    expect_passes(kEnv, [] {
        open_endpoint();
        ScriptedBox box;

        box.send(numbered(1, 534));
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        Bytes got;
        ASSERT_EQ(receive(got), 534);
        EXPECT_EQ(got, numbered(1, 534));
        EXPECT_EQ(std::memcmp(tmpaddress.node, box.node().data(), 6), 0);
        EXPECT_EQ(get_be16(tmpaddress.socket), VSP_SOCKET);

        // Too long for the block, too long for the room, and empty: the
        // caller's buffer is never touched.
        uint8_t buf[IPX_BUFSIZE];
        std::memset(buf, 0x5A, sizeof buf);
        box.send(numbered(2, 535));
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        std::memset(&tmpaddress, 0, sizeof tmpaddress);
        EXPECT_EQ(IPXReceive(buf, sizeof buf, &tmpaddress), -1);
        EXPECT_EQ(std::memcmp(tmpaddress.node, box.node().data(), 6), 0);

        box.send(numbered(3, 20));
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        EXPECT_EQ(IPXReceive(buf, 19, &tmpaddress), -1);

        box.send(Bytes{});
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        EXPECT_EQ(IPXReceive(buf, sizeof buf, &tmpaddress), 0);
        for (uint8_t b : buf) ASSERT_EQ(b, 0x5A);

        // All three blocks are posted again: three packets in a row fit.
        EXPECT_EQ(posted_blocks(), 3);
        Fence fence;
        for (uint8_t id = 4; id <= 6; ++id) box.send(numbered(id, 10));
        fence.pass(box);
        EXPECT_EQ(queued_blocks(), 3);
        for (uint8_t id = 4; id <= 6; ++id) {
            ASSERT_EQ(receive(got), 10);
            EXPECT_EQ(got[0], id);
        }
    });
}

// A reply longer than the three blocks, sent back to back before the
// program looks: the driver holds what the blocks cannot take yet, and the
// endpoint reads all of it in order. Only beyond the driver's hold of 64
// is a packet lost.
TEST(Endpoint, BurstBeyondTheQueuedBlocksIsHeld) {
    struct Case {
        int sent, read;
    };
    for (Case c : {Case{5, 5}, Case{70, 67}}) {
        SCOPED_TRACE(c.sent);
        expect_passes(kEnv, [c] {
            open_endpoint();
            ScriptedBox box;
            Fence fence;
            for (int id = 1; id <= c.sent; ++id) box.send(numbered(static_cast<uint8_t>(id), 4));
            fence.pass(box);
            EXPECT_EQ(queued_blocks(), 3);
            EXPECT_EQ(posted_blocks(), 0);
            EXPECT_EQ(nwclient::packets_lost(), static_cast<uint64_t>(c.sent - c.read));
            Bytes got;
            for (int id = 1; id <= c.read; ++id) {
                ASSERT_EQ(receive(got), 4);
                EXPECT_EQ(got[0], id);
            }
            EXPECT_EQ(IPXDatap(), 0);
            EXPECT_EQ(ipx_wait(20), -1);
        });
    }
}

// Before a request goes out, whatever came for the endpoint is dropped: a
// late reply still in the socket, a burst that took every block, and a
// stray after a reply read whole.
TEST(Exchange, WhatCameBeforeARequestIsDropped) {
    expect_passes(kEnv, [] {
        open_endpoint();
        ScriptedBox box;
        IPXAddress to = box.address();
        nwclient::Packet request;
        Bytes got;

        ipx_request(sbuffer, VSP_GET_NETWORK);
        EXPECT_EQ(ipx_send_request(sbuffer, 3, &to), 0);
        ASSERT_TRUE(box.take(request));
        EXPECT_EQ(ipx_wait(REPLY_LIMIT), -1);
        box.send(bytes_of("late"));

        ipx_request(sbuffer, VSP_VERSION);
        EXPECT_EQ(ipx_send_request(sbuffer, 3, &to), 0);
        EXPECT_EQ(IPXDatap(), 0);
        ASSERT_TRUE(box.take(request));
        EXPECT_EQ(request.data[2], VSP_VERSION);
        box.send(bytes_of("fresh"));
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        ASSERT_EQ(receive(got), 5);
        EXPECT_EQ(std::string(got.begin(), got.begin() + 5), "fresh");

        Fence fence;
        for (uint8_t id = 1; id <= 5; ++id) box.send(numbered(id, 4));
        fence.pass(box);
        EXPECT_EQ(IPXDatap(), 1);
        EXPECT_EQ(ipx_send_request(sbuffer, 3, &to), 0);
        EXPECT_EQ(IPXDatap(), 0);
        EXPECT_EQ(posted_blocks(), 3);
        box.send(bytes_of("next"));
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        ASSERT_EQ(receive(got), 4);
        EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "next");

        // After a reply read whole, a stray still in the kernel's buffer
        // when the next request goes out, which the driver that reads
        // arrival stamps drops as it takes it, after the request.
        for (const char* answer : {"again", "fresh"}) {
            box.send(bytes_of("stray"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(ipx_send_request(sbuffer, 3, &to), 0);
            ASSERT_TRUE(box.take(request));
            box.send(bytes_of(answer));
            ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
            ASSERT_EQ(receive(got), 5);
            EXPECT_EQ(std::string(got.begin(), got.begin() + 5), answer);
        }
    });
}

// A request's answer comes from the box asked: its node, on its network or
// on network 0. Anything else is dropped while the wait goes on; only the
// reset takes its answer from whoever sends it.
TEST(Exchange, OnlyTheBoxAskedAnswers) {
    expect_passes(kEnv, [] {
        open_endpoint();
        ScriptedBox asked, other;
        IPXAddress to = asked.address();
        Bytes got;

        ipx_request(sbuffer, VSP_GET_NETWORK);
        ASSERT_EQ(ipx_send_request(sbuffer, 3, &to), 0);
        other.send(bytes_of("other"));
        asked.send(bytes_of("mine"));
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        ASSERT_EQ(receive(got), 4);
        EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "mine");
        EXPECT_EQ(std::memcmp(tmpaddress.node, asked.node().data(), 6), 0);

        Fence fence;
        other.send(bytes_of("other"));
        fence.pass(other);
        EXPECT_EQ(ipx_wait_unsigned(20), -1);
        EXPECT_EQ(IPXDatap(), 0);

        // The box's bindery address names its network; its packets say 0.
        IPXAddress named = to;
        named.network[3] = 1;
        ipx_send_request(sbuffer, 3, &named);
        asked.send(bytes_of("here"));
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        ASSERT_EQ(receive(got), 4);

        ipx_request(sbuffer, VSP_RESET);
        ASSERT_EQ(ipx_send_reset(sbuffer, 3, &to), 0);
        other.send(bytes_of("back"));
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        ASSERT_EQ(receive(got), 4);
        EXPECT_EQ(std::memcmp(tmpaddress.node, other.node().data(), 6), 0);
    });
}

// The marker starts at 65500: a wait begun at once runs across the wrap.
struct Wait {
    const char* label;
    int (*wait)(uint16_t);
};

void PrintTo(const Wait& w, std::ostream* os) { *os << w.label; }

class WrapTest : public testing::TestWithParam<Wait> {};

TEST_P(WrapTest, WaitRunsItsFullLimitAcrossTheWrap) {
    auto wait = GetParam().wait;
    expect_passes(kEnv, [wait] {
        open_endpoint();
        uint16_t begin = IPXGetIntervalMarker();
        ASSERT_GE(begin, 65500);
        EXPECT_EQ(wait(100), -1);
        uint16_t end = IPXGetIntervalMarker();
        EXPECT_LT(end, begin);
        EXPECT_GT(static_cast<uint16_t>(end - begin), 100);
        EXPECT_LT(static_cast<uint16_t>(end - begin), 1000);
    });
}

INSTANTIATE_TEST_SUITE_P(Waits, WrapTest,
                         testing::Values(Wait{"Absolute", ipx_wait},
                                         Wait{"Unsigned", ipx_wait_unsigned}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Endpoint, WaitEndsAtOnceWhenAPacketIsQueued) {
    expect_passes(kEnv, [] {
        open_endpoint();
        ScriptedBox box;
        Fence fence;
        box.send(Bytes{1});
        fence.pass(box);
        uint16_t begin = IPXGetIntervalMarker();
        EXPECT_EQ(ipx_wait(REPLY_LIMIT), 0);
        EXPECT_EQ(ipx_wait_unsigned(REPLY_LIMIT), 0);
        EXPECT_LT(static_cast<uint16_t>(IPXGetIntervalMarker() - begin), 50);
    });
}

TEST(Endpoint, FirstHopIsLookedUpOnlyForANewDestination) {
    expect_passes(kEnv, [] {
        open_endpoint();
        ScriptedBox a, b;
        IPXAddress to_a = a.address(), to_a2 = a.address(0x8117), to_b = b.address();
        const uint8_t* hop = isECB.immediateAddress;
        auto scribble = [] { std::memset(isECB.immediateAddress, 0xEE, 6); };
        const uint8_t scribbled[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        nwclient::Packet got;

        EXPECT_EQ(IPXSend("x", 1, &to_a, SEND_LIMIT), 0);
        EXPECT_EQ(std::memcmp(hop, a.node().data(), 6), 0);
        scribble();
        EXPECT_EQ(IPXSend("x", 1, &to_a, SEND_LIMIT), 0);
        EXPECT_EQ(std::memcmp(hop, scribbled, 6), 0);
        EXPECT_EQ(IPXSend("x", 1, &to_a2, SEND_LIMIT), 0);
        EXPECT_EQ(std::memcmp(hop, a.node().data(), 6), 0);
        for (uint16_t socket : {0x8116, 0x8116, 0x8117}) {
            ASSERT_TRUE(a.take(got));
            EXPECT_EQ(got.destination.socket, socket);
        }

        scribble();
        EXPECT_EQ(IPXSend("x", 1, &to_b, 0), 0);
        EXPECT_EQ(std::memcmp(hop, b.node().data(), 6), 0);
        ASSERT_TRUE(b.take(got));

        // No route to a node on port 0: nothing goes out, and the header
        // keeps the last destination, so the next send to it skips the
        // lookup again.
        IPXAddress nowhere = to_b;
        nowhere.node[4] = nowhere.node[5] = 0;
        EXPECT_EQ(IPXSend("x", 1, &nowhere, SEND_LIMIT), -1);
        EXPECT_EQ(std::memcmp(isHeader.destNode, to_b.node, 6), 0);
        scribble();
        EXPECT_EQ(IPXSend("y", 1, &to_b, 0xFFFF), 0);
        EXPECT_EQ(std::memcmp(hop, scribbled, 6), 0);
        ASSERT_TRUE(b.take(got));
        EXPECT_EQ(got.data[0], 'y');
    });
}

TEST(Endpoint, CloseLeavesTheQueueForTheNextSocket) {
    expect_passes(kEnv, [] {
        open_endpoint();
        ScriptedBox box;
        Fence fence;
        box.send(Bytes{1});
        box.send(Bytes{2});
        fence.pass(box);
        IPXClose();
        EXPECT_EQ(isocket, 0);
        EXPECT_EQ(posted_blocks(), 0);
        EXPECT_EQ(IPXDatap(), 1);
        EXPECT_EQ(queued_blocks(), 2);

        ASSERT_EQ(IPXSocket(0), 0);
        EXPECT_EQ(IPXDatap(), 0);
        EXPECT_EQ(posted_blocks(), 3);
        box.send(Bytes{3});
        ASSERT_EQ(ipx_wait(REPLY_LIMIT), 0);
        Bytes got;
        ASSERT_EQ(receive(got), 1);
        EXPECT_EQ(got[0], 3);
    });
}
