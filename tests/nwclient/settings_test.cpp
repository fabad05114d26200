// The platform settings: defaults, good values and every bad one named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <arpa/inet.h>

#include "nwclient/settings.h"

namespace {

// The settings, or nothing with the reason in *error.
std::optional<nwclient::Settings> read(std::string* error) {
    nwclient::Settings settings;
    // The message is copied before the status is checked, so a call that succeeds also overwrites
    // what an earlier call left in *error. Tests that read twice with one string rely on this.
    nwclient::Status status = nwclient::read_settings(&settings);
    *error = status.message();
    if (!status.ok()) return std::nullopt;
    return settings;
}

// The environment belongs to the whole process, so the fixture clears each name in kNames before
// and after every test. A new variable that read_settings takes must be added to kNames, or a
// value from the caller's shell could change the results. Inside these tests the plain name
// Settings means this fixture, which is why the struct is written nwclient::Settings.
class Settings : public ::testing::Test {
protected:
    // unsetenv accepts a name that is not set, so this can run at any time, also in the middle of
    // a test.
    void SetUp() override {
        for (const char* v : kNames) unsetenv(v);
    }
    void TearDown() override { SetUp(); }
    static constexpr const char* kNames[] = {"IPX_SERVER", "IPX_ADDRESS", "IPX_NETWORK",
                                             "IPX_TICK_HZ", "IPX_TICK_START",
                                             "IPX_INTERFACE", "IPX_FRAME"};
};

TEST_F(Settings, DefaultsWhenUnsetOrEmpty) {
    // The null pass must come first: it relies on SetUp having left the names unset, and the
    // second pass leaves them all set. The cast gives both list elements one type; a bare nullptr
    // beside a string literal would not compile here.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        for (const char* v : kNames) {
            // This tests the pointer, not the text: null skips setenv, while "" is a valid pointer
            // and is set.
            if (empty) setenv(v, empty, 1);
        }
        std::string error;
        auto s = read(&error);
        // ASSERT leaves the test at once, so the lines below never dereference an empty optional.
        ASSERT_TRUE(s) << error;
        EXPECT_FALSE(s->server);
        EXPECT_EQ(ntohl(s->address.s_addr), INADDR_LOOPBACK);
        // The OR of the four bytes is 0 only when each of them is 0.
        EXPECT_EQ(s->network[0] | s->network[1] | s->network[2] | s->network[3], 0);
        // About 18.2065, but kept as a quotient: EXPECT_DOUBLE_EQ allows only a few units in the
        // last place, so the rounded decimal would fail.
        EXPECT_DOUBLE_EQ(s->tick_hz, 1193182.0 / 65536.0);
        EXPECT_FALSE(s->tick_start);
        EXPECT_FALSE(s->interface);
        EXPECT_EQ(s->frame, nwclient::FrameType::ethernet_ii);
        EXPECT_TRUE(s->frame_auto);
    }
}

TEST_F(Settings, Ethernet) {
    setenv("IPX_INTERFACE", "veth-0.a_b", 1);
    setenv("IPX_FRAME", "Ethernet_Snap", 1);
    std::string error;
    auto s = read(&error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->interface, "veth-0.a_b");
    EXPECT_EQ(s->frame, nwclient::FrameType::ethernet_snap);
    EXPECT_FALSE(s->frame_auto);
    // Only the frame is replaced; the interface set above still applies to this second read.
    setenv("IPX_FRAME", "AuTo", 1);
    s = read(&error);
    ASSERT_TRUE(s) << error;
    EXPECT_TRUE(s->frame_auto);
}

