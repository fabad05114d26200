// The programs against zezur-sim on Ethernet, end to end between two
// network namespaces: the emulator on one end of a veth pair, the programs
// on the other. Every program's output must be what it prints against the
// same lab over UDP, but for the box's address; the frames on the wire are
// read back by tshark. As root; skipped otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "capture.h"
#include "harness.h"
#include "netns.h"
#include "nwclient/frame.h"

namespace {

using nwclient::FrameType;
using zt::NetnsPair;

constexpr int kBoxes = 0, kPrograms = 1;
// The programs' marker: fast, but not so fast that a loaded machine makes
// them ask again before the box's answer is in. On Ethernet every program
// of a host has the host's node, and the answers to a question asked
// twice would reach the next question.
const char kProgramTicks[] = "60";

// Runs body with IPX_INTERFACE and IPX_FRAME as given ("" unset) in the
// test's environment, which a lab passes on to the emulator and, by its
// env(), to the programs.
template <class Body>
void with_ether(const std::string& interface, Body body) {
    if (interface.empty()) unsetenv("IPX_INTERFACE");
    else setenv("IPX_INTERFACE", interface.c_str(), 1);
    body();
    unsetenv("IPX_INTERFACE");
}

// Every occurrence of one address, as network:node and as 20 hex digits,
// by another.
std::string swap_address(std::string text, const std::string& from, const std::string& to) {
    auto swap = [&](const std::string& a, const std::string& b) {
        for (size_t at = 0; (at = text.find(a, at)) != std::string::npos; at += b.size())
            text.replace(at, a.size(), b);
    };
    auto colon = [](const std::string& a) { return a.substr(0, 8) + ":" + a.substr(8); };
    auto upper = [](std::string a) {
        for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return a;
    };
    swap(colon(from), colon(to));
    swap(from, to);
    swap(upper(colon(from)), upper(colon(to)));
    swap(upper(from), upper(to));
    return text;
}

struct Step {
    std::string program;
    std::vector<std::string> args;   // "@" stands for the box's address
    std::string input;
};

std::string show(const zt::Result& r) {
    std::ostringstream s;
    s << "status " << r.status << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
    return s.str();
}

class EtherLab : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (NetnsPair::unavailable().empty()) net_ = new NetnsPair;
    }
    static void TearDownTestSuite() {
        delete net_;
        net_ = nullptr;
    }
    void SetUp() override {
        std::string why = NetnsPair::unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(net_ && net_->ok()) << "could not make the namespaces";
    }

    // The emulator on the boxes' end, on Ethernet.
    static std::unique_ptr<zt::Lab> ether_lab(const std::string& json) {
        std::unique_ptr<zt::Lab> lab;
        with_ether(NetnsPair::kInterface,
                   [&] { net_->in(kBoxes, [&] { lab = std::make_unique<zt::Lab>(json); }); });
        return lab;
    }

    // A step on the programs' end in one frame type.
    static zt::Result run(const zt::Lab& lab, const std::string& box, FrameType frame,
                          const Step& step) {
        return run(lab, box, nwclient::frame_type_name(frame), step);
    }
    // The same with IPX_FRAME as given ("auto"; "" leaves it unset).
    static zt::Result run(const zt::Lab& lab, const std::string& box, const std::string& frame,
                          const Step& step) {
        zt::Env env;
        with_ether(NetnsPair::kInterface, [&] { env = lab.env(); });
        if (frame.empty()) env.erase("IPX_FRAME");
        else env["IPX_FRAME"] = frame;
        env["IPX_TICK_HZ"] = kProgramTicks;
        zt::Result r;
        net_->in(kPrograms, [&] { r = zt::run(zt::binary(step.program), args(lab, box, step), env, step.input); });
        return r;
    }

    // The same step against the same lab over UDP, the box's address made
    // the one it has on Ethernet.
    static zt::Result over_udp(const std::string& json, const std::string& box,
                               const std::string& ether_address, const Step& step) {
        zt::Result r;
        with_ether("", [&] {
            zt::Lab lab(json);
            zt::Env env = lab.env();
            env["IPX_TICK_HZ"] = kProgramTicks;
            r = zt::run(zt::binary(step.program), args(lab, box, step), env, step.input);
            std::string address = lab.ping_address(box);
            r.out = swap_address(r.out, address, ether_address);
            r.err = swap_address(r.err, address, ether_address);
        });
        return r;
    }

    static std::vector<std::string> args(const zt::Lab& lab, const std::string& box,
                                         const Step& step) {
        std::vector<std::string> a = step.args;
        for (std::string& s : a)
            if (s == "@") s = lab.ping_address(box);
        return a;
    }

    static NetnsPair* net_;
};

