// The IPX driver behind the NetWare C Interface: sockets, receive blocks
// and their completion routines, sends, routes, the interval marker and the
// settings' verdict. Each case runs in a child of its own (child.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include "child.h"
#include "dosbox.h"
#include "fake_server.h"
#include "nwclient/carrier.h"
#include "nwclient/driver_state.h"
#include "nwclient/nwipx.h"
#include "nwclient/udp.h"

using nwclient::Carrier;
using nwclient::NodeAddress;
using nwclient::Packet;
using nwtest::in_child;

namespace {

using Env = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

std::atomic<int> esr_calls{0};
std::atomic<ECB*> esr_last{nullptr};

void count_esr(ECB* ecb) {
    esr_last = ecb;
    ++esr_calls;
}

// A receive block as the programs keep one: header and a data buffer.
struct Block {
    ECB ecb{};
    IPXHeader header{};
    uint8_t data[534]{};
    Block(uint16_t socket, ESRRoutine esr = count_esr, uint16_t room = 534) {
        ecb.ESRAddress = esr;
        ecb.socketNumber = socket;
        ecb.fragmentCount = 2;
        ecb.fragmentDescriptor[0] = {&header, 30};
        ecb.fragmentDescriptor[1] = {data, room};
    }
};

// Waits, as a program does, until the driver lets go of the block.
bool wait_free(const ECB& ecb, int ms = 2000) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (ecb.inUseFlag.load(std::memory_order_acquire)) {
        if (Clock::now() > until) return false;
        IPXRelinquishControl();
    }
    return true;
}

bool wait_esr_calls(int n) {
    auto until = Clock::now() + std::chrono::seconds(2);
    while (esr_calls < n) {
        if (Clock::now() > until) return false;
        IPXRelinquishControl();
    }
    return true;
}

NodeAddress our_address(uint16_t socket_be) {
    uint8_t a[10];
    IPXGetInternetworkAddress(a);
    NodeAddress n;
    std::memcpy(n.network.data(), a, 4);
    std::memcpy(n.node.data(), a + 4, 6);
    n.socket = ntohs(socket_be);
    return n;
}

std::unique_ptr<Carrier> peer() {
    std::unique_ptr<Carrier> link;
    nwclient::Status s = nwclient::open_carrier(nwclient::Settings{}, {}, &link);
    EXPECT_TRUE(link) << s.message();
    return link;
}

bool take(Carrier& link, Packet& out, int ms = 2000) {
    for (;;) {
        pollfd p{link.fd(), POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        if (link.receive(out)) return true;
    }
}

void send_from(Carrier& link, uint16_t socket_be, const std::string& data) {
    ASSERT_TRUE(link.send(4, our_address(socket_be), 0x8116,
                          {reinterpret_cast<const uint8_t*>(data.data()), data.size()}));
}

// Three blocks posted on socket s, each with the completion routine esr.
std::vector<std::unique_ptr<Block>> post_three(uint16_t s, ESRRoutine esr) {
    std::vector<std::unique_ptr<Block>> blocks;
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(std::make_unique<Block>(s, esr));
        IPXListenForPacket(&blocks.back()->ecb);
    }
    return blocks;
}

// A burst of 70 numbered packets to s, then one to probe: once probe's
// block completes, the driver has dealt with the whole burst.
void send_burst(Carrier& link, uint16_t s, uint16_t probe) {
    for (int i = 1; i <= 70; ++i) send_from(link, s, "#" + std::to_string(i));
    send_from(link, probe, "last");
}

// What the blocks take over 30 rounds, in order, each read as it completes
// and posted again, as a program reads them.
std::vector<std::string> take_in_order(std::vector<std::unique_ptr<Block>>& blocks) {
    std::vector<std::string> got;
    for (int round = 0; round < 30; ++round) {
        for (auto& b : blocks) {
            if (b->ecb.inUseFlag.load() != 0) continue;
            if (b->ecb.completionCode == IPX_CC_OK)
                got.emplace_back(reinterpret_cast<const char*>(b->data),
                                 ntohs(b->header.length) - 30);
            IPXListenForPacket(&b->ecb);
        }
    }
    return got;
}

uint16_t open_dynamic() {
    uint16_t s = 0;
    EXPECT_EQ(IPXOpenSocket(&s, 0), 0);
    return s;
}

const Env kFast = {{"IPX_TICK_HZ", "1000"}};

TEST(Driver, OpensAndClosesSockets) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t a = open_dynamic(), b = open_dynamic();
        EXPECT_GE(ntohs(a), 0x4000);
        EXPECT_LE(ntohs(a), 0x7FFF);
        EXPECT_NE(a, b);
        uint16_t same = a;
        EXPECT_NE(IPXOpenSocket(&same, 0), 0);   // already open
        uint16_t fixed = htons(0x8116);
        EXPECT_EQ(IPXOpenSocket(&fixed, 0), 0);
        EXPECT_EQ(fixed, htons(0x8116));
        IPXCloseSocket(a);
        same = a;
        EXPECT_EQ(IPXOpenSocket(&same, 0), 0);   // free again
        IPXCloseSocket(0x1234);                  // not open: nothing happens
    });
}

