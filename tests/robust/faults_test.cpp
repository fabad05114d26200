// Every program through a network that loses 30% of its packets, holds
// others back so that they arrive out of order, and sends some twice. Each
// run must end within the sum of its wait limits, with one of the outputs
// that the programs give for what the network did to that run: the full
// answer, or the message of the exchange that lost its reply, or the
// answer built from whatever packet arrived first. Half the runs start the
// marker just before its wrap. ROBUST_RUNS sets the
// runs per program (scripts/robust runs 1000), ROBUST_DELAY_MS the longest
// delay (20 ms; scripts/robust also runs with delays past the wait limits,
// so that late replies meet the exchanges after their own). ROBUST_GAP, when
// set, gives every box that many ticks between the packets of a reply (0:
// back to back, as a box on a LAN sends).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "chaos.h"
#include "harness.h"
#include "robust.h"

namespace rt {
namespace {

std::string jobs_json() {
    std::string s;
    for (int i = 0; i < 12; ++i) {
        char job[64];
        snprintf(job, sizeof job, R"(%s{"owner": "U%02d", "size": %d})", i ? ", " : "", i,
                 1000 + i);
        s += job;
    }
    return s;
}

// The pacing of every box's replies: the emulator's own, or ROBUST_GAP.
std::string pacing() {
    const char* gap = std::getenv("ROBUST_GAP");
    if (!gap || !*gap) return "";
    return R"(, "faults": {"all": {"gap": )" + std::to_string(std::atoi(gap)) + "}}";
}

std::string lab_json() {
    return R"({"boxes": [
  {"name": "PS-ONE",
   "ports": [{"name": "ONE_P", "number": 3, "owner": "PSRV",
              "owner_address": "00000001:7f0000010203:8060", "status": "0x0800"}],
   "queue": {"jobs": [)" + jobs_json() + "]}" + pacing() + R"(},
  {"name": "PS-TWO", "ports": [{"name": "TWO_A", "owner": "SRV2"}, {"name": "TWO_B"}])" +
           pacing() + "}]}";
}

const Weather kStorm{0.30, 0.10, 20, 0};

// Each exchange waits at most this long, in ticks of the fast marker
// (1 ms): the sum over the waits a run can make.
const std::map<std::string, int> kWaitTicks{
    {"qnping", 90}, {"qnstat", 180 + 36 + 180}, {"qnq", 180 * 6},
    {"qnlist", 2 * 180 * 6}, {"vspcon", 4 * 180 + 2 * 180}};

const char* const kScript = "show nw_timeout\nset nw_timeout=30\nquit\n";

struct Verdict {
    std::string kind;   // the outcome, for the tally; empty when not allowed
    std::string why;
};

class Storm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        chaos_ = new Chaos(Weather{});
        setenv("IPX_SERVER", chaos_->host_port().c_str(), 1);
        lab_ = new zt::Lab(lab_json());
        unsetenv("IPX_SERVER");
    }
    static void TearDownTestSuite() {
        delete lab_;
        delete chaos_;
        lab_ = nullptr;
        chaos_ = nullptr;
    }
    void TearDown() override { chaos_->set_weather(Weather{}); }

    static zt::Env env() {
        zt::Env e = lab_->env();
        e["IPX_SERVER"] = chaos_->host_port();
        return e;
    }
    static zt::Result run(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = "") {
        return zt::run(program, args, env(), input, 60);
    }

    // The program's lone answer in fair weather, then `runs` runs in the
    // storm, each judged; prints the tally of outcomes.
    void storm(const std::string& program, const std::vector<std::string>& args,
               const std::string& input,
               const std::function<Verdict(const zt::Result&)>& judge,
               const std::string& nothing_came) {
        const int runs = count("ROBUST_RUNS", 40);
        const int workers = count("ROBUST_WORKERS", 4);
        const int slack = count("ROBUST_SLACK_MS", 2500);
        Weather w = kStorm;
        w.max_delay_ms = count("ROBUST_DELAY_MS", kStorm.max_delay_ms);
        w.seed = static_cast<uint32_t>(count("ROBUST_SEED", 1)) * 7919u +
                 static_cast<uint32_t>(program.size());
        chaos_->set_weather(w);
        Counts before = chaos_->counts();
        // Every other run starts its marker 100 ticks before the wrap, so
        // that waits cross it.
        auto results = run_many(runs, workers, [&](int i) {
            zt::Env e = env();
            if (i % 2) e["IPX_TICK_START"] = "65436";
            return zt::run(program, args, e, input, 60);
        });
        Counts after = chaos_->counts();
        chaos_->set_weather(Weather{});

        std::map<std::string, int> tally;
        double slowest = 0;
        for (int i = 0; i < runs; ++i) {
            const Timed& t = results[static_cast<std::size_t>(i)];
            Verdict v = judge(t.result);
            EXPECT_FALSE(v.kind.empty()) << program << " run " << i << ": " << v.why << "\n"
                                         << show(t.result);
            EXPECT_LE(t.ms, kWaitTicks.at(program) + slack)
                << program << " run " << i << " outlived its wait limits\n" << show(t.result);
            ++tally[v.kind.empty() ? "NOT ALLOWED" : v.kind];
            slowest = std::max(slowest, t.ms);
        }
        std::ostringstream s;
        s << program << ": " << runs << " runs, " << after.lost - before.lost << " packets lost, "
          << after.duplicated - before.duplicated << " sent twice, "
          << after.forwarded - before.forwarded << " forwarded; slowest run "
          << static_cast<int>(slowest) << " ms;";
        for (const auto& [kind, n] : tally) s << " " << kind << " " << n << ";";
        std::cout << s.str() << "\n";
        RecordProperty("tally", s.str());
        EXPECT_LT(tally[nothing_came] + tally["NOT ALLOWED"], runs)
            << "no run got an answer: " << s.str();
    }

