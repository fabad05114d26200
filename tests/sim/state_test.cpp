// The state file: an emulator killed at any moment restarts with every
// change it acknowledged.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "client.h"
#include "harness.h"

namespace zt {
namespace {

// The numbers 30 and 10 are what a fresh box reports, so the tests below can tell a kept change
// from a starting value.
const char* const kLab = R"({"boxes": [{"name": "PS-KEEP",
  "network": {"nw_timeout": 30}, "pserver": {"polltime": 10}}]})";

// A field stays -1 when its reply is missing or has another length than expected.
struct Reading {
    int timeout = -1, polltime = -1;
};

// Each setting is two bytes, high byte first, at a fixed place in its reply: 00 1E at 119 gives 0
// * 256 + 30 = 30.
Reading read(Client& client, const std::string& box) {
    Reading r;
    auto net = client.ask(box, "AB 1C 30", 1);
    auto ps = client.ask(box, "AB 1C 39", 1);
    if (net.size() == 1 && net[0].size() == 126) r.timeout = net[0][119] * 256 + net[0][120];
    if (ps.size() == 1 && ps[0].size() == 482) r.polltime = ps[0][384] * 256 + ps[0][385];
    return r;
}

TEST(State, ChangesSurviveAKillAtAnyMoment) {
    // The client's last write of a round goes to the killed box's port.
    OwnLoopback loopback;
    TempDir keep;
    const std::string state = keep.file("state");
    std::mt19937 random(4711);
    // What the box acknowledged last, and what was sent after it without an
    // answer: after a restart the box holds one of the two.
    int timeout = 30, polltime = 10;
    int timeout_sent = -1, polltime_sent = -1;
    int value = 0;
    for (int round = 0; round < 12; ++round) {
        Lab lab(kLab, "SUPERVISOR 33", {"--state", state});
        Client client;
        std::string box = lab.ping_address("PS-KEEP");
        Reading now = read(client, box);
        ASSERT_TRUE(now.timeout == timeout || now.timeout == timeout_sent)
            << "round " << round << ": timeout " << now.timeout << ", acknowledged " << timeout;
        ASSERT_TRUE(now.polltime == polltime || now.polltime == polltime_sent)
            << "round " << round << ": polltime " << now.polltime << ", acknowledged " << polltime;
        timeout = now.timeout;
        polltime = now.polltime;
        timeout_sent = polltime_sent = -1;

        auto pause = std::chrono::microseconds(random() % 15000);
        std::thread killer([&] {
            std::this_thread::sleep_for(pause);
            EXPECT_EQ(lab.kill(SIGKILL), 128 + SIGKILL);
        });
        for (;;) {
            value = value % 250 + 1;
            bool poll = value % 2;
            Bytes request{0xAB, 0x1C, static_cast<uint8_t>(poll ? 0x50 : 0x14), 0,
                          static_cast<uint8_t>(value)};
            (poll ? polltime_sent : timeout_sent) = value;
            ASSERT_TRUE(client.send(Client::box(box), request));
            Bytes ack;
            if (!client.next(&ack, 100)) break;
            ASSERT_EQ(hex(ack), "00");
            (poll ? polltime : timeout) = value;
            (poll ? polltime_sent : timeout_sent) = -1;
        }
        killer.join();
    }
}

TEST(State, TheStateFileNamesEachBoxsSettings) {
    TempDir keep;
    const std::string state = keep.file("state");
    {
        // The inner scope ends this emulator before the file is read and a second one is started
        // on it.
        Lab lab(kLab, "SUPERVISOR 33", {"--state", state});
        Client client;
        ASSERT_EQ(client.ask(lab.ping_address("PS-KEEP"), "AB 1C 14 00 07", 1).size(), 1u);
    }
    std::string text = slurp(state);
    EXPECT_NE(text.find("\"PS-KEEP\""), std::string::npos) << text;
    // The search expects JSON without a space after the colon.
    EXPECT_NE(text.find("\"nw_timeout\":7"), std::string::npos) << text;
    // A box the lab no longer has is passed over; one it gained starts
    // from the lab.
    Lab lab(R"({"boxes": [{"name": "PS-NEW"}, {"name": "PS-KEEP"}]})", "SUPERVISOR 33",
            {"--state", state});
    Client client;
    EXPECT_EQ(read(client, lab.ping_address("PS-KEEP")).timeout, 7);
    // The lab gives neither box a timeout here: 7 can only come from the state file, and 30 is
    // what a box without the setting starts with.
    EXPECT_EQ(read(client, lab.ping_address("PS-NEW")).timeout, 30);
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

TEST(State, AStateFileThatCannotBeReadStopsTheStartAndIsKept) {
    TempDir dir;
    std::string lab = dir.write("lab.json", kLab);
    // The first text is not complete JSON; the second is well formed but has a string where the
    // timeout's number belongs.
    for (const char* text : {"{", R"({"boxes": {"PS-KEEP": {"network": {"nw_timeout": "x"}}}})"}) {
        std::string state = dir.write("state", text);
        Result r = run("zezur-sim", {"--state", state, lab});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 tests for a prefix, leaving the wording after the path open.
        EXPECT_EQ(r.err.rfind("zezur-sim: " + state + ": ", 0), 0u) << r.err;
        EXPECT_EQ(slurp(state), text);
    }
    // A directory is said to be one, not read as a file with no settings.
    const std::string directory = dir.path() + "/a-directory";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    Result d = run("zezur-sim", {"--state", directory, lab});
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.err, "zezur-sim: " + directory + ": Is a directory\n");
    // Here the parent directory is missing, so the file cannot be created at all.
    Result r = run("zezur-sim", {"--state", dir.path() + "/none/state", lab});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zezur-sim: " + dir.path() + "/none/state: cannot write the state file: "
                     "No such file or directory\n");
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

TEST(State, AChangeThatCannotBeKeptIsNeitherAcknowledgedNorShown) {
    TempDir keep;
    const std::string state = keep.file("state");
    Lab lab(kLab, "SUPERVISOR 33", {"--state", state});
    // The state file's place taken by a directory: the rename fails.
    ASSERT_EQ(unlink(state.c_str()), 0);
    // mkdir fails on a name that exists, hence the unlink before it. A file cannot be renamed over
    // a directory.
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    keep.write("state/in-the-way", "");
    Client client;
    std::string box = lab.ping_address("PS-KEEP");
    EXPECT_TRUE(client.ask(box, "AB 1C 14 00 07", 1, 200).empty());
    // The box must still show the old value: a change that was not stored may not be visible in
    // memory either.
    EXPECT_EQ(read(client, box).timeout, 30);
    EXPECT_NE(slurp(lab.dir().file("stderr")).find("cannot write the state file"), std::string::npos);
}

}  // namespace
}  // namespace zt
