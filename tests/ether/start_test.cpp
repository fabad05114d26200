// What a program holds once its start-up call returns: no capability in
// any set, over UDP at once, and on Ethernet with the driver's packet
// socket open already, so that the driver still starts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "child.h"
#include "netns_test.h"
#include "nwclient/nwipx.h"
#include "nwclient/start.h"

namespace {

// The four capability sets of this process, as /proc shows them.
std::string capability_sets() {
    std::ifstream status("/proc/self/status");
    std::string line, sets;
    while (std::getline(status, line))
        if (line.rfind("CapInh:", 0) == 0 || line.rfind("CapPrm:", 0) == 0 ||
            line.rfind("CapEff:", 0) == 0 || line.rfind("CapAmb:", 0) == 0)
            sets += line + "\n";
    return sets;
}

const std::string kNone =
    "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\n"
    "CapEff:\t0000000000000000\nCapAmb:\t0000000000000000\n";

class Start : public zt::NetnsTest {};

TEST_F(Start, GivesUpEveryCapabilityAfterTheSocketItNeeds) {
    if (capability_sets() == kNone) GTEST_SKIP() << "this process holds no capability";
    const std::map<std::string, std::string> media[] = {
        {},
        {{"IPX_INTERFACE", zt::NetnsPair::kInterface}},
    };
    for (const auto& env : media)
        net_->in(0, [&] {
            nwtest::expect_passes(env, [] {
                ASSERT_TRUE(nwclient::start_platform());
                EXPECT_EQ(capability_sets(), kNone);
                EXPECT_EQ(IPXInitialize(), 0);
            });
        });
}

}  // namespace
