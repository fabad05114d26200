// The shell's NCP read by tshark's own dissector: every request and reply
// of a logged-in qnlist, as the file server of the tests' own heard and
// answered them, framed as Ethernet II for the decoder. No packet is
// malformed, and the calls, names and codes are the ones the shell means.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "file_server.h"
#include "harness.h"

namespace {

// The server's conversation as Ethernet II frames between two nodes.
void write_pcap(const std::string& path, const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& p : packets) {
        std::vector<uint8_t> f = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 0x81, 0x37};
        f.insert(f.end(), p.begin(), p.end());
        if (f.size() < 60) f.resize(60, 0);
        frames.push_back(std::move(f));
    }
    zt::write_pcap(path, frames);
}

TEST(Tshark, ReadsTheShellsNcpWithoutAComplaint) {
    if (!zt::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}, {"name": "PS-TWO"}]})");
    zt::FakeFileServer fs(zt::ServerFault::none, zt::slurp(lab.bindery_path()), {{"ALICE", "HELLO123", 0x11}});
    zt::Env env = lab.env();
    env.erase("NW_BINDERY");
    env["NW_SERVER"] = fs.address();
    const std::string path = lab.dir().write("nwclient", fs.address() + "/ALICE HELLO123\n");
    chmod(path.c_str(), 0600);
    env["NW_CLIENT"] = path;
    zt::Result r = zt::run("qnlist", {}, env);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string pcap = lab.dir().file("ncp.pcap");
    write_pcap(pcap, fs.conversation());
    const std::string fields = zt::tshark_fields(
        pcap, {"ncp.type", "ncp.func", "ncp.subfunc", "ncp.object_name", "ncp.completion_code",
               "ncp.property_name", "_ws.malformed", "_ws.expert.severity"});
    std::istringstream lines(fields);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line)) got.push_back(line);
    // Each request, then its reply: create, buffer, key, object ID, keyed
    // login, access level, two boxes scanned and read, the scan's end (its
    // code an error note, as any code but 0 is), logout, destroy. tshark
    // numbers the replies to create and destroy as functions 1 and 5.
    const std::vector<std::string> want = {
        "0x1111,,,,,,,",
        "0x3333,0x01,,,0x00,,,",
        "0x2222,0x21,,,,,,",
        "0x3333,0x21,,,0x00,,,",
        "0x2222,0x17,23,,,,,",
        "0x3333,0x17,23,,0x00,,,",
        "0x2222,0x17,53,ALICE,,,,",
        "0x3333,0x17,53,,0x00,,,",
        "0x2222,0x17,24,ALICE,,,,",
        "0x3333,0x17,24,,0x00,,,",
        "0x2222,0x17,70,,,,,",
        "0x3333,0x17,70,,0x00,,,",
        "0x2222,0x17,55,*,,,,",
        "0x3333,0x17,55,,0x00,,,",
        "0x2222,0x17,61,PS-ONE,,NET_ADDRESS,,",
        "0x3333,0x17,61,,0x00,,,",
        "0x2222,0x17,55,*,,,,",
        "0x3333,0x17,55,,0x00,,,",
        "0x2222,0x17,61,PS-TWO,,NET_ADDRESS,,",
        "0x3333,0x17,61,,0x00,,,",
        "0x2222,0x17,55,*,,,,",
        "0x3333,0x17,55,,0xfc,,,8388608",
        "0x2222,0x19,,,,,,",
        "0x3333,0x19,,,0x00,,,",
        "0x5555,,,,,,,",
        "0x3333,0x05,,,0x00,,,",
    };
    EXPECT_EQ(got, want) << fields;
}

}  // namespace
