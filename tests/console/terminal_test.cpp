// vspcon at a terminal: line editing with completion of the command words,
// the parameters and the word values, and a history of the commands.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console_test.h"

namespace {

class Terminal {
public:
    Terminal(const zt::Env& env, const std::string& box) {
        pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::string path = zt::binary("vspcon");
            if (box.empty())
                execl(path.c_str(), "vspcon", static_cast<char*>(nullptr));
            else
                execl(path.c_str(), "vspcon", box.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return pid_ > 0; }

    // Reads until the output since the last expect holds text, or 10 s pass.
    bool expect(const std::string& text) {
        timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (;;) {
            auto at = seen_.find(text, mark_);
            if (at != std::string::npos) {
                mark_ = at + text.size();
                return true;
            }
            timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            if (t.tv_sec - t0.tv_sec > 10) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return false;   // the program is gone
            seen_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // The exit status, or -1 when the program is still running after 10 s.
    int wait_status() {
        timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (;;) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                reaped_ = true;
                // What it wrote last may still be in the terminal.
                drain();
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            if (t.tv_sec - t0.tv_sec > 10) return -1;
            // Keep the terminal drained, so the program never blocks on it;
            // once it has let go of the terminal, just wait.
            pollfd p{fd_, POLLIN, 0};
            char buf[512];
            ssize_t n = 0;
            if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) n = read(fd_, buf, sizeof buf);
            if (n > 0)
                seen_.append(buf, static_cast<std::size_t>(n));
            else
                poll(nullptr, 0, 1);
        }
    }
    const std::string& seen() const { return seen_; }

private:
    void drain() {
        char buf[512];
        pollfd p{fd_, POLLIN, 0};
        ssize_t n;
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && (n = read(fd_, buf, sizeof buf)) > 0)
            seen_.append(buf, static_cast<std::size_t>(n));
    }

    int fd_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string seen_;
    std::size_t mark_ = 0;
};

TEST(ConsoleTerminal, EditingCompletionHistory) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE", "network": {"nw_timeout": 42}}]})");
    Terminal t(lab.env(), "ps-one");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    // The command word.
    t.type("he\t\r");
    EXPECT_TRUE(t.expect("Available commands:\r\n")) << t.seen();
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    // The parameter of show, in the case typed.
    t.type("sh\tNW_TI\t\r");
    EXPECT_TRUE(t.expect("\r\n42\r\n")) << t.seen();
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    // The parameter of set takes its "=", and a word value completes.
    t.type("set nw_mode_c\tYE\t\r");
    EXPECT_TRUE(t.expect("set nw_mode_change=YES:complete\r\n")) << t.seen();
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    // The previous command again, from the history.
    t.type("\x1b[A\x1b[A\r");
    EXPECT_TRUE(t.expect("\r\n42\r\n")) << t.seen();
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    // Typed ahead of the prompt, a ^D could meet the terminal still in
    // line mode, where it is no character: quit ends the test for sure.
    t.type("quit\r");
    EXPECT_EQ(t.wait_status(), 0) << t.seen();
    std::vector<std::string> sent = lab.requests("PS-ONE");
    EXPECT_EQ(sent, (std::vector<std::string>{"AB 1C 01", "AB 1C 30", "AB 1C 41 00 04",
                                              "AB 1C 30"}));
}

// "Wait a moment..." is on the screen while the console waits for the
// reset's answer, although no line break follows it yet.
TEST(ConsoleTerminal, WaitShows) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE", "faults": {"reset": {"silent": true}}}]})");
    zt::Env env = lab.env();
    env["IPX_TICK_HZ"] = "50";   // 1080 ticks: more than 20 s
    Terminal t(env, "ps-one");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    t.type("reset\r");
    EXPECT_TRUE(t.expect("Wait a moment...")) << t.seen();
    EXPECT_EQ(t.seen().find("no response"), std::string::npos) << t.seen();
}

// A reply that comes after its wait reaches the console while it reads the
// terminal at the prompt. The line editor goes on reading as if nothing
// happened, and the next command, sent after it came, reports from its own
// reply: the network record is no answer to the print-server read.
TEST(ConsoleTerminal, LateReplyAtThePrompt) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-LATE", "faults": {"network": {"delay": 250}}}]})");
    Terminal t(lab.env(), "ps-late");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    t.type("show nw_timeout\r");
    EXPECT_TRUE(t.expect("recive_len:-1\r\n")) << t.seen();
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    // The reply leaves 250 ticks after the request, some 70 after the wait.
    poll(nullptr, 0, 300);
    t.type("show polltime\r");
    EXPECT_TRUE(t.expect("\r\n5\r\n")) << t.seen();
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    t.type("quit\r");
    EXPECT_EQ(t.wait_status(), 0) << t.seen();
}

// Ctrl-C at the prompt ends the console as the signal does, and leaves the
// terminal on a fresh line for the shell's prompt.
TEST(ConsoleTerminal, InterruptAtThePromptEndsTheLine) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})");
    Terminal t(lab.env(), "ps-one");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    t.type("sho\x03");
    EXPECT_EQ(t.wait_status(), 128 + SIGINT) << t.seen();
    const std::string& seen = t.seen();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.substr(seen.size() - 2), "\r\n") << seen;
}

// At the name prompt the bindery's boxes complete, in the case typed.
TEST(ConsoleTerminal, BoxNames) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}, {"name": "QS-TWO"}]})");
    Terminal t(lab.env(), "");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.expect("Type ZE-ZUR's name that you will operate:")) << t.seen();
    t.type("q\t\r");
    EXPECT_TRUE(t.expect("s-two\r\n")) << t.seen();
    ASSERT_TRUE(t.expect("ZE-ZUR>")) << t.seen();
    t.type("quit\r");
    EXPECT_EQ(t.wait_status(), 0) << t.seen();
    EXPECT_EQ(lab.requests("QS-TWO"), std::vector<std::string>{"AB 1C 01"});
}

}  // namespace