TEST(Driver, PostedBlockCompletesAndItsRoutineRuns) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block b(s);
        IPXListenForPacket(&b.ecb);
        EXPECT_NE(b.ecb.inUseFlag.load(), 0);
        auto p = peer();
        send_from(*p, s, std::string("\x00hello", 6));
        ASSERT_TRUE(wait_free(b.ecb));
        ASSERT_TRUE(wait_esr_calls(1));
        EXPECT_EQ(esr_last.load(), &b.ecb);
        EXPECT_EQ(b.ecb.completionCode, IPX_CC_OK);
        EXPECT_EQ(IntSwap(b.header.length), 36);
        EXPECT_EQ(b.header.packetType, 4);
        EXPECT_EQ(std::memcmp(b.header.sourceNode, p->node().data(), 6), 0);
        EXPECT_EQ(b.header.sourceSocket, htons(0x8116));
        EXPECT_EQ(b.header.destSocket, s);
        EXPECT_EQ(std::memcmp(b.ecb.immediateAddress, p->node().data(), 6), 0);
        EXPECT_EQ(std::memcmp(b.data, "\x00hello", 6), 0);
    });
}

TEST(Driver, CompletionWaitsWhileInterruptsAreDisabled) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block b(s);
        IPXListenForPacket(&b.ecb);
        auto p = peer();
        disable_interrupts();
        send_from(*p, s, "x");
        usleep(50000);
        EXPECT_NE(b.ecb.inUseFlag.load(), 0);
        EXPECT_EQ(esr_calls.load(), 0);
        enable_interrupts();
        ASSERT_TRUE(wait_esr_calls(1));
        EXPECT_EQ(b.ecb.inUseFlag.load(), 0);
    });
}

TEST(Driver, EndsCleanlyWithInterruptsDisabled) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block b(s);
        IPXListenForPacket(&b.ecb);
        auto p = peer();
        disable_interrupts();
        send_from(*p, s, "pending");
        usleep(20000);
        // exit() now: the driver must shut down with a packet pending.
    });
}

// A completion routine may post its block again from within the interrupt:
// the next packet then finds it, and each one passes through the routine.
char reposted_seen[4];
std::atomic<int> reposted_calls{0};

void post_again(ECB* ecb) {
    int n = reposted_calls.load();
    if (n < 4) reposted_seen[n] = *static_cast<char*>(ecb->fragmentDescriptor[1].address);
    reposted_calls = n + 1;
    IPXListenForPacket(ecb);
}

TEST(Driver, ACompletionRoutineMayPostItsBlockAgain) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block b(s, post_again);
        IPXListenForPacket(&b.ecb);
        auto p = peer();
        for (const char* data : {"1", "2", "3"}) send_from(*p, s, data);
        // No IPX call while it waits: the routine runs in the interrupt.
        auto until = Clock::now() + std::chrono::seconds(2);
        while (reposted_calls < 3 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(reposted_calls.load(), 3);
        EXPECT_EQ(std::string(reposted_seen, 3), "123");
        EXPECT_NE(b.ecb.inUseFlag.load(), 0);   // listening once more
    });
}

// ThreadSanitizer holds a signal back until the interrupted call returns.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsWaitForTheCall = true;
#else
constexpr bool kSignalsWaitForTheCall = false;
#endif

// A packet completes its block while the main line sits in a system call
// of its own, as a program waiting at a prompt does, and the call goes on
// undisturbed: a read of the terminal must not end early for it.
TEST(Driver, PacketCompletesWhileTheMainLineIsBlockedAndTheCallGoesOn) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block b(s);
        IPXListenForPacket(&b.ecb);
        auto p = peer();
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        std::atomic<bool> completed_first{false};
        std::thread other([&] {
            send_from(*p, s, "late");
            auto until = Clock::now() + std::chrono::seconds(kSignalsWaitForTheCall ? 0 : 2);
            while (esr_calls == 0 && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            completed_first = esr_calls == 1;
            // The main line is still in its read: it has made no IPX call.
            EXPECT_NE(write(pipe_fds[1], "k", 1), -1);
        });
        char c = 0;
        ssize_t n = read(pipe_fds[0], &c, 1);
        other.join();
        EXPECT_EQ(n, 1) << std::strerror(errno);
        EXPECT_EQ(c, 'k');
        if (!kSignalsWaitForTheCall) {
            EXPECT_TRUE(completed_first);
        }
        EXPECT_EQ(b.ecb.inUseFlag.load(), 0);
        EXPECT_EQ(std::memcmp(b.data, "late", 4), 0);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    });
}

