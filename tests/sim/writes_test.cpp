// Settings writes: what a box takes its reads then show; what is out of the
// box's range it refuses and keeps nothing of; what is not a request of its
// protocol it ignores, whatever the bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client.h"
#include "harness.h"

namespace zt {
namespace {

// Mode 6 is binary 110: bits 0-1 hold 2 and bit 2 is set, which the mode cases below start from.
// With no reboot ticks, a reset among the random datagrams does not keep the box silent for long.
const char* const kLab = R"({"boxes": [{
  "name": "PS-W", "reboot_ticks": 0,
  "network": {"nw_mode": 6, "nw_packet": 2, "nw_timeout": 30},
  "pserver": {"polltime": 10}
}]})";

// The field is always 48 bytes, padded with zeros, and given as hex text to join to a request. The
// name may have at most 48 characters, since the copy does not check.
std::string name_field(const std::string& name) {
    Bytes b(48);
    std::copy(name.begin(), name.end(), b.begin());
    return hex(b);
}

// GoogleTest builds the fixture anew for each test, so no test sees another's writes. lab has to
// be declared before box, whose initializer asks it for the address.
class Writes : public ::testing::Test {
protected:
    Lab lab{kLab};
    Client client;
    std::string box = lab.ping_address("PS-W");

    // Gives the first reply, or no bytes when none came, which then fails the caller's comparison
    // instead of indexing an empty list.
    Bytes read(const char* request) {
        auto r = client.ask(box, request, 1);
        return r.empty() ? Bytes{} : r[0];
    }
    // A reply that ends too early gives "short", which no hex text equals, so the test fails
    // without reading past the end.
    std::string slice(const Bytes& b, size_t at, size_t n) {
        if (b.size() < at + n) return "short";
        return hex(Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)));
    }
};

// One write and the place in a later read where its value must appear.
struct Taken {
    std::string request;
    const char* read;     // the read that shows it
    size_t at;            // where
    std::string shows;
};

