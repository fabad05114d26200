// The exchange engine's rules, driven by synthetic packets and marker
// readings: who may answer, the limits of each packet and of the whole
// reply, records and pages.
#include "ipx/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nwclient/text.h"
#include "zezur/names.h"

namespace {

using ipx::Clock;
using ipx::Difference;
using ipx::Exchange;
using ipx::From;
using ipx::Verdict;

constexpr uint8_t kNet[4] = {0, 0, 0, 0x2A};
constexpr uint8_t kOther[4] = {0, 0, 0, 0x2B};
constexpr uint8_t kZero[4] = {};
constexpr uint8_t kBoxA[6] = {2, 0, 0, 0, 0, 0xA};
constexpr uint8_t kBoxB[6] = {2, 0, 0, 0, 0, 0xB};
constexpr uint8_t kUs[6] = {2, 0, 0, 0, 0, 0x1};

zezur::IPXAddress address(const uint8_t* net, const uint8_t* node) {
    zezur::IPXAddress a{};
    std::memcpy(a.network, net, 4);
    std::memcpy(a.node, node, 6);
    a.socket[0] = 0x81;
    a.socket[1] = 0x16;
    return a;
}

IPXHeader packet(const uint8_t* net, const uint8_t* node, const uint8_t* to = kUs) {
    IPXHeader h{};
    std::memcpy(h.sourceNetwork, net, 4);
    std::memcpy(h.sourceNode, node, 6);
    std::memcpy(h.destNode, to, 6);
    return h;
}

struct FilterCase {
    const char* name;
    const uint8_t* asked_net;
    const uint8_t* asked_node;
    From from;
    // The packets in order and whether each is taken.
    std::vector<std::pair<IPXHeader, bool>> packets;
};

class Filter : public testing::TestWithParam<FilterCase> {};

TEST_P(Filter, TakesOnlyWhoWasAsked) {
    const FilterCase& c = GetParam();
    Exchange e;
    e.begin(address(c.asked_net, c.asked_node), c.from, 0);
    int i = 0;
    for (const auto& [header, taken] : c.packets) {
        EXPECT_EQ(e.offer(header), taken ? Verdict::answer : Verdict::drop) << "packet " << i;
        ++i;
    }
}

const FilterCase kFilterCases[] = {
    {"BoxAskedIsTaken", kNet, kBoxA, From::box, {{packet(kNet, kBoxA), true}}},
    {"OtherNodeIsDropped", kNet, kBoxA, From::box, {{packet(kNet, kBoxB), false}}},
    {"OtherNetworkIsDropped", kNet, kBoxA, From::box, {{packet(kOther, kBoxA), false}}},
    {"NetworkZeroAskedIsThisNetwork", kZero, kBoxA, From::box, {{packet(kNet, kBoxA), true}}},
    {"NetworkZeroAnsweredIsThisNetwork", kNet, kBoxA, From::box, {{packet(kZero, kBoxA), true}}},
    {"ReplyToTheBroadcastNodeIsNoAnswer", kNet, kBoxA, From::box,
     {{packet(kNet, kBoxA, zezur::BROADCAST_NODE), false}, {packet(kNet, kBoxA), true}}},
    {"BroadcastTakesTheFirstAnswerer", kNet, zezur::BROADCAST_NODE, From::box,
     {{packet(kNet, kBoxA), true}, {packet(kNet, kBoxA), true}}},
    {"BroadcastDropsASecondBoxInTheReply", kNet, zezur::BROADCAST_NODE, From::box,
     {{packet(kNet, kBoxA), true}, {packet(kNet, kBoxB), false}, {packet(kNet, kBoxA), true}}},
    {"BroadcastOnThisNetworkHoldsToo", kZero, zezur::BROADCAST_NODE, From::box,
     {{packet(kNet, kBoxB), true}, {packet(kNet, kBoxA), false}}},
    {"BroadcastToAnotherNetworkDropsThisOne", kOther, zezur::BROADCAST_NODE, From::box,
     {{packet(kNet, kBoxA), false}, {packet(kOther, kBoxA), true}}},
    {"ResetTakesAnyone", kNet, kBoxA, From::anyone,
     {{packet(kOther, kBoxB), true}, {packet(kNet, kBoxA, zezur::BROADCAST_NODE), true}}},
};

INSTANTIATE_TEST_SUITE_P(Engine, Filter, testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The hold lasts for the request's reply: the next request starts afresh.
TEST(Engine, ANewRequestReleasesTheHold) {
    Exchange e;
    auto all = address(kNet, zezur::BROADCAST_NODE);
    e.begin(all, From::box, 0);
    EXPECT_EQ(e.offer(packet(kNet, kBoxA)), Verdict::answer);
    e.begin(all, From::box, 0);
    EXPECT_EQ(e.offer(packet(kNet, kBoxB)), Verdict::answer);
    EXPECT_EQ(e.offer(packet(kNet, kBoxA)), Verdict::drop);
}

// The page request continues the reply: it holds to the same node.
TEST(Engine, APageKeepsTheHold) {
    Exchange e;
    e.begin(address(kNet, zezur::BROADCAST_NODE), From::box, 0);
    EXPECT_EQ(e.offer(packet(kNet, kBoxA)), Verdict::answer);
    EXPECT_TRUE(e.page());
    EXPECT_EQ(e.offer(packet(kNet, kBoxB)), Verdict::drop);
    EXPECT_EQ(e.offer(packet(kNet, kBoxA)), Verdict::answer);
}

struct LimitCase {
    Difference rule;
    uint16_t begin, now;
    Clock expected;
};

class Limit : public testing::TestWithParam<LimitCase> {};

// A wait is over once more than its limit has passed, never at the limit.
TEST_P(Limit, EndsPastTheLimit) {
    const LimitCase& c = GetParam();
    Exchange e;
    e.begin(address(kNet, kBoxA), From::box, c.begin, 0x7FFF);
    e.wait_from(c.begin, 180, c.rule);
    EXPECT_EQ(e.clock(c.now), c.expected);
}

const LimitCase kLimitCases[] = {
    {Difference::absolute_signed, 100, 280, Clock::running},
    {Difference::absolute_signed, 100, 281, Clock::packet_late},
    {Difference::unsigned16, 100, 280, Clock::running},
    {Difference::unsigned16, 100, 281, Clock::packet_late},
    // Across the wrap both count the same.
    {Difference::absolute_signed, 65500, 144, Clock::running},
    {Difference::absolute_signed, 65500, 145, Clock::packet_late},
    {Difference::unsigned16, 65500, 144, Clock::running},
    {Difference::unsigned16, 65500, 145, Clock::packet_late},
    // A reading 181 ticks older than the start: the absolute difference is
    // past the limit, the unsigned one a wrapped 65355.
    {Difference::absolute_signed, 1000, 819, Clock::packet_late},
    {Difference::absolute_signed, 1000, 820, Clock::running},
};

INSTANTIATE_TEST_SUITE_P(Engine, Limit, testing::ValuesIn(kLimitCases));

TEST(Engine, DifferenceRules) {
    EXPECT_EQ(ipx::ticks_between(1000, 820, Difference::absolute_signed), 180);
    EXPECT_EQ(ipx::ticks_between(1000, 820, Difference::unsigned16), 65356);
    EXPECT_EQ(ipx::ticks_between(65535, 0, Difference::unsigned16), 1);
}

// A box that sends one packet within each packet's limit, for ever, is cut
// off at the whole reply's limit, twice the first wait's, from the request.
TEST(Engine, ATrickleEndsAtTheOverallLimit) {
    Exchange e;
    e.begin(address(kNet, kBoxA), From::box, 1000);
    uint16_t now = 1000;
    int taken = 0;
    for (;;) {
        e.wait_from(now, 180, Difference::absolute_signed);
        now = static_cast<uint16_t>(now + 170);
        if (e.clock(now) != Clock::running) break;
        ASSERT_EQ(e.offer(packet(kNet, kBoxA)), Verdict::answer);
        ++taken;
    }
    EXPECT_EQ(e.clock(now), Clock::overall_late);
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(ipx::overall_limit(180), 360);
}

// A wait that follows no request has no overall limit, and no most
// number of records: a caller that sends with IPXSend itself reads as many
// bursts as it asks for.
TEST(Engine, NoRequestNoOverallLimit) {
    Exchange e;
    e.wait_from(60000, 100, Difference::unsigned16);
    EXPECT_EQ(e.clock(60050), Clock::running);
    for (int i = 0; i < 10 * ipx::MAX_REPLY_RECORDS; ++i)
        ASSERT_EQ(e.offer(packet(kNet, kBoxA)), Verdict::answer) << i;
    EXPECT_EQ(e.clock(60050), Clock::running);
}

// The ports a box can have and the closing record; one more is malformed.
TEST(Engine, RecordsPastTheMostAreMalformed) {
    Exchange e;
    e.begin(address(kNet, kBoxA), From::box, 0);
    for (int i = 0; i < ipx::MAX_REPLY_RECORDS; ++i)
        ASSERT_EQ(e.offer(packet(kNet, kBoxA)), Verdict::answer) << i;
    EXPECT_EQ(e.offer(packet(kNet, kBoxA)), Verdict::malformed);
    EXPECT_EQ(e.clock(1), Clock::overall_late);
    EXPECT_EQ(e.offer(packet(kNet, kBoxB)), Verdict::drop);
}

// A job list ends within its most pages, each page a fresh record count.
TEST(Engine, PagesPastTheMostAreMalformed) {
    Exchange e;
    e.begin(address(kNet, kBoxA), From::box, 0);
    int pages = 1;
    for (; pages < 100000; ++pages) {
        ASSERT_EQ(e.offer(packet(kNet, kBoxA)), Verdict::answer);
        if (!e.page()) break;
    }
    EXPECT_EQ(pages, ipx::MAX_JOB_PAGES);
    EXPECT_EQ(e.clock(1), Clock::overall_late);
}

// The rest of a reply left unread may still come from the box it came
// from, not from another.
TEST(Engine, AnUnfinishedReplyWantsTheBurstToEnd) {
    Exchange e;
    auto a = address(kNet, kBoxA);
    e.begin(a, From::box, 0);
    EXPECT_FALSE(e.rest_coming(a));
    e.set_unfinished();
    EXPECT_TRUE(e.rest_coming(a));
    EXPECT_FALSE(e.rest_coming(address(kNet, kBoxB)));
    e.begin(a, From::box, 0);
    EXPECT_FALSE(e.rest_coming(a));
}

}  // namespace

namespace {

IPXHeader answer(const uint8_t* net, const uint8_t* node, uint16_t socket = zezur::VSP_SOCKET) {
    IPXHeader h = packet(net, node);
    h.sourceSocket = IntSwap(socket);
    return h;
}

// zezur-find's one question to many nodes: an answer from a node asked,
// once; from any node of the network when its broadcast node was asked,
// once each, within the room given.
TEST(Engine, ACanvassTakesOneAnswerANodeFromWhoWasAsked) {
    ipx::CanvassEntry room[3];
    ipx::Canvass c(room);
    ASSERT_TRUE(c.ask(address(kNet, kBoxA)));
    EXPECT_TRUE(c.accept(answer(kNet, kBoxA)));
    EXPECT_FALSE(c.accept(answer(kNet, kBoxA))) << "a second answer of a node";
    EXPECT_FALSE(c.accept(answer(kZero, kBoxA))) << "the same node under network 0";
    EXPECT_FALSE(c.accept(answer(kNet, kBoxB))) << "a node not asked";
    EXPECT_FALSE(c.accept(answer(kNet, kUs, 0x4000))) << "not from a box's socket";

    ASSERT_TRUE(c.ask(address(kNet, zezur::BROADCAST_NODE)));
    EXPECT_TRUE(c.accept(answer(kNet, kBoxB)));
    EXPECT_FALSE(c.accept(answer(kNet, kBoxB)));
    EXPECT_FALSE(c.accept(answer(kOther, kUs))) << "another network";
    EXPECT_TRUE(c.accept(answer(kNet, kUs)));
    EXPECT_FALSE(c.accept(answer(kNet, zezur::BROADCAST_NODE))) << "past the room";
    EXPECT_FALSE(c.ask(address(kNet, kBoxB)));
}

// The digit readers the vocabulary gives every program: a value past the
// limit is refused, however long the text, and never wraps to one that
// passes.
TEST(Digits, ValuesPastTheLimitAreRefusedWithoutWrapping) {
    struct Case {
        const char* text;
        uint64_t max;
        bool hex, taken;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", 0, false, true, 0},
        {"65535", 65535, false, true, 65535},
        {"65536", 65535, false, false, 0},
        {"18446744073709551615", UINT64_MAX, false, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, false, 0},
        {"18446744073709551619", UINT64_MAX, false, false, 0},
        {"184467440737095516190", UINT64_MAX, false, false, 0},
        {"5", 4, false, false, 0},
        {"", 9, false, false, 0},
        {"1a", 99, false, false, 0},
        {"ffffffffffffffff", UINT64_MAX, true, true, UINT64_MAX},
        {"10000000000000000", UINT64_MAX, true, false, 0},
        {"FF", 0xFE, true, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t v = 77;
        bool taken = c.hex ? nwclient::parse_hex(c.text, c.max, &v) : nwclient::parse_decimal(c.text, c.max, &v);
        EXPECT_EQ(taken, c.taken) << c.text;
        EXPECT_EQ(v, c.taken ? c.value : 77) << c.text;
    }
}

}  // namespace