NetnsPair* EtherLab::net_ = nullptr;

// A box of 8 ports, replies back to back, speaking one frame type.
std::string eight_ports(const std::string& placing, bool silent = false) {
    return R"({"boxes": [{"name": "PS-E", "ports": [{}, {"status": 2048}, {}, {}, {}, {}, {}, {"status": 4096}],)" +
           placing + (silent ? R"(, "silent": true)" : "") + "}]}";
}

// The one box of a lab on Ethernet, as the emulator makes its node up.
const char kAddress[] = "00000000025a00000001";
const char kOnII[] = R"("network": {"nw_packet": 2})";

const Step kSteps[] = {
    {"qnping", {"@"}, ""},
    {"qnstat", {"PS-E"}, ""},
    {"qnlist", {}, ""},
    {"vspcon", {"PS-E"}, "show all\nset nw_timeout=45\nshow nw_timeout\nquit\n"},
};

struct FrameCase {
    FrameType type;
    const char* placing;   // the box's fields that put it on that type
    FrameType other;       // a client on this type does not hear it
};

// Boxes of a fixed search mode: one that searches hears every type.
const FrameCase kFrames[] = {
    {FrameType::ethernet_ii, R"("network": {"nw_packet": 2, "nw_search_mode": 0})",
     FrameType::ethernet_802_2},
    {FrameType::ethernet_802_3, R"("network": {"nw_packet": 1, "nw_search_mode": 0})",
     FrameType::ethernet_ii},
    {FrameType::ethernet_802_2, R"("network": {"nw_packet": 3, "nw_search_mode": 0})",
     FrameType::ethernet_snap},
    {FrameType::ethernet_snap, R"("frame": "ethernet_snap", "network": {"nw_search_mode": 0})",
     FrameType::ethernet_802_3},
};

// One tshark line of an IPX frame checked against its encapsulation: the
// frame's sizes agree with the IPX length field, the checksum is 0xFFFF,
// and the box's socket is one end. Returns what is wrong, "" if nothing.
std::string check_frame(FrameType type, const std::string& line) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    f.resize(10);
    const std::string &protocols = f[0], &eth_type = f[2], &dsap = f[4], &snap_type = f[5];
    int frame_len = std::atoi(f[1].c_str()), eth_len = std::atoi(f[3].c_str()),
        ipx_len = std::atoi(f[6].c_str());
    int mac_data = 0;
    bool shape = false;
    switch (type) {
    case FrameType::ethernet_ii:
        shape = protocols.rfind("eth:ethertype:ipx", 0) == 0 && eth_type == "0x8137";
        mac_data = ipx_len;
        break;
    case FrameType::ethernet_802_3:
        shape = protocols.rfind("eth:ipx", 0) == 0 && eth_len == ipx_len;
        mac_data = eth_len;
        break;
    case FrameType::ethernet_802_2:
        shape = protocols.rfind("eth:llc:ipx", 0) == 0 && dsap == "0xe0" && eth_len == ipx_len + 3;
        mac_data = eth_len;
        break;
    case FrameType::ethernet_snap:
        shape = protocols.rfind("eth:llc:ipx", 0) == 0 && dsap == "0xaa" && snap_type == "0x8137" &&
                eth_len == ipx_len + 8;
        mac_data = eth_len;
        break;
    }
    if (!shape) return "not " + std::string(nwclient::frame_type_name(type));
    if (frame_len != std::max(60, 14 + mac_data)) return "frame size";
    if (f[7] != "0xffff") return "checksum";
    if (f[8] != "0x8116" && f[9] != "0x8116") return "socket";
    return "";
}

