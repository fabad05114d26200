// Each fault of the lab file, as a client sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "client.h"
#include "harness.h"

namespace zt {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// replies[k] belongs to requests[k], so both lists need the same length; the test indexes them
// without a check. An empty inner list means that the request gets no answer.
struct Case {
    std::string box;                        // the box's JSON, without its name
    std::vector<std::string> requests;
    // Per request, its packets: "LEN", "LEN:HEX" (the first bytes) or
    // "LEN@AT:HEX" (bytes at offset AT).
    std::vector<std::vector<std::string>> replies;
};

const char* const kTwoPorts = R"("ports": [{"name": "P1"}, {"name": "P2"}])";

// Builds the "queue" field with n equal jobs, so that a case can choose how many packets its job
// list needs.
std::string jobs(int n) {
    std::string s = R"("queue": {"jobs": [)";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + R"({"owner": "U", "size": 1})";
    return s + "]}";
}

// A queue packet is 2 bytes and then 47 for each job. Two jobs fit in one packet, 2 + 2 * 47 = 96
// bytes. Twelve do not: eleven fill 2 + 11 * 47 = 519 bytes, and the twelfth follows in a packet
// of 49 once the client asks for the next page.
const std::string kJobs2 = jobs(2), kJobs12 = jobs(12);

// Some rows work only as contrasts. A fault entry for one function, even an empty one, takes the
// place of "all" for it. The row with nw_timeout set to 9 reads back 00 09 after asking for 00 1E,
// so a write answered with a fault result is not stored. Splitting the 482-byte pserver record at
// 200 leaves 200, 200 and 82.
const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {R"("faults": {"status": {"silent": true}})", {"AB 1C 01"}, {{}}},
        {R"("silent": true)", {"AB 1C 01", "AB 1C 30"}, {{}, {}}},
        {R"("faults": {"all": {"silent": true}})", {"AB 1C 01", "AB 1C 02"}, {{}, {}}},
        {R"("faults": {"all": {"silent": true}, "version": {}})", {"AB 1C 01", "AB 1C 02"},
         {{}, {"6"}}},
        {(std::string(kTwoPorts) + R"(, "faults": {"status": {"packets": 1}})"),
         {"AB 1C 01"}, {{"111:50 31"}}},
        {(std::string(kTwoPorts) + R"(, "faults": {"0x01": {"no_close": true}})"),
         {"AB 1C 01"}, {{"111:50 31", "111:50 32"}}},
        {(std::string(kTwoPorts) + R"(, "faults": {"list": {"packets": 0}})"),
         {"AB 1C 00"}, {{}}},
        {(std::string(kTwoPorts) + R"(, "faults": {"list": {"name_byte": 7}})"),
         {"AB 1C 00"}, {{"96:07 31", "96:07 32", "96:00"}}},
        {R"("faults": {"status": {"name_byte": "0x7F"}})", {"AB 1C 01"}, {{"111:7F", "111:00"}}},
        {R"("faults": {"nw_timeout": {"surplus": 2}})", {"AB 1C 14 00 1E"},
         {{"1:00", "1:00", "1:00"}}},
        {R"("faults": {"nw_timeout": {"result": 5}})", {"AB 1C 14 00 1E", "AB 1C 30"},
         {{"1:05"}, {"126@119:00 1E"}}},
        {R"("network": {"nw_timeout": 9}, "faults": {"nw_timeout": {"result": 5}})",
         {"AB 1C 14 00 1E", "AB 1C 30"}, {{"1:05"}, {"126@119:00 09"}}},
        {R"("faults": {"reset": {"result": 3}})", {"AB 1C 10", "AB 1C 02"}, {{"1:03"}, {"6"}}},
        {R"("faults": {"network": {"length": 125}})", {"AB 1C 30"}, {{"125"}}},
        {R"("faults": {"network": {"length": 535}})", {"AB 1C 30"}, {{"535"}}},
        {R"("faults": {"pserver": {"length": 546}})", {"AB 1C 39"}, {{"546"}}},
        {R"("faults": {"version": {"length": 0}})", {"AB 1C 02"}, {{"0"}}},
        {R"("faults": {"pserver": {"split": 200}})", {"AB 1C 39"}, {{"200", "200", "82"}}},
        {R"("faults": {"version": {"ignore_first": 1}})", {"AB 1C 02", "AB 1C 02"}, {{}, {"6"}}},
        {R"("faults": {"version": {"drop_every": 2}})",
         {"AB 1C 02", "AB 1C 02", "AB 1C 02", "AB 1C 02"}, {{"6"}, {}, {"6"}, {}}},
        {R"("faults": {"version": {"answer_first": 1}})", {"AB 1C 02", "AB 1C 02", "AB 1C 02"},
         {{"6"}, {}, {}}},
        {(kJobs12 + R"(, "faults": {"queue": {"packets": 1}})"), {"AB 1C 03 00 00", "AB"},
         {{"519:01 FF"}, {}}},
        {(kJobs2 + R"(, "faults": {"queue": {"no_close": true}})"),
         {"AB 1C 03 00 00", "AB"}, {{"96:01 FF"}, {}}},
        {(kJobs2 + R"(, "faults": {"page": {"silent": true}})"), {"AB 1C 03 00 00", "AB"},
         {{"96:01 FF"}, {}}},
        {kJobs12, {"AB 1C 03 00 00", "AB", "AB", "AB"},
         {{"519:01 FF"}, {"49:01 FF"}, {"2:00 FF"}, {}}},
        {R"("queue": {"forced_port": 0})", {"AB 1C 03 00 00", "AB"}, {{"2:00 00"}, {}}},
    };
    return all;
}

