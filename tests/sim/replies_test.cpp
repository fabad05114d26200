// What a box answers, byte for byte, for a lab whose every field is known.
#include <gtest/gtest.h>

#include "client.h"
#include "harness.h"
#include "zezur/names.h"
#include "zezur/records.h"

namespace zt {
namespace {

// The numbers have unequal bytes where it matters, such as 258 and 0x1234, so a swapped byte order
// shows. The second port gives nothing but a name and so brings out the defaults.
const char* const kLab = R"({
  "boxes": [{
    "name": "PS-KNOWN",
    "ports": [
      {"name": "LASER1", "number": 2, "owner": "PSERV1",
       "owner_address": "00000001:7f0000010a01:8060", "status": "0x0A01"},
      {"name": "INK"}
    ],
    "network": {
      "netmask": "255.255.0.0", "gateway": ["10.0.0.1", "0a000002"],
      "ftp_password": 7, "machine_name": "KNOWN-BOX", "portname": "LASER1",
      "nw_search_mode": 4, "nw_packet": 3, "nw_timeout": 300, "nw_mode": 6,
      "nw_job_wait": 65535, "nw_packet_num": "0x1234"
    },
    "pserver": {
      "login_fservers": ["FS0", "", "FS2"], "polltime": 65535,
      "portname": "PS-PORT", "psname": "PS-NAME"
    },
    "version": [3, 1, 258, "0xBEEF"],
    "queue": {"forced_port": 1, "jobs": [
      {"port": 0, "owner": "ALICE", "size": 12345},
      {"port": 1, "owner": "EIGHTCHR", "size": 4294967295}
    ]}
  }]
})";

