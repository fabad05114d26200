// zezur-find end to end: the lab's boxes found and the silent one not, in
// UDP direct mode by their ports, through DOSBox's tunnelling server and on
// Ethernet by the broadcast; its bindery lines read by the shell as qnlist
// reads them; the names the bindery cannot hold; nothing answering; usage
// errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <thread>
#include <cstdio>

#include <csignal>
#include <sstream>

#include <arpa/inet.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dosbox.h"
#include "harness.h"
#include "netns_test.h"
#include "nwclient/carrier.h"
#include "nwclient/text.h"

namespace {

using zt::NetnsPair;

// The answers are collected for --wait seconds of the marker; at this rate
// the default two seconds pass in half a second, time enough for a box's
// answer on a loaded machine.
const char kFindTicks[] = "73";

const std::string kUsage =
    "usage: zezur-find [--bindery [--update FILE [--prune]] | --json] [--wait SECONDS]\n"
    "                  [--network NET] [--udp HOST:PORT-PORT]\n"
    "       zezur-find --watch [--json] [--interval SECONDS] [--wait SECONDS]\n"
    "                  [--network NET] [--udp HOST:PORT-PORT]\n"
    "       zezur-find --help | --version\n";

// count consecutive UDP ports of the loopback address that nothing holds
// now: the first of them.
uint16_t free_ports(int count) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint16_t base = nwtest::free_udp_port();
        if (base > 65535 - count) continue;
        bool free = true;
        std::vector<int> held;
        for (int i = 0; i < count && free; ++i) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(base + i));
            free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            held.push_back(fd);
        }
        for (int fd : held) close(fd);
        if (free) return base;
    }
    ADD_FAILURE() << "no free run of " << count << " UDP ports";
    return 0;
}

std::string udp_range(uint16_t first, int count) {
    return "127.0.0.1:" + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// A box's IPX address as zezur-find prints it.
std::string address(const zt::Lab& lab, const std::string& box) {
    std::string hex = lab.ping_address(box);
    return hex.substr(0, 8) + ":" + hex.substr(8) + ":8116";
}

zt::Result find(const zt::Env& lab_env, const std::vector<std::string>& args) {
    zt::Env env = lab_env;
    env["IPX_TICK_HZ"] = kFindTicks;
    return zt::run("zezur-find", args, env);
}

// The file a --watch writes to, once it holds count lines, or after ten
// seconds as it is then.
std::string lines_in(const std::string& path, std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
        std::string text = zt::slurp(path);
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) return text;
        usleep(10000);
    }
    return zt::slurp(path);
}

// Three boxes, one silent and left out of the lab's bindery, each box's
// machine name its bindery name; box i on UDP port base + i when base is
// given. alpha: further fields of the first box.
std::string three_boxes(uint16_t base = 0, const std::string& alpha = "") {
    auto port = [&](int i) {
        return base ? R"(, "udp_port": )" + std::to_string(base + i) : std::string();
    };
    return R"({"boxes": [
      {"name": "PS-ALPHA", "network": {"nw_packet": 3, "nw_mode": 1}, "ports": [{"name": "LPT1"}])" +
           alpha + port(0) + R"(},
      {"name": "PS-BETA", "network": {"nw_packet": 2, "nw_mode": 2},
       "ports": [{"name": "LASER", "owner": "PSERV"}, {"name": "INK"}])" +
           port(1) + R"(},
      {"name": "PS-QUIET", "silent": true, "bindery": "none")" + port(2) + R"(}]})";
}

std::string three_boxes_listed(const zt::Lab& lab) {
    return "PS-ALPHA  " + address(lab, "PS-ALPHA") + "  IEEE802_2    RPRINTER\n" +
           "PS-BETA   " + address(lab, "PS-BETA") + "  ETHERNET_II  PSERVER\n";
}

std::string three_boxes_bindery(const zt::Lab& lab) {
    return "object PS-ALPHA 8003 " + address(lab, "PS-ALPHA") + "\n" +
           "object PS-BETA 8003 " + address(lab, "PS-BETA") + "\n";
}

TEST(FindUdp, TheBoxesOfTheRangeAndABinderyThatQnlistLists) {
    uint16_t base = free_ports(3);
    ASSERT_NE(base, 0);
    zt::Lab lab(three_boxes(base));
    zt::Result r = find(lab.env(), {"--udp", udp_range(base, 3)});
    EXPECT_EQ(r.out, three_boxes_listed(lab));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // Ranges of several --udp options are all asked.
    r = find(lab.env(), {"--bindery", "--udp", udp_range(base, 1), "--wait", "1", "--udp",
                         udp_range(base + 1, 2)});
    EXPECT_EQ(r.out, three_boxes_bindery(lab));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // The found bindery and a login line are all qnlist needs: it lists
    // what it lists from the emulator's own.
    zt::TempDir dir;
    zt::Env env = lab.env();
    env["NW_BINDERY"] = dir.write("found", "login SUPERVISOR 33\n" + r.out);
    zt::Result found = zt::run("qnlist", {}, env), own = zt::run("qnlist", {}, lab.env());
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.out.find("LASER"), std::string::npos) << found.out;
    EXPECT_EQ(found.out, own.out);
}