// Puts a packet into the notation of the expected string, so the two can be compared as text and a
// failure shows both. For "126@119:00 1E" it gives the real size, then the two bytes found at
// offset 119. A string without a colon checks the size alone.
std::string describe(const Bytes& p, const std::string& want) {
    std::string s = std::to_string(p.size());
    auto colon = want.find(':');
    if (colon == std::string::npos) return s;
    size_t at = 0;
    if (auto a = want.find('@'); a != std::string::npos) {
        at = std::stoul(want.substr(a + 1, colon - a - 1));
        s += "@" + std::to_string(at);
    }
    size_t n = hex(want.substr(colon + 1)).size();
    // Too few bytes for the comparison: ":short" equals no expected string, so the case fails
    // without reading past the end of the packet.
    if (p.size() < at + n) return s + ":short";
    return s + ":" + hex(Bytes(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + n)));
}

// All cases share one emulator, each with a box of its own named F and its index, so counters such
// as ignore_first and drop_every are not touched by other cases. The requests of one case go to
// the same box in order, which those counters rely on.
TEST(Faults, EachFaultAsAClientSeesIt) {
    std::string json = R"({"boxes": [)";
    for (size_t i = 0; i < cases().size(); ++i)
        json += std::string(i ? "," : "") + R"({"name": "F)" + std::to_string(i) + R"(", )" +
                cases()[i].box + "}";
    json += "]}";
    Lab lab(json);
    Client client;
    for (size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        std::string box = lab.ping_address("F" + std::to_string(i));
        for (size_t k = 0; k < c.requests.size(); ++k) {
            const auto& want = c.replies[k];
            ASSERT_TRUE(client.send(box, c.requests[k]));
            // Each expected packet may take up to a second, and the 40 ms of quiet afterwards
            // catch surplus ones. A case that wants no packet skips the first wait and costs only
            // those 40 ms.
            std::vector<Bytes> got;
            Bytes b;
            // Wait for what should come, then a little for what should not.
            while (got.size() < want.size() && client.next(&b, 1000)) got.push_back(b);
            while (client.next(&b, 40)) got.push_back(b);
            // A surplus packet is described by its size alone. It still makes the list longer than
            // the expected one, so the comparison fails and shows it.
            std::vector<std::string> seen;
            for (size_t j = 0; j < got.size(); ++j)
                seen.push_back(describe(got[j], j < want.size() ? want[j] : ""));
            EXPECT_EQ(seen, want) << "box " << c.box << ", request " << c.requests[k];
        }
    }
}