// A name in a field of n bytes, zero-filled.
Bytes field(const std::string& name, size_t n = 48) {
    // The vector starts out as zeros and the name is copied over them, so it must not be longer
    // than n. A name of exactly n bytes fills the field and leaves no zero at the end.
    Bytes b(n);
    std::copy(name.begin(), name.end(), b.begin());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each test gets its own emulator and client, so settings and open job lists do not carry over.
// The order of members matters: box is asked from lab and has to come after it.
class Replies : public ::testing::Test {
protected:
    Lab lab{kLab};
    Client client;
    std::string box = lab.ping_address("PS-KNOWN");
};

TEST_F(Replies, StatusIsOnePortRecordPerPortThenTheClosingPacket) {
    auto r = client.ask(box, "AB 1C 01", 3);
    ASSERT_EQ(r.size(), 3u);
    // The status word is the exception to high byte first: 0x0A01 is sent as 01 0A. The address
    // before it keeps the order in which it is written.
    EXPECT_EQ(hex(r[0]), hex(cat({field("LASER1"), {2}, field("PSERV1"),
                                  hex("00000001 7f0000010a01 8060"), {0x01, 0x0A}})));
    // INK has no number in the lab and is sent with 1. Its owner, address and status are 48 + 12 +
    // 2 zero bytes.
    EXPECT_EQ(hex(r[1]), hex(cat({field("INK"), {1}, Bytes(48 + 12 + 2)})));
    EXPECT_EQ(hex(r[2]), hex(Bytes(111)));
    EXPECT_TRUE(client.collect(50).empty());
}

TEST_F(Replies, PortListIsNameAndOwnerPerPortThenTheEndPacket) {
    auto r = client.ask(box, "AB 1C 00", 3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(hex(r[0]), hex(cat({field("LASER1"), field("PSERV1")})));
    EXPECT_EQ(hex(r[1]), hex(cat({field("INK"), field("")})));
    EXPECT_EQ(hex(r[2]), hex(Bytes(96)));
}

TEST_F(Replies, VersionIsTwoBytesAndTwoWordsHighByteFirst) {
    auto r = client.ask(box, "AB 1C 02", 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(hex(r[0]), "03 01 01 02 BE EF");
}

TEST_F(Replies, NetworkRecord) {
    auto r = client.ask(box, "AB 1C 30", 1);
    ASSERT_EQ(r.size(), 1u);
    // The netmask and two gateways take 12 bytes, 8 zero bytes follow, then the ftp_password byte
    // and two names. The last nine bytes are single bytes and words high byte first, with the
    // timeout of 300 as 01 2C. The whole record is 126 bytes.
    EXPECT_EQ(hex(r[0]), hex(cat({hex("FF FF 00 00 0A 00 00 01 0A 00 00 02"), Bytes(8), {7},
                                  field("KNOWN-BOX"), field("LASER1"),
                                  hex("04 03 01 2C 06 FF FF 12 34")})));
}

TEST_F(Replies, PserverRecord) {
    auto r = client.ask(box, "AB 1C 39", 1);
    ASSERT_EQ(r.size(), 1u);
    // There are eight places for file servers. The empty second name keeps its place instead of
    // moving FS2 up, and the five unused ones are zeros, so the record is 8 * 48 + 2 + 2 * 48 =
    // 482 bytes.
    EXPECT_EQ(hex(r[0]), hex(cat({field("FS0"), field(""), field("FS2"), Bytes(5 * 48),
                                  {0xFF, 0xFF}, field("PS-PORT"), field("PS-NAME")})));
}

TEST_F(Replies, QueueListsJobsThenEndsOnThePageRequest) {
    auto r = client.ask(box, "AB 1C 03 00 00", 1);
    ASSERT_EQ(r.size(), 1u);
    // A job is 47 bytes: port, 8 bytes of owner, 34 zero bytes and the size, low byte first. 12345
    // is 0x3039 and is sent as 39 30 00 00.
    Bytes alice = cat({{0}, field("ALICE", 8), Bytes(34), {0x39, 0x30, 0, 0}});
    Bytes eight = cat({{1}, field("EIGHTCHR", 8), Bytes(34), {0xFF, 0xFF, 0xFF, 0xFF}});
    // The first byte is 1 while the list goes on and 0 in the packet that ends it; the second is
    // the forced port, which both packets carry.
    EXPECT_EQ(hex(r[0]), hex(cat({{1, 1}, alice, eight})));
    EXPECT_TRUE(client.collect(50).empty()) << "further packets come only when asked";
    r = client.ask(box, "AB", 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(hex(r[0]), "00 01");
    EXPECT_TRUE(client.ask(box, "AB", 1, 100).empty()) << "the list has ended";
}

// The same replies as every program reads them, through the protocol
// library's readers; a record cut short is malformed, not a port.
TEST_F(Replies, TheRecordReadersTakeWhatTheBoxSends) {
    using namespace zezur;
    auto status = client.ask(box, "AB 1C 01", 3);
    ASSERT_EQ(status.size(), 3u);
    PORT_STRUCT port;
    ASSERT_EQ(read_port_status(status[0], &port), Record::record);
    EXPECT_STREQ(port.pname, "LASER1");
    EXPECT_EQ(port.port_number, 2);
    EXPECT_EQ(port_status(port), 0x0A01);
    EXPECT_EQ(read_port_status(status[2], &port), Record::closing);
    // The record has 111 bytes, so 110 are one too few.
    EXPECT_EQ(read_port_status(std::span(status[1]).first(110), &port), Record::malformed);

    auto list = client.ask(box, "AB 1C 00", 3);
    ASSERT_EQ(list.size(), 3u);
    PORT_LIST_STRUCT owner;
    ASSERT_EQ(read_port_list(list[0], &owner), Record::record);
    EXPECT_STREQ(owner.owner, "PSERV1");
    EXPECT_EQ(read_port_list(list[2], &owner), Record::closing);

    auto net = client.ask(box, "AB 1C 30", 1);
    ASSERT_EQ(net.size(), 1u);
    NETWORK_STRUCT n;
    ASSERT_TRUE(read_network(net[0], &n));
    EXPECT_STREQ(n.mname, "KNOWN-BOX");
    EXPECT_STREQ(frame_name(n.etype), "IEEE802_2");
    EXPECT_STREQ(mode_name(n.nw_mode), "PSERVER");
    EXPECT_STREQ(search_name(n.esearch), "auto");
    EXPECT_FALSE(read_network(std::span(net[0]).first(sizeof n - 1), &n));

    auto queue = client.ask(box, "AB 1C 03 00 00", 1);
    ASSERT_EQ(queue.size(), 1u);
    // The count comes from the packet's size alone: (96 - 2) / 47 = 2.
    ASSERT_EQ(job_count(queue[0].size()), 2u);
    Job alice = read_job(queue[0], 0), eight = read_job(queue[0], 1);
    EXPECT_EQ(alice.port, 0);
    EXPECT_STREQ(alice.owner, "ALICE");
    EXPECT_EQ(alice.size, 12345u);
    EXPECT_EQ(eight.port, 1);
    // This owner fills all 8 bytes on the wire with no zero after it, so the reader has to supply
    // the end of the string itself.
    EXPECT_STREQ(eight.owner, "EIGHTCHR");
    EXPECT_EQ(eight.size, 4294967295u);
}

TEST_F(Replies, OnceAThousandJobListsAreOpenTheOldestMakesRoom) {
    // Every socket of the test's node is a client of its own. The first
    // transfer begins from the highest of them.
    const nwclient::NodeAddress to = Client::box(box);
    // One client more than the 1024 that follow, 1025 in all. Its number lies above 0x4000 to
    // 0x43FF, so the oldest client is not the lowest, and making room by number would be told
    // apart from making room by age.
    std::vector<uint16_t> clients{0xF000};
    for (uint16_t s = 0x4000; s < 0x4000 + 1024; ++s) clients.push_back(s);
    Bytes b;
    for (uint16_t s : clients) {
        ASSERT_TRUE(client.send(to, hex("AB 1C 03 00 00"), s));
        // Taking each reply before the next request keeps the opening order equal to the list's
        // order, and leaves no packet behind that the checks below could mistake for an answer.
        ASSERT_TRUE(client.next(&b, 2000)) << std::hex << s;
    }
    ASSERT_TRUE(client.send(to, hex("AB"), 0xF000));
    EXPECT_FALSE(client.next(&b, 200)) << "the oldest transfer is kept: " << hex(b);
    ASSERT_TRUE(client.send(to, hex("AB"), 0x4000));
    ASSERT_TRUE(client.next(&b, 2000)) << "the lowest client was forgotten";
    EXPECT_EQ(hex(b), "00 01");
}

// One setting request and the reset stand for the requests that return no record; a single zero
// byte means success.
TEST_F(Replies, WritesAndResetAnswerWithTheResultByte) {
    for (const char* request : {"AB 1C 14 00 1E", "AB 1C 10"}) {
        auto r = client.ask(box, request, 1);
        ASSERT_EQ(r.size(), 1u) << request;
        EXPECT_EQ(hex(r[0]), "00") << request;
    }
}

TEST_F(Replies, EveryDatagramIsLogged) {
    client.ask(box, "AB 1C 14 00 1E", 1);
    // What this request gets back is not checked; the call waits up to 100 ms for it. It has to
    // appear in the log all the same.
    client.ask(box, "AB 1C 77", 1, 100);
    EXPECT_EQ(lab.requests("PS-KNOWN"), (std::vector<std::string>{"AB 1C 14 00 1E", "AB 1C 77"}));
    // With only one box in the lab, the log of all boxes has to equal that box's own.
    EXPECT_EQ(lab.requests(), lab.requests("PS-KNOWN"));
    EXPECT_TRUE(lab.requests("PS-OTHER").empty());
}

TEST_F(Replies, TheBinderyFileNamesEachBox) {
    EXPECT_EQ(slurp(lab.bindery_path()),
              "# The boxes of a zezur-sim lab.\n"
              "login SUPERVISOR 33\n"
              "object PS-KNOWN 8003 " + box.substr(0, 8) + ":" + box.substr(8) + ":8116\n");
}

}  // namespace
}  // namespace zt