TEST_F(Settings, GoodValues) {
    setenv("IPX_SERVER", "127.0.0.2:21300", 1);
    setenv("IPX_ADDRESS", "127.0.0.5", 1);
    // Two digits make one byte, in the order written: 0A goes to network[0] and 0D to network[3].
    // The mixed case shows that both kinds of hex letter are taken.
    setenv("IPX_NETWORK", "0A0b0C0d", 1);
    setenv("IPX_TICK_HZ", "1000", 1);
    setenv("IPX_TICK_START", "65535", 1);
    std::string error;
    auto s = read(&error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(s->server);
    EXPECT_EQ(ntohl(s->server->sin_addr.s_addr), 0x7f000002u);
    EXPECT_EQ(ntohs(s->server->sin_port), 21300);
    EXPECT_EQ(ntohl(s->address.s_addr), 0x7f000005u);
    EXPECT_EQ(s->network[0], 0x0A);
    EXPECT_EQ(s->network[3], 0x0D);
    EXPECT_DOUBLE_EQ(s->tick_hz, 1000.0);
    // Comparing an optional with a number also fails when it is empty, so the later check against
    // 0 tells a start of 0 from no start at all.
    EXPECT_EQ(s->tick_start, 65535);

    setenv("IPX_SERVER", "localhost:9", 1);
    setenv("IPX_TICK_HZ", "18.2065", 1);
    setenv("IPX_TICK_START", "0", 1);
    s = read(&error);
    ASSERT_TRUE(s) << error;
    // Only the top byte is compared, as the host decides which loopback address localhost gives:
    // 0x7f000001 >> 24 is 127.
    EXPECT_EQ(ntohl(s->server->sin_addr.s_addr) >> 24, 127u);
    EXPECT_DOUBLE_EQ(s->tick_hz, 18.2065);
    EXPECT_EQ(s->tick_start, 0);
}

TEST_F(Settings, BadValuesAreNamed) {
    // One variable, its bad value and the whole message expected. Several rows sit just outside a
    // limit: ports 0 and 65536, 7 and 9 hex digits, marker values -1 and 65536.
    struct Case {
        const char* name;
        const char* value;
        const char* error;
    } cases[] = {
        {"IPX_SERVER", "127.0.0.1", "IPX_SERVER=\"127.0.0.1\" is not host:port"},
        {"IPX_SERVER", ":21300", "IPX_SERVER=\":21300\" is not host:port"},
        {"IPX_SERVER", "127.0.0.1:", "IPX_SERVER=\"127.0.0.1:\" is not host:port"},
        {"IPX_SERVER", "127.0.0.1:x1", "IPX_SERVER=\"127.0.0.1:x1\" is not host:port"},
        {"IPX_SERVER", "127.0.0.1:0",
         "IPX_SERVER=\"127.0.0.1:0\" is not host:port (port 1 to 65535)"},
        {"IPX_SERVER", "127.0.0.1:65536",
         "IPX_SERVER=\"127.0.0.1:65536\" is not host:port (port 1 to 65535)"},
        {"IPX_ADDRESS", "localhost", "IPX_ADDRESS=\"localhost\" is not an IPv4 address"},
        {"IPX_ADDRESS", "127.0.0.1 ", "IPX_ADDRESS=\"127.0.0.1 \" is not an IPv4 address"},
        {"IPX_NETWORK", "1234567", "IPX_NETWORK=\"1234567\" is not a network number (8 hex digits)"},
        {"IPX_NETWORK", "123456789", "IPX_NETWORK=\"123456789\" is not a network number (8 hex digits)"},
        {"IPX_NETWORK", "0000000g", "IPX_NETWORK=\"0000000g\" is not a network number (8 hex digits)"},
        {"IPX_TICK_HZ", "abc", "IPX_TICK_HZ=\"abc\" is not a tick rate (ticks a second)"},
        {"IPX_TICK_HZ", "0", "IPX_TICK_HZ=\"0\" is not a tick rate (ticks a second)"},
        {"IPX_TICK_HZ", "-5", "IPX_TICK_HZ=\"-5\" is not a tick rate (ticks a second)"},
        {"IPX_TICK_HZ", "inf", "IPX_TICK_HZ=\"inf\" is not a tick rate (ticks a second)"},
        {"IPX_TICK_HZ", "1e999", "IPX_TICK_HZ=\"1e999\" is not a tick rate (ticks a second)"},
        {"IPX_TICK_HZ", "18.2x", "IPX_TICK_HZ=\"18.2x\" is not a tick rate (ticks a second)"},
        {"IPX_TICK_HZ", " 18", "IPX_TICK_HZ=\" 18\" is not a tick rate (ticks a second)"},
        {"IPX_TICK_START", "65536", "IPX_TICK_START=\"65536\" is not a marker value (0 to 65535)"},
        {"IPX_TICK_START", "-1", "IPX_TICK_START=\"-1\" is not a marker value (0 to 65535)"},
        {"IPX_TICK_START", "0x10", "IPX_TICK_START=\"0x10\" is not a marker value (0 to 65535)"},
        {"IPX_INTERFACE", "eth0:1", "IPX_INTERFACE=\"eth0:1\" is not an interface name"},
        {"IPX_INTERFACE", "a b", "IPX_INTERFACE=\"a b\" is not an interface name"},
        {"IPX_INTERFACE", "..", "IPX_INTERFACE=\"..\" is not an interface name"},
        {"IPX_INTERFACE", "sixteen-letters!",
         "IPX_INTERFACE=\"sixteen-letters!\" is not an interface name"},
        {"IPX_FRAME", "ETHERNET_802.5",
         "IPX_FRAME=\"ETHERNET_802.5\" is not a frame type (ETHERNET_II, ETHERNET_802.3, "
         "ETHERNET_802.2, ETHERNET_SNAP or auto)"},
        {"IPX_FRAME", "automatic",
         "IPX_FRAME=\"automatic\" is not a frame type (ETHERNET_II, ETHERNET_802.3, "
         "ETHERNET_802.2, ETHERNET_SNAP or auto)"},
        // What would act on the terminal is shown, not sent.
        {"IPX_TICK_HZ", "1\x1b[2J\\", "IPX_TICK_HZ=\"1\\x1B[2J\\x5C\" is not a tick rate (ticks a second)"},
    };
    for (const Case& c : cases) {
        // Clears the previous row's variable; otherwise its bad value would still be set and could
        // be the one reported.
        SetUp();
        setenv(c.name, c.value, 1);
        std::string error;
        EXPECT_FALSE(read(&error)) << c.name << "=" << c.value;
        // EXPECT rather than ASSERT, so one wrong message does not hide the rows after it.
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(Settings, InterfaceAndServerTogetherRefused) {
    setenv("IPX_INTERFACE", "eth0", 1);
    // Both values are well formed, so the refusal can only come from their being set together.
    setenv("IPX_SERVER", "127.0.0.1:21300", 1);
    std::string error;
    EXPECT_FALSE(read(&error));
    EXPECT_EQ(error, "IPX_INTERFACE=\"eth0\" is for Ethernet and IPX_SERVER for a tunnel "
                     "server: set one of them");
}

// On Ethernet the settings are read while the capability is still held: a
// server's name that goes with it is refused, never looked up.
TEST_F(Settings, ServerNameBesideAnInterfaceIsNotLookedUp) {
    setenv("IPX_INTERFACE", "eth0", 1);
    // Names under .invalid are reserved never to resolve. A lookup made first would give the
    // "names no IPv4 host" message of the next test instead of the one expected here.
    setenv("IPX_SERVER", "no-such-host.invalid:21300", 1);
    std::string error;
    EXPECT_FALSE(read(&error));
    EXPECT_EQ(error, "IPX_INTERFACE=\"eth0\" is for Ethernet and IPX_SERVER for a tunnel "
                     "server: set one of them");
}

TEST_F(Settings, ServerNameThatDoesNotResolve) {
    setenv("IPX_SERVER", "no-such-host.invalid:21300", 1);
    std::string error;
    EXPECT_FALSE(read(&error));
    // rfind with position 0 can match only at the start, so this is a prefix test; whatever
    // follows the prefix is left unchecked.
    EXPECT_EQ(error.rfind("IPX_SERVER=\"no-such-host.invalid:21300\" names no IPv4 host", 0), 0u)
        << error;
}

}  // namespace