    static Chaos* chaos_;
    static zt::Lab* lab_;
};

Chaos* Storm::chaos_ = nullptr;
zt::Lab* Storm::lab_ = nullptr;

std::string address_of(const zt::Lab& lab, const std::string& box) {
    std::string hex = lab.ping_address(box);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex.substr(0, 8) + ":" + hex.substr(8, 12) + ":8116";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(Storm, QnpingFindsTheBoxOrSaysItIsNotThere) {
    const std::string yes = "Searching for ZE-ZUR...\nPS-ONE exists\n";
    const std::string no = "Searching for ZE-ZUR...\nSuch ZE-ZUR does not exist\n";
    std::vector<std::string> args{lab_->ping_address("PS-ONE")};
    zt::Result lone = run("qnping", args);
    ASSERT_EQ(lone.out, yes) << show(lone);
    storm("qnping", args, "", [&](const zt::Result& r) -> Verdict {
        if (r.status != 0 || !r.err.empty()) return {"", "status or stderr"};
        if (r.out == yes) return {"exists", ""};
        if (r.out == no) return {"does not exist", ""};
        return {"", "unknown output"};
    }, "does not exist");
}

TEST_F(Storm, QnstatListsTheFirstPacketOrFindsNoResponse) {
    const std::string addr = address_of(*lab_, "PS-ONE");
    const std::string record =
        "PS-ONE\n\tInternet Address: " + addr +
        "\n\tport 3: ONE_P\n\tOwner: PSRV(00000001:7f0000010203:8060)\n"
        "\tPort Status: \n\t\tToner Low\n\n";
    // The closing packet taken as the record, when it overtook the record.
    const std::string closing =
        "PS-ONE\n\tInternet Address: " + addr +
        "\n\tport 0: \n\tOwner: --- NONE ---(00000000:000000000000:0000)\n"
        "\tPort Status: \n\t\tPrinter Ready     \n\n";
    const std::string no_version = "get_version:no response from ZE-ZUR\n";
    zt::Result lone = run("qnstat", {"PS-ONE"});
    ASSERT_EQ(lone.out, record) << show(lone);
    storm("qnstat", {"PS-ONE"}, "", [&](const zt::Result& r) -> Verdict {
        if (!r.err.empty()) return {"", "stderr"};
        if (r.status == 1 && r.out == "no response from ZE-ZUR\n") return {"no response", ""};
        if (r.status != 0) return {"", "status"};
        if (r.out == record) return {"listing", ""};
        if (r.out == no_version + record) return {"listing, no version", ""};
        if (r.out == closing || r.out == no_version + closing) return {"closing packet first", ""};
        return {"", "unknown output"};
    }, "no response");
}

TEST_F(Storm, QnqPrintsWholePacketsOfTheJobList) {
    zt::Result lone = run("qnq", {"PS-ONE"});
    ASSERT_EQ(lone.status, 0) << show(lone);
    std::vector<std::string> good = lines_of(lone.out);
    ASSERT_EQ(good.size(), 14u) << show(lone);
    const std::string head = good[0] + "\n" + good[1] + "\n";
    ASSERT_EQ(head, "ZE-ZUR is Printing.\nRank   Owner    Total Size\n");
    // An entry line without its rank field: owner and size.
    std::vector<std::string> job;
    for (std::size_t i = 2; i < good.size(); ++i) job.push_back(good[i].substr(7));
    auto rank = [](int k) {
        char field[16];
        if (k == 0) return std::string("active ");
        snprintf(field, sizeof field, "%3d    ", k);
        return std::string(field);
    };
    storm("qnq", {"PS-ONE"}, "", [&](const zt::Result& r) -> Verdict {
        if (!r.err.empty()) return {"", "stderr"};
        if (r.status == 1 && r.out == "no response from ZE-ZUR\n") return {"no response", ""};
        if (r.out.rfind(head, 0) != 0) return {"", "no state line and header"};
        std::vector<std::string> lines = lines_of(r.out.substr(head.size()));
        bool cut = !lines.empty() && lines.back() == "no response from ZE-ZUR";
        if (cut) lines.pop_back();
        if (r.status != (cut ? 1 : 0)) return {"", "status"};
        // The entries come in whole packets: jobs 0 to 10, or job 11; the
        // ranks count on whatever the packets held.
        std::size_t at = 0;
        while (at < lines.size()) {
            std::size_t first = lines[at].size() > 7 && lines[at].substr(7) == job[11] ? 11 : 0;
            std::size_t n = first == 11 ? 1 : 11;
            for (std::size_t k = 0; k < n; ++k, ++at) {
                if (at >= lines.size()) return {"", "a packet's entries cut short"};
                if (lines[at] != rank(static_cast<int>(at)) + job[first + k])
                    return {"", "entry line " + std::to_string(at) + ": " + lines[at]};
            }
        }
        if (cut) return {"list cut short", ""};
        return {lines.size() == 12 ? "whole list" : "list of other packets", ""};
    }, "no response");
}

TEST_F(Storm, QnlistPrintsEachBoxsRowsOrItsNoResponseLine) {
    zt::Result lone = run("qnlist", {});
    ASSERT_EQ(lone.status, 0) << show(lone);
    std::vector<std::string> good = lines_of(lone.out);
    ASSERT_EQ(good.size(), 5u) << show(lone);
    const std::string head = good[0] + "\n" + good[1] + "\n";
    const std::vector<std::string> boxes{"PS-ONE", "PS-TWO"};
    std::set<std::string> rows(good.begin() + 2, good.end());
    storm("qnlist", {}, "", [&](const zt::Result& r) -> Verdict {
        if (r.status != 0 || !r.err.empty()) return {"", "status or stderr"};
        if (r.out.rfind(head, 0) != 0) return {"", "no header"};
        std::vector<std::string> lines = lines_of(r.out.substr(head.size()));
        std::size_t at = 0;
        int silent = 0;
        for (const std::string& box : boxes) {
            std::string prefix = box + std::string(22 - box.size(), ' ') + ":";
            if (at < lines.size() && lines[at] == "no response from ZE-ZUR") {
                ++at;
                ++silent;
                continue;
            }
            for (; at < lines.size() && lines[at].rfind(prefix, 0) == 0; ++at)
                if (!rows.count(lines[at])) return {"", "row " + lines[at]};
        }
        if (at != lines.size()) return {"", "line " + lines[at]};
        if (r.out == lone.out) return {"every row", ""};
        if (silent == 2) return {"no response from either box", ""};
        return {silent ? "a box without response" : "rows of the packets that came", ""};
    }, "no response from either box");
}

TEST_F(Storm, VspconAnswersEachCommandOrSaysWhatWentMissing) {
    zt::Result lone = run("vspcon", {"PS-ONE"}, kScript);
    ASSERT_EQ(lone.status, 0) << show(lone);
    const std::string tail = "ZE-ZUR>30\nZE-ZUR>set nw_timeout=30:complete\nZE-ZUR>";
    ASSERT_TRUE(lone.out.size() > tail.size() &&
                lone.out.compare(lone.out.size() - tail.size(), tail.size(), tail) == 0)
        << show(lone);
    const std::string banner = lone.out.substr(0, lone.out.size() - tail.size());
    const std::string prompt = "Type ZE-ZUR's name that you will operate:";
    // The box did not answer the status query: the script's lines are
    // taken as box names.
    const std::string gave_up_out = "no response from ZE-ZUR\n" + prompt + prompt + prompt + prompt;
    const std::string gave_up_err =
        "No such ZE-ZUR:show nw_timeout\nNo such ZE-ZUR:set nw_timeout=30\nNo such ZE-ZUR:quit\n";
    // What `show nw_timeout` and the `set` can print: the value, the
    // packet of another exchange taken as the reply, or the missing reply.
    const std::vector<std::string> shows{"30\n", "NETWORK_STRUCT:126 recive_len:111\n",
                                         "NETWORK_STRUCT:126 recive_len:-1\n"};
    const std::vector<std::string> sets{"set nw_timeout=30:complete\n",
                                        "set nw_timeout=30:incomplete\n",
                                        "no response from ZE-ZUR\nset nw_timeout=30:incomplete\n"};
    storm("vspcon", {"PS-ONE"}, kScript, [&](const zt::Result& r) -> Verdict {
        if (r.status != 0) return {"", "status"};
        if (r.out == gave_up_out && r.err == gave_up_err) return {"no response at start", ""};
        for (std::size_t s = 0; s < shows.size(); ++s)
            for (std::size_t t = 0; t < sets.size(); ++t) {
                std::string out = banner + "ZE-ZUR>" + shows[s] + "ZE-ZUR>" + sets[t] + "ZE-ZUR>";
                std::string err = s == 2 ? "No response from ZE-ZUR\n" : "";
                if (r.out != out || r.err != err) continue;
                if (s == 0 && t == 0) return {"every answer", ""};
                return {"show " + std::to_string(s) + ", set " + std::to_string(t), ""};
            }
        return {"", "unknown output"};
    }, "no response at start");
}

}  // namespace
}  // namespace rt
