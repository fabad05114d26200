// Paths that are no regular files, given where the programs read a file:
// refused at once with the path and why, never read without end nor
// waited on; and the emulator's state file, written beside a planted link
// without following it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

// The path under test reaches a program in one of three ways: in NW_BINDERY, as the lab file
// argument, or after --state. Output, error text and status are compared whole, so a second
// message or a different status fails too.
TEST(Files, ThatAreNoRegularFilesAreRefusedAtOnce) {
    zt::TempDir dir;
    const std::string fifo = dir.file("fifo"), big = dir.file("big");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The empty file is extended to 17825792 bytes without writing any data, which puts it past
    // the 16777216 named in the expected message.
    ASSERT_EQ(truncate(dir.write("big", "").c_str(), 17 << 20), 0);
    const std::string lab = dir.write("lab.json", R"({"boxes": [{"name": "PS-A"}]})");
    // The bindery programs carry on after the refusal and end with this second line; the zezur-sim
    // rows expect the refusal alone.
    const std::string not_in = "Only logged-in user can perform.\n";
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string bindery;
        std::string out, err;
    };
    const Case cases[] = {
        {"qnlist", {}, "/dev/zero", "", "qnlist: /dev/zero: is not a regular file\n" + not_in},
        {"qnlist", {}, fifo, "", "qnlist: " + fifo + ": is not a regular file\n" + not_in},
        {"qnstat", {"PS-A"}, big, "",
         "qnstat: " + big + ": is larger than 16777216 bytes\n" + not_in},
        {"zezur-sim", {"/dev/zero"}, "", "", "zezur-sim: /dev/zero: is not a regular file\n"},
        {"zezur-sim", {fifo}, "", "", "zezur-sim: " + fifo + ": is not a regular file\n"},
        {"zezur-sim", {"--state", fifo, lab}, "", "",
         "zezur-sim: " + fifo + ": is not a regular file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + (c.args.empty() ? c.bindery : c.args[0]));
        zt::Env env;
        if (!c.bindery.empty()) env["NW_BINDERY"] = c.bindery;
        zt::Result r = zt::run(c.program, c.args, env, "", 10);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Files, AStateWriteFollowsNoLinkPlantedBesideIt) {
    zt::TempDir dir;
    const std::string victim = dir.write("victim", "keep\n");
    const std::string state = dir.file("state");
    // The link must be in place before the emulator starts, so that it is there for every write.
    // Opening this name and following it would overwrite the victim's "keep".
    ASSERT_EQ(symlink(victim.c_str(), (state + ".tmp").c_str()), 0);
    {
        // The inner block destroys the lab before the two files are compared.
        zt::Lab lab(R"({"boxes": [{"name": "PS-A"}]})", "SUPERVISOR 33", {"--state", state});
        zt::Result r = zt::run("vspcon", {"PS-A"}, lab.env(), "set nw_timeout=42\nquit\n");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_EQ(zt::slurp(victim), "keep\n");
    // Finding the new setting proves that a state write did happen; without it, an untouched
    // victim would prove nothing.
    EXPECT_NE(zt::slurp(state).find("42"), std::string::npos) << zt::slurp(state);
}

// A log on a FIFO with no reader: the open waits, as a FIFO's does, and
// TERM still ends the emulator there.
TEST(Files, TermEndsTheEmulatorWaitingInAnOpen) {
    zt::TempDir dir;
    const std::string fifo = dir.file("log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string lab = dir.write("lab.json", R"({"boxes": [{"name": "PS-A"}]})");
    const std::string sim = zt::binary("zezur-sim");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(sim.c_str(), sim.c_str(), "--log", fifo.c_str(), lab.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves the parent's copied stdio buffers unflushed,
        // and an exit status instead of a signal fails the last check.
        _exit(127);
    }
    // Gives the child time to start and come to the open before the signal is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // WNOHANG returns 0 while the child still runs, so it is asked every 10 ms for up to 5
    // seconds, and a child that hangs fails the test instead of blocking it.
    while (!(ended = waitpid(pid, &status, WNOHANG) == pid) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The blocking wait after SIGKILL reaps the child, so no process outlives the test.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "TERM did not end the emulator";
    // The signal itself must end the process: a handler that caught TERM and called exit would
    // fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

}  // namespace