// A program started with SIGIO blocked, as some parents leave the mask,
// still takes its packets by interrupt.
TEST(Driver, ABlockedSignalMaskIsNoHindrance) {
    nwtest::expect_passes(kFast, [] {
        sigset_t sigio;
        sigemptyset(&sigio);
        sigaddset(&sigio, SIGIO);
        ASSERT_EQ(sigprocmask(SIG_BLOCK, &sigio, nullptr), 0);
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block b(s);
        IPXListenForPacket(&b.ecb);
        auto p = peer();
        send_from(*p, s, "x");
        // No IPX call while it waits: only the interrupt can complete it.
        auto until = Clock::now() + std::chrono::seconds(2);
        while (b.ecb.inUseFlag.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(b.ecb.inUseFlag.load(), 0);
        EXPECT_EQ(esr_calls.load(), 1);
    });
}

TEST(Driver, PacketLargerThanTheBlockOverflows) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block small(s, count_esr, 10), exact(s, count_esr, 11);
        IPXListenForPacket(&small.ecb);
        IPXListenForPacket(&exact.ecb);
        auto p = peer();
        send_from(*p, s, "0123456789A");
        send_from(*p, s, "0123456789A");
        ASSERT_TRUE(wait_esr_calls(2));
        EXPECT_EQ(small.ecb.completionCode, IPX_CC_OVERFLOW);
        // The header still says whose packet it was.
        EXPECT_EQ(std::memcmp(small.header.sourceNode, p->node().data(), 6), 0);
        EXPECT_EQ(IntSwap(small.header.length), 41);
        EXPECT_EQ(exact.ecb.completionCode, IPX_CC_OK);
        EXPECT_EQ(std::memcmp(exact.data, "0123456789A", 11), 0);
    });
}

TEST(Driver, HeaderOnlyPacketFitsAHeaderOnlyBlock) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block one(s), two(s);
        one.ecb.fragmentCount = 1;
        IPXListenForPacket(&one.ecb);
        IPXListenForPacket(&two.ecb);
        auto p = peer();
        send_from(*p, s, "");
        send_from(*p, s, "x");
        ASSERT_TRUE(wait_esr_calls(2));
        EXPECT_EQ(one.ecb.completionCode, IPX_CC_OK);
        EXPECT_EQ(IntSwap(one.header.length), 30);
        EXPECT_EQ(two.ecb.completionCode, IPX_CC_OK);
    });
}

TEST(Driver, ReceivesTheLargestPacket) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block b(s);
        b.ecb.fragmentDescriptor[1].size = 546;
        std::vector<uint8_t> big(546);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> room(546);
        b.ecb.fragmentDescriptor[1].address = room.data();
        IPXListenForPacket(&b.ecb);
        auto p = peer();
        ASSERT_TRUE(p->send(4, our_address(s), 0x8116, big));
        ASSERT_TRUE(wait_free(b.ecb));
        EXPECT_EQ(b.ecb.completionCode, IPX_CC_OK);
        EXPECT_EQ(room, big);
    });
}

// A packet for a socket with nothing posted waits for the next block posted
// there, which it completes at once, in the order the packets came; a
// packet for a socket that is not open is nobody's.
TEST(Driver, PacketsForIdleSocketsAreHeldForClosedOnesDropped) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic(), idle = open_dynamic(), probe = open_dynamic();
        Block sentinel(probe, nullptr);
        IPXListenForPacket(&sentinel.ecb);
        auto p = peer();
        send_from(*p, htons(0x5555), "closed");
        send_from(*p, idle, "idle");     // open, nothing posted
        send_from(*p, s, "first");       // nothing posted yet either
        send_from(*p, s, "second");
        // The driver takes packets in order: once the last is in, the
        // others have been dealt with.
        send_from(*p, probe, "last");
        ASSERT_TRUE(wait_free(sentinel.ecb));
        Block b(s), c(idle);
        IPXListenForPacket(&b.ecb);
        EXPECT_EQ(b.ecb.inUseFlag.load(), 0);
        EXPECT_EQ(std::memcmp(b.data, "first", 5), 0);
        IPXListenForPacket(&b.ecb);
        EXPECT_EQ(b.ecb.inUseFlag.load(), 0);
        EXPECT_EQ(std::memcmp(b.data, "second", 6), 0);
        IPXListenForPacket(&c.ecb);
        EXPECT_EQ(c.ecb.inUseFlag.load(), 0);
        EXPECT_EQ(std::memcmp(c.data, "idle", 4), 0);
        EXPECT_EQ(b.ecb.completionCode, IPX_CC_OK);
        EXPECT_EQ(std::memcmp(b.ecb.immediateAddress, p->node().data(), 6), 0);
        EXPECT_EQ(esr_calls.load(), 3);

        // Nothing is held now: the next block waits for the next packet.
        IPXListenForPacket(&b.ecb);
        EXPECT_NE(b.ecb.inUseFlag.load(), 0);
        send_from(*p, s, "third");
        ASSERT_TRUE(wait_free(b.ecb));
        EXPECT_EQ(std::memcmp(b.data, "third", 5), 0);
        EXPECT_EQ(nwclient::packets_lost(), 0u);
    });
}

