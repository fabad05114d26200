// The emulator's command line, its refusal of a bad lab file, its bindery
// file and its stop on a signal.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "client.h"
#include "harness.h"

namespace zt {
namespace {

// Two ways of starting zezur-sim are used here. Command lines that should end by themselves go
// through `run`, which gives back status, standard output and standard error to compare; a `Lab`
// keeps an emulator up while a `Client` sends it packets or a signal stops it. Refusals come in
// two kinds: wrong arguments end with status 2 and the usage text, while a bad lab file,
// environment value, capture path or port ends with status 1 and one reason. Files go into a
// `TempDir`, or are read from the paths that the `Lab` gives. The constant below is only the start
// of the usage text, so options added after it do not disturb these tests.
const char* const kUsageStart = "usage: zezur-sim [--bindery FILE [--login \"NAME LEVEL\"]]";

TEST(CommandLine, HelpAndVersion) {
    Result help = run("zezur-sim", {"--help"});
    EXPECT_EQ(help.status, 0);
    // `rfind` with position 0 can match only at the very start, so this is a prefix test; the rest
    // of the help text is left open.
    EXPECT_EQ(help.out.rfind(kUsageStart, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    Result version = run("zezur-sim", {"--version"});
    EXPECT_EQ(version.status, 0);
    // The version macro is a string literal that the preprocessor joins to its neighbours, so test
    // and emulator have to be built with the same value.
    EXPECT_EQ(version.out, "zezur-sim " ZEZUR_VERSION "\n");
}

// The lab file used here is a good one, so each refusal comes from the arguments alone. A new case
// needs only its arguments and the message without the "zezur-sim: " prefix and the newline.
TEST(CommandLine, WrongUseIsAUsageErrorWithTheUsageOnStandardError) {
    TempDir dir;
    std::string lab = dir.write("lab.json", R"({"boxes": [{"name": "A"}]})");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first case passes no arguments at all. An option that needs a value is tried as the last
    // word, where nothing follows it to be taken as the value, and with the LABFILE before it as
    // well.
    const std::vector<Case> wrong{
        {{}, "a LABFILE is needed"},
        {{"--bogus", lab}, "unknown option --bogus"},
        {{"-b", lab}, "unknown option -b"},
        {{"--help=yes"}, "option --help takes no value"},
        {{lab, lab}, "one LABFILE only"},
        {{"--login", "SUPERVISOR 33", lab}, "--login is the bindery file's: give --bindery too"},
        {{"--log"}, "option --log needs a value"},
        {{lab, "--state"}, "option --state needs a value"},
        {{lab, "--pcap"}, "option --pcap needs a value"},
        {{"--bindery", dir.file("b"), "--login", "SUPERVISOR", lab},
         "--login \"SUPERVISOR\": expected \"NAME LEVEL\", LEVEL in hex"},
    };
    for (const auto& c : wrong) {
        Result r = run("zezur-sim", c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        const std::string said = "zezur-sim: " + c.message + "\n";
        EXPECT_EQ(r.err.substr(0, said.size()), said);
        // Finding the usage exactly at `said.size()` shows that it follows the message directly,
        // with no other line between them.
        EXPECT_EQ(r.err.find(kUsageStart), said.size()) << r.err;
    }
    // The directory `none` does not exist, so the capture file cannot be created. The arguments
    // themselves are well formed: the status is 1 rather than 2, and the whole of standard error
    // is the reason, without the usage.
    Result pcap = run("zezur-sim", {"--pcap", dir.file("none/lab.pcap"), lab});
    EXPECT_EQ(pcap.status, 1);
    EXPECT_EQ(pcap.err, "zezur-sim: " + dir.file("none/lab.pcap") + ": No such file or directory\n");
    // The lab file is valid, so the refusal can only come from the tick rate in the environment,
    // which is not a number.
    Result ticks = run("zezur-sim", {lab}, {{"IPX_TICK_HZ", "abc"}});
    EXPECT_EQ(ticks.status, 1);
    EXPECT_EQ(ticks.err.rfind("zezur-sim: IPX_TICK_HZ", 0), 0u) << ticks.err;
}

// `text` is the whole lab file. `message` is what follows the file's name in the error: the path
// of the field within the JSON, then the reason.
struct BadLab {
    std::string text, message;
};

TEST(CommandLine, ABadLabFileIsRefusedWithPlaceAndReasonBeforeAnythingListens) {
    // One byte over the limit of 48 that the message for `machine_name` states.
    const std::string long_name(49, 'X');
    const std::vector<BadLab> cases{
        {"[]", "top level: expected an object"},
        {R"({"boxes": {}})", "boxes: a lab needs a list of boxes"},
        {R"({"boxes": [], "extra": 1})", "extra: unknown field"},
        {R"({"boxes": [{"ports": []}]})", "boxes[0]: a box needs a \"name\""},
        {R"({"boxes": [{"name": "A", "colour": 1}]})", "boxes[0].colour: unknown field"},
        {R"({"boxes": [{"name": "A"}, {"name": "A"}]})", "boxes[1].name: a second box named A"},
        {R"({"boxes": [{"name": "A", "node": "02005a00000"}]})",
         "boxes[0].node: expected a node of 12 hex digits (02005a000001 or 02:00:5a:00:00:01)"},
        {R"({"boxes": [{"name": "A", "node": "03:00:5a:00:00:01"}]})",
         "boxes[0].node: a node is no group address (the first byte is even)"},
        {R"({"boxes": [{"name": "A", "frame": "TOKEN_RING"}]})",
         "boxes[0].frame: expected ETHERNET_II, ETHERNET_802.3, ETHERNET_802.2 or ETHERNET_SNAP"},
        {R"({"boxes": [], "routers": [{"boxes": []}]})",
         "routers[0]: a router needs the \"network\" it leads to"},
        {R"({"boxes": [], "routers": [{"network": "00000000"}]})",
         "routers[0].network: expected 8 hex digits, neither 00000000 nor FFFFFFFF"},
        {R"({"boxes": [{"name": "A"}], "routers": [{"network": "1", "boxes": ["B"]}]})",
         "routers[0].network: expected 8 hex digits, neither 00000000 nor FFFFFFFF"},
        {R"({"boxes": [], "routers": [{"network": "00000002", "boxes": ["B"]}]})",
         "routers[0].boxes[0]: no box named B"},
        {R"({"boxes": [{"name": "A"}], "routers": [{"network": "00000002", "boxes": ["A"]},
             {"network": "00000003", "boxes": ["A"]}]})",
         "routers[1].boxes[0]: A is behind another router"},
        {R"({"boxes": [], "routers": [{"network": "00000002", "hops": 17}]})",
         "routers[0].hops: expected a number 1 to 16"},
        {R"({"boxes": [{"name": "A B"}]})",
         "boxes[0].name: a bindery name holds a blank or control character"},
        {R"({"boxes": [{"name": ""}]})", "boxes[0].name: a bindery name is empty"},
        {R"({"boxes": [{"name": "A/2"}]})", "boxes[0].name: a box name holds no /"},
        {R"({"boxes": [{"name": "#A"}]})", "boxes[0].name: a bindery name begins with '#'"},
        {R"({"boxes": [], "bindery": [{"name": "ANY", "type": "0xFFFF"}]})",
         "bindery[0].type: expected a number 0 to 65534"},
        {R"({"boxes": [{"name": "A", "udp_port": 5000}, {"name": "B", "udp_port": "5000"}]})",
         "boxes[1].udp_port: a second box on port 5000"},
        {R"({"boxes": [{"name": "A", "ports": [{}, {"status": 70000}]}]})",
         "boxes[0].ports[1].status: expected a number 0 to 65535"},
        {R"({"boxes": [{"name": "A", "ports": [{"number": -1}]}]})",
         "boxes[0].ports[0].number: expected a number 0 to 255"},
        {R"({"boxes": [{"name": "A", "ports": [{"owner_address": "123"}]}]})",
         "boxes[0].ports[0].owner_address: expected an address network:node:socket in hex (8:12:4 digits)"},
        {R"({"boxes": [{"name": "A", "network": {"machine_name": ")" + long_name + R"("}}]})",
         "boxes[0].network.machine_name: longer than 48 bytes"},
        {R"({"boxes": [{"name": "A", "network": {"netmask": "1.2.3"}}]})",
         "boxes[0].network.netmask: expected an IPv4 address or 8 hex digits"},
        {R"({"boxes": [{"name": "A", "network": {"gateway": ["10. 0.0.1"]}}]})",
         "boxes[0].network.gateway[0]: expected an IPv4 address or 8 hex digits"},
        {R"({"boxes": [{"name": "A", "network": {"netmask": "255.255.255.+0"}}]})",
         "boxes[0].network.netmask: expected an IPv4 address or 8 hex digits"},
        {R"({"boxes": [{"name": "A", "pserver": {"login_fservers": [1]}}]})",
         "boxes[0].pserver.login_fservers[0]: expected a name"},
        {R"({"boxes": [{"name": "A", "pserver": {"psname": {"hex": "0"}}}]})",
         "boxes[0].pserver.psname.hex: expected pairs of hex digits"},
        {R"({"boxes": [{"name": "A", "queue": {"jobs": [{"owner": "NINECHARS"}]}}]})",
         "boxes[0].queue.jobs[0].owner: longer than 8 bytes"},
        {R"({"boxes": [{"name": "A", "version": [1, 2, 3]}]})",
         "boxes[0].version: expected [byte, byte, word, word]"},
        {R"({"boxes": [{"name": "A", "faults": {"stats": {}}}]})",
         "boxes[0].faults.stats: not a function: a name such as \"status\" or a code such as \"0x01\""},
        {R"({"boxes": [{"name": "A", "faults": {"status": {"delay": -1}}}]})",
         "boxes[0].faults.status.delay: expected a number 0 to 10000000"},
        {R"({"boxes": [{"name": "A", "faults": {"0x30": {"length": 547}}}]})",
         "boxes[0].faults.0x30.length: expected a number 0 to 546"},
        {R"({"boxes": [{"name": "A", "faults": {"all": {"silent": 1}}}]})",
         "boxes[0].faults.all.silent: expected true or false"},
        {R"({"boxes": [{"name": "A", "bindery": "maybe"}]})",
         "boxes[0].bindery: expected \"address\", \"noaddress\" or \"none\""},
        {R"({"boxes": [{"name": "A"}], "bindery": [{"name": "A"}]})",
         "bindery[0].name: a second object named A"},
        {"{\"boxes\": [\n  {\"name\": \"A\" x}]}",
         "line 2, column 16: syntax error while parsing object - invalid literal; last read: "
         "'\"A\" x'; expected '}'"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so a bindery file written in one case cannot be mistaken
        // for the output of the next.
        TempDir dir;
        std::string lab = dir.write("lab.json", c.text);
        // The bindery option is given only so that the last check of the loop has a file to look
        // for: a refused lab must leave it unwritten.
        Result r = run("zezur-sim", {"--bindery", dir.file("bindery"), lab});
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.out, "") << c.text;
        EXPECT_EQ(r.err, "zezur-sim: " + lab + ": " + c.message + "\n");
        EXPECT_EQ(slurp(dir.file("bindery")), "") << "written before the lab was read: " << c.text;
    }
    // A lab file that cannot be opened has no place inside it to name, so the system's reason
    // follows the path directly.
    Result missing = run("zezur-sim", {"/nonexistent/lab.json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zezur-sim: /nonexistent/lab.json: No such file or directory\n");
}

TEST(CommandLine, ALabThatDoesNotStartFailsTheTestWithTheReason) {
    // The macro catches the failure that the `Lab` constructor reports and passes only if there is
    // exactly one, non-fatal and containing this text. A constructor that failed silently, or
    // fatally, would fail this test.
    EXPECT_NONFATAL_FAILURE(Lab lab("[]"), "zezur-sim did not get ready: zezur-sim: ");
}

// `first` has to live until the end of the test, since it is what holds the port.
TEST(CommandLine, APortInUseIsRefused) {
    Lab first(R"({"boxes": [{"name": "A"}]})");
    std::string ping = first.ping_address("A");
    // The address is hex digits without separators: 8 for the network, then 12 for the node, whose
    // last 4 are the UDP port. A node ending in 1388 gives port 5000.
    int port = std::stoi(ping.substr(16), nullptr, 16);
    TempDir dir;
    std::string lab = dir.write("lab.json", R"({"boxes": [{"name": "B", "udp_port": )" +
                                                std::to_string(port) + "}]}");
    Result r = run("zezur-sim", {lab});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the beginning is compared, because the system's own words for the error follow the last
    // colon.
    EXPECT_EQ(r.err.rfind("zezur-sim: B: cannot listen on port " + std::to_string(port) + ": ", 0), 0u)
        << r.err;
}

// The boxes come first and the extra objects after them, both in the lab's order. An object
// without a type is listed as 8003, as GONE shows, and one without an address gets a line that
// ends after the type, as FS1 does.
TEST(CommandLine, TheBinderyFileListsTheBoxesAsTheLabSays) {
    Lab lab(R"({"boxes": [
        {"name": "LISTED"}, {"name": "NOADDR", "bindery": "noaddress"},
        {"name": "HIDDEN", "bindery": "none"}],
      "bindery": [{"name": "FS1", "type": "0x0004"},
                  {"name": "GONE", "address": "00000000:7f0000010001:8116"}]})",
            "GUEST 11");
    // The box's address differs from run to run, so the expected line is built from what the lab
    // reports, split after the 8 network digits.
    std::string listed = lab.ping_address("LISTED");
    EXPECT_EQ(slurp(lab.bindery_path()),
              "# The boxes of a zezur-sim lab.\n"
              "login GUEST 11\n"
              "object LISTED 8003 " + listed.substr(0, 8) + ":" + listed.substr(8) + ":8116\n"
              "object NOADDR 8003\n"
              "object FS1 0004\n"
              "object GONE 8003 00000000:7f0000010001:8116\n");
    Client client;
    EXPECT_EQ(client.ask(lab.ping_address("HIDDEN"), "AB 1C 02", 1).size(), 1u)
        << "a box left out of the bindery still answers";
    // An empty login string must leave out the login line altogether, not write one without a
    // name.
    Lab nobody(R"({"boxes": [{"name": "A"}]})", "");
    EXPECT_EQ(slurp(nobody.bindery_path()).find("login"), std::string::npos);
}

TEST(CommandLine, ItStopsCleanlyOnSigintAndSigterm) {
    // The signal ends the emulator, so each of the two needs a `Lab` of its own.
    for (int sig : {SIGINT, SIGTERM}) {
        Lab lab(R"({"boxes": [{"name": "A", "faults": {"version": {"delay": 100000}}}]})");
        Client client;
        // A reply held back does not keep it from stopping.
        ASSERT_TRUE(client.send(lab.ping_address("A"), "AB 1C 02"));
        // Nothing is expected back, so the result is dropped; the call only puts time between the
        // request and the signal, so that a reply is pending when the signal comes.
        client.collect(20);
        // Status 0 means the emulator handled the signal and exited by itself; a process ended by
        // the signal would show as 128 plus its number.
        EXPECT_EQ(lab.kill(sig), 0);
    }
}

// A capture holds every packet taken and sent as soon as it has passed:
// the request and the box's reply are in the file while the emulator runs.
TEST(CommandLine, ACaptureHoldsEveryPacketAsItPasses) {
    TempDir dir;
    std::string path = dir.file("lab.pcap");
    Lab lab(R"({"boxes": [{"name": "PS-CAP"}]})", "SUPERVISOR 33", {"--pcap", path});
    Client c;
    ASSERT_EQ(c.ask(lab.ping_address("PS-CAP"), "AB 1C 01", 2).size(), 2u);
    std::string file;
    // Reads four bytes in the machine's own order, which suits a capture written on the same
    // machine. Past the end of the file it gives 0 instead of reading outside the string, and the
    // loop below relies on that.
    auto word = [&](size_t at) {
        uint32_t w = 0;
        if (at + 4 <= file.size()) std::memcpy(&w, file.data() + at, 4);
        return w;
    };
    std::vector<std::string> records;
    // Reads the whole file anew each time, so it may be called while the emulator is still
    // writing. The records start after a 24-byte file header; each has a 16-byte header with the
    // data's length at offset 8. A 61-byte request at 24 puts the next record at 24 + 16 + 61 =
    // 101. A record whose data is not all there yet is left for the next call.
    auto read = [&] {
        file = slurp(path);
        records.clear();
        for (size_t at = 24; at + 16 + word(at + 8) <= file.size(); at += 16 + word(at + 8))
            records.push_back(file.substr(at + 16, word(at + 8)));
    };
    // A reply is written once the medium has taken it, which may be just
    // after the client has it.
    for (int i = 0; i < 200 && (read(), records.size() < 3); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Fatal, as is the count of records below: the checks after them index into the file and the
    // vector.
    ASSERT_GE(file.size(), 24u);
    EXPECT_EQ(word(0), 0xA1B2C3D4u);
    // The same variable decides the medium for the emulator, so the expected link type and sizes
    // follow it.
    bool ether = std::getenv("IPX_INTERFACE") != nullptr;
    EXPECT_EQ(word(20), ether ? 1u : 101u);   // Ethernet frames, or raw IP
    // Exactly three: the request and its two replies, with no packet recorded twice.
    ASSERT_EQ(records.size(), 3u);
    // The contents are searched for rather than read at a fixed offset, so the check holds with
    // either kind of header in front.
    EXPECT_NE(records[0].find("\xAB\x1C\x01"), std::string::npos);
    EXPECT_NE(records[1].find("PS-CAP_P1"), std::string::npos);
    if (!ether) {
        // IPv4 and UDP headers, the IPX header, the data.
        EXPECT_EQ(records[0].size(), 20u + 8 + 30 + 3);
        // 169 bytes in all, where the request has 61: only the data differs, 111 bytes against 3.
        EXPECT_EQ(records[1].size(), 20u + 8 + 30 + 111);
        EXPECT_EQ(records[2].size(), 20u + 8 + 30 + 111);
    }
}

}  // namespace
}  // namespace zt
