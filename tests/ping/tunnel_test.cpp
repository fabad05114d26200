// qnping and the emulator both registered with DOSBox's IPX tunnelling
// server, started headless on a free UDP port of this host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dosbox.h"
#include "harness.h"
#include "ping.h"

TEST(PingTunnel, ThroughDosboxServer) {
    std::string binary = nwtest::find_dosbox();
    if (binary.empty()) GTEST_SKIP() << "dosbox is not installed";
    nwtest::DosboxServer dosbox(binary);
    ASSERT_TRUE(dosbox.ready()) << "DOSBox's server does not answer";

    // The lab hands IPX_SERVER of our own environment to the emulator and
    // to every program it runs.
    setenv("IPX_SERVER", dosbox.host_port().c_str(), 1);
    {
        zt::Lab lab(R"({"boxes": [{"name": "PS-FAR", "network": {"machine_name": "FAR-HOST"}},
                                  {"name": "PS-DEAF", "silent": true}]})",
                    "");
        zt::Result r = zt::run("qnping", {lab.ping_address("PS-FAR")}, lab.env());
        EXPECT_EQ(r.out, pt::exists("FAR-HOST"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);

        r = zt::run("qnping", {}, lab.env(),
                    lab.ping_address("PS-DEAF").substr(0, 8) + "\n" +
                        lab.ping_address("PS-DEAF").substr(8) + "\n");
        EXPECT_EQ(r.out, pt::kNetworkPrompt + pt::kNodePrompt + pt::kAbsent);
        EXPECT_EQ(r.status, 0);
    }
    unsetenv("IPX_SERVER");
}