TEST(FindUdp, NamesTheBinderyCannotHoldAndTwoBoxesOfOneName) {
    struct Case {
        std::string machine_name;   // as the lab's JSON writes it
        std::string listed;         // the name as the listing shows it
        std::string bindery;        // the line after "# box at ADDRESS: ", or "object" for a record
    };
    const std::string l48(48, 'L'), m47(47, 'M');
    // In the order zezur-find prints them: by the upper-cased name.
    const Case cases[] = {
        {"", "\"\"", "gives no machine name"},
        {"LAB\\tTAB", "LAB\\x09TAB", "machine name LAB\\x09TAB holds a blank or control character"},
        {"LAB BOX", "LAB\\x20BOX", "machine name LAB\\x20BOX holds a blank or control character"},
        // A '#' inside a name is part of it: only a field that begins with
        // one is a comment.
        {"LAB#1", "LAB#1", "object"},
        // Two boxes that answer as one name: neither takes it.
        {"LAB-ONE", "LAB-ONE", "machine name LAB-ONE is the box's at @1 too"},
        {"lab-one", "lab-one", "machine name lab-one is the box's at @0 too"},
        {l48, l48, "machine name " + l48 + " is longer than 47 characters"},
        {m47, m47, "object"},
    };
    const int n = static_cast<int>(std::size(cases));
    uint16_t base = free_ports(n);
    ASSERT_NE(base, 0);
    // The lab lists them the other way round.
    std::string json = R"({"boxes": [)";
    for (int i = n - 1; i >= 0; --i) {
        json += R"({"name": "PS-)" + std::to_string(i) + R"(", "udp_port": )" +
                std::to_string(base + i) + R"(, "network": {"machine_name": ")" +
                cases[i].machine_name + "\"}}" + (i ? ", " : "]}");
    }
    zt::Lab lab(json);
    zt::Result listed = find(lab.env(), {"--udp", udp_range(base, n)});
    zt::Result bindery = find(lab.env(), {"--udp", udp_range(base, n), "--bindery"});
    std::string want_listed, want_bindery;
    for (int i = 0; i < n; ++i) {
        std::string at = address(lab, "PS-" + std::to_string(i));
        std::string shown = cases[i].listed;
        want_listed += shown + std::string(48 - shown.size(), ' ') + "  " + at +
                       "  ETHERNET_II  PSERVER\n";
        std::string line = cases[i].bindery;
        if (line == "object") {
            std::string name = cases[i].machine_name;
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            want_bindery += "object " + name + " 8003 " + at + "\n";
            continue;
        }
        if (std::size_t ref = line.find("@0"); ref != std::string::npos)
            line.replace(ref, 2, address(lab, "PS-" + std::to_string(i - 1)));
        if (std::size_t ref = line.find("@1"); ref != std::string::npos)
            line.replace(ref, 2, address(lab, "PS-" + std::to_string(i + 1)));
        want_bindery += "# box at " + at + ": " + line + "\n";
    }
    EXPECT_EQ(listed.out, want_listed);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(bindery.out, want_bindery);
    const std::string conflict = "zezur-find: 2 boxes answer as LAB-ONE: LAB-ONE at " +
                                 address(lab, "PS-4") + " lab-one at " + address(lab, "PS-5") +
                                 "; none of them is written to a bindery\n";
    EXPECT_EQ(listed.err, conflict);
    EXPECT_EQ(bindery.err, conflict);
    EXPECT_EQ(bindery.status, 0);

    // The JSON marks them as the bindery lines do: no name, and why.
    zt::Result json_run = find(lab.env(), {"--udp", udp_range(base, n), "--json"});
    EXPECT_EQ(json_run.err, conflict);
    nlohmann::json all = nlohmann::json::parse(json_run.out);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json& box = all[static_cast<std::size_t>(i)];
        const bool held = cases[i].bindery == "object";
        EXPECT_EQ(box["name"].is_null(), !held) << box;
        EXPECT_EQ(box["fault"].is_null(), held) << box;
        if (!held) {
            std::string at = address(lab, "PS-" + std::to_string(i));
            std::string comment = "# box at " + at + ": " + box["fault"].get<std::string>() + "\n";
            EXPECT_NE(want_bindery.find(comment), std::string::npos) << comment;
        }
    }

    // The shell takes the lines as they are: the two records, and comments.
    zt::TempDir dir;
    zt::Env env = lab.env();
    env["NW_BINDERY"] = dir.write("found", "login SUPERVISOR 33\n" + bindery.out);
    zt::Result list = zt::run("qnlist", {}, env);
    EXPECT_EQ(list.err, "");
    EXPECT_EQ(list.out.find("LAB-ONE "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(m47), std::string::npos) << list.out;
}

