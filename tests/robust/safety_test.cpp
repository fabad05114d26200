// The emulator's state file under kills in the middle of settings writes:
// the console sends a run of `set` commands, the emulator is killed at a
// random moment, and after the restart the box holds every change that the
// console saw acknowledged ("set ...:complete"), or the one write that was
// in flight. ROBUST_KILL_ROUNDS sets the number of kills.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "harness.h"
#include "robust.h"

namespace rt {
namespace {

const char* const kLab = R"({"boxes": [{"name": "PS-KEEP"}]})";

// The settings the script writes, as `set` names them and as `show all`
// labels them.
const std::vector<std::pair<std::string, std::string>> kSettings{
    {"polltime", "polltime          :"},
    {"nw_timeout", "nw_timeout        :"},
    {"machine_name", "machine_name      :"},
    {"login_fserver3", "login_fserver3    :"},
    {"portname", "portname          :"},
};

std::string value(int round, int i) {
    const std::string& name = kSettings[static_cast<std::size_t>(i) % kSettings.size()].first;
    int n = round * 16 + i;
    if (name == "polltime") return std::to_string(1 + n % 65535);
    if (name == "nw_timeout") return std::to_string(1 + n % 255);
    return "V" + std::to_string(round) + "_" + std::to_string(i);
}

// What `show all` says of the five settings.
std::map<std::string, std::string> shown(const std::string& out) {
    std::map<std::string, std::string> now;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ZE-ZUR>", 0) == 0) line.erase(0, 7);
        for (const auto& [name, label] : kSettings)
            if (line.rfind(label, 0) == 0) now[name] = line.substr(label.size());
    }
    return now;
}

// The state file's directory. A kill leaves the kernel's page cache as it
// was, so memory-backed storage keeps what a disk keeps; and there a
// write's sync cannot take longer than the console's 180-tick wait on a
// loaded machine, which would make a late acknowledgement count for the
// next write.
class StateDir {
public:
    StateDir() {
        char shm[] = "/dev/shm/zezur-state-XXXXXX";
        if (mkdtemp(shm)) path_ = shm;
        else path_ = fallback_.path();
    }
    ~StateDir() {
        if (path_ != fallback_.path()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
private:
    zt::TempDir fallback_;
    std::string path_;
};

TEST(Safety, EveryAcknowledgedChangeSurvivesAKill) {
    // The console goes on writing to the killed box's port.
    zt::OwnLoopback loopback;
    StateDir keep;
    const std::string state = keep.file("state");
    const int rounds = count("ROBUST_KILL_ROUNDS", 6);
    const int sets = 16;
    std::mt19937 random(static_cast<uint32_t>(count("ROBUST_SEED", 1)));

    std::map<std::string, std::string> held;   // what the box holds now
    {
        zt::Lab lab(kLab, "SUPERVISOR 33", {"--state", state});
        held = shown(zt::run("vspcon", {"PS-KEEP"}, lab.env(), "show all\nquit\n").out);
        ASSERT_EQ(held.size(), kSettings.size());
    }
    // How long the writes take when nothing stops them: the kills fall
    // anywhere among them.
    double writes_ms = 0;
    int acknowledged = 0, in_flight_kept = 0, mid_script = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string script;
        std::vector<std::pair<std::string, std::string>> writes;
        for (int i = 0; i < sets; ++i) {
            const std::string& name = kSettings[static_cast<std::size_t>(i) % kSettings.size()].first;
            writes.emplace_back(name, value(round, i));
            script += "set " + name + "=" + writes.back().second + "\n";
        }
        script += "quit\n";

        zt::Result r;
        {
            zt::Lab lab(kLab, "SUPERVISOR 33", {"--state", state});
            auto run = std::async(std::launch::async,
                                  [&] { return zt::run("vspcon", {"PS-KEEP"}, lab.env(), script); });
            // The writes begin once the console's status query is in.
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 10000 && lab.requests("PS-KEEP").empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                start = std::chrono::steady_clock::now();
            }
            if (round == 0) {
                r = run.get();
                writes_ms = std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - start).count();
            } else {
                std::uniform_real_distribution<double> when(0, writes_ms * 1.2);
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(static_cast<long>(when(random) * 1000)));
                EXPECT_EQ(lab.kill(SIGKILL), 128 + SIGKILL);
                r = run.get();
            }
        }
        // The console's word on each write: acknowledged, or not.
        std::map<std::string, std::string> allowed_too;
        bool unanswered = false;
        int acks = 0;
        for (const auto& [name, v] : writes) {
            std::string line = "set " + name + "=" + v + ":";
            bool complete = r.out.find(line + "complete\n") != std::string::npos;
            if (complete) {
                EXPECT_FALSE(unanswered) << "a write acknowledged after one that was not\n" << show(r);
                held[name] = v;
                allowed_too.erase(name);
                ++acknowledged;
                ++acks;
            } else if (!unanswered) {
                unanswered = true;
                allowed_too[name] = v;   // in flight when the box died
            }
        }
        if (acks > 0 && acks < sets) ++mid_script;
        if (round == 0) {
            ASSERT_FALSE(unanswered) << show(r);
        }

        zt::Lab lab(kLab, "SUPERVISOR 33", {"--state", state});
        zt::Result after = zt::run("vspcon", {"PS-KEEP"}, lab.env(), "show all\nquit\n");
        std::map<std::string, std::string> now = shown(after.out);
        ASSERT_EQ(now.size(), kSettings.size()) << show(after);
        for (const auto& [name, label] : kSettings) {
            bool kept = now[name] == held[name];
            bool flight = allowed_too.count(name) && now[name] == allowed_too[name];
            EXPECT_TRUE(kept || flight)
                << "round " << round << ": " << name << " is " << now[name] << ", acknowledged "
                << held[name] << "\nconsole:\n" << show(r);
            if (flight) ++in_flight_kept;
        }
        held = now;
    }
    std::cout << rounds - 1 << " kills survived, " << mid_script
              << " of them between the first and the last write; " << acknowledged
              << " acknowledged writes kept, " << in_flight_kept
              << " unacknowledged writes in flight kept\n";
}

}  // namespace
}  // namespace rt