TEST_F(EtherLab, EachFrameTypeAsOverUdpAndOthersUnheard) {
    if (!zt::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    zt::TempDir dir;
    const Step status = kSteps[1];
    // What a client is told of a box that never answers.
    zt::Result silent = over_udp(eight_ports(kOnII, true), "PS-E", kAddress, status);
    ASSERT_EQ(silent.status, 1) << show(silent);
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(nwclient::frame_type_name(c.type));
        std::string json = eight_ports(c.placing);
        auto lab = ether_lab(json);
        ASSERT_TRUE(lab);
        std::string address = lab->ping_address("PS-E");
        ASSERT_EQ(address, kAddress);
        for (const Step& step : kSteps) {
            SCOPED_TRACE(step.program);
            zt::Capture capture(*net_, kPrograms);
            ASSERT_TRUE(capture.ok());
            zt::Result got = run(*lab, "PS-E", c.type, step);
            zt::Result want = over_udp(json, "PS-E", address, step);
            EXPECT_EQ(show(got), show(want));
            capture.take();
            std::string pcap = dir.file("frames.pcap");
            capture.write(pcap);
            std::string lines = zt::tshark_fields(
                pcap, {"frame.protocols", "frame.len", "eth.type", "eth.len", "llc.dsap", "llc.type",
                       "ipx.len", "ipx.checksum", "ipx.src.socket", "ipx.dst.socket"});
            std::stringstream in(lines);
            int frames = 0, port_records = 0;
            for (std::string line; std::getline(in, line); ++frames) {
                EXPECT_EQ(check_frame(c.type, line), "") << line;
                // A status record of 111 bytes from the box.
                if (line.find(",141,0xffff,0x8116,") != std::string::npos) ++port_records;
            }
            EXPECT_GT(frames, 0);
            // Eight ports and the closing record, back to back.
            if (step.program == "qnstat") {
                EXPECT_EQ(port_records, 9);
            }
        }
        // On another frame type the box is not there.
        zt::Result unheard = run(*lab, "PS-E", c.other, status);
        EXPECT_EQ(show(unheard), show(silent));
    }
}

TEST_F(EtherLab, AfterNwPacketAndResetOnlyTheNewType) {
    std::string json =
        eight_ports(R"("network": {"nw_packet": 2, "nw_search_mode": 0}, "reboot_ticks": 20)");
    auto lab = ether_lab(json);
    ASSERT_TRUE(lab);
    std::string address = lab->ping_address("PS-E");
    const Step session{"vspcon", {"PS-E"}, "set nw_packet=IEEE802_2\nreset\nquit\n"};
    zt::Result got = run(*lab, "PS-E", FrameType::ethernet_ii, session);
    EXPECT_EQ(show(got), show(over_udp(json, "PS-E", address, session)));

    const Step status = kSteps[1];
    zt::Result silent = over_udp(eight_ports(kOnII, true), "PS-E", kAddress, status);
    zt::Result answered = over_udp(eight_ports(R"("network": {"nw_packet": 3, "nw_search_mode": 0})"),
                                   "PS-E", address, status);
    ASSERT_EQ(answered.status, 0) << show(answered);
    EXPECT_EQ(show(run(*lab, "PS-E", FrameType::ethernet_ii, status)), show(silent));
    EXPECT_EQ(show(run(*lab, "PS-E", FrameType::ethernet_802_2, status)), show(answered));
}

// The frame type of one tshark line of check_frame's fields; none when it
// is no well-formed frame of any.
std::optional<FrameType> frame_of(const std::string& line) {
    for (FrameType t : nwclient::kFrameTypes)
        if (check_frame(t, line).empty()) return t;
    return std::nullopt;
}