// Opens the socket s again: it holds nothing, so a block posted there
// waits for the next packet, which from sends.
void reopens_empty(uint16_t s, Carrier& from) {
    uint16_t again = s;
    ASSERT_EQ(IPXOpenSocket(&again, 0), 0);
    Block b(s);
    IPXListenForPacket(&b.ecb);
    EXPECT_NE(b.ecb.inUseFlag.load(), 0);
    send_from(from, s, "fresh");
    ASSERT_TRUE(wait_free(b.ecb));
    EXPECT_EQ(std::memcmp(b.data, "fresh", 5), 0);
}

// A burst of 70 to a socket with three blocks posted, and a main line that
// looks only once the burst is in: three complete, the hold keeps the next
// 64 in order, and the last three are lost and counted.
TEST(Driver, BurstBeyondTheHoldIsCountedLost) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic(), probe = open_dynamic();
        auto blocks = post_three(s, nullptr);
        Block sentinel(probe, nullptr);
        IPXListenForPacket(&sentinel.ecb);
        auto p = peer();
        send_burst(*p, s, probe);
        ASSERT_TRUE(wait_free(sentinel.ecb));
        EXPECT_EQ(nwclient::packets_lost(), 3u);

        std::vector<std::string> got = take_in_order(blocks);
        ASSERT_EQ(got.size(), 67u);
        for (int i = 0; i < 67; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], "#" + std::to_string(i + 1));
        for (auto& b : blocks) EXPECT_NE(b->ecb.inUseFlag.load(), 0);
        EXPECT_EQ(nwclient::packets_lost(), 3u);
    });
}

// Closing a socket drops what it holds: the socket opened again under the
// same number starts empty.
TEST(Driver, ClosingASocketDropsItsHold) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic(), probe = open_dynamic();
        Block sentinel(probe, nullptr);
        IPXListenForPacket(&sentinel.ecb);
        auto p = peer();
        send_from(*p, s, "stale");
        send_from(*p, probe, "last");
        ASSERT_TRUE(wait_free(sentinel.ecb));
        IPXCloseSocket(s);
        reopens_empty(s, *p);
    });
}

// After a reset the driver is as a new process finds it: the settings read
// again, no socket open, nothing held, nothing counted lost.
TEST(Driver, ResetStartsItAfresh) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        auto p = peer();
        for (int i = 0; i < 70; ++i) send_from(*p, s, "old");
        auto until = Clock::now() + std::chrono::seconds(2);
        while (nwclient::packets_lost() < 6 && Clock::now() < until) IPXRelinquishControl();
        ASSERT_EQ(nwclient::packets_lost(), 6u);

        nwclient::reset_driver();
        setenv("IPX_TICK_START", "1234", 1);
        ASSERT_EQ(IPXInitialize(), 0);
        EXPECT_EQ(nwclient::packets_lost(), 0u);
        uint16_t m = IPXGetIntervalMarker();
        EXPECT_TRUE(m >= 1234 && m < 1334) << m;
        Block closed(s);
        IPXListenForPacket(&closed.ecb);
        EXPECT_EQ(closed.ecb.completionCode, IPX_CC_FAILURE);
        reopens_empty(s, *peer());
    });
}

// Closing a socket leaves every other open socket its number and its
// posted blocks, wherever it sat in the table.
TEST(Driver, ClosingASocketLeavesTheOthersTheirBlocks) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t a = open_dynamic(), b = open_dynamic(), c = open_dynamic();
        Block on_b(b), on_c(c);
        IPXListenForPacket(&on_b.ecb);
        IPXListenForPacket(&on_c.ecb);
        IPXCloseSocket(a);
        auto p = peer();
        send_from(*p, c, "to c");
        send_from(*p, b, "to b");
        ASSERT_TRUE(wait_free(on_c.ecb));
        ASSERT_TRUE(wait_free(on_b.ecb));
        EXPECT_EQ(std::memcmp(on_c.data, "to c", 4), 0);
        EXPECT_EQ(std::memcmp(on_b.data, "to b", 4), 0);
        IPXCloseSocket(b);
        uint16_t same = c;
        EXPECT_NE(IPXOpenSocket(&same, 0), 0);   // still open
        same = b;
        EXPECT_EQ(IPXOpenSocket(&same, 0), 0);   // free again
    });
}

