// Fifty programs of all five kinds at once against one emulator, each run
// many times over (ROBUST_LOAD_REPEAT; scripts/robust repeats 100 times):
// every run's output, byte for byte, is the one a lone run gives.
#include <gtest/gtest.h>

#include <map>

#include "harness.h"
#include "robust.h"

namespace rt {
namespace {

const char* const kLab = R"({"boxes": [
  {"name": "PS-ONE", "ports": [{"name": "ONE_P", "owner": "PSRV", "status": "0x1100"}],
   "queue": {"jobs": [{"owner": "ANN", "size": 1}, {"owner": "BOB", "size": 22},
                      {"port": 1, "owner": "CY", "size": 333}]}},
  {"name": "PS-TWO", "ports": [{"name": "TWO_A"}, {"name": "TWO_B", "owner": "X"}]}]})";

struct Job {
    std::string program;
    std::vector<std::string> args;
    std::string input;
};

TEST(Load, FiftyProgramsAtOnceAnswerAsALoneRunDoes) {
    zt::Lab lab(kLab);
    // The marker at its own rate: under this load a reply may take longer
    // than the fast marker's 36 ms, and a lone run's answer is what counts.
    zt::Env env = lab.env();
    env.erase("IPX_TICK_HZ");
    const std::vector<Job> jobs{
        {"vspcon", {"PS-ONE"}, "show all\nset nw_timeout=30\nshow nw_timeout\nhelp\nquit\n"},
        {"qnstat", {"PS-ONE"}, ""},
        {"qnstat", {"two_b"}, ""},   // not a box: found by its first port... or not
        {"qnping", {lab.ping_address("PS-TWO")}, ""},
        {"qnq", {"ps-one"}, ""},
        {"qnlist", {}, ""},
        {"qnstat", {"TWO_A"}, ""},
        {"qnping", {}, "0\n" + lab.ping_address("PS-ONE").substr(8) + "\n"},
        {"qnq", {"PS-TWO"}, ""},
        {"vspcon", {}, "nosuch\nps-two\nshow portname\nquit\n"},
    };
    std::vector<zt::Result> lone;
    for (const Job& j : jobs) {
        lone.push_back(zt::run(j.program, j.args, env, j.input));
        ASSERT_FALSE(lone.back().out.empty()) << j.program << "\n" << show(lone.back());
    }
    if (std::getenv("ROBUST_SHOW")) for (auto& l : lone) std::cout << show(l) << "\n";
    ASSERT_EQ(lone[6].status, 0) << "TWO_A is found by the scan\n" << show(lone[6]);
    ASSERT_EQ(lone[2].status, 1) << "only a box's first port is found\n" << show(lone[2]);

    const int programs = 50;
    const int repeat = count("ROBUST_LOAD_REPEAT", 6);
    const int n = programs * repeat;
    auto results = run_many(n, programs, [&](int i) {
        const Job& j = jobs[static_cast<std::size_t>(i) % jobs.size()];
        return zt::run(j.program, j.args, env, j.input, 120);
    });
    std::map<std::string, int> differing;
    for (int i = 0; i < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i) % jobs.size();
        const zt::Result& r = results[static_cast<std::size_t>(i)].result;
        const zt::Result& want = lone[k];
        if (r.out == want.out && r.err == want.err && r.status == want.status) continue;
        if (++differing[jobs[k].program] <= 3)
            ADD_FAILURE() << jobs[k].program << " run " << i << " differs from a lone run\n"
                          << show(r) << "\nlone:\n" << show(want);
    }
    std::cout << n << " runs, " << programs << " at once:";
    for (const auto& [program, k] : differing) std::cout << " " << program << " " << k << " differ;";
    std::cout << (differing.empty() ? " every output as a lone run's\n" : "\n");
}

}  // namespace
}  // namespace rt