// IPX_FRAME=auto reaches a box whatever its frame type, as the right
// explicit type does: the first question goes out in all four, the box's
// answer teaches the driver its type, and what follows goes in that type
// alone.
TEST_F(EtherLab, AutoReachesABoxOnEachFrameType) {
    if (!zt::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    std::string json = R"({"boxes": [)";
    for (const FrameCase& c : kFrames) {
        json += std::string(json.back() == '[' ? "" : ", ") + R"({"name": "PS-)" +
                nwclient::frame_type_name(c.type) + R"(", "ports": [{}, {}], )" + c.placing + "}";
    }
    json += "]}";
    auto lab = ether_lab(json);
    ASSERT_TRUE(lab);
    zt::TempDir dir;
    for (const FrameCase& c : kFrames) {
        const std::string box = std::string("PS-") + nwclient::frame_type_name(c.type);
        SCOPED_TRACE(box);
        const Step status{"qnstat", {box}, ""};
        zt::Capture capture(*net_, kPrograms);
        ASSERT_TRUE(capture.ok());
        zt::Result got = run(*lab, box, "auto", status);
        EXPECT_EQ(show(got), show(run(*lab, box, c.type, status)));
        capture.take();
        capture.write(dir.file("auto.pcap"));
        std::string lines = zt::tshark_fields(
            dir.file("auto.pcap"), {"frame.protocols", "frame.len", "eth.type", "eth.len", "llc.dsap",
                                    "llc.type", "ipx.len", "ipx.checksum", "ipx.src.socket",
                                    "ipx.dst.socket", "eth.dst", "eth.src"});
        const std::string node = lab->ping_address(box).substr(8);
        std::string mac;
        for (size_t i = 0; i < node.size(); i += 2) mac += (i ? ":" : "") + node.substr(i, 2);
        std::map<FrameType, int> to_box;
        std::stringstream in(lines);
        for (std::string line; std::getline(in, line);) {
            std::optional<FrameType> type = frame_of(line);
            ASSERT_TRUE(type) << line;
            const bool from_box = line.size() >= mac.size() &&
                                  line.compare(line.size() - mac.size(), mac.size(), mac) == 0;
            if (from_box) {
                EXPECT_EQ(*type, c.type) << "from the box: " << line;
            } else if (line.find("," + mac + ",") != std::string::npos) {
                ++to_box[*type];
            }
        }
        for (FrameType t : nwclient::kFrameTypes) {
            SCOPED_TRACE(nwclient::frame_type_name(t));
            if (t == c.type) EXPECT_GE(to_box[t], 2);
            else EXPECT_EQ(to_box[t], 1);
        }
    }
}

// With no IPX_FRAME set the programs are in auto: a box on each frame
// type is reached, as the right type reaches it; and a box that searches,
// which answers each of the four copies of a first question, is read once:
// a status of 64 ports in several packets, a job list of several pages,
// the console's whole show, as over UDP. Its port list, which qnlist reads
// whole, is paced, so that the four copies of it come in turn, packet by
// packet.
TEST_F(EtherLab, UnsetEveryBoxIsReachedAndASearchingBoxReadOnce) {
    std::string json = R"({"boxes": [)";
    for (const FrameCase& c : kFrames)
        json += std::string(json.back() == '[' ? "" : ", ") + R"({"name": "PS-)" +
                nwclient::frame_type_name(c.type) + R"(", "ports": [{}, {}], )" + c.placing + "}";
    json += "]}";
    auto lab = ether_lab(json);
    ASSERT_TRUE(lab);
    for (const FrameCase& c : kFrames) {
        const std::string box = std::string("PS-") + nwclient::frame_type_name(c.type);
        SCOPED_TRACE(box);
        const Step status{"qnstat", {box}, ""};
        EXPECT_EQ(show(run(*lab, box, "", status)), show(run(*lab, box, c.type, status)));
    }
    const Step list{"qnlist", {}, ""};
    zt::Result all = run(*lab, "PS-ETHERNET_II", "", list);
    EXPECT_EQ(all.status, 0) << show(all);
    EXPECT_EQ(all.err, "");
    lab.reset();

    std::string ports, jobs;
    for (int i = 0; i < 64; ++i) ports += std::string(i ? ", " : "") + R"({"status": 2048})";
    for (int i = 0; i < 40; ++i)
        jobs += std::string(i ? ", " : "") + R"({"owner": "U)" + std::to_string(i) + R"(", "size": 7})";
    const std::string searching = R"({"boxes": [{"name": "PS-E", "ports": [)" + ports +
                                  R"(], "queue": {"jobs": [)" + jobs +
                                  R"(]}, "network": {"nw_packet": 2, "nw_search_mode": 4},
                                       "faults": {"list": {"gap": 2}}}]})";
    auto one = ether_lab(searching);
    ASSERT_TRUE(one);
    const Step steps[] = {
        {"qnstat", {"PS-E"}, ""},
        {"qnq", {"PS-E"}, ""},
        {"vspcon", {"PS-E"}, "show all\nquit\n"},
        {"qnlist", {}, ""},
        {"zezur-config", {"dump"}, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.program);
        zt::Result got = run(*one, "PS-E", "", step);
        EXPECT_EQ(got.status, 0) << show(got);
        EXPECT_EQ(show(got), show(over_udp(searching, "PS-E", kAddress, step)));
    }
}