TEST(Driver, BlocksFillInTheOrderPosted) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block b0(s), b1(s), b2(s);
        IPXListenForPacket(&b1.ecb);
        IPXListenForPacket(&b0.ecb);
        IPXListenForPacket(&b2.ecb);
        IPXListenForPacket(&b0.ecb);   // posted already: stays where it is
        auto p = peer();
        for (const char* d : {"A", "B", "C", "D"}) send_from(*p, s, d);
        ASSERT_TRUE(wait_esr_calls(3));
        EXPECT_EQ(b1.data[0], 'A');
        EXPECT_EQ(b0.data[0], 'B');
        EXPECT_EQ(b2.data[0], 'C');
        usleep(50000);
        EXPECT_EQ(esr_calls.load(), 3);   // "D" found nothing posted
    });
}

TEST(Driver, CancelAndCloseFreeBlocksWithoutTheirRoutines) {
    nwtest::expect_passes(kFast, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        Block a(s), b(s), c(s);
        IPXListenForPacket(&a.ecb);
        IPXListenForPacket(&b.ecb);
        IPXListenForPacket(&c.ecb);
        EXPECT_EQ(IPXCancelEvent(&b.ecb), 0);
        EXPECT_EQ(b.ecb.inUseFlag.load(), 0);
        EXPECT_EQ(b.ecb.completionCode, IPX_CC_CANCELLED);
        EXPECT_NE(IPXCancelEvent(&b.ecb), 0);   // not in use any more

        auto p = peer();
        send_from(*p, s, "1");
        ASSERT_TRUE(wait_free(a.ecb));           // a was first, b is gone
        EXPECT_NE(c.ecb.inUseFlag.load(), 0);

        IPXCloseSocket(s);
        EXPECT_EQ(c.ecb.inUseFlag.load(), 0);
        EXPECT_EQ(c.ecb.completionCode, IPX_CC_CANCELLED);
        usleep(20000);
        EXPECT_EQ(esr_calls.load(), 1);

        Block d(s);
        IPXListenForPacket(&d.ecb);              // the socket is closed now
        EXPECT_EQ(d.ecb.inUseFlag.load(), 0);
        EXPECT_EQ(d.ecb.completionCode, IPX_CC_FAILURE);
    });
}

TEST(Driver, SendsAndCompletesTheSendBlock) {
    nwtest::expect_passes(Env{{"IPX_TICK_HZ", "1000"}, {"IPX_NETWORK", "0000ABCD"}}, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t s = open_dynamic();
        auto p = peer();
        IPXHeader h{};
        h.packetType = 4;
        std::memcpy(h.destNode, p->node().data(), 6);
        h.destSocket = htons(0x8116);
        uint8_t request[3] = {0xAB, 0x1C, 0x30};
        ECB e{};
        e.ESRAddress = count_esr;
        e.socketNumber = s;
        e.fragmentCount = 2;
        e.fragmentDescriptor[0] = {&h, 30};
        e.fragmentDescriptor[1] = {request, 3};
        uint8_t dest[12];
        std::memcpy(dest, h.destNetwork, 4);
        std::memcpy(dest + 4, h.destNode, 6);
        std::memcpy(dest + 10, &h.destSocket, 2);
        int transport = 0;
        ASSERT_EQ(IPXGetLocalTarget(dest, e.immediateAddress, &transport), 0);
        EXPECT_EQ(std::memcmp(e.immediateAddress, h.destNode, 6), 0);

        IPXSendPacket(&e);
        EXPECT_EQ(e.inUseFlag.load(), 0);
        EXPECT_EQ(e.completionCode, IPX_CC_OK);
        EXPECT_EQ(esr_calls.load(), 1);
        // The driver filled in the rest of the header.
        EXPECT_EQ(h.checksum, 0xFFFF);
        EXPECT_EQ(IntSwap(h.length), 33);
        EXPECT_EQ(h.sourceSocket, s);
        const uint8_t net[4] = {0, 0, 0xAB, 0xCD};
        EXPECT_EQ(std::memcmp(h.sourceNetwork, net, 4), 0);

        Packet got;
        ASSERT_TRUE(take(*p, got));
        EXPECT_EQ(got.packet_type, 4);
        EXPECT_EQ(got.source, our_address(s));
        EXPECT_EQ(got.destination.socket, 0x8116);
        EXPECT_EQ(got.length, 3u);
        EXPECT_EQ(got.data[2], 0x30);

        // No route: the block completes at once, failed.
        std::memset(h.destNode, 0xFF, 6);
        IPXSendPacket(&e);
        EXPECT_EQ(e.inUseFlag.load(), 0);
        EXPECT_NE(e.completionCode, IPX_CC_OK);
        EXPECT_EQ(esr_calls.load(), 2);
    });
}