TEST(Faults, ADelayHoldsBackItsOwnReplyOnly) {
    Lab lab(R"({"boxes": [
        {"name": "SLOW", "faults": {"version": {"delay": 300}}},
        {"name": "QUICK"}]})");
    Client client;
    std::string slow = lab.ping_address("SLOW"), quick = lab.ping_address("QUICK");
    // Taken before the request is sent, so the measured time can only be longer than the real
    // delay and the lower limit at the end holds.
    auto start = steady_clock::now();
    ASSERT_TRUE(client.send(slow, "AB 1C 02"));
    // The same box's other functions, and the other box, answer at once.
    EXPECT_EQ(client.ask(slow, "AB 1C 01", 2, 200).size(), 2u);
    EXPECT_EQ(client.ask(quick, "AB 1C 02", 1, 200).size(), 1u);
    // Below the 300 ms delay, so neither answer can have queued behind the reply held back.
    EXPECT_LT(steady_clock::now() - start, milliseconds(250));
    Bytes b;
    ASSERT_TRUE(client.next(&b, 2000));
    EXPECT_EQ(b.size(), 6u);
    // The 5 ms below the configured delay allow for coarse timers.
    EXPECT_GE(steady_clock::now() - start, milliseconds(295));
}

// Two ports make three packets, two records and the closing one, with a gap of 100 ms between
// neighbours. Only lower limits are checked, because a busy machine may deliver later but never
// earlier.
TEST(Faults, AGapSpacesThePacketsOfAReply) {
    Lab lab(R"({"boxes": [{"name": "GAPPY", "ports": [{}, {}],
                           "faults": {"status": {"gap": 100}}}]})");
    Client client;
    // Timed from the request, which the box cannot answer before it is sent.
    auto sent = steady_clock::now();
    ASSERT_TRUE(client.send(lab.ping_address("GAPPY"), "AB 1C 01"));
    std::vector<steady_clock::time_point> when;
    Bytes b;
    while (when.size() < 3 && client.next(&b, 2000)) when.push_back(steady_clock::now());
    ASSERT_EQ(when.size(), 3u);
    EXPECT_GE(when[1] - sent, milliseconds(100));
    EXPECT_GE(when[2] - sent, milliseconds(200));
}

TEST(Faults, AReplyFromAnotherNodeAndThatNodeServesTheBox) {
    Lab lab(R"({"boxes": [{"name": "MOVER", "reboot_ticks": 0,
                           "faults": {"reset": {"other_node": true}}}]})");
    Client client;
    // The box's second node is addressed as NAME/2. A box name may hold no slash, so this cannot
    // clash with another box.
    std::string first = lab.ping_address("MOVER"), second = lab.ping_address("MOVER/2");
    ASSERT_NE(first, second);
    ASSERT_TRUE(client.send(first, "AB 1C 10"));
    Bytes b;
    nwclient::Packet p;
    ASSERT_TRUE(client.next(&b, 1000, &p));
    EXPECT_EQ(hex(b), "00");
    // The reset went to the first node, yet the answer has to carry the second node's address with
    // the usual socket.
    EXPECT_EQ(p.source.node, Client::box(second).node);
    EXPECT_EQ(p.source.socket, 0x8116);
    // The console now talks to the node that answered.
    ASSERT_TRUE(client.send(second, "AB 1C 30"));
    ASSERT_TRUE(client.next(&b, 1000, &p));
    EXPECT_EQ(b.size(), 126u);
    EXPECT_EQ(p.source.node, Client::box(second).node);
    // The log can be asked for by node or by box: NAME/2 gives only what was sent to the second
    // node, while the plain name gives the requests to both, in order.
    EXPECT_EQ(lab.requests("MOVER/2"), std::vector<std::string>{"AB 1C 30"});
    EXPECT_EQ(lab.requests("MOVER"), (std::vector<std::string>{"AB 1C 10", "AB 1C 30"}));
}

}  // namespace
}  // namespace zt