// A box that searches answers in whichever type it is asked, and reports
// that type as its nw_packet, whatever the setting holds.
TEST_F(EtherLab, ASearchingBoxReportsTheTypeItWasAskedIn) {
    auto lab = ether_lab(eight_ports(R"("network": {"nw_packet": 2})"));
    ASSERT_TRUE(lab);
    const Step show_packet{"vspcon", {"PS-E"}, "show nw_packet\nquit\n"};
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(nwclient::frame_type_name(c.type));
        // SNAP has no nw_packet value: the setting's shows.
        uint8_t v = nwclient::frame_type_nw_packet(c.type);
        std::string want_json = eight_ports(R"("network": {"nw_packet": )" +
                                            std::to_string(v ? v : 2) + "}");
        EXPECT_EQ(show(run(*lab, "PS-E", c.type, show_packet)),
                  show(over_udp(want_json, "PS-E", kAddress, show_packet)));
    }
}

// With one frame type set, a program that gets no answer while IPX comes
// in another type says so before its own message: here a workstation of
// the same host asks the box in the box's type all the while.
TEST_F(EtherLab, NoAnswerAndIpxInAnotherTypeIsHinted) {
    std::string json = eight_ports(R"("network": {"nw_packet": 3, "nw_search_mode": 0})");
    auto lab = ether_lab(json);
    ASSERT_TRUE(lab);
    zt::Env env;
    with_ether(NetnsPair::kInterface, [&] { env = lab->env(); });
    env["IPX_FRAME"] = "ETHERNET_II";
    env["IPX_TICK_HZ"] = kProgramTicks;
    const std::string script =
        "(while :; do IPX_FRAME=ETHERNET_802.2 " + zt::binary("zezur-find") +
        " -w 0.05 >/dev/null 2>&1; done) & other=$!; " + zt::binary("qnstat") +
        " PS-E; status=$?; kill $other; wait $other 2>/dev/null; exit $status";
    zt::Result got;
    net_->in(kPrograms, [&] { got = zt::run("/bin/sh", {"-c", script}, env); });
    zt::Result silent = over_udp(eight_ports(kOnII, true), "PS-E", kAddress, kSteps[1]);
    silent.err = "qnstat: IPX packets were seen on ETHERNET_802.2, not on ETHERNET_II; "
                 "set IPX_FRAME=ETHERNET_802.2 or auto\n" +
                 silent.err;
    EXPECT_EQ(show(got), show(silent));
}

TEST_F(EtherLab, ABoxBehindTheRouterAndANetworkWithout) {
    if (!zt::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string boxes = R"({"boxes": [{"name": "PS-FAR", "ports": [{}, {}, {}]}]})";
    std::string json = boxes.substr(0, boxes.size() - 1) +
                       R"(, "routers": [{"network": "0000BEEF", "hops": 2, "ticks": 7,
                          "frame": "ETHERNET_802.2", "boxes": ["PS-FAR"]}]})";
    auto lab = ether_lab(json);
    ASSERT_TRUE(lab);
    std::string address = lab->ping_address("PS-FAR");
    EXPECT_EQ(address, "0000beef025a00000001");
    zt::Capture capture(*net_, kPrograms);
    ASSERT_TRUE(capture.ok());
    for (const Step& step : {kSteps[0], Step{"qnstat", {"PS-FAR"}, ""}}) {
        SCOPED_TRACE(step.program);
        zt::Result want = over_udp(boxes, "PS-FAR", address, step);
        EXPECT_EQ(show(run(*lab, "PS-FAR", FrameType::ethernet_802_2, step)), show(want));
        // In auto the router is learnt as a node is: its answer to the RIP
        // request, sent in all four types, names its type.
        EXPECT_EQ(show(run(*lab, "PS-FAR", "auto", step)), show(want));
    }
    capture.take();
    zt::TempDir dir;
    capture.write(dir.file("rip.pcap"));
    // The question, for network BEEF, and the router's answer: 2 hops, 7
    // ticks, from the router's node.
    std::string rip = zt::tshark_fields(
        dir.file("rip.pcap"), {"ipx.dst.socket", "ipx.packet_type", "ipxrip.request",
                               "ipxrip.response", "ipxrip.route_vector", "ipxrip.hops",
                               "ipxrip.ticks", "eth.src", "eth.dst"});
    EXPECT_NE(rip.find("0x0453,0x01,1,,0x0000beef,65535,65535,02:00:00:00:00:0b,ff:ff:ff:ff:ff:ff\n"),
              std::string::npos)
        << rip;
    EXPECT_NE(rip.find("0x0453,0x01,,1,0x0000beef,2,7,02:5a:ff:00:00:01,02:00:00:00:00:0b\n"),
              std::string::npos)
        << rip;

    // No router leads to network DEAD: qnping finds no such box.
    zt::Result none = run(*lab, "PS-FAR", FrameType::ethernet_802_2,
                          Step{"qnping", {"0000dead025a00000001"}, ""});
    EXPECT_EQ(show(none), show(zt::Result{"Searching for ZE-ZUR...\nSuch ZE-ZUR does not exist\n", "", 0}));
}

