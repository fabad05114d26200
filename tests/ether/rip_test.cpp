// Routes by RIP: the request on the wire, the answers read, the choice.
#include <gtest/gtest.h>

#include <vector>

#include "nwclient/rip.h"

namespace {

using nwclient::RouteQuery;
using namespace std::chrono_literals;

constexpr std::array<uint8_t, 4> kNet{0x00, 0x00, 0xBE, 0xEF};

// The number is the last byte of the node address, so a test can name a router by number and
// compare whole addresses.
std::array<uint8_t, 6> router(uint8_t n) { return {0x02, 0, 0, 0, 0, n}; }

// Two bytes of operation, 1 for a request, then the network wanted, then hops and ticks filled
// with 0xFF: 2 + 4 + 2 + 2 = 10 bytes.
TEST(Rip, Request) {
    uint8_t out[nwclient::kRipRequestSize];
    ASSERT_EQ(nwclient::build_rip_request(kNet, out), 10u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10),
              (std::vector<uint8_t>{0, 1, 0, 0, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The wanted network is in the second 8-byte entry, so the reader must pass over the first. The
// ticks have two different bytes, so reading them in the wrong order would give 0x0201.
TEST(Rip, AnswerReadForItsNetwork) {
    const std::vector<uint8_t> two_entries = {0, 2, 0, 0, 0, 7, 0, 3, 0, 9,
                                              0, 0, 0xBE, 0xEF, 0, 2, 0x01, 0x02};
    uint16_t hops = 0, ticks = 0;
    ASSERT_TRUE(nwclient::rip_answer(two_entries, kNet, &hops, &ticks));
    EXPECT_EQ(hops, 2);
    EXPECT_EQ(ticks, 0x0102);

    auto request = two_entries;
    // Operation 1 makes the same bytes a request, which must not be read as an answer.
    request[1] = 1;
    auto cut = two_entries;
    cut.pop_back();   // the entry is no longer whole
    for (const auto& not_an_answer : {request, cut, std::vector<uint8_t>{0, 2},
                                      std::vector<uint8_t>{0}, std::vector<uint8_t>{}})
        EXPECT_FALSE(nwclient::rip_answer(not_an_answer, kNet, &hops, &ticks));
    EXPECT_FALSE(nwclient::rip_answer(two_entries, {0, 0, 0, 8}, &hops, &ticks));
}

struct Answer {
    uint8_t router;
    uint16_t hops, ticks;
    int at_ms;   // after the request
};

struct Choice {
    const char* what;
    std::vector<Answer> answers;
    int chosen;        // router, or -1: no route
    int settled_ms;    // when the question is settled
};

// Silence settles the question at 1000 ms. The first answer before that moves the deadline to 100
// ms after itself, so 10 gives 110 and 999 gives 1099; even an answer of 16 hops does so. An
// answer at the deadline or later is ignored, which is why the 1 tick at 110 loses to the 9 at 10.
TEST(Rip, RouteChoice) {
    const Choice cases[] = {
        {"silence", {}, -1, 1000},
        {"one router", {{1, 2, 3, 10}}, 1, 110},
        {"fewest ticks", {{1, 1, 9, 10}, {2, 5, 4, 60}, {3, 2, 6, 100}}, 2, 110},
        {"then fewest hops", {{1, 3, 4, 10}, {2, 2, 4, 20}}, 2, 110},
        {"then the first", {{1, 2, 4, 10}, {2, 2, 4, 20}}, 1, 110},
        {"after the 100 ms", {{1, 2, 9, 10}, {2, 1, 1, 110}}, 1, 110},
        {"16 hops is none", {{1, 16, 1, 10}}, -1, 110},
        {"16 hops loses", {{1, 16, 1, 10}, {2, 3, 8, 50}}, 2, 110},
        {"first answer late", {{1, 2, 3, 1000}}, -1, 1000},
        {"just in time", {{1, 2, 3, 999}}, 1, 1099},
    };
    // All times are worked out from this made-up instant, so the test neither sleeps nor reads the
    // clock.
    const auto t0 = RouteQuery::Clock::time_point{} + 1h;
    for (const Choice& c : cases) {
        RouteQuery q(t0);
        for (const Answer& a : c.answers)
            q.answer(router(a.router), a.hops, a.ticks, t0 + std::chrono::milliseconds(a.at_ms));
        EXPECT_EQ(q.deadline(), t0 + std::chrono::milliseconds(c.settled_ms)) << c.what;
        // The deadline itself counts as settled; one nanosecond earlier does not.
        EXPECT_FALSE(q.settled(q.deadline() - 1ns)) << c.what;
        EXPECT_TRUE(q.settled(q.deadline())) << c.what;
        if (c.chosen < 0) {
            EXPECT_FALSE(q.route()) << c.what;
            continue;
        }
        ASSERT_TRUE(q.route()) << c.what;
        EXPECT_EQ(q.route()->router, router(static_cast<uint8_t>(c.chosen))) << c.what;
    }
}

TEST(Rip, RoutesKeptForTheRun) {
    nwclient::RouteTable table;
    EXPECT_EQ(table.find(kNet), nullptr);
    table.keep(kNet, {router(1), 2, 3});
    // A second route for the same network replaces the first, so the lookup below must give router
    // 2.
    table.keep(kNet, {router(2), 1, 1});
    ASSERT_NE(table.find(kNet), nullptr);
    EXPECT_EQ(table.find(kNet)->router, router(2));
    // A full table gives up its oldest route for a new one.
    for (uint8_t n = 1; n <= nwclient::RouteTable::kSize; ++n)
        table.keep({1, 0, 0, n}, {router(n), 1, 1});
    // These two lookups pin the capacity: with more than kSize places the old route would still be
    // found, and with fewer the first of the new ones would be gone. The loop's counter is a
    // uint8_t, so kSize has to stay below 255 for it to end.
    EXPECT_EQ(table.find(kNet), nullptr);
    EXPECT_EQ(table.find({1, 0, 0, 1})->router, router(1));
    EXPECT_EQ(table.find({1, 0, 0, nwclient::RouteTable::kSize})->router,
              router(nwclient::RouteTable::kSize));
}

}  // namespace
