// The lab: zezur-sim started on a lab file, with its bindery file and its
// request log in the lab's scratch directory and the marker running fast.
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "nwclient/text.h"

extern char** environ;

namespace zt {

namespace {

// How long the emulator may take to open its boxes: a tunnel server can
// take a second per registration retry.
constexpr double kStartSeconds = 30;
constexpr double kStopSeconds = 10;

// Monotonic time, so setting the system clock can't stretch or cut short a deadline.
double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The platform settings of the test's own environment that a lab passes on
// to the emulator and, through env(), to the programs: a test that sets
// IPX_SERVER runs the whole lab through that tunnel server.
const char* const kPassedOn[] = {"IPX_SERVER", "IPX_ADDRESS", "IPX_NETWORK", "IPX_INTERFACE",
                                 "IPX_FRAME"};

bool ours(const std::string& key) {
    return key.rfind("IPX_", 0) == 0 || key.rfind("NW_", 0) == 0;
}

// A box's name and its address as qnping takes it, from its "listening"
// line.
bool listening_line(const std::string& line, std::string* name, std::string* ping) {
    nwclient::ListeningLine l;
    if (!nwclient::parse_listening_line(line, &l)) return false;
    *name = l.name;
    *ping = nwclient::hex_text(l.address.data(), 10);
    return true;
}

}  // namespace

// Spawns the emulator, then reads its standard output until the line "ready", noting each box's
// address on the way. If the pipe or the spawn fails, the test is marked failed and pid_ stays -1,
// which makes stop(), kill() and the destructor do nothing.
Lab::Lab(const std::string& lab_json, const std::string& login,
         const std::vector<std::string>& extra) {
    std::string labfile = dir_.write("lab.json", lab_json);
    bindery_ = dir_.file("bindery");
    log_ = dir_.file("log");
    std::string errfile = dir_.file("stderr");

    std::vector<std::string> args{binary("zezur-sim"), "--bindery", bindery_};
    if (!login.empty()) args.insert(args.end(), {"--login", login});
    args.insert(args.end(), {"--log", log_});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(labfile);

    // The emulator gets the test's environment without its IPX_ and NW_ variables; the tick rate
    // and the settings in kPassedOn are then put back explicitly.
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        if (!ours(var.substr(0, var.find('=')))) envs.push_back(var);
    }
    envs.push_back(std::string("IPX_TICK_HZ=") + kFastTicks);
    for (const char* key : kPassedOn)
        if (const char* v = getenv(key)) envs.push_back(std::string(key) + "=" + v);

    // These arrays point into the strings of args and envs, so neither vector may change until
    // posix_spawn() has returned.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps both pipe ends out of the emulator; the copy that adddup2 puts on
    // descriptor 1 survives the exec.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // With our write end closed, read() reports end of file once the emulator exits, so an early
    // death ends the wait below before the deadline.
    close(out[1]);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
        close(out[0]);
        return;
    }
    pid_ = pid;

    std::string text;
    double deadline = now_seconds() + kStartSeconds;
    bool ready = false;
    while (!ready) {
        double left = deadline - now_seconds();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        // The added millisecond rounds up: with 0.4 ms left the cast gives 0, and poll() would
        // spin instead of waiting. A timeout or a signal goes back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char buf[4096];
        ssize_t got = read(out[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buf, static_cast<size_t>(got));
        size_t start = 0, end;
        // Only complete lines are taken. If one read ends in "rea" and the next brings "dy" and a
        // newline, the first part waits in text until then.
        while ((end = text.find('\n', start)) != std::string::npos) {
            std::string line = text.substr(start, end - start);
            start = end + 1;
            std::string name, ping;
            if (line == "ready") ready = true;
            else if (listening_line(line, &name, &ping)) ping_[name] = ping;
        }
        text.erase(0, start);
    }
    close(out[0]);
    if (!ready) {
        // This is Lab::kill(), which also reaps the process and clears pid_, so the error file is
        // read after its writer has ended.
        kill(SIGKILL);
        ADD_FAILURE() << "zezur-sim did not get ready: " << slurp(errfile);
    }
}

Lab::~Lab() { stop(); }

// pid_ is cleared before the signal goes out, so a second call, such as the destructor's after an
// explicit stop(), returns at once and never signals a reused process number.
void Lab::stop() {
    if (pid_ <= 0) return;
    pid_t pid = pid_;
    pid_ = -1;
    ::kill(pid, SIGTERM);
    double deadline = now_seconds() + kStopSeconds;
    int st = 0;
    pid_t done;
    // Looks every millisecond without blocking; done is still 0 only when the deadline passed with
    // the emulator running.
    while ((done = waitpid(pid, &st, WNOHANG)) == 0 && now_seconds() < deadline) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        ADD_FAILURE() << "zezur-sim did not stop on SIGTERM";
        return;
    }
    // After SIGTERM the emulator must exit with status 0; any other ending fails the test and
    // shows its error output.
    if (done == pid && !(WIFEXITED(st) && WEXITSTATUS(st) == 0))
        ADD_FAILURE() << "zezur-sim ended with status "
                      << (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) << ": "
                      << slurp(dir_.file("stderr"));
}

// Unlike stop(), waits without a deadline and leaves judging the status to the caller: an end by
// SIGKILL gives 128 + 9 = 137. Returns -1 when nothing is running.
int Lab::kill(int signal) {
    if (pid_ <= 0) return -1;
    pid_t pid = pid_;
    pid_ = -1;
    ::kill(pid, signal);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The passed-on settings are read at the time of the call, so they match the emulator's only if
// the test has not changed them since the lab started.
Env Lab::env() const {
    Env e{{"IPX_TICK_HZ", kFastTicks}, {"NW_BINDERY", bindery_}};
    for (const char* key : kPassedOn)
        if (const char* v = getenv(key)) e[key] = v;
    return e;
}

std::string Lab::ping_address(const std::string& box) const {
    auto it = ping_.find(box);
    if (it == ping_.end()) {
        ADD_FAILURE() << "the lab has no box " << box;
        return "";
    }
    return it->second;
}

std::string Lab::log() const { return slurp(log_); }

// A log line: time, source address, box (NAME, or NAME/2 for its second
// node), then the data bytes.
std::vector<std::string> Lab::requests(const std::string& box) const {
    std::vector<std::string> out;
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string when, source, name;
        if (!(fields >> when >> source >> name)) continue;
        // Box "A" takes the lines of "A" and "A/2", while "A/2" leaves out those of "A".
        if (!box.empty() && name != box && name != box + "/2") continue;
        std::string rest;
        // The rest still starts with the blank after the name. A datagram without data gives an
        // empty string, so it still counts.
        std::getline(fields, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        out.push_back(rest);
    }
    return out;
}

}  // namespace zt