TEST(Driver, LocalTargetAndOurAddress) {
    nwtest::expect_passes(Env{{"IPX_NETWORK", "01020304"}, {"IPX_ADDRESS", "127.0.0.1"}}, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint8_t me[10];
        IPXGetInternetworkAddress(me);
        const uint8_t prefix[8] = {1, 2, 3, 4, 127, 0, 0, 1};
        EXPECT_EQ(std::memcmp(me, prefix, 8), 0);
        EXPECT_NE(me[8] | me[9], 0);

        struct Case {
            uint8_t node[6];
            bool route;
        } cases[] = {
            {{0x7f, 0, 0, 1, 0xa0, 0xf1}, true},
            {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
            {{0x7f, 0, 0, 1, 0, 0}, false},
        };
        for (const Case& c : cases) {
            uint8_t dest[12] = {};
            std::memcpy(dest + 4, c.node, 6);
            uint8_t immediate[6] = {};
            int t = 0;
            EXPECT_EQ(IPXGetLocalTarget(dest, immediate, &t) == 0, c.route);
            if (c.route) {
                EXPECT_EQ(std::memcmp(immediate, c.node, 6), 0);
            }
        }
    });
}

TEST(Marker, StartsWhereToldAndWraps) {
    nwtest::expect_passes(Env{{"IPX_TICK_HZ", "1000"}, {"IPX_TICK_START", "65000"}}, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        uint16_t first = IPXGetIntervalMarker();
        EXPECT_GE(first, 65000);
        EXPECT_LT(first, 65300);
        // Read after each relinquish the marker never repeats a value: the
        // relinquish sleeps to the end of the tick. It wraps to 0 after
        // 0xFFFF.
        uint16_t last = first;
        bool wrapped = false;
        for (int i = 0; i < 5000 && !wrapped; ++i) {
            IPXRelinquishControl();
            uint16_t now = IPXGetIntervalMarker();
            EXPECT_NE(now, last);
            EXPECT_LT(static_cast<uint16_t>(now - last), 300);
            if (now < last) {
                wrapped = true;
                EXPECT_LT(now, 300);
            }
            last = now;
        }
        EXPECT_TRUE(wrapped);
    });
}

TEST(Marker, RunsAtTheChosenRate) {
    nwtest::expect_passes(Env{{"IPX_TICK_HZ", "200"}, {"IPX_TICK_START", "0"}}, [] {
        auto start = Clock::now();
        uint16_t t = 0;
        while ((t = IPXGetIntervalMarker()) < 40) IPXRelinquishControl();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_GE(seconds, 0.195);   // 40 ticks at 200 a second: 0.2 s
        EXPECT_LT(seconds, 2.0);
        EXPECT_GE(t, 40);
    });
}

// The driver's two ways of completing blocks: by the interrupt, and only
// within its calls (IPXCompleteWithinCalls), where a slow enough tick lets
// the relinquish wait in the carrier's receive itself.
struct Mode {
    const char* label;
    bool within_calls;
};
constexpr Mode kModes[] = {{"interrupt", false}, {"within calls", true}};

void start(const Mode& m) {
    if (m.within_calls) IPXCompleteWithinCalls();
    ASSERT_EQ(IPXInitialize(), 0);
}

TEST(Marker, ACompletionEndsTheRelinquish) {
    // Ticks of two seconds: a relinquish that returns at once in the same
    // tick has been woken by the completion, not by the clock; so has one
    // that waits in the receive, just after a send.
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.label);
        nwtest::expect_passes(Env{{"IPX_TICK_HZ", "0.5"}, {"IPX_TICK_START", "7"}}, [m] {
            start(m);
            uint16_t s = open_dynamic();
            Block b(s), out(s, nullptr);
            IPXListenForPacket(&b.ecb);
            auto p = peer();
            std::memcpy(out.header.destNode, p->node().data(), 6);
            std::memcpy(out.ecb.immediateAddress, p->node().data(), 6);
            out.ecb.fragmentCount = 1;
            auto begin = Clock::now();
            uint16_t before = IPXGetIntervalMarker();
            IPXSendPacket(&out.ecb);
            ASSERT_EQ(out.ecb.completionCode, IPX_CC_OK);
            Packet request;
            ASSERT_TRUE(take(*p, request));
            ASSERT_TRUE(p->send(4, our_address(s), 0x8116, std::vector<uint8_t>{1, 2}));
            IPXRelinquishControl();
            EXPECT_EQ(b.ecb.inUseFlag.load(), 0);
            EXPECT_EQ(esr_calls.load(), 1);
            EXPECT_EQ(before, 7);
            EXPECT_EQ(IPXGetIntervalMarker(), 7);
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - begin).count(), 1.0);
        });
    }
}

TEST(Marker, ReadingNeverWaits) {
    // A program that took a packet and posted its block again may find the
    // next packet queued already: no read of the marker sleeps, however
    // often it is read within one tick.
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.label);
        nwtest::expect_passes(Env{{"IPX_TICK_HZ", "0.5"}, {"IPX_TICK_START", "9"}}, [m] {
            start(m);
            auto begin = Clock::now();
            for (int i = 0; i < 1000; ++i) ASSERT_EQ(IPXGetIntervalMarker(), 9);
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - begin).count(), 1.0);
        });
    }
}

