// DOSBox's tunnelling server has 16 client slots and never frees one; every
// run of a program registers anew. Runs far beyond 16, in turn and many at
// once, all reach the box: each registers with a node the server assigned
// before (ROBUST_TUNNEL_RUNS; scripts/robust makes 1000 runs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "dosbox.h"
#include "harness.h"
#include "robust.h"

namespace rt {
namespace {

struct Job {
    std::string program;
    std::vector<std::string> args;
    std::string input;
};

class Tunnel : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string binary = nwtest::find_dosbox();
        if (binary.empty()) GTEST_SKIP() << "dosbox is not installed";
        // The remembered nodes of this test alone, the emulator's included.
        setenv("XDG_RUNTIME_DIR", memory_.path().c_str(), 1);
        server_ = std::make_unique<nwtest::DosboxServer>(binary);
        ASSERT_TRUE(server_->ready()) << "DOSBox's server does not answer";
        setenv("IPX_SERVER", server_->host_port().c_str(), 1);
        lab_ = std::make_unique<zt::Lab>(R"({"boxes": [{"name": "PS-DOS",
            "ports": [{"name": "DOS_P", "owner": "PSRV"}],
            "queue": {"jobs": [{"owner": "ANN", "size": 12}]}}]})");
        unsetenv("IPX_SERVER");
        env_ = lab_->env();
        env_["IPX_SERVER"] = server_->host_port();
        jobs_ = {{"qnstat", {"PS-DOS"}, ""},
                 {"qnping", {lab_->ping_address("PS-DOS")}, ""},
                 {"qnq", {"PS-DOS"}, ""},
                 {"qnlist", {}, ""},
                 {"vspcon", {"PS-DOS"}, "show portname\nquit\n"}};
    }
    void TearDown() override {
        lab_.reset();
        server_.reset();
        unsetenv("XDG_RUNTIME_DIR");
    }

    // Every run of the five programs, n of them at a time, answered as the
    // first runs were.
    void expect_all_answer(int runs, int at_once) {
        std::vector<zt::Result> first;
        for (const Job& j : jobs_) {
            first.push_back(zt::run(j.program, j.args, env_, j.input));
            ASSERT_EQ(first.back().status, 0) << j.program << "\n" << show(first.back());
            ASSERT_EQ(first.back().err, "") << j.program;
        }
        auto results = run_many(runs, at_once, [&](int i) {
            const Job& j = jobs_[static_cast<std::size_t>(i) % jobs_.size()];
            return zt::run(j.program, j.args, env_, j.input, 60);
        });
        int failed = 0;
        for (int i = 0; i < runs; ++i) {
            const std::size_t k = static_cast<std::size_t>(i) % jobs_.size();
            const zt::Result& r = results[static_cast<std::size_t>(i)].result;
            if (r.out == first[k].out && r.err == first[k].err && r.status == 0) continue;
            if (++failed <= 3)
                ADD_FAILURE() << jobs_[k].program << " run " << i << "\n" << show(r);
        }
        std::cout << runs << " runs, " << at_once << " at a time, through DOSBox's server: "
                  << failed << " failed\n";
    }

    zt::TempDir memory_;
    std::unique_ptr<nwtest::DosboxServer> server_;
    std::unique_ptr<zt::Lab> lab_;
    zt::Env env_;
    std::vector<Job> jobs_;
};

TEST_F(Tunnel, RunsInTurnFarBeyondTheServersSlotsAllAnswer) {
    expect_all_answer(count("ROBUST_TUNNEL_RUNS", 60), 1);
}

TEST_F(Tunnel, TwentyAtOnceThroughSixteenSlotsAllAnswer) {
    // The marker at its own rate: twenty at once on a busy machine may
    // take longer than the fast marker's limits for a reply.
    env_.erase("IPX_TICK_HZ");
    expect_all_answer(20 * count("ROBUST_TUNNEL_REPEAT", 3), 20);
}

}  // namespace
}  // namespace rt
