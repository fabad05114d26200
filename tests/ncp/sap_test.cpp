// A file server found by its name, through DOSBox's IPX tunnelling server:
// the shell asks by SAP, which needs the tunnel's broadcasts, and then
// attaches at the address the answer gives. In direct mode, where there
// are no broadcasts, a name is refused with the reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "dosbox.h"
#include "file_server.h"
#include "harness.h"

namespace {

const std::string kLab = R"({"boxes": [{"name": "PS-FAR", "ports": [{"name": "FAR-1"}]}]})";

zt::Env by_name(const zt::Lab& lab, const std::string& server, const std::string& line) {
    zt::Env env = lab.env();
    env.erase("NW_BINDERY");
    env["NW_SERVER"] = server;
    const std::string path = lab.dir().write("nwclient", line + "\n");
    chmod(path.c_str(), 0600);
    env["NW_CLIENT"] = path;
    return env;
}

TEST(Sap, AServerIsFoundByItsNameThroughATunnel) {
    std::string binary = nwtest::find_dosbox();
    if (binary.empty()) GTEST_SKIP() << "dosbox is not installed";
    nwtest::DosboxServer dosbox(binary);
    ASSERT_TRUE(dosbox.ready()) << "DOSBox's server does not answer";
    setenv("IPX_SERVER", dosbox.host_port().c_str(), 1);
    {
        zt::Lab lab(kLab);
        zt::FakeFileServer fs(zt::ServerFault::none, zt::slurp(lab.bindery_path()),
                              {{"ALICE", "HELLO123", 0x11}}, 0, dosbox.host_port(), "FS-FAR");
        ASSERT_TRUE(fs.ok());
        const std::string file_out = zt::run("qnlist", {}, lab.env()).out;
        // Named in any case, as a credentials line names it.
        zt::Result r = zt::run("qnlist", {}, by_name(lab, "fs-far", "FS-FAR/alice hello123"));
        EXPECT_EQ(r.out, file_out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);

        r = zt::run("qnlist", {}, by_name(lab, "FS-NONE", "FS-NONE/alice hello123"));
        EXPECT_EQ(r.err, "qnlist: file server FS-NONE: no file server of that name answered the service "
                         "queries\nOnly logged-in user can perform.\n");
        EXPECT_EQ(r.status, 1);
    }
    unsetenv("IPX_SERVER");
}

TEST(Sap, ANameNeedsBroadcasts) {
    zt::Lab lab(kLab);
    zt::Result r = zt::run("qnlist", {}, by_name(lab, "FS1", "FS1/ALICE HELLO123"));
    EXPECT_EQ(r.err, "qnlist: file server FS1: finding a file server by name needs broadcasts (IPX on "
                     "Ethernet or a tunnel server); NW_SERVER=NETWORK:NODE reaches one directly\n"
                     "Only logged-in user can perform.\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Sap, ASettingThatDoesNotParseIsNamed) {
    zt::Lab lab(kLab);
    zt::Result r = zt::run("qnlist", {}, by_name(lab, "FS 1", "FS1/ALICE HELLO123"));
    EXPECT_EQ(r.err, "qnlist: NW_SERVER=\"FS 1\" does not parse: a file server's name, or NETWORK:NODE in 8 "
                     "and 12 hex digits\nOnly logged-in user can perform.\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