// All cases run in order against one box, and the mode cases build on each other: from 6, request
// 40 with 1 gives 5, 41 with 0 gives 1, 41 with 4 gives 5, and 40 with 2 gives 6. Moving one
// changes what the next must show. The names set by request 42 lie 48 bytes apart, so number 3
// starts at 144 and number 7 ends at 384, where the poll time begins.
TEST_F(Writes, ATakenValueIsWhatTheReadsShow) {
    const std::string fs3 = name_field("FS3");
    const std::vector<Taken> cases{
        {"AB 1C 12 00 01", "AB 1C 30", 118, "01"},
        {"AB 1C 12 00 03", "AB 1C 30", 118, "03"},
        {"AB 1C 14 00 1E", "AB 1C 30", 119, "00 1E"},
        {"AB 1C 14 00 FF", "AB 1C 30", 119, "00 FF"},
        {"AB 1C 14 00 01", "AB 1C 30", 119, "00 01"},
        {"AB 1C 15 " + name_field("NEWNAME"), "AB 1C 30", 21, name_field("NEWNAME")},
        {"AB 1C 1F 00 00", "AB 1C 30", 117, "00"},
        {"AB 1C 1F 00 04", "AB 1C 30", 117, "04"},
        {"AB 1C 22 " + name_field("NEWPORT"), "AB 1C 30", 69, name_field("NEWPORT")},
        {"AB 1C 22 " + name_field("NEWPORT2"), "AB 1C 39", 386, name_field("NEWPORT2")},
        {"AB 1C 40 00 01", "AB 1C 30", 121, "05"},   // bits 0-1, bit 2 kept
        {"AB 1C 41 00 00", "AB 1C 30", 121, "01"},   // bit 2, bits 0-1 kept
        {"AB 1C 41 00 04", "AB 1C 30", 121, "05"},
        {"AB 1C 40 00 02", "AB 1C 30", 121, "06"},
        {"AB 1C 42 00 03 " + fs3, "AB 1C 39", 3 * 48, fs3},
        {"AB 1C 42 00 07 " + fs3, "AB 1C 39", 7 * 48, fs3},
        {"AB 1C 42 00 03 " + name_field(""), "AB 1C 39", 3 * 48, name_field("")},
        {"AB 1C 50 FF FF", "AB 1C 39", 384, "FF FF"},
        {"AB 1C 50 00 01", "AB 1C 39", 384, "00 01"},
        {"AB 1C 51 00 00", "AB 1C 30", 122, "00 00"},
        {"AB 1C 51 00 FF", "AB 1C 30", 122, "00 FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(read(c.request.c_str())), "00") << c.request;
        // hex turns the text back into bytes here, so the length is counted in bytes: "00 1E" asks
        // for 2, not 5.
        EXPECT_EQ(slice(read(c.read), c.at, hex(c.shows).size()), c.shows) << c.request;
    }
}

TEST_F(Writes, AValueOutOfRangeIsRefusedAndChangesNothing) {
    // All 48 bytes are filled, leaving no zero to end the name.
    const std::string no_zero = hex(Bytes(48, 'A'));
    const std::vector<std::string> refused{
        "AB 1C 12 00 00", "AB 1C 12 00 04", "AB 1C 12 01 01",
        "AB 1C 14 00 00", "AB 1C 14 01 00",
        "AB 1C 15 " + no_zero,
        "AB 1C 1F 00 01", "AB 1C 1F 04 00",
        "AB 1C 22 " + no_zero,
        "AB 1C 40 00 00", "AB 1C 40 00 03",
        "AB 1C 41 00 01", "AB 1C 41 00 02",
        "AB 1C 42 00 08 " + name_field("FS"), "AB 1C 42 01 00 " + name_field("FS"),
        "AB 1C 42 00 00 " + no_zero,
        "AB 1C 50 00 00",
        "AB 1C 51 01 00",
    };
    // Both reads are taken before the refused writes and compared whole afterwards, so a change to
    // a neighbouring setting would show too.
    Bytes network = read("AB 1C 30"), pserver = read("AB 1C 39");
    // A refusal is still an answer, the single byte 01, unlike the silence the next test expects.
    for (const auto& r : refused) EXPECT_EQ(hex(read(r.c_str())), "01") << r;
    EXPECT_EQ(hex(read("AB 1C 30")), hex(network));
    EXPECT_EQ(hex(read("AB 1C 39")), hex(pserver));
}

// The list has wrong or cut-off leading bytes, unknown codes, and known codes with too few or too
// many bytes.
TEST_F(Writes, WhatIsNotARequestIsIgnoredAndLogged) {
    const std::vector<std::string> ignored{
        "", "AB", "AB 1C", "AB 1D 01", "1C AB 01", "AB 1C 01 00", "AB 1C 03",
        "AB 1C 14 00", "AB 1C 14 00 1E 00", "AB 1C 77", "AB 1C FF", "AC",
        "AB 1C 15 " + name_field("X") + " 00",
    };
    for (const auto& r : ignored) {
        ASSERT_TRUE(client.send(box, r));
        EXPECT_TRUE(client.collect(30).empty()) << "answered \"" << r << "\"";
    }
    std::vector<std::string> logged = lab.requests("PS-W");
    ASSERT_EQ(logged.size(), ignored.size());
    // The inner hex parses the text and the outer one formats it again, so both sides have the
    // same spelling. Equal counts and equal order show that each datagram was logged exactly once.
    for (size_t i = 0; i < ignored.size(); ++i) EXPECT_EQ(logged[i], hex(hex(ignored[i])));
}

TEST_F(Writes, NoDatagramMakesTheBoxMisbehave) {
    // Kept as the reference: random writes may well change settings, but the version reply must
    // stay the same.
    Bytes version = read("AB 1C 02");
    std::mt19937 random(20261222);
    auto byte = [&] { return static_cast<uint8_t>(random() & 0xFF); };
    const uint8_t codes[] = {0x00, 0x01, 0x02, 0x03, 0x10, 0x12, 0x14, 0x15, 0x1F,
                             0x22, 0x30, 0x39, 0x40, 0x41, 0x42, 0x50, 0x51, 0xAB};
    // IPX packets of every length, half of them well framed.
    for (int i = 0; i < 1500; ++i) {
        // Lengths run from 0 to 546, which with the 30-byte IPX header makes at most 576.
        Bytes b(random() % 547);
        for (auto& x : b) x = byte();
        // Random bytes alone would rarely get past the two leading bytes, so odd rounds get them
        // and a listed code.
        if (i % 2 && b.size() >= 3) {
            b[0] = 0xAB;
            b[1] = 0x1C;
            b[2] = codes[random() % sizeof codes];
        }
        // Comes last so that it also replaces the framed packets: every fifth one is a lone first
        // byte.
        if (i % 5 == 0) b = Bytes{0xAB};
        ASSERT_TRUE(client.send(Client::box(box), b));
        if (i % 50 == 0) client.collect(1);
    }
    // And datagrams that are no IPX packets at all.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = nwclient::node_to_udp(Client::box(box).node);
    for (int i = 0; i < 300; ++i) {
        Bytes b(random() % 700);
        for (auto& x : b) x = byte();
        // Bytes 2 and 3 of an IPX header are its length, high byte first. Setting only the high
        // byte gives a claim near the truth but mostly wrong: for 600 bytes it is 2, so the header
        // claims 512 to 767.
        if (i % 3 == 0 && b.size() >= 30) { b[2] = static_cast<uint8_t>(b.size() >> 8); }
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
    // Late replies to the random requests are taken off first, so that they are not mistaken for
    // answers to the reads below.
    client.collect(100, 100000);
    EXPECT_EQ(hex(read("AB 1C 02")), hex(version));
    EXPECT_EQ(client.ask(box, "AB 1C 01", 2).size(), 2u);
}

TEST(Forged, ARequestClaimingToComeFromABoxIsNotAnswered) {
    Lab lab(R"({"boxes": [{"name": "PS-A"}, {"name": "PS-B"}]})");
    nwclient::NodeAddress a = Client::box(lab.ping_address("PS-A"));
    nwclient::NodeAddress b = Client::box(lab.ping_address("PS-B"));
    const Bytes version{0xAB, 0x1C, 0x02};
    uint8_t datagram[64];
    // The packet names PS-B as its source, but it leaves from a socket of the test's own, so the
    // UDP source address does not match.
    size_t n = nwclient::build_datagram(4, a, b, version, datagram);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = nwclient::node_to_udp(a.node);
    ASSERT_EQ(sendto(fd, datagram, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(n));
    close(fd);
    // A client's request after it is answered; by then PS-B would have
    // heard PS-A's reply.
    Client client;
    EXPECT_EQ(client.ask(lab.ping_address("PS-A"), "AB 1C 02", 1).size(), 1u);
    // The forged one never reaches the box: its UDP source is not PS-B's node.
    EXPECT_EQ(lab.requests("PS-A"), (std::vector<std::string>{"AB 1C 02"}));
    EXPECT_TRUE(lab.requests("PS-B").empty());
}

TEST(Reset, TheBoxIsSilentForItsRebootTimeAndComesBackWithItsSettings) {
    Lab lab(R"({"boxes": [{"name": "PS-R", "reboot_ticks": 300}]})");
    Client client;
    std::string box = lab.ping_address("PS-R");
    ASSERT_EQ(client.ask(box, "AB 1C 14 00 2A", 1).size(), 1u);
    auto r = client.ask(box, "AB 1C 10", 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(hex(r[0]), "00");
    // The clock starts once the acknowledgement has arrived, a little after the box sent it, which
    // is why the check below allows 290 rather than 300.
    auto reset = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.ask(box, "AB 1C 30", 1, 100).empty()) << "a rebooting box hears nothing";
    // Ask again and again until it is back: not before 300 ticks.
    Bytes network;
    // Each try waits only 20 ms, so the return is noticed soon. After five seconds the loop gives
    // up with network empty, and the size check fails.
    while (std::chrono::steady_clock::now() - reset < std::chrono::seconds(5)) {
        auto again = client.ask(box, "AB 1C 30", 1, 20);
        if (!again.empty()) {
            network = again[0];
            break;
        }
    }
    EXPECT_GE(std::chrono::steady_clock::now() - reset, std::chrono::milliseconds(290));
    ASSERT_EQ(network.size(), 126u);
    EXPECT_EQ(network[119] * 256 + network[120], 42) << "settings survive the reset";
}

}  // namespace
}  // namespace zt
