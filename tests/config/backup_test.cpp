// The scheduled backup: the service's ExecStart, zezur-config-backup, run
// against the emulator into a git repository of its own, as the timer runs
// it; and the two units as systemd reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "dosbox.h"
#include "harness.h"

namespace {

const std::string kBackup = std::string(ZEZUR_BACKUP_DIR) + "/zezur-config-backup";

std::string git(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", dir};
    all.insert(all.end(), args.begin(), args.end());
    zt::Result r = zt::run("/usr/bin/git", all, {{"GIT_CONFIG_NOSYSTEM", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Two boxes on ports of their own, so that a second lab can play them at
// the same addresses, the one switched off.
std::string fleet(uint16_t one, uint16_t two, bool two_off) {
    return R"({"boxes": [{"name": "PS-ONE", "udp_port": )" + std::to_string(one) +
           R"(, "network": {"nw_timeout": 45}}, {"name": "PS-TWO", "udp_port": )" +
           std::to_string(two) + (two_off ? R"(, "silent": true)" : "") + "}]}";
}

// Three runs, then one with a box switched off: a commit for the first, none
// for a run that changed nothing, one whose diff is the setting changed with
// vspcon, and one that keeps the switched-off box's last section.
TEST(Backup, ARunCommitsWhatChangedAndKeepsWhatItCannotRead) {
    const uint16_t one = nwtest::free_udp_port(), two = nwtest::free_udp_port();
    zt::TempDir state;
    const std::string repo = state.path() + "/zezur-config";
    zt::Env env;
    auto backup = [&] {
        zt::Env e = env;
        e["ZEZUR_CONFIG"] = zt::binary("zezur-config");
        e["ZEZUR_CONFIG_BACKUP_DIR"] = repo;
        return zt::run("/bin/sh", {kBackup}, e, "", 60);
    };
    auto commits = [&] { return git(repo, {"rev-list", "--count", "HEAD"}); };
    std::string first_file;
    {
        zt::Lab lab(fleet(one, two, false));
        env = lab.env();
        zt::Result r = backup();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(commits(), "1\n");
        EXPECT_EQ(git(repo, {"log", "-1", "--format=%s"}), "The fleet as first read: PS-ONE, PS-TWO\n");
        first_file = zt::slurp(repo + "/fleet.conf");
        EXPECT_EQ(first_file.rfind("[PS-ONE]\n", 0), 0u) << first_file;

        r = backup();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(commits(), "1\n");

        zt::run("vspcon", {"PS-TWO"}, env, "set polltime=9\nquit\n");
        r = backup();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(commits(), "2\n");
        EXPECT_EQ(git(repo, {"log", "-1", "--format=%s"}), "Changed: PS-TWO\n");
        std::string diff = git(repo, {"diff", "-U0", "--no-prefix", "HEAD~1", "HEAD"});
        EXPECT_NE(diff.find("\n-polltime = 5\n+polltime = 9\n"), std::string::npos) << diff;
        EXPECT_EQ(git(repo, {"diff", "--numstat", "HEAD~1", "HEAD"}), "1\t1\tfleet.conf\n");
    }
    const std::string before = zt::slurp(repo + "/fleet.conf");
    zt::Lab off(fleet(one, two, true));
    env = off.env();
    zt::Result r = backup();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zezur-config: PS-TWO: no answer\n");
    EXPECT_EQ(commits(), "3\n");
    EXPECT_EQ(git(repo, {"log", "-1", "--format=%B"}),
              "Changed: PS-TWO\n\nzezur-config: PS-TWO: no answer\n\n");
    const std::string two_section = before.substr(before.find("[PS-TWO]"));
    EXPECT_EQ(zt::slurp(repo + "/fleet.conf"),
              before.substr(0, before.find("[PS-TWO]")) + "# [PS-TWO]: no answer; as last read:\n" +
                  two_section);
    // Still off: nothing more to commit.
    r = backup();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(commits(), "3\n");
}

// The units as systemd reads them, installed where the package puts them,
// beside the system's own units: a warning is a failure too.
TEST(Backup, TheUnitsVerify) {
    if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
    zt::TempDir root;
    const std::string units = root.path() + "/usr/lib/systemd";
    const std::string libexec = root.path() + "/usr/libexec/zezur-tools";
    const std::string from = ZEZUR_BACKUP_DIR;
    zt::Result made = zt::run(
        "/bin/sh", {"-c", "mkdir -p " + units + " " + libexec + " && cp -a /usr/lib/systemd/system " +
                              units + " && cp " + from + "/zezur-config-backup.service " + from +
                              "/zezur-config-backup.timer " + units + "/system && cp " + kBackup +
                              " " + libexec});
    ASSERT_EQ(made.status, 0) << made.err;
    zt::Result r = zt::run("/usr/bin/systemd-analyze",
                           {"verify", "--man=no", "--root=" + root.path(),
                            units + "/system/zezur-config-backup.service",
                            units + "/system/zezur-config-backup.timer"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