// With nothing coming, each relinquish ends with its tick: read after each,
// the marker moves by one. A tick of 50 ms leaves the wait to the
// carrier's receive when the driver completes within its calls.
TEST(Marker, RelinquishWaitsAtMostATick) {
    struct Case {
        const char* hz;
        int calls;
    } cases[] = {{"100", 10}, {"20", 5}};
    for (const Mode& m : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.label) + " at " + c.hz);
            nwtest::expect_passes(Env{{"IPX_TICK_HZ", c.hz}}, [m, c] {
                start(m);
                IPXRelinquishControl();
                uint16_t first = IPXGetIntervalMarker();
                auto begin = Clock::now();
                for (int i = 0; i < c.calls; ++i) IPXRelinquishControl();
                double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
                double tick = 1.0 / std::stod(c.hz);
                int moved = static_cast<uint16_t>(IPXGetIntervalMarker() - first);
                // A loaded machine may wake it late, never early. Each call
                // waits to the end of the tick it began in, and a late wake
                // may have eaten into the first: more than all but one tick.
                EXPECT_GE(moved, c.calls);
                EXPECT_GE(seconds, (c.calls - 1) * tick);
                EXPECT_LT(seconds, 1.0);
            });
        }
    }
}

// Completing within its calls, the driver raises no signal: a packet
// waits in the carrier until a call takes it. A burst of 70 to three
// blocks then comes out as by the interrupt: three complete, the hold
// keeps the next 64 in order, the last three are lost and counted; at a
// tick slow enough for the receive to wait, as at a fast one.
TEST(WithinCalls, NoSignalAndTheBurstIsHeld) {
    for (const char* hz : {"1000", "20"}) {
        SCOPED_TRACE(hz);
        nwtest::expect_passes(Env{{"IPX_TICK_HZ", hz}}, [] {
            start(kModes[1]);
            struct sigaction now {};
            ASSERT_EQ(sigaction(SIGIO, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, SIG_DFL);
            uint16_t s = open_dynamic(), probe = open_dynamic();
            auto blocks = post_three(s, count_esr);
            Block sentinel(probe, nullptr);
            IPXListenForPacket(&sentinel.ecb);
            auto p = peer();
            send_burst(*p, s, probe);
            usleep(20000);
            EXPECT_EQ(esr_calls.load(), 0);
            EXPECT_NE(blocks[0]->ecb.inUseFlag.load(), 0);
            ASSERT_TRUE(wait_free(sentinel.ecb));
            EXPECT_EQ(esr_calls.load(), 3);
            EXPECT_EQ(nwclient::packets_lost(), 3u);
            std::vector<std::string> got = take_in_order(blocks);
            ASSERT_EQ(got.size(), 67u);
            for (int i = 0; i < 67; ++i)
                EXPECT_EQ(got[static_cast<std::size_t>(i)], "#" + std::to_string(i + 1));
        });
    }
}

TEST(Verdict, BadSettingIsNamedOnce) {
    struct Case {
        const char* name;
        const char* value;
        const char* message;
    } cases[] = {
        {"IPX_TICK_HZ", "abc", "IPX_TICK_HZ=\"abc\" is not a tick rate (ticks a second)"},
        {"IPX_NETWORK", "xyz", "IPX_NETWORK=\"xyz\" is not a network number (8 hex digits)"},
        {"IPX_TICK_START", "70000",
         "IPX_TICK_START=\"70000\" is not a marker value (0 to 65535)"},
        {"IPX_ADDRESS", "1.2.3", "IPX_ADDRESS=\"1.2.3\" is not an IPv4 address"},
        {"IPX_SERVER", "nowhere", "IPX_SERVER=\"nowhere\" is not host:port"},
    };
    for (const Case& c : cases) {
        auto r = in_child({{c.name, c.value}}, [] {
            EXPECT_NE(IPXInitialize(), 0);
            EXPECT_NE(IPXInitialize(), 0);
            uint16_t s = 0;
            EXPECT_NE(IPXOpenSocket(&s, 0), 0);
        });
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err, std::string(program_invocation_short_name) + ": " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(Verdict, AddressThatCannotBeBoundIsNamed) {
    auto r = in_child({{"IPX_ADDRESS", "192.0.2.1"}}, [] {
        EXPECT_NE(IPXInitialize(), 0);
        uint8_t dest[12] = {0, 0, 0, 0, 0x7f, 0, 0, 1, 0xa0, 0xf1, 0x81, 0x16};
        uint8_t immediate[6];
        EXPECT_NE(IPXGetLocalTarget(dest, immediate, nullptr), 0);
    });
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "nwclient_driver_test: IPX_ADDRESS=\"192.0.2.1\" cannot be bound: Cannot assign requested address\n");
}

TEST(Verdict, SilentTunnelServerMeansNoDriver) {
    // The one case that takes the five real seconds of registration.
    nwtest::FakeTunnelServer server(true);
    auto start = Clock::now();
    auto r = in_child({{"IPX_SERVER", server.host_port()}},
                      [] { EXPECT_NE(IPXInitialize(), 0); });
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "nwclient_driver_test: tunnel server " + server.host_port() +
                         " did not answer the registration\n");
    EXPECT_GE(seconds, 4.9);
}

TEST(Tunnel, DriverThroughAServer) {
    // The server runs in the child: a child forked beside a running thread
    // is beyond ThreadSanitizer.
    nwtest::expect_passes(kFast, [] {
        nwtest::FakeTunnelServer server;
        setenv("IPX_SERVER", server.host_port().c_str(), 1);
        ASSERT_EQ(IPXInitialize(), 0);
        EXPECT_EQ(server.registrations(), 1);
        nwclient::Settings through;
        through.server = server.address();
        std::unique_ptr<Carrier> p;
        nwclient::Status opened = nwclient::open_carrier(through, {}, &p);
        ASSERT_TRUE(p) << opened.message();

        // Through a server every node has a route, the broadcast node too.
        uint8_t dest[12] = {};
        std::memset(dest + 4, 0xFF, 6);
        uint8_t immediate[6];
        EXPECT_EQ(IPXGetLocalTarget(dest, immediate, nullptr), 0);

        uint16_t s = open_dynamic();
        Block b(s);
        IPXListenForPacket(&b.ecb);
        send_from(*p, s, "via");
        ASSERT_TRUE(wait_free(b.ecb));
        EXPECT_EQ(std::memcmp(b.data, "via", 3), 0);
        EXPECT_EQ(std::memcmp(b.header.sourceNode, p->node().data(), 6), 0);

        // A ping is answered by the driver and never reaches a block.
        IPXListenForPacket(&b.ecb);
        server.ping(our_address(s).node);
        auto until = Clock::now() + std::chrono::seconds(2);
        while (server.ping_answers() == 0 && Clock::now() < until) IPXRelinquishControl();
        EXPECT_EQ(server.ping_answers(), 1);
        EXPECT_NE(b.ecb.inUseFlag.load(), 0);
    });
}

TEST(Tunnel, DriverThroughDosbox) {
    std::string binary = nwtest::find_dosbox();
    if (binary.empty()) GTEST_SKIP() << "dosbox is not installed";
    nwtest::DosboxServer dosbox(binary);
    ASSERT_TRUE(dosbox.ready()) << "DOSBox's server does not answer";
    std::string where = dosbox.host_port();
    nwtest::expect_passes(Env{{"IPX_SERVER", where}, {"IPX_TICK_HZ", "1000"}}, [where] {
        // DOSBox may take a moment to listen: registration tries for five
        // seconds, and the peer registers after the driver did.
        ASSERT_EQ(IPXInitialize(), 0);
        nwclient::Settings through;
        through.server = nwclient::node_to_udp({127, 0, 0, 1, 0, 0});
        through.server->sin_port = htons(static_cast<uint16_t>(
            std::stoi(where.substr(where.find(':') + 1))));
        std::unique_ptr<Carrier> p;
        nwclient::Status opened = nwclient::open_carrier(through, {}, &p);
        ASSERT_TRUE(p) << opened.message();
        NodeAddress me = our_address(0);
        EXPECT_NE(me.node, p->node());

        uint16_t s = open_dynamic();
        Block b(s);
        IPXListenForPacket(&b.ecb);
        send_from(*p, s, "\xAB\x1C\x30");
        ASSERT_TRUE(wait_free(b.ecb));
        EXPECT_EQ(b.ecb.completionCode, IPX_CC_OK);
        EXPECT_EQ(IntSwap(b.header.length), 33);
        EXPECT_EQ(std::memcmp(b.header.sourceNode, p->node().data(), 6), 0);

        // And back, with a send block of the driver's.
        IPXHeader h{};
        h.packetType = 4;
        std::memcpy(h.destNode, b.header.sourceNode, 6);
        h.destSocket = b.header.sourceSocket;
        uint8_t reply[1] = {0};
        ECB e{};
        e.socketNumber = s;
        e.fragmentCount = 2;
        e.fragmentDescriptor[0] = {&h, 30};
        e.fragmentDescriptor[1] = {reply, 1};
        ASSERT_EQ(IPXGetLocalTarget(h.destNetwork, e.immediateAddress, nullptr), 0);
        IPXSendPacket(&e);
        EXPECT_EQ(e.completionCode, IPX_CC_OK);
        Packet got;
        ASSERT_TRUE(take(*p, got));
        EXPECT_EQ(got.source, our_address(s));
        EXPECT_EQ(got.length, 1u);
    });
}

}  // namespace
