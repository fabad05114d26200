// The boxes behind DOSBox's IPX tunnelling server: the emulator registers
// each box's node with the server, and a client reaches them through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "client.h"
#include "dosbox.h"
#include "harness.h"

namespace zt {
namespace {

// DOSBox's server, which the test's environment (and so its lab's) goes
// through.
class Tunnel : public ::testing::Test {
protected:
    void SetUp() override {
        std::string binary = nwtest::find_dosbox();
        if (binary.empty()) GTEST_SKIP() << "dosbox is not installed";
        server_ = std::make_unique<nwtest::DosboxServer>(binary);
        ASSERT_TRUE(server_->ready()) << "DOSBox's server does not answer";
        setenv("IPX_SERVER", server_->host_port().c_str(), 1);
    }
    void TearDown() override { unsetenv("IPX_SERVER"); }
    const nwtest::DosboxServer& server() const { return *server_; }

private:
    std::unique_ptr<nwtest::DosboxServer> server_;
};

TEST_F(Tunnel, BoxesAnswerThroughDosboxsServer) {
    Lab lab(R"({"boxes": [
        {"name": "FAR1", "ports": [{"name": "P1"}]},
        {"name": "FAR2", "reboot_ticks": 0, "faults": {"reset": {"other_node": true}}}]})");
    EXPECT_EQ(lab.env().at("IPX_SERVER"), server().host_port());
    Client client;
    ASSERT_TRUE(client.ok());
    ASSERT_EQ(client.carrier().medium(), nwclient::Medium::udp_tunnel);
    auto status = client.ask(lab.ping_address("FAR1"), "AB 1C 01", 2);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0][0], 'P');
    EXPECT_EQ(status[1][0], 0);
    // A reply from the second node comes through the server as well.
    ASSERT_TRUE(client.send(lab.ping_address("FAR2"), "AB 1C 10"));
    Bytes b;
    nwclient::Packet p;
    ASSERT_TRUE(client.next(&b, 2000, &p));
    EXPECT_EQ(p.source.node, Client::box(lab.ping_address("FAR2/2")).node);
    EXPECT_EQ(client.ask(lab.ping_address("FAR2/2"), "AB 1C 02", 1).size(), 1u);
}

// The file server through the same server: found by a broadcast Nearest
// Service Query, heard advertising itself, and attached to over NCP.
TEST_F(Tunnel, TheFileServerIsFoundAndAttachedThroughDosboxsServer) {
    Lab lab(R"({"boxes": [{"name": "FAR1"}],
        "file_server": {"name": "FS9", "sap_ticks": 100}})");
    Client client;
    ASSERT_TRUE(client.ok());
    nwclient::NodeAddress everyone;
    everyone.node.fill(0xFF);
    everyone.socket = 0x0452;
    ASSERT_TRUE(client.carrier().send(4, everyone, 0x0452, hex("00 03 00 04")));
    nwclient::NodeAddress fs = Client::box(lab.ping_address("FS9"));
    bool nearest = false, advertised = false;
    Bytes b;
    nwclient::Packet p;
    while ((!nearest || !advertised) && client.next(&b, 2000, &p)) {
        if (b.size() != 66 || p.source.node != fs.node) continue;
        EXPECT_STREQ(reinterpret_cast<const char*>(&b[4]), "FS9");
        nearest |= b[1] == 4 && p.destination.node == client.carrier().node();
        advertised |= b[1] == 2 && p.destination.node == everyone.node;
    }
    EXPECT_TRUE(nearest);
    EXPECT_TRUE(advertised);
    fs.socket = 0x0451;
    ASSERT_TRUE(client.carrier().send(0x11, fs, 0x4003, hex("11 11 00 FF 02 FF 00")));
    for (bool answered = false; !answered;) {
        ASSERT_TRUE(client.next(&b, 2000, &p));
        answered = p.source.socket == 0x0451;
        if (answered) {
            EXPECT_EQ(hex(b), "33 33 00 01 02 00 00 00");
        }
    }
}

}  // namespace
}  // namespace zt