// qnping of the broadcast node: the first box to answer is the one found,
// with one box or with two, whose second answer is no answer of the first.
// Of what is sent to every node a box answers the network-settings read
// alone, so qnping and zezur-find are the programs that meet the broadcast
// node end to end; every other exchange takes the same rule from the
// engine, whose own table covers it.
TEST_F(EtherLab, TheBroadcastNodeFindsTheFirstBoxThatAnswers) {
    const Step ping{"qnping", {"00000000ffffffffffff"}, ""};
    struct Case {
        const char* json;
        std::vector<std::string> names;   // any of them may answer first
    } cases[] = {
        {R"({"boxes": [{"name": "PS-ONE"}]})", {"PS-ONE"}},
        {R"({"boxes": [{"name": "PS-ONE"}, {"name": "PS-TWO"}]})", {"PS-ONE", "PS-TWO"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto lab = ether_lab(c.json);
        ASSERT_TRUE(lab);
        zt::Result got = run(*lab, c.names[0], FrameType::ethernet_ii, ping);
        bool one_of = false;
        for (const std::string& name : c.names)
            one_of = one_of ||
                     show(got) == show(zt::Result{"Searching for ZE-ZUR...\n" + name + " exists\n", "", 0});
        EXPECT_TRUE(one_of) << show(got);
    }
}

// The emulator's own reasons for not playing its boxes on Ethernet.
TEST_F(EtherLab, TheEmulatorRefuses) {
    zt::TempDir dir;
    std::string labfile = dir.write("lab.json", R"({"boxes": [{"name": "PS-ONE"}]})");
    std::string routed = dir.write(
        "routed.json", R"({"boxes": [{"name": "PS-ONE"}], "routers": [{"network": "00000002"}]})");
    std::string sim = zt::binary("zezur-sim");
    struct Case {
        std::vector<std::string> command;
        zt::Env env;
        std::string err;
    } cases[] = {
        {{sim, labfile}, {{"IPX_INTERFACE", "nosuch0"}},
         "zezur-sim: PS-ONE: cannot listen: IPX_INTERFACE=\"nosuch0\" names no interface\n"},
        {{sim, labfile}, {{"IPX_INTERFACE", "ipx0"}, {"IPX_SERVER", "127.0.0.1:213"}},
         "zezur-sim: IPX_INTERFACE=\"ipx0\" is for Ethernet and IPX_SERVER for a tunnel server: "
         "set one of them\n"},
        {{"/usr/sbin/capsh", "--drop=cap_net_raw", "--", "-c", "exec " + sim + " " + labfile},
         {{"IPX_INTERFACE", "ipx0"}},
         "zezur-sim: PS-ONE: cannot listen: IPX_INTERFACE=\"ipx0\" needs the capability "
         "CAP_NET_RAW; grant it with: setcap cap_net_raw+ep " + sim + "\n"},
        {{sim, routed}, {},
         "zezur-sim: routers are played on Ethernet only, and IPX_INTERFACE is not set\n"},
    };
    for (const Case& c : cases) {
        if (c.command[0] == "/usr/sbin/capsh" && access("/usr/sbin/capsh", X_OK) != 0) continue;
        zt::Result r;
        net_->in(kBoxes, [&] {
            r = zt::run(c.command[0], {c.command.begin() + 1, c.command.end()}, c.env);
        });
        EXPECT_EQ(show(r), show(zt::Result{"", c.err, 1}));
    }
}

}  // namespace