// --json: one array that a JSON reader takes, every name as it came, a
// byte past ASCII as the character of that code (a box's bytes are no
// UTF-8), the output itself ASCII; frames do not apply over UDP.
TEST(FindUdp, JsonThatAReaderTakes) {
    uint16_t base = free_ports(2);
    ASSERT_NE(base, 0);
    zt::Lab lab(R"({"boxes": [
      {"name": "PS-ONE", "udp_port": )" + std::to_string(base) + R"(,
       "network": {"nw_packet": 3, "nw_mode": 1, "nw_search_mode": 0}},
      {"name": "PS-TWO", "udp_port": )" + std::to_string(base + 1) + R"(,
       "network": {"machine_name": "Caf\u00e9 \"A\"\\\t", "nw_mode": 0}}]})");
    zt::Result r = find(lab.env(), {"--json", "--udp", udp_range(base, 2)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (char c : r.out) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << r.out;
    nlohmann::json got = nlohmann::json::parse(r.out);
    nlohmann::json want = nlohmann::json::parse(R"([
      {"name": null,
       "fault": "machine name Caf\\xC3\\xA9\\x20\"A\"\\x5C\\x09 holds a blank or control character",
       "machine_name": "Caf\u00c3\u00a9 \"A\"\\\t",
       "address": ")" + address(lab, "PS-TWO") + R"(", "frame": null, "frames": [],
       "nw_packet": "ETHERNET_II", "nw_search_mode": "auto", "mode": null},
      {"name": "PS-ONE", "fault": null, "machine_name": "PS-ONE", "address": ")" + address(lab, "PS-ONE") + R"(",
       "frame": null, "frames": [], "nw_packet": "IEEE802_2", "nw_search_mode": "fixed",
       "mode": "RPRINTER"}])");
    EXPECT_EQ(got, want) << r.out;
}

// --update merges into the file the user keeps: a new box added, a moved
// one moved, the rest kept as it was; a second run changes nothing and
// leaves the very file alone.
TEST(FindUdp, UpdateMergesAndASecondRunChangesNothing) {
    uint16_t base = free_ports(3);
    ASSERT_NE(base, 0);
    zt::Lab lab(three_boxes(base));
    zt::TempDir dir;
    const std::string kept = "# my bindery\nlogin SUPERVISOR 33\nobject FS1 0004\n";
    const std::string path = dir.write(
        "nwbindery", kept + "object PS-BETA 8003 00000000:7f0000010001:8116\nobject NOADDR 8003\n");
    chmod(path.c_str(), 0640);
    const std::vector<std::string> args{"--bindery", "--update", path, "--udp", udp_range(base, 3)};
    zt::Result r = find(lab.env(), args);
    EXPECT_EQ(r.out, path + ": PS-ALPHA added at " + address(lab, "PS-ALPHA") + "\n" + path +
                         ": PS-BETA now at " + address(lab, "PS-BETA") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The line added is marked as zezur-find's; the one moved stays the
    // user's.
    const std::string merged = kept + "object PS-BETA 8003 " + address(lab, "PS-BETA") +
                               "\nobject NOADDR 8003\nobject PS-ALPHA 8003 " +
                               address(lab, "PS-ALPHA") + "  # found by zezur-find\n";
    EXPECT_EQ(zt::slurp(path), merged);
    struct stat first {};
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0640u);

    r = find(lab.env(), args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(zt::slurp(path), merged);
    struct stat second {};
    ASSERT_EQ(stat(path.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);

    // The shell takes the merged file, and reaches the moved box where it
    // is now.
    zt::Env env = lab.env();
    env["NW_BINDERY"] = path;
    zt::Result list = zt::run("qnlist", {}, env);
    EXPECT_EQ(list.err, "");
    EXPECT_NE(list.out.find("\nPS-BETA               :LASER "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nPS-ALPHA              :LPT1 "), std::string::npos) << list.out;

    // A file that cannot be replaced is left as it was.
    zt::Result missing = find(lab.env(), {"-b", "-U", dir.file("no/such"), "--udp", udp_range(base, 1)});
    EXPECT_EQ(missing.err, "zezur-find: " + dir.file("no/such") +
                               ": cannot replace the file: No such file or directory\n");
    EXPECT_EQ(missing.status, 2);
}

// --update takes the file as the shell reads it, and refuses, before it
// asks a box and leaving the file as it was, what the shell would refuse.
// --prune removes the lines zezur-find added for boxes that no longer
// answer, never a line of the user's, and nothing when no box answers.
TEST(FindUdp, PruneRemovesOnlyWhatItFound) {
    uint16_t base = free_ports(3);
    ASSERT_NE(base, 0);
    zt::TempDir dir;
    const std::string hand = "login SUPERVISOR 33\nobject PS-HAND 8003 00000000:7f0000010001:8116\n";
    const std::string path = dir.write("nwbindery", hand);
    const std::vector<std::string> prune{"-b", "-U", path, "--prune", "--udp", udp_range(base, 3)};
    std::string alpha;
    {
        zt::Lab lab(three_boxes(base));
        alpha = address(lab, "PS-ALPHA");
        EXPECT_EQ(find(lab.env(), prune).status, 0);
    }
    // PS-BETA switched off; PS-HAND never answered.
    const std::string found = hand + "object PS-ALPHA 8003 " + alpha +
                              "  # found by zezur-find\n";
    std::string json = three_boxes(base);
    json.replace(json.find(R"("name": "PS-BETA")"), 17, R"("name": "PS-BETA", "silent": true)");
    zt::Lab lab(json);
    zt::Result r = find(lab.env(), prune);
    EXPECT_EQ(r.out, path + ": PS-BETA removed: no answer\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(zt::slurp(path), found);
    zt::Env env = lab.env();
    env["NW_BINDERY"] = path;
    EXPECT_EQ(zt::run("qnstat", {"PS-ALPHA"}, env).status, 0);
    // Without an answer at all nothing is taken for gone.
    r = find({}, {"-b", "-U", path, "--prune", "--udp", udp_range(base + 1, 2), "--wait", "0.2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(zt::slurp(path), found);
}

// --watch asks round after round and says what changed, as a line or as
// one JSON object: the boxes of the first round appear, a box that comes
// back at another address has changed, one that answers no more is gone.
TEST(FindUdp, WatchSaysWhatAppearsChangesAndGoes) {
    uint16_t base = free_ports(3);
    ASSERT_NE(base, 0);
    auto box = [](const char* name, uint16_t port) {
        return std::string(R"({"boxes": [{"name": ")") + name + R"(", "udp_port": )" +
               std::to_string(port) + "}]}";
    };
    auto one = std::make_unique<zt::Lab>(box("PS-ONE", base));
    auto two = std::make_unique<zt::Lab>(box("PS-TWO", base + 1));
    const std::string at_one = address(*one, "PS-ONE"), at_two = address(*two, "PS-TWO");
    zt::TempDir dir;
    // Rounds of real seconds: a box restarted within one is not gone.
    const std::string args = " --watch --interval 1 --wait 0.3 --udp " + udp_range(base, 3);
    zt::Result started = zt::run(
        "/bin/sh", {"-c", zt::binary("zezur-find") + args + " >" + dir.file("lines") + " 2>&1 </dev/null & " +
                              "echo $!; " + zt::binary("zezur-find") + args + " --json >" + dir.file("json") +
                              " 2>&1 </dev/null & echo $!"});
    ASSERT_EQ(started.status, 0);
    std::vector<pid_t> watching;
    std::istringstream pids(started.out);
    for (pid_t pid; pids >> pid;) watching.push_back(pid);
    ASSERT_EQ(watching.size(), 2u) << started.out;
    auto lines_of = [&](const std::string& name, std::size_t count) {
        return lines_in(dir.file(name), count);
    };
    lines_of("lines", 2);
    lines_of("json", 2);
    two.reset();
    two = std::make_unique<zt::Lab>(box("PS-TWO", base + 2));
    const std::string moved = address(*two, "PS-TWO");
    lines_of("lines", 3);
    lines_of("json", 3);
    one.reset();
    std::string lines = lines_of("lines", 4), json = lines_of("json", 4);
    for (pid_t pid : watching) kill(pid, SIGTERM);
    EXPECT_EQ(lines, "+ PS-ONE  " + at_one + "  ETHERNET_II  PSERVER\n+ PS-TWO  " + at_two +
                         "  ETHERNET_II  PSERVER\n~ PS-TWO  " + moved +
                         "  ETHERNET_II  PSERVER\n- PS-ONE  " + at_one + "  ETHERNET_II  PSERVER\n");
    const std::pair<const char*, std::string> events[] = {
        {"appeared", at_one}, {"appeared", at_two}, {"changed", moved}, {"gone", at_one}};
    std::istringstream in(json);
    for (const auto& [event, where] : events) {
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        nlohmann::json o = nlohmann::json::parse(line);
        EXPECT_EQ(o["event"], event) << line;
        EXPECT_EQ(o["address"], where) << line;
    }
}

TEST(FindOptions, UpdateRefusesAFileTheShellWouldNotRead) {
    zt::TempDir dir;
    const std::string fifo = dir.file("fifo"), big = dir.file("big");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(truncate(dir.write("big", "").c_str(), 17 << 20), 0);
    const std::string twice = "login SUPERVISOR 33\nobject PS\xC9 8003\nobject PS\xC9 8003\n";
    struct Case {
        std::string path, text, err;
    } cases[] = {
        {dir.path(), "", dir.path() + ": Is a directory"},
        {fifo, "", fifo + ": is not a regular file"},
        {big, "", big + ": is larger than 16777216 bytes"},
        {dir.file("plain/nwbindery"), "", dir.file("plain/nwbindery") + ": Not a directory"},
        {dir.write("type", "# mine\nobject PS +803\n"), "# mine\nobject PS +803\n",
         dir.file("type") + ":2: object type is not 4 hex digits"},
        {dir.write("twice", twice), twice, dir.file("twice") + ":3: object PS\\xC9 of type 8003 is listed twice"},
    };
    dir.write("plain", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        zt::Result r = find({}, {"--bindery", "--update", c.path, "--udp", "127.0.0.1:1-1"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zezur-find: " + c.err + "\n");
        EXPECT_EQ(r.status, 2);
        if (!c.text.empty()) {
            EXPECT_EQ(zt::slurp(c.path), c.text);
        }
    }
}

TEST(FindUdp, NothingAnswers) {
    uint16_t base = free_ports(4);
    ASSERT_NE(base, 0);
    // The wait runs across the marker's wrap.
    zt::Result r = find({{"IPX_TICK_START", "65530"}}, {"--udp", udp_range(base, 4), "--wait", "1"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zezur-find: no box answered within 1 second\n");
    EXPECT_EQ(r.status, 1);
    // --json still prints an array, empty.
    r = find({}, {"--udp", udp_range(base, 4), "--wait", "0.2", "--json"});
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_EQ(r.err, "zezur-find: no box answered within 0.2 seconds\n");
    EXPECT_EQ(r.status, 1);

    // A broadcast has no way in UDP direct mode.
    r = find({}, {"--bindery"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "zezur-find: the broadcast node is out of reach in UDP direct mode: ask the "
              "boxes' ports with --udp HOST:PORT-PORT\n");
    EXPECT_EQ(r.status, 1);
}

TEST(FindOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--wait", "0"}, "--wait \"0\": expected seconds, more than 0 and at most 3600"},
        {{"-w", "3601"}, "--wait \"3601\": expected seconds, more than 0 and at most 3600"},
        {{"--wait", "2s"}, "--wait \"2s\": expected seconds, more than 0 and at most 3600"},
        {{"--wait"}, "option --wait needs a value"},
        {{"--network", "BEEFBEEF0"}, "--network \"BEEFBEEF0\": expected a network number, 1 to 8 hex digits"},
        {{"-n", "BEEG"}, "--network \"BEEG\": expected a network number, 1 to 8 hex digits"},
        {{"--udp", "127.0.0.1"}, "--udp \"127.0.0.1\": expected HOST:PORT-PORT"},
        {{"--udp", "127.0.0.1:0-3"}, "--udp \"127.0.0.1:0-3\": expected HOST:PORT-PORT, ports 1 to 65535"},
        {{"--udp", "127.0.0.1:9-65536"}, "--udp \"127.0.0.1:9-65536\": expected HOST:PORT-PORT, ports 1 to 65535"},
        {{"--udp", "127.0.0.1:50-40"}, "--udp \"127.0.0.1:50-40\": the range's last port is below its first"},
        {{"--udp", "127.0.0.1:1000-5096"}, "--udp \"127.0.0.1:1000-5096\": the range holds more than 4096 ports"},
        {{"--udp", "no.such.host.invalid:1-2"}, "--udp \"no.such.host.invalid:1-2\": no IPv4 address for no.such.host.invalid"},
        {{"--verbose"}, "unknown option --verbose"},
        {{"-x"}, "unknown option -x"},
        {{"PS-ONE"}, "unexpected argument \"PS-ONE\""},
        {{"--json", "-b"}, "--json and --bindery are two outputs: choose one"},
        {{"--update", "nwb"}, "--update merges bindery lines: give --bindery too"},
        {{"-b", "--update", ""}, "--update needs a file name"},
        {{"-b", "--update"}, "option --update needs a value"},
        {{"-b", "--prune"}, "--prune removes lines of the file --update names: give it"},
        {{"--watch", "-b"}, "--watch prints what changes, as lines or --json: not --bindery"},
        {{"--interval", "5"}, "--interval is --watch's"},
        {{"--watch", "-i", "0"}, "--interval \"0\": expected seconds, more than 0 and at most 3600"},
        {{"--watch", "-i", "1", "-w", "2"},
         "--interval is shorter than --wait: a question would begin before the last one's answers are in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        zt::Result r = find({}, c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zezur-find: " + c.message + "\n" + kUsage);
        EXPECT_EQ(r.status, 2);
    }
    // The largest range is fine: its ports are asked, none answers.
    zt::Result r = find({}, {"--udp", "127.0.0.1:1000-5095", "--wait", "0.1"});
    EXPECT_EQ(r.err, "zezur-find: no box answered within 0.1 seconds\n");
    EXPECT_EQ(r.status, 1);

    r = find({}, {"--help"});
    EXPECT_EQ(r.out.substr(0, kUsage.size()), kUsage);
    EXPECT_EQ(r.status, 0);
    r = find({}, {"--version"});
    EXPECT_EQ(r.out, "zezur-find " ZEZUR_VERSION "\n");
    EXPECT_EQ(r.status, 0);
}

TEST(FindTunnel, ThroughDosboxServer) {
    std::string binary = nwtest::find_dosbox();
    if (binary.empty()) GTEST_SKIP() << "dosbox is not installed";
    nwtest::DosboxServer dosbox(binary);
    ASSERT_TRUE(dosbox.ready()) << "DOSBox's server does not answer";
    setenv("IPX_SERVER", dosbox.host_port().c_str(), 1);
    {
        zt::Lab lab(three_boxes());
        zt::Result r = find(lab.env(), {});
        EXPECT_EQ(r.out, three_boxes_listed(lab));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        r = find(lab.env(), {"--bindery"});
        EXPECT_EQ(r.out, three_boxes_bindery(lab));
        EXPECT_EQ(r.status, 0);
    }
    unsetenv("IPX_SERVER");
}

// The emulator on one end of a veth pair, zezur-find on the other.
using FindEther = zt::NetnsTest;

TEST_F(FindEther, EachBoxWithItsFrameTypesAndANetworkBehindARouter) {
    // Boxes of a fixed search mode on three frame types, one that speaks
    // Ethernet II though its nw_packet says 802.2 (written, not yet reset
    // into), one that searches and so answers in all four and reports the
    // type it was asked in first, a silent one.
    const std::string json = R"({"boxes": [
      {"name": "PS-ALPHA", "network": {"nw_packet": 3, "nw_mode": 1, "nw_search_mode": 0}},
      {"name": "PS-BETA", "network": {"nw_packet": 2, "nw_search_mode": 0}},
      {"name": "PS-GAMMA", "network": {"nw_packet": 1, "nw_search_mode": 0}},
      {"name": "PS-LATE", "frame": "ETHERNET_II", "network": {"nw_packet": 3, "nw_search_mode": 0}},
      {"name": "PS-ANY", "network": {"nw_packet": 3}},
      {"name": "PS-QUIET", "silent": true},
      {"name": "PS-FAR", "network": {"nw_mode": 1}}],
      "routers": [{"network": "0000BEEF", "boxes": ["PS-FAR"]}]})";
    setenv("IPX_INTERFACE", NetnsPair::kInterface, 1);
    std::unique_ptr<zt::Lab> lab;
    net_->in(0, [&] { lab = std::make_unique<zt::Lab>(json); });
    zt::Env env = lab->env();
    unsetenv("IPX_INTERFACE");
    EXPECT_EQ(address(*lab, "PS-BETA"), "00000000:025a00000002:8116");
    auto row = [&](const std::string& box, const std::string& rest) {
        return box + std::string(10 - box.size(), ' ') + address(*lab, box) + "  " + rest + "\n";
    };
    const std::string listing = row("PS-ALPHA", "IEEE802_2    RPRINTER  on ETHERNET_802.2") +
                                row("PS-ANY", "ETHERNET_II  PSERVER   on any") +
                                row("PS-BETA", "ETHERNET_II  PSERVER   on ETHERNET_II") +
                                row("PS-GAMMA", "IEEE802_3    PSERVER   on ETHERNET_802.3") +
                                row("PS-LATE", "IEEE802_2    PSERVER   on ETHERNET_II");
    const std::string late = "zezur-find: PS-LATE answers on ETHERNET_II, not on its nw_packet IEEE802_2\n";
    struct Case {
        const char* frame;   // IPX_FRAME, nullptr: unset
        std::string err;
    } cases[] = {
        {nullptr, late},
        {"auto", late},
        {"ETHERNET_II",
         "zezur-find: PS-ALPHA answers on ETHERNET_802.2 only; set IPX_FRAME=ETHERNET_802.2 or auto\n"
         "zezur-find: PS-GAMMA answers on ETHERNET_802.3 only; set IPX_FRAME=ETHERNET_802.3 or auto\n" +
             late},
        {"ethernet_802.2",
         "zezur-find: PS-BETA answers on ETHERNET_II only; set IPX_FRAME=ETHERNET_II or auto\n"
         "zezur-find: PS-GAMMA answers on ETHERNET_802.3 only; set IPX_FRAME=ETHERNET_802.3 or auto\n"
         "zezur-find: PS-LATE answers on ETHERNET_II only; set IPX_FRAME=ETHERNET_II or auto\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame ? c.frame : "IPX_FRAME unset");
        zt::Env e = env;
        if (c.frame) e["IPX_FRAME"] = c.frame;
        else e.erase("IPX_FRAME");
        zt::Result segment;
        net_->in(1, [&] { segment = find(e, {}); });
        EXPECT_EQ(segment.out, listing);
        EXPECT_EQ(segment.err, c.err);
        EXPECT_EQ(segment.status, 0);
    }

    zt::Result behind, nowhere;
    net_->in(1, [&] {
        behind = find(env, {"--bindery", "--network", "beef"});
        nowhere = find(env, {"--network", "DEAD"});
    });
    EXPECT_EQ(behind.out, "object PS-FAR 8003 0000beef:025a00000007:8116\n");
    EXPECT_EQ(behind.status, 0);
    EXPECT_EQ(nowhere.out, "");
    EXPECT_EQ(nowhere.err, "zezur-find: no route to network 0000dead\n");
    EXPECT_EQ(nowhere.status, 1);
}

// --watch on Ethernet: a box reset into another frame type has changed;
// the listing line names its new nw_packet and every type it was heard in.
TEST_F(FindEther, WatchSeesABoxChangeItsFrameType) {
    setenv("IPX_INTERFACE", NetnsPair::kInterface, 1);
    std::unique_ptr<zt::Lab> lab;
    net_->in(0, [&] {
        lab = std::make_unique<zt::Lab>(
            R"({"boxes": [{"name": "PS-E", "network": {"nw_packet": 2, "nw_search_mode": 0}}]})");
    });
    zt::Env env = lab->env();
    unsetenv("IPX_INTERFACE");
    env.erase("IPX_FRAME");
    zt::Env watching = env;
    // Rounds of real seconds, longer than the driver holds a node to the
    // type it was first heard in.
    watching.erase("IPX_TICK_HZ");
    zt::TempDir dir;
    zt::Result started;
    net_->in(1, [&] {
        started = zt::run("/bin/sh", {"-c", zt::binary("zezur-find") +
                                                " --watch --interval 1.5 --wait 0.3 >" +
                                                dir.file("lines") + " 2>&1 </dev/null & echo $!"},
                          watching);
    });
    const pid_t pid = std::atoi(started.out.c_str());
    ASSERT_GT(pid, 0) << started.out << started.err;
    auto lines = [&](std::size_t count) { return lines_in(dir.file("lines"), count); };
    lines(1);
    zt::Result reset;
    net_->in(1, [&] {
        reset = zt::run("vspcon", {"PS-E"}, env, "set nw_packet=IEEE802_2\nreset\nquit\n");
    });
    std::string got = lines(2);
    kill(pid, SIGTERM);
    EXPECT_EQ(reset.status, 0) << reset.out << reset.err;
    const std::string at = address(*lab, "PS-E");
    EXPECT_EQ(got, "+ PS-E  " + at + "  ETHERNET_II  PSERVER  on ETHERNET_II\n~ PS-E  " + at +
                       "  IEEE802_2  PSERVER  on ETHERNET_II,ETHERNET_802.2\n");
}

// What the emulator's boxes do with a request to every node: a box answers
// the network-settings read from its own node, once even when it has two,
// and no other request; the silent box answers none.
TEST_F(FindEther, TheBoxesAnswerTheSettingsReadAloneOfWhatIsBroadcast) {
    setenv("IPX_INTERFACE", NetnsPair::kInterface, 1);
    std::unique_ptr<zt::Lab> lab;
    net_->in(0, [&] {
        lab = std::make_unique<zt::Lab>(R"({"boxes": [{"name": "PS-ONE"},
            {"name": "PS-TWO", "faults": {"network": {"other_node": true}}}, {"name": "PS-QUIET", "silent": true}]})");
    });
    unsetenv("IPX_INTERFACE");
    nwclient::Settings settings;
    settings.interface = NetnsPair::kInterface;
    settings.frame_auto = false;
    std::unique_ptr<nwclient::Carrier> client;
    std::string error;
    net_->in(1, [&] { error = nwclient::open_carrier(settings, {}, &client).message(); });
    ASSERT_TRUE(client) << error;
    const nwclient::NodeAddress everyone{{}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x8116};
    // The answers within half a second, by the node they came from.
    auto answers = [&](std::vector<uint8_t> request) {
        EXPECT_TRUE(client->send(4, everyone, 0x4001, request));
        std::vector<std::string> from;
        nwclient::Packet p;
        pollfd wait{client->fd(), POLLIN, 0};
        while (poll(&wait, 1, 500) == 1)
            while (client->receive(p))
                if (p.destination.socket == 0x4001) from.push_back(nwclient::hex_text(p.source.node.data(), 6));
        std::sort(from.begin(), from.end());
        return from;
    };
    EXPECT_EQ(answers({0xAB, 0x1C, 0x01}), std::vector<std::string>{});
    EXPECT_EQ(answers({0xAB, 0x1C, 0x30}),
              (std::vector<std::string>{lab->ping_address("PS-ONE").substr(8),
                                        lab->ping_address("PS-TWO/2").substr(8)}));
}

}  // namespace

namespace {

// A responder on a UDP port of its own that answers zezur-find's one
// question with a volley: the same answer from its own node again and
// again, and answers that claim nodes nobody asked. Direct mode carries
// IPX in UDP as it is, so the claimed node is the header's alone.
class Volley {
public:
    explicit Volley(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        port_ = port;
    }
    ~Volley() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    bool ok() const { return ok_; }

    // Answers the first request that comes within ms: own repeats from its
    // own node, forged from nodes of other ports of this host.
    void answer(int own, int forged, int ms) {
        thread_ = std::thread([=, this] {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return;
            uint8_t request[600];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, request, sizeof request, 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 30) return;
            for (int i = 0; i < own + forged; ++i) {
                uint8_t node[6] = {127, 0, 0, 1, static_cast<uint8_t>(port_ >> 8),
                                   static_cast<uint8_t>(port_)};
                if (i >= own) {
                    uint16_t other = static_cast<uint16_t>(port_ + 1 + (i - own));
                    node[4] = static_cast<uint8_t>(other >> 8);
                    node[5] = static_cast<uint8_t>(other);
                }
                std::vector<uint8_t> packet = answer_packet(request, node);
                sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       sizeof from);
            }
        });
    }

private:
    // The network settings of a box named "VOLLEY" from node, to whoever
    // sent request.
    static std::vector<uint8_t> answer_packet(const uint8_t* request, const uint8_t* node) {
        std::vector<uint8_t> p(30 + 126, 0);
        p[0] = p[1] = 0xFF;
        p[2] = static_cast<uint8_t>(p.size() >> 8);
        p[3] = static_cast<uint8_t>(p.size());
        p[5] = 4;
        std::copy(request + 18, request + 30, p.begin() + 6);   // to its source
        std::copy(request + 6, request + 10, p.begin() + 18);   // from the network asked
        std::copy(node, node + 6, p.begin() + 22);
        p[28] = 0x81;
        p[29] = 0x16;
        const char name[] = "VOLLEY";
        std::copy(name, name + 6, p.begin() + 30 + 21);
        p[30 + 118] = 2;   // Ethernet II
        p[30 + 121] = 1;   // RPRINTER
        return p;
    }

    int fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace

// Asked once, a responder that answers 50 times from its own node and 200
// times from nodes nobody asked is one box.
TEST(FindAnswers, OnlyFromANodeAskedAndOnceANode) {
    uint16_t port = free_ports(1);
    ASSERT_NE(port, 0);
    Volley volley(port);
    ASSERT_TRUE(volley.ok());
    volley.answer(50, 200, 5000);
    zt::Result r = find({}, {"--udp", udp_range(port, 1), "--wait", "0.5"});
    char node[16];
    std::snprintf(node, sizeof node, "7f000001%04x", port);
    EXPECT_EQ(r.out, "VOLLEY  00000000:" + std::string(node) + ":8116  ETHERNET_II  RPRINTER\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}
